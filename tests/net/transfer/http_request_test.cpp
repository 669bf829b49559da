// The request an HTTP connection sends, read back from what a loopback server received: fresh,
// resumed, a segment on slot 2, through a proxy with its login; and a secure address without a
// proxy, which must never go out in clear.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/store/settings.h"
#include "items/slot_errors.h"
#include "net/proxy/proxy_settings.h"
#include "tests/net/transfer/connection_harness.h"
#include "tests/peers/fault_server.h"

namespace {

using transfer::CHMInternet;
using transfer_test::ConnectionHarness;

// Byte i is (i * 7 + i / 251) mod 256. The same call gives the file on the server and, cut to
// 10240 bytes, the partial file on disk, so the two agree.
std::string bytes(size_t n) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i)
    out[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return out;
}

// The setup is a function because settings and item must be in place before the connection is
// made, and each case needs different ones.
struct RequestCase {
  const char* name;
  // Sets the item (and settings) up and returns the connection to start.
  std::function<CHMInternet*(ConnectionHarness&, peers::FaultServer&)> setUp;
  // The request expected, with PORT standing for the server's port.
  std::string expected;
};

std::string withPort(std::string text, int port) {
  const std::string p = std::to_string(port);
  for (size_t at; (at = text.find("PORT")) != std::string::npos;)
    text.replace(at, 4, p);
  return text;
}

// Each request is compared as a whole, so the order of the lines, their exact spelling and the
// closing blank line all count.
TEST(HttpRequest, LinesAsSent) {
  // These lines are the same in each case. The empty Accept-Encoding asks for the body without
  // compression, so that byte offsets in the answer are offsets in the file.
  const std::string tail = "Accept: */*\r\nAccept-Encoding: \r\n";
  const RequestCase cases[] = {
      {"fresh",
       [](ConnectionHarness& h, peers::FaultServer& s) {
         // Even a fresh download asks for a range, from byte 0, which lets the answer show whether
         // the server can resume.
         h.addItem(0, s.url("/f.bin"), "f.bin");
         return h.connect(0);
       },
       "GET /f.bin HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nRange: bytes=0-\r\n"
       "User-Agent: Haulmark/6.3\r\n" +
           tail + "\r\n"},
      {"resumed at 10240",
       [](ConnectionHarness& h, peers::FaultServer& s) {
         // With Rollback at 0 the request is expected to start exactly at the item's start, 10240.
         SetSetting(settings::kSharedConfig, "Rollback", 0);
         items::DownloadItem* item = h.addItem(0, s.url("/f.bin"), "f.bin", 20000);
         testing_support::WriteFile(h.file("f.bin"), bytes(20000).substr(0, 10240));
         item->SetStart(10240);
         return h.connect(0);
       },
       "GET /f.bin HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nRange: bytes=10240-\r\n"
       "User-Agent: Haulmark/6.3\r\n" +
           tail + "\r\n"},
      {"segment 1 on slot 2",
       [](ConnectionHarness& h, peers::FaultServer& s) {
         // Segment 1 is the second of ten, so it begins at 1 * 2000 = 2000. The range has no end,
         // so the server isn't told where the segment stops.
         items::DownloadItem* item = h.addItem(0, s.url("/f.bin"), "f.bin", 20000);
         item->MakeSegments();  // ten segments of 2000 bytes
         return h.connect(0, 2, 1);
       },
       "GET /f.bin HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\nRange: bytes=2000-\r\n"
       "User-Agent: Haulmark/6.3 [Segment 2]\r\n" +
           tail + "\r\n"},
      {"through a proxy with its login",
       [](ConnectionHarness& h, peers::FaultServer& s) {
         // The fault server plays the proxy here. The item's own address is on port 1, so the
         // request can reach the server only by way of the proxy settings, and its first line must
         // carry the full address. The login is "pu:pp" in Base64 and goes out with the first
         // request, without waiting to be asked.
         proxy::ProxySettings p;
         p.useProxy = true;
         p.httpProxy = "127.0.0.1:" + std::to_string(s.port());
         p.httpNeedToLogin = true;
         p.httpUser = "pu";
         p.httpPassword = "pp";
         proxy::SaveProxySettings(p);
         h.addItem(0, "http://127.0.0.1:1/f.bin", "f.bin");
         return h.connect(0);
       },
       "GET http://127.0.0.1:1/f.bin HTTP/1.1\r\nHost: 127.0.0.1:1\r\nRange: bytes=0-\r\n"
       "User-Agent: Haulmark/6.3\r\n" +
           tail +
           "Pragma: no-cache\r\nCache-Control: no-cache\r\n"
           "Proxy-Authorization: Basic cHU6cHA=\r\n\r\n"},
  };
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new harness for each case keeps the settings of one, such as Rollback, out of the next.
    ConnectionHarness h;
    peers::FaultServer server;
    ASSERT_TRUE(server.started()) << server.error();
    server.addFile("/f.bin", bytes(20000));
    CHMInternet* conn = c.setUp(h, server);
    ASSERT_NE(conn, nullptr);
    conn->StartRequest();
    // Only the request matters, so the wait ends when it has arrived and not when the download is
    // done.
    ASSERT_TRUE(h.runUntil([&] { return server.requestCount("/f.bin") > 0; }));
    EXPECT_EQ(server.lastRequest("/f.bin"), withPort(c.expected, server.port()));
    // The server is declared after the harness and so is destroyed first; the connection has to go
    // before either of them.
    h.destroy(conn);
  }
}

}  // namespace

namespace {

// The address names no port, so the tunnel must go to 443, the default for https. The first thing
// the proxy receives must be the CONNECT line alone: a GET here would show the path in clear.
TEST(HttpRequest, SecureAddressThroughProxyOpensTunnelToPort443) {
  ConnectionHarness h;
  peers::FaultServer server;
  ASSERT_TRUE(server.started()) << server.error();
  proxy::ProxySettings p;
  p.useProxy = true;
  p.httpProxy = "127.0.0.1:" + std::to_string(server.port());
  proxy::SaveProxySettings(p);
  h.addItem(0, "https://127.0.0.1/f.bin", "f.bin");
  CHMInternet* conn = h.connect(0);
  ASSERT_NE(conn, nullptr);
  conn->StartRequest();
  // Waits for any request at all, since a CONNECT names a host and port and there is no file path
  // to count by.
  ASSERT_TRUE(h.runUntil([&] { return !server.requests().empty(); }));
  EXPECT_EQ(server.requests()[0], "CONNECT 127.0.0.1:443 HTTP/1.0\r\n\r\n");
  h.destroy(conn);
}

}  // namespace
