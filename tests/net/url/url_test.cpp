#include "net/url/url.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "app/store/no_case.h"
#include "app/store/safe_single_lock.h"
#include "net/url/url_text.h"
#include "tests/support/temp_dir.h"

namespace {

// ---- Parsing ---------------------------------------------------------------------------------

TEST(ParseURLTest, SplitsKindHostPathAndPort) {
  struct Case {
    const char* url;
    URLScheme scheme;
    const char* host;
    const char* path;
    uint16_t port;
  };
  const Case cases[] = {
      {"http://example.test", URLScheme::kHttp, "example.test", "/", 80},
      {"http://h.test:8080?q=1", URLScheme::kHttp, "h.test", "?q=1", 8080},
      {"http://h.test?x/y", URLScheme::kHttp, "h.test", "?x/y", 80},
      {"http://h.test/a?b/c", URLScheme::kHttp, "h.test", "/a?b/c", 80},
      {"https://h.test/a", URLScheme::kHttp, "h.test", "/a", 80},
      {"shttp://h.test/a", URLScheme::kHttp, "h.test", "/a", 80},
      {"ftp://h.test", URLScheme::kFtp, "h.test", "/", 21},
      {"ftps://h.test/x", URLScheme::kFtp, "h.test", "/x", 21},
      {"gopher://g.test/1", URLScheme::kGopher, "g.test", "/1", 0},
      {" \t http://h.test/p", URLScheme::kHttp, "h.test", "/p", 80},
      {"file:///tmp/a b", URLScheme::kFile, "", "/tmp/a b", 0},
      {"file://c:/x:5", URLScheme::kFile, "", "c:/x:5", 0},
      {"http://h.test:/x", URLScheme::kHttp, "h.test", "/x", 0},
      {"http://h.test:8a/x", URLScheme::kHttp, "h.test", "/x", 8},
      {"http://h.test:99999/x", URLScheme::kHttp, "h.test", "/x", 0},
      {"http://h.test:65535/x", URLScheme::kHttp, "h.test", "/x", 65535},
      {"http://my%20host .test%20/x", URLScheme::kHttp, "myhost.test", "/x", 80},
      {"http://%2 0x/", URLScheme::kHttp, "x", "/", 80},
      // Credentials are not the parser's business: the last ':' is taken for the port.
      {"http://u:p@h.test/x", URLScheme::kHttp, "u", "/x", 0},
      {"http://例え.test/ファイル.zip", URLScheme::kHttp, "例え.test", "/ファイル.zip", 80},
      // An IPv6 address keeps its brackets and its colons; the port follows the ']'. Every
      // spelling of one address gives one host.
      {"http://[::1]:8080/f.zip", URLScheme::kHttp, "[::1]", "/f.zip", 8080},
      {"http://[2001:DB8:0:0:0:0:0:1]/x", URLScheme::kHttp, "[2001:db8::1]", "/x", 80},
      {"ftp://[2001:db8::0001]", URLScheme::kFtp, "[2001:db8::1]", "/", 21},
      {"http://[::ffff:10.1.2.3]:81?q", URLScheme::kHttp, "[::ffff:10.1.2.3]", "?q", 81},
      {"http://[::1]x/y", URLScheme::kHttp, "[::1]", "/y", 80},
      // A zone id is no address: kept as written, for the lookup to refuse.
      {"http://[fe80::1%25eth0]:80/x", URLScheme::kHttp, "[fe80::1%25eth0]", "/x", 80},
      {"http://[ ::1%20]:81/x", URLScheme::kHttp, "[::1]", "/x", 81},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    URLScheme scheme = URLScheme::kUnknown;
    std::string host = "unset";
    std::string path = "unset";
    uint16_t port = 1234;
    ASSERT_TRUE(ParseURL(c.url, scheme, host, path, port));
    EXPECT_EQ(scheme, c.scheme);
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(path, c.path);
    EXPECT_EQ(port, c.port);
  }
}

TEST(ParseURLTest, FailsOnEmptyAndUnknownSchemesLeavingOutputsAlone) {
  for (const char* url : {"", "   ", "xyz://h.test/", "HTTP://h.test/", "h.test/x", "http:/h"}) {
    SCOPED_TRACE(url);
    URLScheme scheme = URLScheme::kHttp;
    std::string host = "unset";
    std::string path = "unset";
    uint16_t port = 1234;
    EXPECT_FALSE(ParseURL(url, scheme, host, path, port));
    EXPECT_EQ(scheme, URLScheme::kUnknown);
    EXPECT_EQ(host, "unset");
    EXPECT_EQ(path, "unset");
    EXPECT_EQ(port, 1234);
  }
}

TEST(ParseURLTest, EveryPrefixGivesItsStoredKindNumber) {
  struct Case {
    const char* prefix;
    uint32_t value;
  };
  const Case cases[] = {
      {"ftp://", 1},           {"ftps://", 1},          {"gopher://", 2},    {"http://", 3},
      {"shttp://", 3},         {"https://", 3},         {"file://", 0x1001}, {"mailto://", 0x1002},
      {"mid://", 0x1003},      {"cid://", 0x1004},      {"news://", 0x1005}, {"nntp://", 0x1006},
      {"prospero://", 0x1007}, {"telnet://", 0x1008},   {"wais://", 0x1009}, {"afs://", 0x100A},
      {"torrent://", 0x100B},  {"torrpeer://", 0x100C}, {"peer://", 0x100C},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    URLScheme scheme = URLScheme::kUnknown;
    std::string host, path;
    uint16_t port = 0;
    ASSERT_TRUE(ParseURL(std::string(c.prefix) + "h.test/x", scheme, host, path, port));
    EXPECT_EQ(static_cast<uint32_t>(scheme), c.value);
  }
  EXPECT_EQ(static_cast<uint32_t>(URLScheme::kUnknown), 0x1000u);
}

TEST(ParseURLTest, HostPathAndFileNameAreEmptyForUnknownSchemes) {
  EXPECT_EQ(GetURLHost("http://h.test:81/a/b.zip"), "h.test");
  EXPECT_EQ(GetURLPath("http://h.test:81/a/b.zip"), "/a/b.zip");
  EXPECT_EQ(GetURLHost("xyz://h.test/a/b.zip"), "");
  EXPECT_EQ(GetURLPath("xyz://h.test/a/b.zip"), "");
  EXPECT_EQ(GetURLFileName("xyz://h.test/a/b.zip"), "");
}

// ---- Credentials ------------------------------------------------------------------------------

TEST(SplitURLLoginTest, CompletesBareAddressesAndTakesCredentialsOut) {
  struct Case {
    const char* in;
    const char* url;
    const char* user;
    const char* password;
  };
  const Case cases[] = {
      {"", "", "", ""},
      {"www.abc.test/f.zip", "http://www.abc.test/f.zip", "", ""},
      {"files.test/www.x", "http://files.test/www.x", "", ""},
      {"ftp.abc.test/pub/f.zip", "ftp://ftp.abc.test/pub/f.zip", "", ""},
      {"www.ftp.test", "http://www.ftp.test", "", ""},
      {"abc.test/f.zip", "abc.test/f.zip", "", ""},
      {"FTP://user:pw@host.test/dir/f.zip", "ftp://host.test/dir/f.zip", "user", "pw"},
      {"FTP://user:pw@host.test", "ftp://user:pw@host.test", "", ""},
      {"HtTpS://User:Pw@H.test/x", "https://H.test/x", "User", "Pw"},
      {"http://user:a:b@h.test/x", "http://h.test/x", "user", "a:b"},
      {"http://us@er:pw@h.test/x", "http://h.test/x", "us@er", "pw"},
      {"http://user:p@w@h.test/x", "http://h.test/x", "user", "p@w"},
      {"http://u@s:p@w@h.test/x", "http://h.test/x", "u@s", "p@w"},
      {"http://user@h.test/x", "http://h.test/x", "", ""},
      {"http://:pw@h.test/x", "http://h.test/x", "", ""},
      {"http://h.test/x@y", "http://h.test/x@y", "", ""},
      {"u:p@www.x.test/f", "http://www.x.test/f", "u", "p"},
      {"ftp://ü:ß@h.test/x", "ftp://h.test/x", "ü", "ß"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::string url = c.in;
    std::string user = "stale";
    std::string password = "stale";
    SplitURLLogin(url, user, password);
    EXPECT_EQ(url, c.url);
    EXPECT_EQ(user, c.user);
    EXPECT_EQ(password, c.password);
  }
}

// ---- Resolving and dot segments -------------------------------------------------------------

TEST(ResolveURLTest, ResolvesReferencesAgainstTheBase) {
  struct Case {
    const char* base;
    const char* reference;
    const char* expected;
  };
  const Case cases[] = {
      {"http://h.test:81/a/c/page.htm", "../b.zip", "http://h.test:81/a/b.zip"},
      {"https://h.test/d/", "x.zip", "https://h.test/d/x.zip"},
      {"https://h.test:443/d/", "x.zip", "https://h.test:443/d/x.zip"},
      {"http://h.test:80/a/b", "c", "http://h.test/a/c"},
      {"http://h.test/a/b", "/c/./d.zip", "http://h.test/c/d.zip"},
      {"http://h.test/a/b/c.htm", "../../../x.zip", "http://h.test/x.zip"},
      {"http://h.test", "f.zip", "http://h.test/f.zip"},
      {"http://h.test?x=1", "f.zip", "http://h.test/f.zip"},
      {"http://h.test/cgi?u=/a/b", "c.zip", "http://h.test/cgi?u=/a/c.zip"},
      {"http://h.test//a//b", "c", "http://h.test//a/c"},
      {"ftp://u:p@h.test:2121/pub/x/f.zip", "../g.zip", "ftp://u:p@h.test:2121/pub/g.zip"},
      {"ftp://u@h.test/pub/f", "g", "ftp://h.test/pub/g"},
      {"HTTP://User:Pw@h.test/a/", "b", "http://User:Pw@h.test/a/b"},
      {"gopher://g.test/1/x", "y", "gopher://g.test/1/y"},
      {"file:///tmp/a/b.htm", "c.htm", "file:///tmp/a/c.htm"},
      {"http://[::1]:8080/a/b", "c.zip", "http://[::1]:8080/a/c.zip"},
      {"ftp://u:p@[2001:db8::1]/pub/f", "/g", "ftp://u:p@[2001:db8::1]/g"},
      {"xyz://h.test/a", "b.zip", "b.zip"},
      {"", "b.zip", "b.zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.reference);
    EXPECT_EQ(ResolveURL(c.base, c.reference), c.expected);
  }
}

TEST(RemoveDotSegmentsTest, RemovesParentAndCurrentSegmentsForBothSeparators) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"/a/../b", "/b"},       {"/../b", "/b"},         {"/a/./b", "/a/b"},
      {"/a/./././b", "/a/b"},  {"/a/b/../../c", "/c"},  {"/a/b/.././c", "/a/c"},
      {"/a//../b", "/a/b"},    {"a/../b", "a/b"},       {"/a/..", "/a/.."},
      {"\\a\\..\\b", "\\b"},   {"\\a\\.\\b", "\\a\\b"}, {"/a\\..\\b", "/a\\b"},
      {"/é/../ü/./x", "/ü/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(RemoveDotSegments(c.in), c.out);
  }
}

TEST(GetURLDirectoryTest, CutsAtTheLastSlash) {
  EXPECT_EQ(GetURLDirectory("/a/b/f.zip"), "/a/b");
  EXPECT_EQ(GetURLDirectory("/a/"), "/a");
  EXPECT_EQ(GetURLDirectory("/f.zip"), "/");
  EXPECT_EQ(GetURLDirectory("f.zip"), "/");
  EXPECT_EQ(GetURLDirectory(""), "/");
}

// ---- File names -------------------------------------------------------------------------------

TEST(GetURLFileNameTest, TakesTheNameAnAddressNames) {
  struct Case {
    const char* url;
    const char* name;
  };
  const Case cases[] = {
      {"http://h.test/dl.php?file=a.zip&x=1", "dl.php"},
      {"http://h.test/dir/", "INDEX.HTM"},
      {"http://h.test", "INDEX.HTM"},
      {"http://h.test/?x=1", "INDEX.HTM"},
      {"http://h.test/a%20b.zip", "a b.zip"},
      {"http://h.test/a%0Ab.zip", "a%0Ab.zip"},
      {"http://h.test/dir/ a.zip ", "a.zip"},
      {"http://h.test/a&b.zip", "a&b.zip"},
      {"http://h.test/a&b.zip?x", "a"},
      {"http://h.test/a.zip#frag", "a.zip"},
      {"http://h.test/a.zip#frag?x=1", "a.zip"},
      {"http://h.test/d?f=/x/y.zip#part", "y.zip"},
      {"ftp://h.test/a#b.zip", "a#b.zip"},
      {"http://h.test/dl/r%C3%A9sum%C3%A9%20v2.zip", "résumé v2.zip"},
      {"http://h.test/dl/résumé%20v2.zip", "résumé v2.zip"},
      {"http://h.test/ファイル/資料%20一.zip?x=1", "資料 一.zip"},
      // Decoding may produce a separator: callers make the name safe before using it.
      {"http://h.test/a%2Fb", "a/b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(GetURLFileName(c.url), c.name);
  }
}

TEST(FileNameFromURLPathTest, MarkerNameX6TakesTheNameBeforeItWhenThatIsAnArchive) {
  struct Case {
    const char* path;
    bool noDefault;
    const char* name;
  };
  const Case cases[] = {
      {"/files/setup.exe/X6", false, "setup.exe"},
      {"/files/Pack.ZIP/x6", false, "Pack.ZIP"},
      {"/a/set%20up.exe/X6/X6", false, "set up.exe"},
      {"/files/readme.txt/X6", false, "X6"},
      {"/X6", false, "X6"},
      {"/X6", true, "X6"},
      {"/files/X6.zip", false, "X6.zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(FileNameFromURLPath(c.path, false, c.noDefault, URLScheme::kHttp), c.name);
  }
}

TEST(FileNameFromURLPathTest, FlagsAndKinds) {
  EXPECT_EQ(FileNameFromURLPath("/dir/", false, true, URLScheme::kHttp), "");
  EXPECT_EQ(FileNameFromURLPath("/dir/", false, false, URLScheme::kFtp), "INDEX.HTM");
  // Long names are kept: no file system here needs 8.3 names.
  EXPECT_EQ(FileNameFromURLPath("/averylongname.html", true, false, URLScheme::kHttp),
            "averylongname.html");
  // The fragment is only an HTTP notion.
  EXPECT_EQ(FileNameFromURLPath("/a#b.zip", false, false, URLScheme::kHttp), "a");
  EXPECT_EQ(FileNameFromURLPath("/a#b.zip", false, false, URLScheme::kFtp), "a#b.zip");
}

TEST(FileNameParts, ExtensionAndBaseSplitAtTheLastDot) {
  struct Case {
    const char* name;
    const char* ext;
    const char* base;
  };
  const Case cases[] = {
      {"a.b.zip", "zip", "a.b"},       {"readme", "", ""},
      {".profile", "profile", ""},     {"a.", "", "a"},
      {"résumé.pdf", "pdf", "résumé"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GetFileExt(c.name), c.ext);
    EXPECT_EQ(GetFileBase(c.name), c.base);
  }
}

// ---- Encoding ---------------------------------------------------------------------------------

TEST(URLDecodeTest, DecodesPrintableBytesOnly) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"a%20b", "a b"}, {"%41%42", "AB"}, {"%7e", "~"},   {"%0A", "%0A"},  {"%1f", "%1f"},
      {"%00", "%00"},   {"%", "%"},       {"a%2", "a%2"}, {"%4g", "%4g"},  {"%G1", "%G1"},
      {"%%41", "%A"},   {"100%", "100%"}, {"%2 ", "%2 "}, {"%C3%A9", "é"}, {"%e9", "\xE9"},
      {"%7F", "\x7F"},  {"é%20ü", "é ü"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(URLDecode(c.in), c.out);
  }
}

TEST(URLEscapeUnsafeTest, EscapesTheUnsafeCharactersAndStrayPercents) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"a b%zz%41", "a%20b%25zz%41"},
      {"\"<>", "%22%3C%3E"},
      {"%", "%25"},
      {"%4", "%254"},
      {"%e9", "%e9"},
      {"/dir/résumé.zip?x=1&y", "/dir/résumé.zip?x=1&y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(URLEscapeUnsafe(c.in), c.out);
  }
}

