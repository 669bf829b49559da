/*
 * Checks CSHA256, its block functions and the IsSha256Text format test. There is no second
 * implementation to compare with, so the fixed digests alone tie the results to the standard; the
 * split and chunk tests show that the way input is cut up does not matter, and the block test that
 * the code paths agree. The fixture selects a path before each parameterised test and restores the
 * first listed one afterwards, because the choice outlives the hash objects.
 */
#include "app/store/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "app/store/sha256_block.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes randomBytes(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(size);
  for (auto& b : out)
    b = static_cast<uint8_t>(rng());
  return out;
}

// Takes a pointer and a size, so a prefix of a larger buffer can be hashed without copying it.
std::string hashHex(const void* data, size_t size) {
  CSHA256 sha;
  sha.Update(data, size);
  sha.Final();
  return sha.DigestHex();
}

std::vector<std::string> implementationNames() {
  std::vector<std::string> names;
  for (const auto& impl : sha256::availableImplementations())
    names.emplace_back(impl.name);
  return names;
}

class Sha256PathTest : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sha256::selectImplementation(GetParam()));
    // Reads the choice back, so that a selection without effect cannot pass as a test of this
    // path.
    ASSERT_EQ(GetParam(), Sha256Implementation());
  }
  // Without this the last path tested would stay selected for whatever test runs next.
  void TearDown() override {
    sha256::selectImplementation(sha256::availableImplementations()[0].name);
  }
};

// The published vectors, and runs of 'a' on each side of the padding boundaries (55/56 bytes
// need one block or two, 63/64 and 119/120 the same one block later).
TEST_P(Sha256PathTest, KnownVectors) {
  struct Case {
    std::string input;
    size_t repeat;
    const char* digest;
  };
  const Case cases[] = {
      {"", 1, "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"},
      {"abc", 1, "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
       "248D6A61D20638B8E5C026930C3E6039A33CE45964FF2167F6ECEDD419DB06C1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrl"
       "mnopqrsmnopqrstnopqrstu",
       1, "CF5B16A778AF8380036CE59E7B0492370B249B11E8F07A51AFAC45037AFEE9D1"},
      {"a", 55, "9F4390F8D30C2DD92EC9F095B65E2B9AE9B0A925A5258E241C9F1E910F734318"},
      {"a", 56, "B35439A4AC6F0948B6D6F9E3C6AF0F5F590CE20F1BDE7090EF7970686EC6738A"},
      {"a", 63, "7D3E74A05D7DB15BCE4AD9EC0658EA98E3F06EEECF16B4C6FFF2DA457DDC2F34"},
      {"a", 64, "FFE054FE7AE0CB6DC65C3AF9B61D5209F439851DB43D0BA5997337DF154668EB"},
      {"a", 119, "31EBA51C313A5C08226ADF18D4A359CFDFD8D2E816B13F4AF952F7EA6584DCFB"},
      {"a", 120, "2F3D335432C70B580AF0E8E1B3674A7C020D683AA5F73AAAEDFDC55AF904C21C"},
      {"0123456701234567012345670123456701234567012345670123456701234567", 10,
       "594847328451BDFA85056225462CC1D867D877FB388DF0CE35F25AB5562BFBB5"},
      {"a", 1000000, "CDC76E5C9914FB9281A1C7E284D73E67F1809A48A497200E046D39CCC7112CD0"},
  };
  for (const Case& c : cases) {
    // The repeat count tells the runs of 'a' apart in a failure report.
    SCOPED_TRACE(c.input.substr(0, 20) + " x" + std::to_string(c.repeat));
    std::string message;
    for (size_t i = 0; i < c.repeat; ++i)
      message += c.input;
    EXPECT_EQ(c.digest, hashHex(message.data(), message.size()));
  }
}

// Every length up to 200 bytes, fed in two pieces split at every offset, must equal the
// one-shot digest: the partial-block buffer and the direct block path meet at each alignment.
TEST_P(Sha256PathTest, EverySplitOfShortMessages) {
  const Bytes pool = randomBytes(201, 7);
  for (size_t len = 0; len <= 200; ++len) {
    // Computed on the same path as the split runs, so a fault that hits both alike shows only in
    // KnownVectors.
    const std::string expected = hashHex(pool.data(), len);
    for (size_t split = 0; split <= len; ++split) {
      CSHA256 sha;
      sha.Update(pool.data(), split);
      sha.Update(pool.data() + split, len - split);
      sha.Final();
      ASSERT_EQ(expected, sha.DigestHex()) << "length " << len << ", split at " << split;
    }
  }
}

