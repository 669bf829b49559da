#pragma once
// Internal to CSHA256: the compression functions and the choice between them. Tests and
// benchmarks include this to drive each code path directly; other code uses CSHA256 only.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace sha256 {

// Compresses `blocks` consecutive 64-byte blocks from `data` (any alignment) into `state`.
using BlockFunction = void (*)(uint32_t state[8], const uint8_t* data, size_t blocks);

struct Implementation {
  const char* name;
  BlockFunction compress;
};

extern const uint32_t kRoundConstants[64];

// Plain C++, for any processor.
void compressPortable(uint32_t state[8], const uint8_t* data, size_t blocks);

#if defined(__x86_64__) || defined(__i386__)
// SHA extensions. Call only when the processor has them (the same test as SHA-1's).
void compressShaNi(uint32_t state[8], const uint8_t* data, size_t blocks);
#endif

// The code paths this processor can run, fastest first. The first is the default.
std::span<const Implementation> availableImplementations();
const Implementation& activeImplementation();
// Switches every CSHA256 to the named code path; false (and no change) when unavailable.
// Meant for tests and benchmarks; safe while others hash, as every path computes the same.
bool selectImplementation(std::string_view name);

}  // namespace sha256
