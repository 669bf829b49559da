/*
 * Checks CSHA1 and the block functions beneath it against fixed digests, a plain second
 * implementation and each other. The parameterised tests select a code path by name and put the
 * first listed one back afterwards, because the selection is held outside any one hash object. The
 * hashing tests go through Update, Final and DigestHex in that order, while the block test passes
 * chaining values straight to the compress functions. Random input comes from fixed seeds, so a
 * failure repeats with the same bytes.
 */
#include "app/store/sha1.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "app/store/sha1_block.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes randomBytes(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(size);
  for (auto& b : out)
    b = static_cast<uint8_t>(rng());
  return out;
}

std::string toHex(const uint8_t* p, size_t n) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kHex[p[i] >> 4];
    s += kHex[p[i] & 15];
  }
  return s;
}

// Textbook SHA-1 written for clarity only: pads the whole message in memory and runs the
// 80-word schedule, so it shares no code path or trick with the implementation under test.
std::string referenceHex(const Bytes& message) {
  Bytes m = message;
  const uint64_t bits = uint64_t{message.size()} * 8;
  m.push_back(0x80);
  // Leaves 8 bytes of the last block for the length. 55 bytes plus 0x80 make 56, so no zeros
  // follow and one block is enough; 56 bytes make 57, so zeros run on to 120 and the message takes
  // two blocks.
  while (m.size() % 64 != 56)
    m.push_back(0);
  // Length in bits, highest byte first: "abc" gives 24, stored as seven zero bytes and 0x18.
  for (int i = 7; i >= 0; --i)
    m.push_back(static_cast<uint8_t>(bits >> (8 * i)));

  uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  for (size_t off = 0; off < m.size(); off += 64) {
    uint32_t w[80];
    for (int t = 0; t < 16; ++t) {
      const uint8_t* p = &m[off + 4 * t];
      // Widening before the shift keeps a byte of 0x80 or more out of the sign bit of int.
      // Building the word by shifts gives the same value on a host of either byte order.
      w[t] = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
    }
    for (int t = 16; t < 80; ++t)
      w[t] = std::rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int t = 0; t < 80; ++t) {
      uint32_t f, k;
      if (t < 20) {
        f = (b & c) | (~b & d), k = 0x5A827999;
      } else if (t < 40) {
        f = b ^ c ^ d, k = 0x6ED9EBA1;
      } else if (t < 60) {
        f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDC;
      } else {
        f = b ^ c ^ d, k = 0xCA62C1D6;
      }
      const uint32_t temp = std::rotl(a, 5) + f + e + k + w[t];
      // The chain runs left to right and moves the oldest word first, so each variable is read
      // before it is overwritten; temp is taken earlier because it needs the old e.
      e = d, d = c, c = std::rotl(b, 30), b = a, a = temp;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e;
  }
  uint8_t digest[20];
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 4; ++j)
      digest[4 * i + j] = static_cast<uint8_t>(h[i] >> (24 - 8 * j));
  }
  return toHex(digest, 20);
}

std::string hashHex(const Bytes& data) {
  CSHA1 sha;
  sha.Update(data.data(), data.size());
  sha.Final();
  return sha.DigestHex();
}

std::vector<std::string> implementationNames() {
  std::vector<std::string> names;
  for (const auto& impl : sha1::availableImplementations())
    names.emplace_back(impl.name);
  return names;
}

// Every test of this fixture runs once per code path this processor offers.
class Sha1PathTest : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running. The second check confirms that the
    // named path is really in use; otherwise the suite could test another path and still pass.
    ASSERT_TRUE(sha1::selectImplementation(GetParam()));
    ASSERT_EQ(GetParam(), Sha1Implementation());
  }
  // Runs after a failed test too. ShaExtensionsUsedWhenPresent expects the first listed path to be
  // selected, so a path left behind here would break it.
  void TearDown() override { sha1::selectImplementation(sha1::availableImplementations()[0].name); }
};

TEST_P(Sha1PathTest, KnownVectors) {
  struct Case {
    std::string input;
    size_t repeat;
    const char* digest;
  };
  // The 56-byte input needs a second block for its padding; a million bytes fill exactly 15,625
  // blocks, so the padding gets a block of its own.
  const Case cases[] = {
      {"", 1, "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
      {"abc", 1, "A9993E364706816ABA3E25717850C26C9CD0D89D"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
       "84983E441C3BD26EBAAE4AA1F95129E5E54670F1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrl"
       "mnopqrsmnopqrstnopqrstu",
       1, "A49B2446A02C645BF419F995B67091253A04A259"},
      {"a", 1000000, "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F"},
      {"0123456701234567012345670123456701234567012345670123456701234567", 10,
       "DEA356A2CDDD90C7A7ECEDC5EBB563934F460452"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 20) + " x" + std::to_string(c.repeat));
    std::string message;
    for (size_t i = 0; i < c.repeat; ++i)
      message += c.input;
    CSHA1 sha;
    sha.Update(message.data(), message.size());
    sha.Final();
    EXPECT_EQ(c.digest, sha.DigestHex());
  }
}

// Lengths around every padding boundary (55, 56, 63, 64, 119, 120, ...) against the textbook
// version, fed in two pieces split at every offset, each piece from an odd address too.
TEST_P(Sha1PathTest, EverySplitOfShortMessages) {
  const Bytes pool = randomBytes(201, 7);
  for (size_t len = 0; len <= 200; ++len) {
    const Bytes message(pool.begin(), pool.begin() + len);
    const std::string expected = referenceHex(message);
    SCOPED_TRACE("length " + std::to_string(len));
    ASSERT_EQ(expected, hashHex(message));
    // Splits 0 and len hand over an empty piece, which must leave the digest alone.
    for (size_t split = 0; split <= len; ++split) {
      CSHA1 sha;
      sha.Update(pool.data(), split);
      sha.Update(pool.data() + split, len - split);
      sha.Final();
      ASSERT_EQ(expected, sha.DigestHex()) << "split at " << split;
    }
  }
}

