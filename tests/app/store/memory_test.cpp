/*
 * Exercises the CMemory byte buffer: Base64 and hex forms, searching, SHA-1, growth and loading
 * from a file. The contents may hold NUL bytes, so comparisons go through Text() with its full
 * length and not through C strings.
 */
#include "app/store/memory.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace {

TEST(MemoryTest, Base64RoundTripsAndPadding) {
  struct Case {
    std::string bytes;
    const char* encoded;
  } cases[] = {
      {"", ""},        {"f", "Zg=="},          {"fo", "Zm8="},
      {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {std::string("\0\xff\x10", 3), "AP8Q"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoded);
    CMemory m;
    m.Assign(c.bytes);
    EXPECT_EQ(m.Base64Encode(), c.encoded);
    CMemory d;
    d.Base64Decode(c.encoded);
    EXPECT_EQ(d.Text(), c.bytes);
  }
}

TEST(MemoryTest, Base64DecodeOfLooseText) {
  struct Case {
    const char* text;
    std::string want;
  } cases[] = {
      {"Zg", "f"},  // missing padding is added
      {"Zm8", "fo"},
      {"Zm9vY", "foo"},            // a lone trailing character carries no byte
      {"a%20b%zz%4", "a b%zz%4"},  // text with '%' is percent-decoded instead
      {"%41%6a", "Aj"},
      {"!!!!", std::string(3, '\0')},  // outside the alphabet: zero bits, never a crash
  };
  // "Zm9vY" decodes its first four characters to "foo"; the fifth carries 6 bits, too few for a
  // byte. In "a%20b%zz%4" the %20 becomes a blank, while the malformed escapes stay as they are.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CMemory d;
    d.Base64Decode(c.text);
    EXPECT_EQ(d.Text(), c.want);
  }
}

TEST(MemoryTest, FindHexAndDigest) {
  CMemory m;
  m.Assign("abcabc");
  EXPECT_EQ(m.Find("abc"), 0);
  EXPECT_EQ(m.Find("abc", 1), 3);
  // From position 5 just the final "c" is left, so the match at 4 is not seen.
  EXPECT_EQ(m.Find("bc", 5), -1);
  EXPECT_EQ(m.Find("abcabc"), 0);  // a match that ends on the last byte
  EXPECT_EQ(m.Find("x", 100), -1);
  EXPECT_EQ(m.Find("", 100), 6);  // clamped to the length
  m.Assign("abc");
  // Replaces the contents with the 20 raw digest bytes, which HexEncode then shows as 40 capital
  // digits.
  m.Sha1Digest();
  EXPECT_EQ(m.Length(), 20u);
  EXPECT_EQ(m.HexEncode(), "A9993E364706816ABA3E25717850C26C9CD0D89D");
}

TEST(MemoryTest, GrowthKeepsContentsAndTerminator) {
  CMemory m;
  std::string want;
  // Adds 10 * 2 + 90 * 3 + 200 * 4 = 1090 bytes in small pieces, so the contents must survive the
  // buffer's growth.
  for (int i = 0; i < 300; ++i) {
    const std::string piece = std::to_string(i) + ",";
    ASSERT_TRUE(m.Append(piece));
    want += piece;
  }
  EXPECT_EQ(m.Text(), want);
  EXPECT_EQ(m.Data()[m.Length()], 0);
  EXPECT_GE(m.Capacity(), m.Length());
  // The source lies inside the buffer that may move while growing, so Append must still read the
  // old bytes "0,1,".
  ASSERT_TRUE(m.Append(m.Data(), 4));  // appending a piece of itself
  EXPECT_EQ(m.Text(), want + want.substr(0, 4));
  // The second argument is how many bytes to keep, so this cuts the text to "0,1"; the next call
  // keeps those 3 while growing.
  m.Reserve(10, 3);
  EXPECT_EQ(m.Text(), want.substr(0, 3));
  m.Reserve(100000, 3);
  EXPECT_EQ(m.Text(), want.substr(0, 3));
  EXPECT_GE(m.Capacity(), 100000u);
}

TEST(MemoryTest, LoadFile) {
  testing_support::TempDir dir;
  const std::string path = dir.file("f.bin");
  std::string bytes(70000, 'q');
  // A NUL in the middle shows that the length comes from the file and not from a terminator.
  bytes[12345] = '\0';
  testing_support::WriteFile(path, bytes);
  CMemory m;
  EXPECT_EQ(m.LoadFile(path), 70000);
  EXPECT_EQ(m.Text(), bytes);
  EXPECT_EQ(m.LoadFile(dir.file("missing")), 0);
}

}  // namespace
