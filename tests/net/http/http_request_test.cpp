/*
 * Checks the exact text that buildRequest and buildConnectRequest produce from a RequestSpec. Each
 * test starts from plain(), changes the fields it is about and compares either the whole request
 * or the one line that matters. Whole-text comparisons also pin the order of the header lines and
 * the blank line that ends them. The later tests cover the choice of request target, which
 * credentials go to a proxy and which to the origin, and when a resume validator may be sent.
 */
#include "net/http/http_request.h"

#include <gtest/gtest.h>

#include <string>

namespace net::http {
namespace {

// The baseline is a direct request with an open-ended range from 0. The path holds a raw space, so
// the expected texts also show that buildRequest escapes it as %20.
RequestSpec plain() {
  RequestSpec s;
  s.url = "http://files.test/dir/a file.zip";
  s.host = "files.test";
  s.port = 80;
  s.path = "/dir/a file.zip";
  s.rangeFirst = 0;
  return s;
}

TEST(BuildRequestTest, DefaultFormsLineByLine) {
  struct Case {
    const char* name;
    RequestSpec req;
    const char* text;
  };
  RequestSpec resumed = plain();
  resumed.rangeFirst = 1000000;
  RequestSpec segment = plain();
  segment.rangeFirst = 4096;
  segment.rangeLast = 8191;
  // An empty custom agent gives the default text, here with the segment number added because the
  // flag is true.
  segment.userAgent = userAgentText("", true, 2);
  RequestSpec proxied = plain();
  proxied.viaProxy = true;
  proxied.noCache = true;
  proxied.proxyBasic = "dTpw";
  RequestSpec port = plain();
  port.port = 8080;
  // With no first byte set, no Range line is written at all; a value of 0 would still give
  // bytes=0-.
  port.rangeFirst.reset();
  RequestSpec old = plain();
  old.port = 8080;
  old.http10 = true;
  // The proxied form sends the absolute URL as its target. The HTTP/1.0 form drops the Range line
  // and the port in Host, although its spec holds rangeFirst 0 and port 8080.
  const Case cases[] = {
      {"fresh", plain(),
       "GET /dir/a%20file.zip HTTP/1.1\r\nHost: files.test\r\nRange: bytes=0-\r\n"
       "User-Agent: Haulmark/6.3\r\nAccept: */*\r\nAccept-Encoding: \r\n\r\n"},
      {"resumed", resumed,
       "GET /dir/a%20file.zip HTTP/1.1\r\nHost: files.test\r\nRange: bytes=1000000-\r\n"
       "User-Agent: Haulmark/6.3\r\nAccept: */*\r\nAccept-Encoding: \r\n\r\n"},
      {"segment", segment,
       "GET /dir/a%20file.zip HTTP/1.1\r\nHost: files.test\r\nRange: bytes=4096-8191\r\n"
       "User-Agent: Haulmark/6.3 [Segment 2]\r\nAccept: */*\r\nAccept-Encoding: \r\n\r\n"},
      {"proxy", proxied,
       "GET http://files.test/dir/a%20file.zip HTTP/1.1\r\nHost: files.test\r\n"
       "Range: bytes=0-\r\nUser-Agent: Haulmark/6.3\r\nAccept: */*\r\nAccept-Encoding: \r\n"
       "Pragma: no-cache\r\nCache-Control: no-cache\r\nProxy-Authorization: Basic dTpw\r\n\r\n"},
      {"port", port,
       "GET /dir/a%20file.zip HTTP/1.1\r\nHost: files.test:8080\r\n"
       "User-Agent: Haulmark/6.3\r\nAccept: */*\r\nAccept-Encoding: \r\n\r\n"},
      {"http/1.0", old,
       "GET /dir/a%20file.zip HTTP/1.0\r\nHost: files.test\r\n"
       "User-Agent: Haulmark/6.3\r\nAccept: */*\r\nAccept-Encoding: \r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(buildRequest(c.req).text, c.text);
  }
}

TEST(BuildRequestTest, OptionalLinesInTheirPlace) {
  RequestSpec s = plain();
  s.userAgent = "Custom/1";
  s.acceptLanguage = "en";
  s.acceptCharset = "utf-8";
  s.acceptEncoding = "identity";
  s.extraHeaders[0] = "X-One: 1";
  // Slot 1 stays empty and must leave no line behind, because an empty line would end the header
  // block early.
  s.extraHeaders[2] = "X-Three: 3";
  s.referer = "http://files.test/";
  s.cookie = "a=1";
  s.pragma = "foo";
  s.ntlmToken = "TlRM";
  s.serverBasic = "dXNlcjpwdw==";
  EXPECT_EQ(buildRequest(s).text,
            "GET /dir/a%20file.zip HTTP/1.1\r\nHost: files.test\r\nRange: bytes=0-\r\n"
            "User-Agent: Custom/1\r\nAccept: */*\r\nAccept-Language: en\r\n"
            "Accept-Charset: utf-8\r\nAccept-Encoding: identity\r\nX-One: 1\r\nX-Three: 3\r\n"
            "Referer: http://files.test/\r\nCookie: a=1\r\nPragma: foo\r\n"
            "Authorization: NTLM TlRM\r\nAuthorization: Basic dXNlcjpwdw==\r\n\r\n");
  // A custom agent text is returned unchanged, even with the segment flag on.
  EXPECT_EQ(userAgentText("Custom/1", true, 2), "Custom/1");
  EXPECT_EQ(userAgentText("", false, 2), "Haulmark/6.3");
}

TEST(BuildRequestTest, PostTakesTheQueryOrTheFormData) {
  RequestSpec s = plain();
  // With both a query and form data present, the query moves out of the target into the body, and
  // the form data is left out. Content-Length counts that body: user=a&pw=b is 11 bytes.
  s.path = "/login?user=a&pw=b";
  s.formData = "ignored=1";
  s.rangeFirst.reset();
  BuiltRequest r = buildRequest(s);
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.text,
            "POST /login HTTP/1.1\r\nHost: files.test\r\nUser-Agent: Haulmark/6.3\r\n"
            "Accept: */*\r\nAccept-Encoding: \r\n"
            "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 11\r\n\r\n"
            "user=a&pw=b");
  // Without a query the form data becomes the body, 9 bytes for ignored=1.
  s.path = "/login";
  r = buildRequest(s);
  EXPECT_TRUE(r.text.ends_with("Content-Length: 9\r\n\r\nignored=1")) << r.text;
}

TEST(BuildRequestTest, ProxyTargetsTunnelsAndFtpAccounts) {
  RequestSpec s = plain();
  s.url = "ftp://ftp.test/pub/f.bin";
  s.path = "/pub/f.bin";
  s.viaProxy = true;
  s.ftpUser = "joe";
  s.ftpPassword = "pw";
  // The host in the target comes from url, since the spec's host field still says files.test. The
  // account is inserted in front of it.
  EXPECT_EQ(buildRequest(s).target, "ftp://joe:pw@ftp.test/pub/f.bin");
  // An anonymous user adds no account to the target, and the password still set in the spec is
  // left out with it.
  s.ftpUser = "Anonymous";
  EXPECT_EQ(buildRequest(s).target, "ftp://ftp.test/pub/f.bin");

  s = plain();
  s.url = "https://files.test/x";
  s.path = "/x";
  s.viaProxy = true;
  EXPECT_EQ(buildRequest(s).target, "https://files.test/x");
  // Once the tunnel stands, the same spec gives the path alone, as for a direct request.
  s.tunnelEstablished = true;
  EXPECT_EQ(buildRequest(s).target, "/x");

  EXPECT_EQ(buildConnectRequest("files.test", 443, "dTpw", ""),
            "CONNECT files.test:443 HTTP/1.0\r\nProxy-Authorization: Basic dTpw\r\n\r\n");
  EXPECT_EQ(buildConnectRequest("files.test", 443, "", ""),
            "CONNECT files.test:443 HTTP/1.0\r\n\r\n");
  // A pending NTLM leg replaces the proxy Basic line.
  s = plain();
  s.viaProxy = true;
  s.proxyBasic = "dTpw";
  s.ntlmToken = "TlRM";
  s.ntlmToProxy = true;
  const std::string text = buildRequest(s).text;
  EXPECT_EQ(text.find("Basic"), std::string::npos);
  EXPECT_NE(text.find("Proxy-Authorization: NTLM TlRM\r\n"), std::string::npos);
}

// Inside an established tunnel the request reaches the origin itself: nothing meant for the
// proxy goes with it, while the origin's own login still does.
TEST(BuildRequestTest, ATunnelledRequestCarriesNoProxyCredentials) {
  RequestSpec s = plain();
  s.url = "https://files.test/x";
  s.path = "/x";
  s.viaProxy = true;
  s.tunnelEstablished = true;
  // The two Basic values differ, so a match shows which login was written.
  s.proxyBasic = "cHJveHk6cHc=";
  s.serverBasic = "dTpw";
  std::string text = buildRequest(s).text;
  EXPECT_EQ(text.find("Proxy-Authorization"), std::string::npos) << text;
  // This search would also match inside a Proxy-Authorization line; the check before it rules that
  // out.
  EXPECT_NE(text.find("Authorization: Basic dTpw\r\n"), std::string::npos) << text;
  // An NTLM token meant for the proxy must stay out of the tunnel just as the Basic value does.
  s.ntlmToken = "TlRM";
  s.ntlmToProxy = true;
  text = buildRequest(s).text;
  EXPECT_EQ(text.find("Proxy-Authorization"), std::string::npos) << text;
}

// The validator of a resumed request: with its range only, and never a value that could end
// the line and start a header of the server's choosing.
TEST(BuildRequestTest, IfRangeGoesWithTheRangeAndOnlyAsOneLine) {
  RequestSpec s = plain();
  s.rangeFirst = 1000;
  s.ifRange = "\"v1\"";
  // Searching for both lines as one string also proves that If-Range directly follows Range.
  EXPECT_NE(buildRequest(s).text.find("Range: bytes=1000-\r\nIf-Range: \"v1\"\r\n"),
            std::string::npos);
  // The value carries its own CR LF, and the text after it must not turn up in the request.
  s.ifRange = "\"v1\"\r\nX-Evil: 1";
  EXPECT_EQ(buildRequest(s).text.find("X-Evil"), std::string::npos);
  s.rangeFirst.reset();
  s.ifRange = "\"v1\"";
  EXPECT_EQ(buildRequest(s).text.find("If-Range"), std::string::npos);
}

}  // namespace
}  // namespace net::http
