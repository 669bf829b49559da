#pragma once
// Internal to CSHA1: the SHA-1 compression functions and the choice between them. Tests and
// benchmarks include this to drive each code path directly; other code uses CSHA1 only.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace sha1 {

// Compresses `blocks` consecutive 64-byte blocks from `data` (any alignment) into `state`.
using BlockFunction = void (*)(uint32_t state[5], const uint8_t* data, size_t blocks);

struct Implementation {
  const char* name;
  BlockFunction compress;
};

// Plain C++, for any processor.
void compressPortable(uint32_t state[5], const uint8_t* data, size_t blocks);

#if defined(__x86_64__) || defined(__i386__)
// SHA extensions (SHA-NI). Call only when cpuHasShaExtensions() is true.
void compressShaNi(uint32_t state[5], const uint8_t* data, size_t blocks);
bool cpuHasShaExtensions();
#endif

// The code paths this processor can run, fastest first. The first is the default.
std::span<const Implementation> availableImplementations();

// The code path CSHA1 uses from now on.
const Implementation& activeImplementation();

// Switches every CSHA1 to the named code path; false (and no change) when it is not
// available here. Meant for tests and benchmarks. Safe while other threads hash: every path
// computes the same function, so a switch between two blocks changes no digest.
bool selectImplementation(std::string_view name);

}  // namespace sha1
