// Portable SHA-1 compression. All 80 rounds are unrolled at compile time so that the round
// function, the constant and the register roles are fixed per round; the message schedule
// lives in a rolling window of 16 words, computed just before the round that needs it.
#include "app/store/sha1_block.h"

#include <bit>
#include <cstring>
#include <utility>

#if defined(__GNUC__)
#define HM_SHA1_INLINE inline __attribute__((always_inline))
#else
#define HM_SHA1_INLINE inline
#endif

namespace sha1 {
namespace {

HM_SHA1_INLINE uint32_t loadBigEndian(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) {
#if defined(__GNUC__)
    v = __builtin_bswap32(v);
#else
    v = (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
#endif
  }
  return v;
}

// Round I of 80. Instead of shifting a..e along after every round, the five working
// variables stay put in v[] and their roles rotate: role r (a=0 .. e=4) in round I is v[(r -
// I) mod 5]. With the index a constant, the compiler keeps v[] and w[] in registers.
template <int I>
HM_SHA1_INLINE void round(uint32_t (&v)[5], uint32_t (&w)[16], const uint8_t* block) {
  constexpr int kA = (0 - I % 5 + 5) % 5;
  constexpr int kB = (1 - I % 5 + 5) % 5;
  constexpr int kC = (2 - I % 5 + 5) % 5;
  constexpr int kD = (3 - I % 5 + 5) % 5;
  constexpr int kE = (4 - I % 5 + 5) % 5;

  uint32_t word;
  if constexpr (I < 16) {
    word = loadBigEndian(block + 4 * I);
    w[I] = word;
  } else {
    word = std::rotl(w[(I + 13) & 15] ^ w[(I + 8) & 15] ^ w[(I + 2) & 15] ^ w[I & 15], 1);
    w[I & 15] = word;
  }

  const uint32_t b = v[kB], c = v[kC], d = v[kD];
  uint32_t f;
  uint32_t k;
  if constexpr (I < 20) {
    f = d ^ (b & (c ^ d));  // choose: b ? c : d
    k = 0x5A827999u;
  } else if constexpr (I < 40) {
    f = b ^ c ^ d;
    k = 0x6ED9EBA1u;
  } else if constexpr (I < 60) {
    f = (b & c) | (d & (b | c));  // majority
    k = 0x8F1BBCDCu;
  } else {
    f = b ^ c ^ d;
    k = 0xCA62C1D6u;
  }
  v[kE] += std::rotl(v[kA], 5) + f + k + word;
  v[kB] = std::rotl(b, 30);
}

template <int... I>
HM_SHA1_INLINE void allRounds(uint32_t (&v)[5], uint32_t (&w)[16], const uint8_t* block,
                              std::integer_sequence<int, I...>) {
  (round<I>(v, w, block), ...);
}

}  // namespace

void compressPortable(uint32_t state[5], const uint8_t* data, size_t blocks) {
  uint32_t h[5] = {state[0], state[1], state[2], state[3], state[4]};
  uint32_t w[16];
  for (; blocks != 0; --blocks, data += 64) {
    uint32_t v[5] = {h[0], h[1], h[2], h[3], h[4]};
    allRounds(v, w, data, std::make_integer_sequence<int, 80>());
    // After 80 rounds (a multiple of 5) every role is back in its own slot.
    for (int i = 0; i < 5; ++i)
      h[i] += v[i];
  }
  for (int i = 0; i < 5; ++i)
    state[i] = h[i];
}

}  // namespace sha1
