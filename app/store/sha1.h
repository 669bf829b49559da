#pragma once
// SHA-1 message digest (FIPS 180-1). Every downloaded byte goes through it, so the block
// function picks the fastest code path the processor offers at run time.
#include <cstddef>
#include <cstdint>
#include <string>

class CSHA1 {
 public:
  static constexpr size_t kDigestSize = 20;

  CSHA1();
  virtual ~CSHA1();

  void Reset();
  void Update(const void* data, size_t count);
  void Final();  // pads and produces the digest; Update after Final needs a Reset first
  void GetHash(uint8_t out[kDigestSize]) const;
  const uint8_t* Digest() const { return digest_; }
  std::string DigestHex() const;  // 40 upper-case hex digits ("%02X" per byte)

 private:
  uint32_t state_[5];
  uint32_t countLow_ = 0;   // message length in bits, low word
  uint32_t countHigh_ = 0;  // message length in bits, high word
  uint8_t buffer_[64];
  uint8_t digest_[kDigestSize];
  bool finalised_ = false;
};

// Name of the block function in use ("sha-ni", "portable", ...), for benchmarks and logs.
const char* Sha1Implementation();
