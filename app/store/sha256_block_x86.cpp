// SHA-256 compression with the x86 SHA extensions. Only this function is compiled for
// SHA + SSE4.1; CSHA256 calls in here only after the processor said it has them.
#include "app/store/sha256_block.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#define HM_SHA_TARGET __attribute__((target("sha,sse4.1")))

namespace sha256 {

HM_SHA_TARGET void compressShaNi(uint32_t state[8], const uint8_t* data, size_t blocks) {
  // The instructions keep the state as ABEF and CDGH.
  __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
  __m128i state1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
  tmp = _mm_shuffle_epi32(tmp, 0xB1);                // CDAB
  state1 = _mm_shuffle_epi32(state1, 0x1B);          // EFGH
  __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);  // ABEF
  state1 = _mm_blend_epi16(state1, tmp, 0xF0);       // CDGH
  // Big-endian words of the message into native lanes.
  const __m128i byteOrder = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  const auto* k = reinterpret_cast<const __m128i*>(kRoundConstants);

  for (; blocks != 0; --blocks, data += 64) {
    const __m128i abefSaved = state0;
    const __m128i cdghSaved = state1;
    __m128i m[4];
    // m[q % 4] holds the schedule's quad q (four words). Quad j >= 4 is
    // msg2(msg1(q[j-4], q[j-3]) + alignr(q[j-1], q[j-2]), q[j-1]): its msg1 half is made as soon
    // as quad j-3 is known, the rest once quad j-1 is.
#pragma GCC unroll 16
    for (int q = 0; q < 16; ++q) {
      if (q < 4) {
        m[q] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * q)),
                                byteOrder);
      }
      __m128i msg = _mm_add_epi32(m[q % 4], _mm_loadu_si128(k + q));
      state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
      if (q >= 3 && q < 15) {
        __m128i& next = m[(q + 1) % 4];
        next = _mm_add_epi32(next, _mm_alignr_epi8(m[q % 4], m[(q + 3) % 4], 4));
        next = _mm_sha256msg2_epu32(next, m[q % 4]);
      }
      msg = _mm_shuffle_epi32(msg, 0x0E);
      state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
      if (q >= 1 && q < 13) m[(q + 3) % 4] = _mm_sha256msg1_epu32(m[(q + 3) % 4], m[q % 4]);
    }
    state0 = _mm_add_epi32(state0, abefSaved);
    state1 = _mm_add_epi32(state1, cdghSaved);
  }

  tmp = _mm_shuffle_epi32(state0, 0x1B);        // FEBA
  state1 = _mm_shuffle_epi32(state1, 0xB1);     // DCHG
  state0 = _mm_blend_epi16(tmp, state1, 0xF0);  // DCBA
  state1 = _mm_alignr_epi8(state1, tmp, 8);     // HGFE
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), state0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), state1);
}

}  // namespace sha256

#endif  // x86
