#include "app/store/sha1.h"

#include <atomic>
#include <cstring>

#include "app/store/sha1_block.h"

namespace sha1 {
namespace {

struct Registry {
  Implementation list_[2];
  size_t count_ = 0;
  std::atomic<const Implementation*> active_{nullptr};

  Registry() {
#if defined(__x86_64__) || defined(__i386__)
    if (cpuHasShaExtensions()) list_[count_++] = {"sha-ni", compressShaNi};
#endif
    list_[count_++] = {"portable", compressPortable};
    active_.store(&list_[0], std::memory_order_relaxed);
  }
};

// Built on first use, so a CSHA1 in another file's static initialiser still finds it ready.
Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace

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

}  // namespace sha1

namespace {

constexpr uint32_t kInitialState[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u,
                                       0xC3D2E1F0u};

void storeBigEndian(uint8_t* out, uint32_t v) {
  out[0] = static_cast<uint8_t>(v >> 24);
  out[1] = static_cast<uint8_t>(v >> 16);
  out[2] = static_cast<uint8_t>(v >> 8);
  out[3] = static_cast<uint8_t>(v);
}

}  // namespace

CSHA1::CSHA1() {
  Reset();
}

CSHA1::~CSHA1() {
  Reset();
}

void CSHA1::Reset() {
  std::memcpy(state_, kInitialState, sizeof state_);
  countLow_ = 0;
  countHigh_ = 0;
  std::memset(buffer_, 0, sizeof buffer_);
  std::memset(digest_, 0, sizeof digest_);
  finalised_ = false;
}

void CSHA1::Update(const void* data, size_t count) {
  if (finalised_ || count == 0) return;
  const auto* in = static_cast<const uint8_t*>(data);
  const size_t used = (countLow_ >> 3) & 63;

  // The bit count is 64 bits wide and wraps, as the padding only carries it modulo 2^64.
  const uint64_t bits = ((uint64_t{countHigh_} << 32) | countLow_) + uint64_t{count} * 8;
  countLow_ = static_cast<uint32_t>(bits);
  countHigh_ = static_cast<uint32_t>(bits >> 32);

  const sha1::BlockFunction compress = sha1::activeImplementation().compress;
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
  // Whole blocks straight from the caller's memory, in one call so the block function keeps
  // its state in registers across them.
  if (count >= 64) {
    const size_t blocks = count / 64;
    compress(state_, in, blocks);
    in += blocks * 64;
    count -= blocks * 64;
  }
  if (count != 0) std::memcpy(buffer_, in, count);
}

void CSHA1::Final() {
  if (finalised_) return;
  uint8_t length[8];
  storeBigEndian(length, countHigh_);
  storeBigEndian(length + 4, countLow_);

  // 0x80, then zeros up to 56 bytes into a block, then the 64-bit length: Update counts the
  // padding as message bits too, which does not matter as the length was taken first.
  static constexpr uint8_t kPadding[64] = {0x80};
  const size_t used = (countLow_ >> 3) & 63;
  const size_t padLength = used < 56 ? 56 - used : 120 - used;
  Update(kPadding, padLength);
  Update(length, sizeof length);

  for (int i = 0; i < 5; ++i)
    storeBigEndian(digest_ + 4 * i, state_[i]);
  std::memset(buffer_, 0, sizeof buffer_);
  finalised_ = true;
}

void CSHA1::GetHash(uint8_t out[kDigestSize]) const {
  std::memcpy(out, digest_, kDigestSize);
}

std::string CSHA1::DigestHex() const {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string hex(2 * kDigestSize, '0');
  for (size_t i = 0; i < kDigestSize; ++i) {
    hex[2 * i] = kHex[digest_[i] >> 4];
    hex[2 * i + 1] = kHex[digest_[i] & 15];
  }
  return hex;
}

const char* Sha1Implementation() {
  return sha1::activeImplementation().name;
}
