#pragma once
// SHA-256 message digest (FIPS 180-4), the whole-file digest that a crafted collision cannot
// pass. Like CSHA1 it picks the fastest block function the processor offers at run time.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class CSHA256 {
 public:
  static constexpr size_t kDigestSize = 32;

  CSHA256();
  ~CSHA256();

  void Reset();
  void Update(const void* data, size_t count);
  void Final();  // pads and produces the digest; Update after Final needs a Reset first
  const uint8_t* Digest() const { return digest_; }
  std::string DigestHex() const;  // 64 upper-case hex digits

 private:
  uint32_t state_[8];
  uint64_t bytes_ = 0;  // message length so far
  uint8_t buffer_[64];
  uint8_t digest_[kDigestSize];
  bool finalised_ = false;
};

// Name of the block function in use ("sha-ni", "portable"), for benchmarks and logs.
const char* Sha256Implementation();

// True when text is a SHA-256 digest as written in build data: 64 hex digits, either case.
bool IsSha256Text(std::string_view text);
