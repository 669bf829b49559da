#pragma once
// Blank-trimming shared by the readers of settings, scripts and system files. Bytes only: what
// the C library's isspace takes in the "C" locale, never a locale's idea of a space.
#include <string_view>

inline bool IsSpaceByte(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

inline std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && IsSpaceByte(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && IsSpaceByte(s.back()))
    s.remove_suffix(1);
  return s;
}
