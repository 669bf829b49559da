/*
 * Character tests, trimming, case-blind search and strict number reading for the header and
 * multipart parsers. Trimming returns a view into the caller's text, which must outlive it; only
 * lower-casing makes a copy.
 */
#pragma once
// Small text helpers shared by the HTTP wire parsers (internal to net/http).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/store/no_case.h"

namespace net::http {

inline bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

inline std::string_view trimBlanks(std::string_view s) {
  // CR and LF are trimmed here as well, although isBlank() does not count them.
  while (!s.empty() && (isBlank(s.front()) || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (isBlank(s.back()) || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

inline std::string toLowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    c = FoldCase(c);
  return out;
}

inline size_t findNoCase(std::string_view text, std::string_view needle, size_t from = 0) {
  if (needle.size() > text.size()) return std::string_view::npos;
  for (size_t i = from; i + needle.size() <= text.size(); ++i)
    if (EqualsNoCase(text.substr(i, needle.size()), needle)) return i;
  return std::string_view::npos;
}

inline bool containsNoCase(std::string_view text, std::string_view needle) {
  return findNoCase(text, needle) != std::string_view::npos;
}

// A run of decimal digits (nothing else) within 63 bits.
inline std::optional<int64_t> parseDecimal(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const int d = c - '0';
    // Tested before multiplying, so v never overflows: 9223372036854775807 passes, while a last
    // digit of 8 gives nullopt.
    if (v > (INT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace net::http