// A few megabytes in random pieces, from single bytes to many blocks at once, so the
// partial-block buffer and the direct multi-block path alternate at every alignment.
TEST_P(Sha1PathTest, RandomChunkingMatchesOneShot) {
  const Bytes data = randomBytes(3 * 1024 * 1024 + 17, 11);
  // Comes from the class under test, so this shows only that cutting makes no difference; the
  // fixed vectors and the textbook version vouch for the value.
  const std::string expected = hashHex(data);
  std::mt19937 rng(5);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    CSHA1 sha;
    size_t pos = 0;
    while (pos < data.size()) {
      // About one draw in three allows up to 199,999 bytes, the rest at most 129, which is two
      // blocks and one byte. A draw of 0 gives an empty Update and leaves pos where it is.
      const size_t limit = (rng() % 3 == 0) ? 200000 : 130;
      const size_t n = std::min<size_t>(rng() % limit, data.size() - pos);
      sha.Update(data.data() + pos, n);
      pos += n;
    }
    sha.Final();
    EXPECT_EQ(expected, sha.DigestHex());
  }
}

INSTANTIATE_TEST_SUITE_P(AllPaths, Sha1PathTest, testing::ValuesIn(implementationNames()),
                         [](const auto& info) {
                           std::string name = info.param;
                           for (char& ch : name) {
                             // googletest takes only letters, digits and underscores here, so
                             // "sha-ni" becomes "sha_ni". The cast is needed because isalnum is
                             // undefined for negative char values.
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

// Block functions called directly, with random chaining values, so a fault that the fixed
// initial values happen to hide still shows; many blocks in one call must equal one block per
// call.
TEST(Sha1BlockTest, PathsAgreeOnRandomBlocks) {
  std::mt19937 rng(3);
  const Bytes data = randomBytes(64 * 64, 9);
  const auto paths = sha1::availableImplementations();
  for (int trial = 0; trial < 50; ++trial) {
    const size_t blocks = 1 + rng() % 64;
    uint32_t start[5];
    for (auto& word : start)
      word = static_cast<uint32_t>(rng());

    uint32_t oneByOne[5];
    std::memcpy(oneByOne, start, sizeof start);
    // Each call updates oneByOne in place, so the result of one block is the start of the next.
    for (size_t i = 0; i < blocks; ++i)
      sha1::compressPortable(oneByOne, data.data() + 64 * i, 1);

    for (const auto& path : paths) {
      SCOPED_TRACE(std::string(path.name) + ", " + std::to_string(blocks) + " blocks");
      uint32_t state[5];
      std::memcpy(state, start, sizeof start);
      path.compress(state, data.data(), blocks);
      EXPECT_EQ(0, std::memcmp(state, oneByOne, sizeof state));
    }
  }
}

// Pins the order of the list: SHA extensions first where the processor has them, portable last. On
// other processors only the checks after the #endif run.
TEST(Sha1BlockTest, ShaExtensionsUsedWhenPresent) {
#if defined(__x86_64__) || defined(__i386__)
  const auto paths = sha1::availableImplementations();
  ASSERT_FALSE(paths.empty());
  EXPECT_STREQ(sha1::cpuHasShaExtensions() ? "sha-ni" : "portable", paths[0].name);
#endif
  EXPECT_STREQ("portable", sha1::availableImplementations().back().name);
  // An unknown name must be refused and must leave the current selection as it was, which the next
  // check reads back.
  EXPECT_FALSE(sha1::selectImplementation("no-such-path"));
  EXPECT_STREQ(sha1::availableImplementations()[0].name, Sha1Implementation());
}

TEST(Sha1Test, DigestAccessorsAgreeAndHexIsUpperCase) {
  CSHA1 sha;
  sha.Update("abc", 3);
  sha.Final();
  uint8_t out[CSHA1::kDigestSize];
  sha.GetHash(out);
  EXPECT_EQ(0, std::memcmp(out, sha.Digest(), CSHA1::kDigestSize));
  EXPECT_EQ(toHex(out, CSHA1::kDigestSize), sha.DigestHex());
  EXPECT_EQ("A9993E364706816ABA3E25717850C26C9CD0D89D", sha.DigestHex());
}

TEST(Sha1Test, ResetStartsOverAndFinalisedObjectIgnoresInput) {
  CSHA1 sha;
  sha.Update("some earlier data that must be forgotten", 40);
  sha.Reset();
  sha.Update("abc", 3);
  sha.Final();
  const std::string abc = "A9993E364706816ABA3E25717850C26C9CD0D89D";
  EXPECT_EQ(abc, sha.DigestHex());

  // After Final the digest stands until Reset: more input or a second Final changes nothing.
  sha.Update("more", 4);
  sha.Final();
  EXPECT_EQ(abc, sha.DigestHex());

  sha.Reset();
  // Between Reset and Final the digest reads as 20 zero bytes; Final with no input then gives the
  // digest of the empty message.
  EXPECT_EQ(std::string(40, '0'), sha.DigestHex());
  sha.Final();
  EXPECT_EQ("DA39A3EE5E6B4B0D3255BFEF95601890AFD80709", sha.DigestHex());
}

}  // namespace
