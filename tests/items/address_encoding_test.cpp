#include "items/address_encoding.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using items::addressSeed;
using items::alternateSeed;
using items::decodeAddress;
using items::decodeCr;
using items::decodePassword;
using items::encodeAddress;
using items::encodeCr;
using items::encodePassword;

constexpr std::string_view kStandardAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Texts of every length modulo 3, with bytes above 0x7F (zero bytes are dropped by design).
std::vector<std::string> sampleTexts() {
  std::string high;
  for (int c = 1; c < 256; ++c)
    high += static_cast<char>(c);
  return {"h",
          "ht",
          "htt",
          "http://host.test/file.zip",
          "ftp://user@mirror.test:2121/pub/a%20b/\xC3\xA9t\xC3\xA9.iso",
          "http://x.test/?q=1&r=2#frag",
          high};
}

TEST(AddressEncoding, EveryAddressSlotRoundTrips) {
  for (int32_t slot = 0; slot <= 100; ++slot) {
    for (const std::string& text : sampleTexts()) {
      SCOPED_TRACE("slot " + std::to_string(slot) + " length " + std::to_string(text.size()));
      const std::string stored = encodeAddress(text, addressSeed(slot));
      ASSERT_EQ(stored.substr(0, 3), "CR:");
      EXPECT_EQ(stored.find_first_not_of(std::string(kStandardAlphabet) + "=", 3),
                std::string::npos);
      bool encoded = false;
      EXPECT_EQ(decodeAddress(stored, addressSeed(slot), &encoded), text);
      EXPECT_TRUE(encoded);
    }
  }
}

TEST(AddressEncoding, EveryAlternateOfEverySlotRoundTrips) {
  const std::string text = "http://mirror.test/pub/file-1.2.3.tar.gz";
  for (int32_t slot = 0; slot <= 100; ++slot) {
    for (int32_t n = 0; n < 16; ++n) {
      SCOPED_TRACE("slot " + std::to_string(slot) + " alternate " + std::to_string(n));
      const uint32_t seed = alternateSeed(slot, n);
      EXPECT_EQ(decodeAddress(encodeAddress(text, seed), seed), text);
    }
  }
}

TEST(AddressEncoding, SeedsDifferBetweenFieldsAndSlots) {
  std::set<uint32_t> seeds;
  for (int32_t slot = 0; slot <= 100; ++slot) {
    seeds.insert(addressSeed(slot));
    for (int32_t n = 0; n < 16; ++n)
      seeds.insert(alternateSeed(slot, n));
  }
  seeds.insert(items::kPasswordSeed);
  EXPECT_EQ(seeds.size(), 101u * 17u + 1u);

  // A text encoded for one slot does not read back under another slot's seed.
  const std::string text = "http://host.test/some/long/path/file.bin";
  EXPECT_NE(decodeAddress(encodeAddress(text, addressSeed(3)), addressSeed(4)), text);
  EXPECT_NE(encodeCr(text, addressSeed(3)), encodeCr(text, alternateSeed(3, 0)));
}

TEST(AddressEncoding, AlphabetChangesFromGroupToGroup) {
  // Three identical groups of bytes must not give three identical groups of characters.
  const std::string stored = encodeCr("abcabcabcabc", addressSeed(0));
  ASSERT_EQ(stored.size(), 16u);
  std::set<std::string> groups;
  for (size_t i = 0; i < stored.size(); i += 4)
    groups.insert(stored.substr(i, 4));
  EXPECT_GT(groups.size(), 1u);
  EXPECT_NE(stored, "YWJjYWJjYWJjYWJj");  // the standard base64
}

// Fixed outputs of the encodings; see OutputIsPinned.
constexpr std::string_view kPinnedAddress0 = "DGzFgyvAUqFYYE64/xOb";
constexpr std::string_view kPinnedAlternate = "+kHlj10T6U8JpGhTydSQ";
constexpr std::string_view kPinnedPassword = "k9rzSV42Fv";