TEST_P(Sha256PathTest, RandomChunkingMatchesOneShot) {
  // 29 bytes past a multiple of 64, so the data ends in a partial block that Final has to pad.
  const Bytes data = randomBytes(2 * 1024 * 1024 + 29, 11);
  const std::string expected = hashHex(data.data(), data.size());
  std::mt19937 rng(5);
  for (int round = 0; round < 3; ++round) {
    CSHA256 sha;
    for (size_t pos = 0; pos < data.size();) {
      const size_t limit = (rng() % 3 == 0) ? 200000 : 130;
      // Capped by what is left, so pos ends exactly at data.size(). The draw can be 0, in which
      // case Update gets an empty piece and the loop draws again.
      const size_t n = std::min<size_t>(rng() % limit, data.size() - pos);
      sha.Update(data.data() + pos, n);
      pos += n;
    }
    sha.Final();
    EXPECT_EQ(expected, sha.DigestHex()) << "round " << round;
  }
}

INSTANTIATE_TEST_SUITE_P(AllPaths, Sha256PathTest, testing::ValuesIn(implementationNames()),
                         [](const auto& info) {
                           std::string name = info.param;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

// Block functions called directly from random chaining values, so a fault the fixed initial
// values happen to hide still shows; many blocks in one call equal one block per call.
TEST(Sha256BlockTest, PathsAgreeOnRandomBlocks) {
  std::mt19937 rng(3);
  const Bytes data = randomBytes(64 * 64, 9);
  for (int trial = 0; trial < 50; ++trial) {
    // From 1 to 64 blocks, so at most the 4,096 bytes that data holds.
    const size_t blocks = 1 + rng() % 64;
    uint32_t start[8];
    for (auto& word : start)
      word = static_cast<uint32_t>(rng());
    uint32_t oneByOne[8];
    std::memcpy(oneByOne, start, sizeof start);
    // The chaining value is carried from call to call, which a single call over all the blocks has
    // to do internally.
    for (size_t i = 0; i < blocks; ++i)
      sha256::compressPortable(oneByOne, data.data() + 64 * i, 1);
    for (const auto& path : sha256::availableImplementations()) {
      uint32_t state[8];
      // compress overwrites its state, so each path gets a fresh copy of start.
      std::memcpy(state, start, sizeof start);
      path.compress(state, data.data(), blocks);
      EXPECT_EQ(0, std::memcmp(state, oneByOne, sizeof state)) << path.name << ", " << blocks;
    }
  }
}

TEST(Sha256Test, ResetStartsOverAndFinalisedObjectIgnoresInput) {
  const std::string abc = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
  CSHA256 sha;
  // 35 bytes do not fill a block, so Reset has to drop pending input as well as the chaining
  // value.
  sha.Update("earlier data that must be forgotten", 35);
  sha.Reset();
  sha.Update("abc", 3);
  sha.Final();
  EXPECT_EQ(abc, sha.DigestHex());
  // A finished object must ignore both further input and a second Final, or the padding would be
  // hashed again and the digest would change.
  sha.Update("more", 4);
  sha.Final();
  EXPECT_EQ(abc, sha.DigestHex());
}

TEST(Sha256Test, DigestTextForm) {
  const std::string upper = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
  std::string lower = upper;
  for (char& c : lower)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_TRUE(IsSha256Text(upper));
  EXPECT_TRUE(IsSha256Text(lower));
  // Near misses: 63 digits, 65 digits, then the right length with one character that is not a hex
  // digit, which a check of the length alone would accept.
  EXPECT_FALSE(IsSha256Text(upper.substr(1)));
  EXPECT_FALSE(IsSha256Text(upper + "0"));
  EXPECT_FALSE(IsSha256Text("G" + upper.substr(1)));
  EXPECT_FALSE(IsSha256Text(""));
}

}  // namespace
