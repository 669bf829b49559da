#pragma once
// MD4 (RFC 1320) and HMAC-MD5 (RFC 2104): the two digests the NTLMv2 login is built from.
// MD4 is broken as a general hash; it is here only because NTLM keys are defined with it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace net::auth {

using Digest16 = std::array<uint8_t, 16>;

class Md4 {
 public:
  Md4() { reset(); }
  void reset();
  void update(const void* data, size_t count);
  Digest16 finish();  // the digest; the object must be reset before reuse

 private:
  void block(const uint8_t* p);

  uint32_t state_[4];
  uint64_t length_ = 0;  // bytes
  uint8_t buffer_[64];
};

Digest16 md4(std::span<const uint8_t> data);
Digest16 md4(std::string_view text);
Digest16 hmacMd5(std::span<const uint8_t> key, std::span<const uint8_t> data);

}  // namespace net::auth
