#pragma once
// printf-style formatting into std::string for the progress texts. Numbered texts are formats
// loaded at run time; the caller passes arguments of the types their conversions name.
#include <cstdio>
#include <string>

namespace control {

// Numbered texts used by more than one file of the progress figures.
inline constexpr int kStringClock = 378;    // "%i:%02i:%02i"
inline constexpr int kStringDone = 408;     // "Done!"
inline constexpr int kStringElapsed = 988;  // "Elapsed: %i:%02i:%02i (Ave. %.1fK/sec)"

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

template <typename... Args>
std::string FormatText(const std::string& format, Args... args) {
  if (format.empty()) return {};
  char small[256];
  const int n = std::snprintf(small, sizeof small, format.c_str(), args...);
  if (n < 0) return {};
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), format.c_str(), args...);
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace control