TEST(ReplaceAllTest, ReplacesUntilNoneIsLeft) {
  struct Case {
    const char* text;
    const char* find;
    const char* replacement;
    size_t first;
    const char* out;
  };
  const Case cases[] = {
      {"aaa", "a", "b", 0, "bbb"},
      {"a.b.c", ".", "", 0, "abc"},
      // Searching again from the start also replaces what a replacement formed.
      {"xaab", "ab", "b", 0, "xb"},
      {"aaaa", "aa", "a", 0, "a"},
      // A replacement holding the searched text is made once only.
      {"a-a", "a", "aa", 0, "aa-a"},
      {"/x/", "/", "//", 0, "//x/"},
      {"a-a-a", "a", "b", 2, "a-b-b"},
      {"abc", "", "x", 0, "abc"},
      {"abc", "b", "x", 9, "abc"},
      {"日本/語", "/", "-", 0, "日本-語"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.find + " / " + c.replacement);
    EXPECT_EQ(ReplaceAll(c.text, c.find, c.replacement, c.first), c.out);
  }
}

TEST(CapitalizeWordsTest, UpperCasesWordStartsAndLeavesMultibyteCharactersAlone) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"hello big world", "Hello Big World"},
      {" lead  two", " Lead  Two"},
      {"x-ray tool_kit", "X-ray Tool_kit"},
      {"already Up", "Already Up"},
      {"éa bé über alles", "éa Bé über Alles"},
      {"日本 go", "日本 Go"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(CapitalizeWords(c.in), c.out);
  }
  // Latin-1 bytes are not letters here: a byte-wise toupper of a Latin-1 locale would change them.
  EXPECT_EQ(CapitalizeWords(" \xE9t\xE9"), " \xE9t\xE9");
}

