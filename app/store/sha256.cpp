/*
 * Computes SHA-256 digests and chooses, once per process, which block function does the work.
 * CSHA256 gathers input of any length into 64-byte blocks and hands them to the active block
 * function, which folds them into the eight-word state. Final pads through that same path and
 * writes the state out as bytes, so the call order is Update as often as needed, then Final, then
 * the digest; Reset starts a new message. The active choice is one atomic pointer shared by all
 * CSHA256 objects.
 */
#include "app/store/sha256.h"

#include <atomic>
#include <bit>
#include <cstring>
#include <utility>

#include "app/store/sha1_block.h"
#include "app/store/sha256_block.h"

namespace sha256 {

// Not confined to this file: the header declares it extern, and the SHA-NI path reads it too, four
// constants per group of rounds.
const uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

namespace {

inline uint32_t loadBigEndian(const uint8_t* p) {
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

// active_ points into list_, so the object must stay where it was built. After construction only
// active_ changes.
struct Registry {
  Implementation list_[2];
  size_t count_ = 0;
  std::atomic<const Implementation*> active_{nullptr};

  Registry() {
#if defined(__x86_64__) || defined(__i386__)
    // The SHA extensions bring SHA-1 and SHA-256 together: one test serves both.
    if (sha1::cpuHasShaExtensions()) list_[count_++] = {"sha-ni", compressShaNi};
#endif
    list_[count_++] = {"portable", compressPortable};
    active_.store(&list_[0], std::memory_order_relaxed);
  }
};

// Built on first use, so hashing from another file's static initialiser also finds it ready.
Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace

namespace {

#if defined(__GNUC__)
#define HM_SHA256_INLINE inline __attribute__((always_inline))
#else
#define HM_SHA256_INLINE inline
#endif

// Round I of 64, unrolled at compile time. The eight working variables stay put in v[] and
// their roles rotate instead (role r, a=0 .. h=7, is v[(r - I) mod 8] in round I), so that
// with constant indexes the compiler keeps v[] and the 16-word schedule window in registers.
template <int I>
HM_SHA256_INLINE void round(uint32_t (&v)[8], uint32_t (&w)[16], uint32_t& bc,
                            const uint8_t* block) {
  // Example: round 0 writes the new a to v[7], and in round 1 kA is (0 - 1 + 8) % 8 = 7. There is
  // no index for c, as c is needed only within b ^ c, which arrives in bc.
  constexpr int kA = (0 - I % 8 + 8) % 8;
  constexpr int kB = (1 - I % 8 + 8) % 8;
  constexpr int kD = (3 - I % 8 + 8) % 8;
  constexpr int kE = (4 - I % 8 + 8) % 8;
  constexpr int kF = (5 - I % 8 + 8) % 8;
  constexpr int kG = (6 - I % 8 + 8) % 8;
  constexpr int kH = (7 - I % 8 + 8) % 8;

  uint32_t word;
  if constexpr (I < 16) {
    word = loadBigEndian(block + 4 * I);
  } else {
    // Slot I & 15 still holds the word of 16 rounds ago until it is overwritten below. Round 16
    // reads slots 1, 14, 0 and 9, then replaces slot 0.
    const uint32_t w15 = w[(I - 15) & 15], w2 = w[(I - 2) & 15];
    const uint32_t s0 = std::rotr(w15, 7) ^ std::rotr(w15, 18) ^ (w15 >> 3);
    const uint32_t s1 = std::rotr(w2, 17) ^ std::rotr(w2, 19) ^ (w2 >> 10);
    word = w[I & 15] + s0 + w[(I - 7) & 15] + s1;
  }
  w[I & 15] = word;

  const uint32_t e = v[kE];
  const uint32_t t1 = v[kH] + (std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25)) +
                      (v[kG] ^ (e & (v[kF] ^ v[kG]))) + kRoundConstants[I] + word;
  // Majority as b ^ ((a ^ b) & (b ^ c)): this round's b ^ c is the last round's a ^ b.
  const uint32_t a = v[kA];
  const uint32_t ab = a ^ v[kB];
  const uint32_t t2 = (std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22)) + (v[kB] ^ (ab & bc));
  bc = ab;
  v[kD] += t1;      // becomes e of the next round
  v[kH] = t1 + t2;  // becomes a of the next round
}

template <int... I>
HM_SHA256_INLINE void allRounds(uint32_t (&v)[8], uint32_t (&w)[16], const uint8_t* block,
                                std::integer_sequence<int, I...>) {
  // Round 0 has no earlier round to take b ^ c from, so it is seeded here from the starting b and
  // c.
  uint32_t bc = v[1] ^ v[2];
  (round<I>(v, w, bc, block), ...);
}

}  // namespace

void compressPortable(uint32_t state[8], const uint8_t* data, size_t blocks) {
  uint32_t h[8];
  std::memcpy(h, state, sizeof h);
  uint32_t w[16];
  for (; blocks != 0; --blocks, data += 64) {
    uint32_t v[8];
    std::memcpy(v, h, sizeof v);
    allRounds(v, w, data, std::make_integer_sequence<int, 64>());
    // After 64 rounds (a multiple of 8) every role is back in its own slot.
    for (int i = 0; i < 8; ++i)
      h[i] += v[i];
  }
  std::memcpy(state, h, sizeof h);
}

std::span<const Implementation> availableImplementations() {
  const Registry& r = registry();
  return {r.list_, r.count_};
}

const Implementation& activeImplementation() {
  return *registry().active_.load(std::memory_order_relaxed);
}

// Relaxed order is enough: the entries were filled in before registry() first returned and do not
// change afterwards.
bool selectImplementation(std::string_view name) {
  Registry& r = registry();
  for (size_t i = 0; i < r.count_; ++i) {
    if (name == r.list_[i].name) {
      r.active_.store(&r.list_[i], std::memory_order_relaxed);
      return true;
    }
  }
  return false;
}

}  // namespace sha256

