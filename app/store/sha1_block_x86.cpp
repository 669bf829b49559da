// SHA-1 compression with the x86 SHA extensions. Only the functions below are compiled for
// SHA + SSE4.1; the rest of the program stays baseline x86, and CSHA1 calls in here only after
// cpuHasShaExtensions() said yes.
#include "app/store/sha1_block.h"

#if defined(__x86_64__) || defined(__i386__)

#include <cpuid.h>
#include <immintrin.h>

#include <utility>

#define HM_SHA_TARGET __attribute__((target("sha,sse4.1")))
#define HM_SHA_INLINE HM_SHA_TARGET inline __attribute__((always_inline))

namespace sha1 {
namespace {

// Byte order of one 16-byte message chunk: reversing all 16 bytes turns the four big-endian
// words into native words and puts the first word in the top lane, where the SHA
// instructions expect it.
HM_SHA_INLINE __m128i loadMessage(const uint8_t* p) {
  const __m128i reverse = _mm_set_epi64x(0x0001020304050607LL, 0x08090A0B0C0D0E0FLL);
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), reverse);
}

// Rounds 4G .. 4G+3. m[] holds the message schedule as four quads, m[G % 4] being the words
// of this group; e[G % 2] holds the E input of this group, and the other slot receives ABCD
// as it was before these rounds, from which the next group derives its E. The schedule for
// group G+1, G+2 and G+3 is advanced here as far as the words known so far allow, and only
// while a later group still needs it.
template <int G>
HM_SHA_INLINE void roundQuad(__m128i& abcd, __m128i (&e)[2], __m128i (&m)[4],
                             const uint8_t* block) {
  constexpr int kCur = G % 4;
  if constexpr (G < 4) m[kCur] = loadMessage(block + 16 * G);
  if constexpr (G == 0) {
    e[0] = _mm_add_epi32(e[0], m[0]);
  } else {
    e[G % 2] = _mm_sha1nexte_epu32(e[G % 2], m[kCur]);
  }
  e[(G + 1) % 2] = abcd;
  if constexpr (G >= 3 && G <= 18) m[(G + 1) % 4] = _mm_sha1msg2_epu32(m[(G + 1) % 4], m[kCur]);
  abcd = _mm_sha1rnds4_epu32(abcd, e[G % 2], G / 5);
  if constexpr (G >= 1 && G <= 16) m[(G + 3) % 4] = _mm_sha1msg1_epu32(m[(G + 3) % 4], m[kCur]);
  if constexpr (G >= 2 && G <= 17) m[(G + 2) % 4] = _mm_xor_si128(m[(G + 2) % 4], m[kCur]);
}

template <int... G>
HM_SHA_INLINE void allQuads(__m128i& abcd, __m128i (&e)[2], __m128i (&m)[4], const uint8_t* block,
                            std::integer_sequence<int, G...>) {
  (roundQuad<G>(abcd, e, m, block), ...);
}

}  // namespace

HM_SHA_TARGET void compressShaNi(uint32_t state[5], const uint8_t* data, size_t blocks) {
  // ABCD with A in the top lane, E alone in the top lane of its own register.
  __m128i abcd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
  abcd = _mm_shuffle_epi32(abcd, 0x1B);
  __m128i eIn = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);

  for (; blocks != 0; --blocks, data += 64) {
    const __m128i abcdSaved = abcd;
    __m128i e[2] = {eIn, _mm_setzero_si128()};
    __m128i m[4];
    allQuads(abcd, e, m, data, std::make_integer_sequence<int, 20>());
    // e[0] holds ABCD from before the last group: its A, rotated, is the final E.
    eIn = _mm_sha1nexte_epu32(e[0], eIn);
    abcd = _mm_add_epi32(abcd, abcdSaved);
  }

  abcd = _mm_shuffle_epi32(abcd, 0x1B);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), abcd);
  state[4] = static_cast<uint32_t>(_mm_extract_epi32(eIn, 3));
}

bool cpuHasShaExtensions() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid(1, eax, ebx, ecx, edx);
  const bool ssse3 = (ecx & (1u << 9)) != 0;
  const bool sse41 = (ecx & (1u << 19)) != 0;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  const bool sha = (ebx & (1u << 29)) != 0;
  return ssse3 && sse41 && sha;
}

}  // namespace sha1

#endif  // x86
