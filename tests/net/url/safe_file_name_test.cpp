// Local paths and names made from address-derived or server-suggested text, and the character
// stepping every search of the address code goes through.
#include <gtest/gtest.h>

#include <string>

#include "net/url/url.h"
#include "net/url/url_text.h"

namespace {

bool isValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size(); i = url_text::nextChar(s, i))
    if (static_cast<unsigned char>(s[i]) >= 0x80 && url_text::charLength(s, i) == 1) return false;
  return true;
}

// What every name handed to the file system must satisfy.
void expectSafeName(const std::string& name) {
  EXPECT_FALSE(name.empty());
  EXPECT_LE(name.size(), kMaxFileNameBytes);
  EXPECT_NE(name, ".");
  EXPECT_NE(name, "..");
  EXPECT_NE(name.find_first_not_of('.'), std::string::npos) << "only dots";
  EXPECT_EQ(name.find('/'), std::string::npos);
  EXPECT_EQ(name.find('\\'), std::string::npos);
  for (unsigned char c : name)
    EXPECT_FALSE(c < 0x20 || c == 0x7F) << "control byte " << int(c);
}

TEST(MakeSafeFilePathTest, TransformsNamesAndKeepsThemInsideTheFolder) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"a%20b.zip", "a b.zip"},
      {"dir/sub/f.zip", "dir/sub/f.zip"},
      {"dir\\sub\\f.zip", "dir/sub/f.zip"},
      {"a\\\\b", "a/b"},
      {"a/./b", "a/b"},
      {"\\\\server\\share\\f.zip", "server/share/f.zip"},
      {"C:\\Downloads\\f.zip", "Downloads/f.zip"},
      {"My Title: v2", "My Title- v2"},
      {"ab:cd:ef", "ab:cd-ef"},
      {"Tom &amp; Jerry&quot;s", "Tom & Jerry's"},
      {"a&nbsp;b&apos;c", "a b'c"},
      {"&amp;amp;", "&"},
      {"what?|<>*", "what-----"},
      {"a%2Fb", "a-b"},
      {"../../etc/passwd", "etc/passwd"},
      {"x/../../y", "x/y"},
      {"a\\..\\..\\b", "a/b"},
      {"/abs/x", "abs/x"},
      {"%2e%2e%5cx", "x"},
      {"....\\x", "x"},
      {"a%00b", "a%00b"},
      {"a\x01"
       "b",
       "a_b"},
      {"a%7Fb", "a_b"},
      {"résumé%20v2.zip", "résumé v2.zip"},
      {"資料/ファイル.zip", "資料/ファイル.zip"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(MakeSafeFilePath(c.in), c.out);
  }
}

TEST(MakeSafeFileNameTest, HostileInputsGiveOneHarmlessName) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"../../etc/passwd", "etc-passwd"},
      {"..\\..\\x", "x"},
      {"/abs", "abs"},
      {"%2e%2e%2fx", "..-x"},
      {"a%00b", "a%00b"},
      {"a%0Ab", "a%0Ab"},
      {"a\nb", "a_b"},
      {"a\x7f", "a_"},
      {"\x1b[31m", "_[31m"},
      {"C:\\x", "x"},
      {"\\\\server\\share", "server-share"},
      {"dir/f.zip", "dir-f.zip"},
      {"Report: Q1?.pdf", "Report- Q1-.pdf"},
      {"résumé v2.zip", "résumé v2.zip"},
      {".", "INDEX.HTM"},
      {"..", "INDEX.HTM"},
      {".....", "INDEX.HTM"},
      {"%2e%2e", "INDEX.HTM"},
      {"/", "INDEX.HTM"},
      {"", "INDEX.HTM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const std::string name = MakeSafeFileName(c.in);
    EXPECT_EQ(name, c.out);
    expectSafeName(name);
  }
}

TEST(MakeSafeFileNameTest, LongNamesAreCutOnCharacterBoundariesKeepingTheExtension) {
  const std::string ascii = MakeSafeFileName(std::string(300, 'a') + ".zip");
  EXPECT_EQ(ascii, std::string(251, 'a') + ".zip");

  std::string cjk;
  for (int i = 0; i < 100; ++i)
    cjk += "資";  // 3 bytes each
  const std::string cut = MakeSafeFileName(cjk + ".zip");
  EXPECT_EQ(cut.size(), 83u * 3 + 4);
  EXPECT_EQ(cut.substr(cut.size() - 4), ".zip");
  EXPECT_TRUE(isValidUtf8(cut));
  expectSafeName(cut);

  std::string accents;
  for (int i = 0; i < 200; ++i)
    accents += "é";  // 2 bytes each, no extension at all
  const std::string noExtension = MakeSafeFileName(accents);
  EXPECT_EQ(noExtension.size(), 254u);
  EXPECT_TRUE(isValidUtf8(noExtension));

  // An "extension" too long to be one is not kept.
  const std::string longTail = MakeSafeFileName("x." + std::string(300, 'b'));
  EXPECT_EQ(longTail, "x." + std::string(253, 'b'));

  // A cut that would leave only dots falls back.
  EXPECT_EQ(MakeSafeFileName(std::string(300, '.') + "x" + std::string(20, 'y')), "INDEX.HTM");
}

TEST(MakeSafeFileNameTest, NamesFromAddressesArriveWhole) {
  EXPECT_EQ(MakeSafeFileName(GetURLFileName("http://h.test/dl/résumé%20v2.zip")), "résumé v2.zip");
  EXPECT_EQ(MakeSafeFileName(GetURLFileName("http://h.test/ファイル/資料.zip")), "資料.zip");
  EXPECT_EQ(MakeSafeFileName(GetURLFileName("http://h.test/x/..%2F..%2Fetc%2Fpasswd")),
            "etc-passwd");
  EXPECT_EQ(MakeSafeFileName(GetURLFileName("http://h.test/%2e%2e")), "INDEX.HTM");
}

TEST(CharacterSteppingTest, MultibyteSequencesAreOneCharacterMalformedBytesOneEach) {
  struct Case {
    const char* text;
    size_t length;
  };
  const Case cases[] = {
      {"a", 1},     {"é", 2},        {"資", 3},    {"\xF0\x9F\x98\x80", 4}, {"\xC3", 1},
      {"\xC3/", 1}, {"\xE8\xB3", 1}, {"\xA9x", 1}, {"\xFF\xBF", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(url_text::charLength(c.text, 0), c.length);
  }
  // A malformed lead byte never swallows the ASCII character after it.
  EXPECT_EQ(url_text::find("\xC3/x", "/"), 1u);
  EXPECT_EQ(url_text::findLast("a/é/資", "/"), 4u);
  EXPECT_EQ(url_text::charOffset("é資x", 2), 5u);
  EXPECT_EQ(url_text::fitBytes("aé", 2), 1u);
  EXPECT_EQ(url_text::charCount("é資x"), 3u);
  EXPECT_EQ(url_text::prevChar("a資", 4), 1u);
  EXPECT_EQ(url_text::prevChar("é", 2), 0u);
  EXPECT_EQ(url_text::prevChar("\x80\x80", 2), 1u);
  EXPECT_EQ(url_text::prevChar("\xE8\x80\x80\x80", 4), 3u);
  EXPECT_EQ(url_text::prevChar("\xF0\x9F\x98\x80", 4), 0u);
}

}  // namespace
