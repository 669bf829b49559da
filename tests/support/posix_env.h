#pragma once
// setenv, unsetenv and mkdtemp for test sources built where the C library lacks them (the
// Windows build force-includes this header), on top of the platform layer and std::filesystem.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include "platform/paths.h"

inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && std::getenv(name) != nullptr) return 0;
  return platform::SetEnvironment(name, value) ? 0 : -1;
}

inline int unsetenv(const char* name) {
  return platform::SetEnvironment(name, nullptr) ? 0 : -1;
}

// Replaces the trailing XXXXXX with random letters and creates that folder.
inline char* mkdtemp(char* pattern) {
  const size_t size = std::strlen(pattern);
  if (size < 6 || std::strcmp(pattern + size - 6, "XXXXXX") != 0) {
    errno = EINVAL;
    return nullptr;
  }
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device seed;
  std::mt19937 pick(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    for (size_t i = size - 6; i < size; ++i)
      pattern[i] = kLetters[pick() % 36];
    std::error_code ec;
    if (std::filesystem::create_directory(pattern, ec)) return pattern;
    if (ec) break;
  }
  errno = EEXIST;
  return nullptr;
}
