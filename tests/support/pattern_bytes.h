#pragma once
// Reproducible file contents for download tests: n bytes that differ for every seed and never
// repeat in a way that could hide a misplaced block.
#include <cstddef>
#include <cstdint>
#include <string>

namespace testing_support {

inline std::string PatternBytes(size_t n, uint32_t seed) {
  std::string bytes(n, '\0');
  uint32_t x = 2463534242u + seed;
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return bytes;
}

}  // namespace testing_support
