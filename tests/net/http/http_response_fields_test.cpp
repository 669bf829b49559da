/*
 * Checks how HttpResponse turns raw header fields into typed answers: sizes, ranges, content
 * types, dates, login challenges, cookies, file names and mirrors. parse() wraps a few field lines
 * into a complete header, runs it through ResponseHeaderParser and returns the response, whose
 * accessors the tests then question. Free functions such as parseHttpDate and challengeRealm are
 * also called directly. Much of the input is malformed, to separate a value that is missing or
 * unusable from one that is merely zero.
 */
#include <gtest/gtest.h>

#include <string>

#include "net/http/http_response.h"

namespace net::http {
namespace {

// Every line in fields must bring its own CR LF, because only the blank line that ends the header
// is added here. An empty fields string gives a header with a status line alone. A failed parse is
// reported but does not stop the calling test.
HttpResponse parse(const std::string& fields, const char* status = "HTTP/1.1 200 OK") {
  ResponseHeaderParser parser;
  const std::string text = std::string(status) + "\r\n" + fields + "\r\n";
  EXPECT_EQ(parser.feed(text).status, WireStatus::kDone) << text;
  return parser.response();
}

TEST(HttpResponseTest, SizesAndRanges) {
  struct Case {
    const char* fields;
    int64_t length;  // -2: nullopt
    int64_t first, last, total;
    bool hasRange;
  };
  // A negative length counts as 0, while trailing junk or a value above INT64_MAX gives no length.
  // In a range, -1 marks a part written as * or left out. A total too large for 64 bits voids the
  // whole range, not just the total.
  const Case cases[] = {
      {"Content-Length: 12345\r\n", 12345, 0, 0, 0, false},
      {"content-length: 0\r\n", 0, 0, 0, 0, false},
      {"Content-Length: -7\r\n", 0, 0, 0, 0, false},
      {"Content-Length: 12x\r\n", -2, 0, 0, 0, false},
      {"Content-Length: 9223372036854775808\r\n", -2, 0, 0, 0, false},
      {"Content-Length: 9223372036854775807\r\n", INT64_MAX, 0, 0, 0, false},
      {"Content-Range: bytes 100-199/1000\r\n", -2, 100, 199, 1000, true},
      {"Content-Range: bytes */1000\r\n", -2, -1, -1, 1000, true},
      {"Content-Range: bytes 0-1/*\r\n", -2, 0, 1, -1, true},
      {"Range: bytes=5-\r\n", -2, 5, -1, -1, true},
      {"Content-Range: bytes 1-2/99999999999999999999\r\n", -2, 0, 0, 0, false},
      {"Content-Range: items 1-2/3\r\n", -2, 0, 0, 0, false},
      {"Content-Range: bytes -/3\r\n", -2, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    const HttpResponse h = parse(c.fields);
    const auto length = h.contentLength();
    EXPECT_EQ(length.value_or(-2), c.length);
    const auto range = h.contentRange();
    ASSERT_EQ(range.has_value(), c.hasRange);
    // The first, last and total columns mean nothing in rows without a range.
    if (!range) continue;
    EXPECT_EQ(range->first, c.first);
    EXPECT_EQ(range->last, c.last);
    EXPECT_EQ(range->total, c.total);
  }
  // Both ends are included: 199 - 100 + 1 = 100. Without known ends the length is -1.
  EXPECT_EQ(parseContentRange("bytes 100-199/1000")->length(), 100);
  EXPECT_EQ(parseContentRange("bytes */1000")->length(), -1);
}

TEST(HttpResponseTest, TypesCodingsAndBoundaries) {
  struct Case {
    const char* fields;
    bool chunked, html, mirrorList;
    const char* boundary;
  };
  // Only a final chunked coding counts, so "gzip, Chunked" is chunked and "chunked, gzip" is not.
  // Names match in any letter case. A boundary is read for multipart/byteranges but not for
  // multipart/form-data, and quotes around it are removed while the space inside stays.
  const Case cases[] = {
      {"Transfer-Encoding: chunked\r\n", true, false, false, ""},
      {"Transfer-Coding: gzip, Chunked\r\n", true, false, false, ""},
      {"Transfer-Encoding: chunked, gzip\r\n", false, false, false, ""},
      {"Content-Type: TEXT/HTML; charset=utf-8\r\n", false, true, false, ""},
      {"Content-Type: application/x-cnet-vsl\r\n", false, false, true, ""},
      {"Content-Type: application/file-mirror-list\r\n", false, false, true, ""},
      {"Content-Type: multipart/byteranges; boundary=3d6b6a416f9b5\r\n", false, false, false,
       "3d6b6a416f9b5"},
      {"Content-Type: multipart/byteranges; boundary=\"a b\"; x=1\r\n", false, false, false, "a b"},
      {"Content-Type: multipart/form-data; boundary=zz\r\n", false, false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    const HttpResponse h = parse(c.fields);
    EXPECT_EQ(h.isChunked(), c.chunked);
    EXPECT_EQ(h.isHtml(), c.html);
    EXPECT_EQ(h.isMirrorList(), c.mirrorList);
    EXPECT_EQ(h.multipartBoundary(), c.boundary);
  }
}

TEST(HttpResponseTest, DatesAndRetryAfter) {
  const int64_t kNov6 = 784111777;  // 1994-11-06 08:49:37 UTC
  // The same moment in the three date forms HTTP knows, the second with a two-digit year that must
  // become 1994.
  EXPECT_EQ(parseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), kNov6);
  EXPECT_EQ(parseHttpDate("Sunday, 06-Nov-94 08:49:37 GMT"), kNov6);
  EXPECT_EQ(parseHttpDate("Sun Nov  6 08:49:37 1994"), kNov6);
  // One second before 1 March 2024, so the leap day has to be counted.
  EXPECT_EQ(parseHttpDate("Thu, 29 Feb 2024 23:59:59 GMT"), 1709251199);
  EXPECT_FALSE(parseHttpDate("Sun, 32 Nov 1994 08:49:37 GMT"));
  EXPECT_FALSE(parseHttpDate("Sun, 06 Nov 1994 25:00:00 GMT"));
  EXPECT_FALSE(parseHttpDate("yesterday"));
  EXPECT_FALSE(parseHttpDate(""));

  EXPECT_EQ(parse("Retry-After: 120\r\n").retryAfterSeconds(0), 120);
  // A date is turned into a wait relative to the time passed in: 30 seconds before it gives 30.
  EXPECT_EQ(parse("Retry-After: Sun, 06 Nov 1994 08:49:37 GMT\r\n").retryAfterSeconds(kNov6 - 30),
            30);
  // A date already past gives a wait of 0, which is still a value; unreadable text or a missing
  // field gives none.
  EXPECT_EQ(parse("Retry-After: Sun, 06 Nov 1994 08:49:37 GMT\r\n").retryAfterSeconds(kNov6 + 5),
            0);
  EXPECT_FALSE(parse("Retry-After: soon\r\n").retryAfterSeconds(0));
  EXPECT_FALSE(parse("").retryAfterSeconds(0));
}

// The realm a login question shows: what the server named, without what could steer a terminal.
TEST(HttpResponseTest, AChallengesRealmIsShownAsPlainText) {
  const struct {
    const char* value;
    std::string realm;
  } cases[] = {
      {"Basic realm=\"Files, Inc\"", "Files, Inc"},
      {"Basic charset=\"UTF-8\", realm=staff", "staff"},
      {"Basic realm=\"\x1b[2Jgone\r\nX\"", "[2JgoneX"},
      {"Basic", ""},
      {"Basic charset=x", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(challengeRealm(c.value), c.realm) << c.value;
  // A realm of 300 characters is cut to 100, so the server can't fill the screen with it.
  EXPECT_EQ(challengeRealm("Basic realm=\"" + std::string(300, 'r') + "\"").size(), 100u);
}

TEST(HttpResponseTest, ChallengesCookiesNamesAndMirrors) {
  const HttpResponse h = parse(
      "WWW-Authenticate: Basic realm=\"Files, Inc\"\r\n"
      "WWW-Authenticate: NTLM TlRMTVNTUAACAAAA\r\n"
      "Proxy-Authenticate: NTLM\r\n"
      "Set-Cookie: a=1; Path=/\r\n"
      "set-cookie: b=2\r\n"
      "Content-Disposition: attachment; filename=\"../evil name.exe\"\r\n"
      "Mirror-URL-1: http://m1.test/f\r\n"
      "X-Mirror-URL: http://m2.test/f\r\n"
      "Pragma: mirror_url=http://m3.test/f\r\n"
      "Accept-Ranges: BYTES\r\n"
      "Content-MD5: CY9rzUYh03PK3k6DJie09g==\r\n"
      "Location: http://x.test/\r\n"
      "Server: srv\r\n"
      "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n",
      "HTTP/1.1 401 Unauthorized");
  // The argument selects the proxy's challenges over the origin's. Challenges keep the order of
  // their lines, and a token after NTLM arrives unparsed in params.
  const auto www = h.challenges(false);
  ASSERT_EQ(www.size(), 2u);
  EXPECT_EQ(www[0].scheme, "Basic");
  EXPECT_EQ(www[0].realm, "Files, Inc");
  EXPECT_EQ(www[1].scheme, "NTLM");
  EXPECT_EQ(www[1].params, "TlRMTVNTUAACAAAA");
  const auto proxy = h.challenges(true);
  ASSERT_EQ(proxy.size(), 1u);
  EXPECT_EQ(proxy[0].scheme, "NTLM");
  EXPECT_EQ(proxy[0].params, "");
  ASSERT_EQ(h.setCookies().size(), 2u);
  EXPECT_EQ(h.setCookies()[0], "a=1; Path=/");
  EXPECT_EQ(h.setCookies()[1], "b=2");
  // The name comes back as sent, with its ../ part, so callers must not take it for a bare file
  // name.
  EXPECT_EQ(h.dispositionFileName(), "../evil name.exe");
  // Three different header forms feed one list, in the order in which they arrived.
  EXPECT_EQ(h.mirrorUrls(),
            (std::vector<std::string>{"http://m1.test/f", "http://m2.test/f", "http://m3.test/f"}));
  EXPECT_EQ(h.acceptRanges(), "bytes");
  EXPECT_EQ(h.contentMd5Hex(), "098F6BCD4621D373CADE4E832627B4F6");  // md5("test")
  EXPECT_EQ(h.location(), "http://x.test/");
  EXPECT_EQ(h.server(), "srv");
  EXPECT_EQ(parseHttpDate(h.lastModified()), 784111777);
  EXPECT_FALSE(h.refusesAcceleration());

  // The extended filename* form is used over the plain one, with its percent escapes decoded to
  // UTF-8 bytes.
  EXPECT_EQ(parse("Content-Disposition: attachment; filename*=UTF-8''na%C3%AFve.zip; "
                  "filename=\"naive.zip\"\r\n")
                .dispositionFileName(),
            "na\xC3\xAFve.zip");
  EXPECT_EQ(parse("Content-MD5: dGVzdA==\r\n").contentMd5Hex(), "");  // not 16 bytes
  EXPECT_TRUE(parse("Acceleration: Ban\r\n").refusesAcceleration());
  EXPECT_TRUE(parse("Pragma: accelerate=no\r\n").refusesAcceleration());
  // The field being present is not a refusal; its value decides.
  EXPECT_FALSE(parse("Accelerate: yes\r\n").refusesAcceleration());
}

}  // namespace
}  // namespace net::http
