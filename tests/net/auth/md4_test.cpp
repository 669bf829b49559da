/*
 * Checks the MD4 digest and the HMAC-MD5 code against known results, written as lowercase hex. MD4
 * is run both through the one-call md4 function and through an Md4 object fed in two pieces, and
 * the two ways must agree.
 */
#include "net/auth/md4.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace net::auth {
namespace {

// The high half of each byte comes first, so 0x0b gives "0b" and a digest always gives 32
// characters.
std::string hex(const Digest16& d) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : d) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::vector<uint8_t> bytes(size_t n, uint8_t value) {
  return std::vector<uint8_t>(n, value);
}
// The text is copied without a terminating NUL, which would otherwise change the MAC.
std::vector<uint8_t> bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

TEST(Md4Test, MatchesPublishedVectors) {
  struct Case {
    std::string input;
    const char* digest;
  };
  const Case cases[] = {
      {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
      {"a", "bde52cb31de33e46245e05fbdbd6fb24"},
      {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
      {"message digest", "d9130a8164549fe818874806e1c7014b"},
      {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "043f8582f241db351ce627e153e7f0e4"},
      {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
       "0",
       "e33b4ddc9c38f2199c3e7b164fcc0536"},
  };
  // The 62-character input leaves no place for the padding byte and the 8-byte length in its
  // 64-byte block, and the 80-character one fills more than a block.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(hex(md4(c.input)), c.digest);
  }
}

TEST(Md4Test, PiecewiseUpdatesEqualOneUpdate) {
  // Pieces that straddle the 64-byte block and the 56-byte padding boundary.
  std::string text;
  for (int i = 0; i < 200; ++i)
    text += char('a' + i % 26);
  // With 55 bytes, the padding byte and the 8-byte length fill the block exactly (55 + 1 + 8 =
  // 64); 56 needs another block. 119 and 120 repeat this one block later.
  for (size_t total : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 200u}) {
    const std::string_view whole = std::string_view(text).substr(0, total);
    for (size_t cut : {1u, 7u, 55u, 63u, 64u}) {
      // A cut equal to the total is kept, so the second update then gets zero bytes and must
      // change nothing.
      if (cut > total) continue;
      SCOPED_TRACE(std::to_string(total) + "/" + std::to_string(cut));
      Md4 m;
      m.update(whole.data(), cut);
      m.update(whole.data() + cut, total - cut);
      EXPECT_EQ(hex(m.finish()), hex(md4(whole)));
    }
  }
}

TEST(HmacMd5Test, MatchesPublishedVectors) {
  std::vector<uint8_t> key4;
  for (uint8_t i = 1; i <= 25; ++i)
    key4.push_back(i);
  struct Case {
    std::vector<uint8_t> key;
    std::vector<uint8_t> data;
    const char* mac;
  };
  // The 80-byte keys are longer than MD5's 64-byte block and must be hashed before use. The
  // truncation case still compares all 16 bytes.
  const Case cases[] = {
      {{}, {}, "74e6f7298a9c2d168935f58c001bad88"},  // empty key and message
      {bytes(16, 0x0b), bytes("Hi There"), "9294727a3638bb1c13f48ef8158bfc9d"},
      {bytes("Jefe"), bytes("what do ya want for nothing?"), "750c783e6ab0b503eaa86e310a5db738"},
      {bytes(16, 0xaa), bytes(50, 0xdd), "56be34521d144c88dbb8c733f0e8b3f6"},
      {key4, bytes(50, 0xcd), "697eaf0aca3a3aea3a75164746ffaa79"},
      {bytes(16, 0x0c), bytes("Test With Truncation"), "56461ef2342edc00f9bab995690efd4c"},
      {bytes(80, 0xaa), bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
       "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
      {bytes(80, 0xaa),
       bytes("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
       "6f630fad67cda0ee1fb1f562db3aa53e"},
  };
  // Cases are traced by number because several keys and messages are not printable.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("case " + std::to_string(++n));
    EXPECT_EQ(hex(hmacMd5(c.key, c.data)), c.mac);
  }
}

}  // namespace
}  // namespace net::auth
