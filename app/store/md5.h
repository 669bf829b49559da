#pragma once
// MD5 message digest (RFC 1321), for whole-file checksums given as 32 hex digits.
#include <cstddef>
#include <cstdint>
#include <string>

class CMD5 {
 public:
  static constexpr size_t kDigestSize = 16;

  CMD5() { Reset(); }
  void Reset();
  void Update(const void* data, size_t count);
  void Final();
  const uint8_t* Digest() const { return digest_; }
  std::string DigestHex() const;  // 32 lower-case hex digits ("%02x" per byte)

 private:
  void block(const uint8_t* p);

  uint32_t state_[4];
  uint64_t length_ = 0;  // bytes
  uint8_t buffer_[64];
  uint8_t digest_[kDigestSize] = {};
};
