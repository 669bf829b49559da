/*
 * Computes MD4 digests and, on top of the program's MD5 class, HMAC-MD5. Md4 takes input in
 * pieces: update feeds full 64-byte blocks to block() and keeps the rest in buffer_, and finish
 * pads through update and reads the digest out of state_. The md4 helpers run that sequence on a
 * fresh object for each call.
 */
#include "net/auth/md4.h"

#include <algorithm>
#include <cstring>

#include "app/store/md5.h"

namespace net::auth {

namespace {

uint32_t rotl(uint32_t x, int n) {
  return (x << n) | (x >> (32 - n));
}
uint32_t f(uint32_t x, uint32_t y, uint32_t z) {
  return (x & y) | (~x & z);
}
uint32_t g(uint32_t x, uint32_t y, uint32_t z) {
  return (x & y) | (x & z) | (y & z);
}
uint32_t h(uint32_t x, uint32_t y, uint32_t z) {
  return x ^ y ^ z;
}

// Assembled byte by byte, so the result is little-endian on any host.
uint32_t load32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

constexpr size_t kBlock = 64;

// Hashes a followed by b as one message, which spares joining them in a buffer.
Digest16 md5Of(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  CMD5 md5;
  if (!a.empty()) md5.Update(a.data(), a.size());
  if (!b.empty()) md5.Update(b.data(), b.size());
  md5.Final();
  Digest16 out;
  std::memcpy(out.data(), md5.Digest(), out.size());
  return out;
}

}  // namespace

void Md4::reset() {
  state_[0] = 0x67452301;
  state_[1] = 0xefcdab89;
  state_[2] = 0x98badcfe;
  state_[3] = 0x10325476;
  length_ = 0;
}

void Md4::block(const uint8_t* p) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i)
    x[i] = load32(p + 4 * i);
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];

  static constexpr int kS1[4] = {3, 7, 11, 19};
  for (int i = 0; i < 16; ++i) {
    const uint32_t t = rotl(a + f(b, c, d) + x[i], kS1[i % 4]);
    // The four words shift by one place per step, so a fixed formula serves all 16 steps.
    a = d, d = c, c = b, b = t;
  }
  static constexpr int kS2[4] = {3, 5, 9, 13};
  for (int i = 0; i < 16; ++i) {
    const int k = (i % 4) * 4 + i / 4;  // columns: 0 4 8 12 1 5 9 13 ...
    const uint32_t t = rotl(a + g(b, c, d) + x[k] + 0x5a827999u, kS2[i % 4]);
    a = d, d = c, c = b, b = t;
  }
  static constexpr int kS3[4] = {3, 9, 11, 15};
  static constexpr int kOrder3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
  for (int i = 0; i < 16; ++i) {
    const uint32_t t = rotl(a + h(b, c, d) + x[kOrder3[i]] + 0x6ed9eba1u, kS3[i % 4]);
    a = d, d = c, c = b, b = t;
  }
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

void Md4::update(const void* data, size_t count) {
  if (count == 0) return;  // data may be null then
  const auto* p = static_cast<const uint8_t*>(data);
  // Taken before length_ grows, since it is the old length that tells how many bytes wait in
  // buffer_.
  size_t held = length_ % kBlock;
  length_ += count;
  if (held) {
    const size_t take = std::min(count, kBlock - held);
    std::memcpy(buffer_ + held, p, take);
    p += take;
    count -= take;
    held += take;
    if (held < kBlock) return;
    block(buffer_);
  }
  for (; count >= kBlock; p += kBlock, count -= kBlock)
    block(p);
  if (count) std::memcpy(buffer_, p, count);
}

Digest16 Md4::finish() {
  // Saved first, because the padding updates below also add to length_.
  const uint64_t bits = length_ * 8;
  static constexpr uint8_t kPad[kBlock] = {0x80};
  const size_t held = length_ % kBlock;
  // Fills up to 56 bytes modulo 64, leaving 8 for the length: 3 held bytes get 53, while 60 get 60
  // and spill into another block.
  update(kPad, held < 56 ? 56 - held : 120 - held);
  uint8_t tail[8];
  for (int i = 0; i < 8; ++i)
    tail[i] = uint8_t(bits >> (8 * i));
  update(tail, sizeof tail);
  Digest16 out;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      out[4 * i + j] = uint8_t(state_[i] >> (8 * j));
  return out;
}

Digest16 md4(std::span<const uint8_t> data) {
  Md4 m;
  m.update(data.data(), data.size());
  return m.finish();
}

Digest16 md4(std::string_view text) {
  return md4(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

Digest16 hmacMd5(std::span<const uint8_t> key, std::span<const uint8_t> data) {
  uint8_t k[kBlock] = {};
  // A key over 64 bytes is replaced by its MD5; a shorter one is zero-filled, and one of exactly
  // 64 is used as is.
  if (key.size() > kBlock) {
    const Digest16 hashed = md5Of(key, {});
    std::memcpy(k, hashed.data(), hashed.size());
  } else if (!key.empty()) {
    std::memcpy(k, key.data(), key.size());
  }
  uint8_t pad[kBlock];
  for (size_t i = 0; i < kBlock; ++i)
    pad[i] = k[i] ^ 0x36;
  const Digest16 inner = md5Of(pad, data);
  for (size_t i = 0; i < kBlock; ++i)
    pad[i] = k[i] ^ 0x5c;
  return md5Of(pad, inner);
}

}  // namespace net::auth
