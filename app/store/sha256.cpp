#include "app/store/sha256.h"

#include <atomic>
#include <bit>
#include <cstring>

#include "app/store/sha1_block.h"
#include "app/store/sha256_block.h"

namespace sha256 {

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
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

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

Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace

void compressPortable(uint32_t state[8], const uint8_t* data, size_t blocks) {
  for (; blocks != 0; --blocks, data += 64) {
    uint32_t w[64];
    for (int t = 0; t < 16; ++t)
      w[t] = loadBigEndian(data + 4 * t);
    for (int t = 16; t < 64; ++t) {
      const uint32_t s0 = std::rotr(w[t - 15], 7) ^ std::rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
      const uint32_t s1 = std::rotr(w[t - 2], 17) ^ std::rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
      w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int t = 0; t < 64; ++t) {
      const uint32_t s1 = std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25);
      const uint32_t choose = g ^ (e & (f ^ g));
      const uint32_t t1 = h + s1 + choose + kRoundConstants[t] + w[t];
      const uint32_t s0 = std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22);
      const uint32_t majority = (a & b) | (c & (a | b));
      h = g, g = f, f = e, e = d + t1;
      d = c, c = b, b = a, a = t1 + s0 + majority;
    }
    state[0] += a, state[1] += b, state[2] += c, state[3] += d;
    state[4] += e, state[5] += f, state[6] += g, state[7] += h;
  }
}

std::span<const Implementation> availableImplementations() {
  const Registry& r = registry();
  return {r.list_, r.count_};
}

const Implementation& activeImplementation() {
  return *registry().active_.load(std::memory_order_relaxed);
}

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
  if (finalised_ || count == 0) return;
  const auto* in = static_cast<const uint8_t*>(data);
  const size_t used = static_cast<size_t>(bytes_ & 63);
  bytes_ += count;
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
  const uint64_t bits = bytes_ * 8;
  uint8_t length[8];
  for (int i = 0; i < 8; ++i)
    length[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  static constexpr uint8_t kPadding[64] = {0x80};
  const size_t used = static_cast<size_t>(bytes_ & 63);
  Update(kPadding, used < 56 ? 56 - used : 120 - used);
  Update(length, sizeof length);
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 4; ++j)
      digest_[4 * i + j] = static_cast<uint8_t>(state_[i] >> (24 - 8 * j));
  }
  std::memset(buffer_, 0, sizeof buffer_);
  finalised_ = true;
}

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