// The stored forms must never change: build data written by an older build is read by a newer
// one, and a build for another system must read what this one wrote.
TEST(AddressEncoding, OutputIsPinned) {
  EXPECT_EQ(encodeAddress("http://a.test/x", addressSeed(0)), "CR:" + std::string(kPinnedAddress0));
  EXPECT_EQ(encodeCr("http://a.test/x", alternateSeed(5, 15)), kPinnedAlternate);
  EXPECT_EQ(encodePassword("s3cret!"), kPinnedPassword);
}

TEST(AddressEncoding, CrAndCbDecodersDropZeroBytes) {
  const std::string withZeros("a\0b\0\0c", 6);
  EXPECT_EQ(decodeCr(encodeCr(withZeros, 77), 77), "abc");
  EXPECT_EQ(decodeAddress("CB:AGFi", 0), "ab");  // base64 of "\0ab"
}

TEST(AddressEncoding, DecodesEachPrefixForm) {
  struct Case {
    std::string stored;
    std::string plain;
  };
  const Case cases[] = {
      {"CB:aHR0cDovL2EudGVzdC94", "http://a.test/x"},
      {"CX:687474703A2F2F612E74657374", "http://a.test"},
      {"CX:687474703a2f2f", "http://"},  // either case of digits
      // DR: byte i is stored raised by 1 + i % 5.
      {"DR:6264", "ab"},
      {"DR:697677743F30", "http:/"},
      // CM: every byte raised by 3, wrapping.
      {"CM:def", "abc"},
      {"CM:kwwsv=22", "https://"},
      {std::string("CM:\x02", 4), "\xFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    bool encoded = false;
    EXPECT_EQ(decodeAddress(c.stored, 12345, &encoded), c.plain);
    EXPECT_TRUE(encoded);
  }
}

TEST(AddressEncoding, TextWithoutAKnownPrefixStandsAsItIs) {
  for (const std::string text : {"http://a.test/x", "", "CR", "cr:abcd", "XX:abcd", "C:\\dl\\f"}) {
    SCOPED_TRACE(text);
    bool encoded = true;
    EXPECT_EQ(decodeAddress(text, 1, &encoded), text);
    EXPECT_FALSE(encoded);
  }
}

TEST(AddressEncoding, BrokenEncodedTextsDecodeWithoutFailing) {
  // Whatever comes out, it comes out without a crash; half a hex pair is dropped.
  EXPECT_EQ(decodeAddress("CX:41424", 0), "AB");
  EXPECT_EQ(decodeAddress("CR:", 0), "");
  EXPECT_EQ(decodeAddress("CR:A", 0), "");
  EXPECT_EQ(decodeAddress("CB:", 0), "");
  EXPECT_NO_FATAL_FAILURE(decodeAddress("CR:!!!!====**", 0));
}

TEST(PasswordEncoding, RoundTripsWithoutPadding) {
  std::vector<std::string> texts = {"", "p", "pw", "pwd", "pass", "passw", "passwo"};
  texts.push_back("\xE4\xF6\xFC\x80\xFF\x01");
  for (const std::string& text : sampleTexts())
    texts.push_back(text);
  for (const std::string& text : texts) {
    SCOPED_TRACE("length " + std::to_string(text.size()));
    const std::string stored = encodePassword(text);
    EXPECT_EQ(stored.find('='), std::string::npos);
    EXPECT_EQ(stored.size(), (text.size() * 4 + 2) / 3);
    EXPECT_EQ(decodePassword(stored), text);
    if (!text.empty()) {
      EXPECT_NE(stored, text);
    }
  }
}

TEST(PasswordEncoding, IsTheCrEncodingWithTheFixedSeed) {
  const std::string text = "hunter2";
  EXPECT_EQ(decodeCr(encodePassword(text) + "==", items::kPasswordSeed), text);
  EXPECT_EQ(decodePassword(encodeCr(text, items::kPasswordSeed)), text);  // padded input too
}

}  // namespace