// ---- Embedded addresses ------------------------------------------------------------------------

TEST(FindEmbeddedURLTest, FindsTheAddressCarriedInTheQuery) {
  struct Case {
    const char* url;
    const char* embedded;
  };
  const Case cases[] = {
      {"http://h.test/go?u=http%3A%2F%2Fm%2Ff.zip&t=1", "http://m/f.zip"},
      {"http://h.test/go?u=http://m/f.zip&t=1", "http://m/f.zip"},
      {"http://h.test/go?u=ftp%3a%2f%2fn%2fy.zip+more", "ftp://n/y.zip"},
      // Preference, not position, decides.
      {"http://h.test/go?a=http://m/x.zip&b=ftp://n/y.zip", "ftp://n/y.zip"},
      {"http://h.test/go?u=http:\\\\m\\f.zip", "http://m/f.zip"},
      {"http://h.test/go?u=http%3A%5C%5Cm%5Cf.zip", "http://m/f.zip"},
      {"http://h.test/http://m/f.zip", ""},
      {"http://h.test/go?id=5", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(FindEmbeddedURL(c.url), c.embedded);
  }
  URLScheme scheme;
  std::string host, path;
  uint16_t port = 0;
  ASSERT_TRUE(ParseURL(FindEmbeddedURL("http://h.test/go?u=http%3A%2F%2Fm%2Ff.zip&t=1"), scheme,
                       host, path, port));
  EXPECT_EQ(host, "m");
  EXPECT_EQ(path, "/f.zip");
}

// ---- Hosts ------------------------------------------------------------------------------------

TEST(HostBaseDomainTest, NamesTheSite) {
  struct Case {
    const char* host;
    const char* base;
  };
  const Case cases[] = {
      {"www.abc.test", ".abc.test"},
      {"abc.test", "abc.test"},
      {"www.abc.co.uk", ".abc.co.uk"},
      {"dl.abc.co.uk", ".abc.co.uk"},
      {"a.b.c.example.com", ".example.com"},
      {"www.ab.uk", "ab.uk"},
      {"ftp.test", "test"},
      {"localhost", "localhost"},
      {"www.例え.jp", "例え.jp"},
      {"http://user:pw@www.abc.test:8080/x", ".abc.test"},
      {"https://abc.test", "abc.test"},
      {"xyz://abc.test/", "xyz://abc.test/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(HostBaseDomain(c.host), c.base);
  }
}

TEST(HostBaseDomainTest, SameSiteComparison) {
  auto sameSite = [](const char* a, const char* b) {
    return EqualsNoCase(HostBaseDomain(a), HostBaseDomain(b));
  };
  EXPECT_FALSE(sameSite("www.abc.test", "abc.test"));
  EXPECT_FALSE(sameSite("abc.test", "xyz.test"));
  EXPECT_TRUE(sameSite("WWW.ABC.TEST", "dl.abc.test"));
  EXPECT_TRUE(sameSite("http://www.abc.co.uk/a", "ftp://u:p@mirror.abc.co.uk/b"));
  EXPECT_FALSE(sameSite("xyz://abc.test/a", "xyz://abc.test/b"));
}

TEST(IsNumericHostTest, NumericMeansNoLetters) {
  EXPECT_TRUE(IsNumericHost("[fe80::abcd]"));
  EXPECT_FALSE(IsNumericHost("[fe80::1%25eth0]"));
  EXPECT_TRUE(IsNumericHost("192.168.0.1"));
  EXPECT_TRUE(IsNumericHost("::1"));
  EXPECT_FALSE(IsNumericHost("a.test"));
  EXPECT_FALSE(IsNumericHost("10.0.0.X"));
  EXPECT_FALSE(IsNumericHost("1e3"));
}

TEST(IPv6Test, ParsesAndWritesEveryFormOnce) {
  struct Case {
    const char* text;
    const char* canonical;  // nullptr: not an address
  };
  const Case cases[] = {
      {"::", "::"},
      {"::1", "::1"},
      {"1::", "1::"},
      {"2001:db8::1", "2001:db8::1"},
      {"2001:0DB8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // one zero group stays
      {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},           // the longer run is cut
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},     // the first of equal runs
      {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
      {"64:ff9b::192.0.2.1", "64:ff9b::c000:201"},
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
      {"1:2:3:4:5:6:7:8:9", nullptr},
      {"1:2:3:4:5:6:7", nullptr},
      {"1::2::3", nullptr},
      {":1::2", nullptr},
      {"1:", nullptr},
      {":::", nullptr},
      {"12345::1", nullptr},
      {"g::1", nullptr},
      {"fe80::1%eth0", nullptr},
      {"::1.2.3", nullptr},
      {"1.2.3.4", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    unsigned char bytes[16];
    const bool ok = ParseIPv6(c.text, bytes);
    ASSERT_EQ(ok, c.canonical != nullptr);
    if (!ok) continue;
    EXPECT_EQ(FormatIPv6(bytes), c.canonical);
    unsigned char again[16];
    ASSERT_TRUE(ParseIPv6(c.canonical, again));
    EXPECT_EQ(std::memcmp(bytes, again, 16), 0);
  }
}

TEST(IPv6Test, HostsAndTheirAddresses) {
  EXPECT_TRUE(IsIPv6Literal("[::1]"));
  EXPECT_FALSE(IsIPv6Literal("::1"));
  EXPECT_FALSE(IsIPv6Literal("[a.test]"));
  EXPECT_EQ(BareHost("[::1]"), "::1");
  EXPECT_EQ(BareHost("a.test"), "a.test");
  EXPECT_EQ(HostFromAddress("::1"), "[::1]");
  EXPECT_EQ(HostFromAddress("[::1]"), "[::1]");
  EXPECT_EQ(HostFromAddress("10.0.0.1"), "10.0.0.1");
  EXPECT_EQ(HostAndPort("2001:db8::1", 21), "[2001:db8::1]:21");
  EXPECT_EQ(HostAndPort("h.test", 80), "h.test:80");
  EXPECT_EQ(GetURLFileName("http://[::1]:8080/a/b.zip"), "b.zip");
  EXPECT_EQ(GetURLFileName("http://[::1]:8080"), "INDEX.HTM");
  EXPECT_EQ(HostBaseDomain("http://[::1]:8080/x"), "[::1]");
}

class AddressToLongTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1); }
  testing_support::TempDir dir_;
};

std::string bytesOf(uint32_t address) {
  unsigned char b[4];
  std::memcpy(b, &address, 4);
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
         std::to_string(b[3]);
}

TEST_F(AddressToLongTest, ConvertsDottedAddressesInNetworkOrder) {
  int error = -1;
  EXPECT_EQ(bytesOf(AddressToLong("10.1.2.3", &error)), "10.1.2.3");
  EXPECT_EQ(error, 0);
  EXPECT_EQ(bytesOf(AddressToLong("255.255.255.255")), "255.255.255.255");
}

TEST_F(AddressToLongTest, ResolvesLocalNamesAndReportsFailures) {
  int error = -1;
  const uint32_t local = AddressToLong("localhost", &error);
  EXPECT_EQ(bytesOf(local).substr(0, 4), "127.");
  EXPECT_EQ(error, 0);

  for (const char* name : {"no-such-host.invalid", "", "x.INVALID."}) {
    SCOPED_TRACE(name);
    error = -1;
    errno = 0;
    EXPECT_EQ(AddressToLong(name, &error), 0u);
    EXPECT_EQ(error, EINVAL);
    EXPECT_EQ(errno, EINVAL);
  }
}

TEST_F(AddressToLongTest, WaitsForTheMachineWideLock) {
  CSafeSingleLock held("HM_AddressToLong", false);
  ASSERT_TRUE(held.Lock(0));
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point done;
  uint32_t address = 0;
  std::thread lookup([&] {
    address = AddressToLong("127.0.0.1");
    done = std::chrono::steady_clock::now();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  held.Unlock();
  lookup.join();
  EXPECT_EQ(bytesOf(address), "127.0.0.1");
  EXPECT_GE(done - start, std::chrono::milliseconds(250));
}

}  // namespace