namespace {

constexpr uint32_t kInitialState[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

}  // namespace

CSHA256::CSHA256() {
  Reset();
}

CSHA256::~CSHA256() {
  Reset();
}

void CSHA256::Reset() {
  std::memcpy(state_, kInitialState, sizeof state_);
  bytes_ = 0;
  std::memset(buffer_, 0, sizeof buffer_);
  std::memset(digest_, 0, sizeof digest_);
  finalised_ = false;
}

void CSHA256::Update(const void* data, size_t count) {
  // An empty update returns before data is touched.
  if (finalised_ || count == 0) return;
  const auto* in = static_cast<const uint8_t*>(data);
  // Must be read before bytes_ moves on, as it is the fill level left by the previous call.
  const size_t used = static_cast<size_t>(bytes_ & 63);
  bytes_ += count;
  // Fetched once, so a switch during this call takes effect at the next Update.
  const sha256::BlockFunction compress = sha256::activeImplementation().compress;
  if (used != 0) {
    const size_t fill = 64 - used;
    if (count < fill) {
      std::memcpy(buffer_ + used, in, count);
      return;
    }
    std::memcpy(buffer_ + used, in, fill);
    compress(state_, buffer_, 1);
    in += fill;
    count -= fill;
  }
  // Whole blocks skip the buffer. With 10 bytes held and 150 arriving, 54 complete the first
  // block, 64 are compressed in place and 32 are kept.
  if (count >= 64) {
    const size_t blocks = count / 64;
    compress(state_, in, blocks);
    in += blocks * 64;
    count -= blocks * 64;
  }
  if (count != 0) std::memcpy(buffer_, in, count);
}

void CSHA256::Final() {
  if (finalised_) return;
  // Taken before padding, because Update adds the padding to bytes_ as well.
  const uint64_t bits = bytes_ * 8;
  uint8_t length[8];
  for (int i = 0; i < 8; ++i)
    length[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  static constexpr uint8_t kPadding[64] = {0x80};
  const size_t used = static_cast<size_t>(bytes_ & 63);
  // The padding ends 8 bytes short of a block boundary: 3 bytes used take 53 more to reach 56,
  // while 60 used leave no room for the length and take 60 to reach 120.
  Update(kPadding, used < 56 ? 56 - used : 120 - used);
  Update(length, sizeof length);
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 4; ++j)
      digest_[4 * i + j] = static_cast<uint8_t>(state_[i] >> (24 - 8 * j));
  }
  std::memset(buffer_, 0, sizeof buffer_);
  // Set last, since Update ignores its input once this is true.
  finalised_ = true;
}

// Before Final this gives 64 zeros, as Reset cleared digest_.
std::string CSHA256::DigestHex() const {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string hex(2 * kDigestSize, '0');
  for (size_t i = 0; i < kDigestSize; ++i) {
    hex[2 * i] = kHex[digest_[i] >> 4];
    hex[2 * i + 1] = kHex[digest_[i] & 15];
  }
  return hex;
}

const char* Sha256Implementation() {
  return sha256::activeImplementation().name;
}

bool IsSha256Text(std::string_view text) {
  return text.size() == 2 * CSHA256::kDigestSize &&
         text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}
