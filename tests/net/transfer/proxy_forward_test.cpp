// Downloads through a real forward proxy (squid) with a Basic proxy login: plain HTTP as a
// proxy request, https through a CONNECT tunnel with TLS inside it, and the ways it fails: a
// wrong proxy password, a refused certificate behind the tunnel.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "items/slot_errors.h"
#include "net/proxy/proxy_settings.h"
#include "tests/net/transfer/connection_harness.h"
#include "tests/net/transfer/tls_test_support.h"
#include "tests/peers/forward_proxy_peer.h"
#include "tests/peers/vsftpd_peer.h"
#include "tests/support/pattern_bytes.h"

namespace {

using testing_support::ReadFile;
using transfer::CHMInternet;
using transfer_test::ConnectionHarness;
using transfer_test::TestCertificates;
using transfer_test::TlsNginx;

// Stores the proxy settings for the connection to use. Each test calls it after constructing its
// ConnectionHarness, because the harness starts with settings of its own, and before startItem, so
// that the login is in place when the request goes out.
void useProxy(const peers::ForwardProxyPeer& proxy, const std::string& password,
              bool forFtp = false) {
  proxy::ProxySettings p;
  p.useProxy = true;
  // Stays off unless the caller passes true; only the FTP test does, so that its ftp address goes
  // to the HTTP proxy.
  p.httpForFtp = forFtp;
  p.httpProxy = proxy.address();
  p.httpNeedToLogin = true;
  p.httpUser = "proxyuser";
  p.httpPassword = password;
  proxy::SaveProxySettings(p);
}

// Hands the connection back through conn so that the test can go on to read its log and state.
// False means slot 0 gave no connection and conn is null; true says only that the request was
// started, so the caller still has to run the harness until an event.
bool startItem(ConnectionHarness& h, CHMInternet*& conn) {
  conn = h.connect(0);
  if (conn == nullptr) return false;
  conn->StartRequest();
  return true;
}

// One proxy for the suite: squid takes a second or two to start.
class ProxyForwardTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, so the proxy's access log is shared by the tests
  // too. Expected log lines therefore name the full address or the port of the test's own server.
  static void SetUpTestSuite() { shared_ = new peers::ForwardProxyPeer(); }
  static void TearDownTestSuite() {
    delete shared_;
    shared_ = nullptr;
  }
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without the
    // proxy or the certificates.
    ASSERT_TRUE(proxy_.started()) << proxy_.error();
    ASSERT_EQ(TestCertificates().error, "");
  }
  static peers::ForwardProxyPeer* shared_;
  // Bound when GoogleTest constructs the fixture for each test, which comes after SetUpTestSuite
  // has filled shared_; the pointer must not be null by then.
  const peers::ForwardProxyPeer& proxy_ = *shared_;
  transfer_test::TrustTestCa trust_;
};

peers::ForwardProxyPeer* ProxyForwardTest::shared_ = nullptr;

TEST_F(ProxyForwardTest, FilesArriveByteForByteInClearAndThroughTheTunnel) {
  peers::NginxPeer clear;
  peers::NginxPeer secure(TlsNginx(TestCertificates().server));
  ASSERT_TRUE(clear.started()) << clear.error();
  ASSERT_TRUE(secure.started()) << secure.error();
  const std::string content = testing_support::PatternBytes(1 << 20, 21);
  clear.addFile("big.bin", content);
  secure.addFile("big.bin", content);

  struct Case {
    const char* label;
    std::string address;
    std::string proxyLine;  // what the proxy logged for the request
  };
  // The https line ends in the user name, so it matches only if the proxy logged the tunnel under
  // that login.
  const Case cases[] = {
      {"http", clear.url("big.bin"), "GET " + clear.url("big.bin")},
      {"https", secure.url("big.bin"),
       "CONNECT 127.0.0.1:" + std::to_string(secure.port()) + " proxyuser"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ConnectionHarness h;
    useProxy(proxy_, "proxy-secret");
    items::DownloadItem* item = h.addItem(0, c.address, "big.bin");
    CHMInternet* conn = nullptr;
    ASSERT_TRUE(startItem(h, conn));
    ASSERT_TRUE(h.runUntilEvent(transfer::kEvNoMoreWork, 20000)) << conn->LogText();
    // Compared inside EXPECT_TRUE, so a mismatch does not print two strings of 1 MiB each.
    EXPECT_TRUE(ReadFile(h.file("big.bin")) == content);
    EXPECT_EQ(item->GetSize(), static_cast<int64_t>(content.size()));
    EXPECT_FALSE(conn->Failed());
    // The proxy may write its log line after the last byte has reached us, so the log is polled
    // for up to 5 seconds instead of being read once.
    EXPECT_TRUE(
        h.runUntil([&] { return proxy_.accessLog().find(c.proxyLine) != std::string::npos; }, 5000))
        << proxy_.accessLog();
  }
  // Through the tunnel the server saw the path asked over TLS.
  EXPECT_NE(secure.accessLog().find("GET /big.bin HTTP/1.1\" 20"), std::string::npos);
}

// Servers on IPv6 through the proxy: the absolute address and the CONNECT name the host in
// brackets, and the certificate behind the tunnel is checked against the address ::1.
TEST_F(ProxyForwardTest, IPv6ServersInClearAndThroughTheTunnel) {
  peers::NginxPeer::Options clearOptions;
  clearOptions.listen = peers::NginxPeer::Options::Listen::kIPv6;
  // Starts from the same TLS options as the IPv4 test and changes only the listening address.
  peers::NginxPeer::Options secureOptions = TlsNginx(TestCertificates().server);
  secureOptions.listen = peers::NginxPeer::Options::Listen::kIPv6;
  peers::NginxPeer clear(clearOptions);
  peers::NginxPeer secure(secureOptions);
  ASSERT_TRUE(clear.started()) << clear.error();
  ASSERT_TRUE(secure.started()) << secure.error();
  const std::string content = testing_support::PatternBytes(200000, 61);
  clear.addFile("six.bin", content);
  secure.addFile("six.bin", content);
  struct Case {
    std::string address;
    std::string proxyLine;
  };
  const Case cases[] = {
      {clear.url("six.bin"), "GET " + clear.url("six.bin")},
      {secure.url("six.bin"), "CONNECT [::1]:" + std::to_string(secure.port()) + " proxyuser"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    ConnectionHarness h;
    useProxy(proxy_, "proxy-secret");
    h.addItem(0, c.address, "six.bin");
    CHMInternet* conn = nullptr;
    ASSERT_TRUE(startItem(h, conn));
    ASSERT_TRUE(h.runUntilEvent(transfer::kEvNoMoreWork, 20000)) << conn->LogText();
    EXPECT_TRUE(ReadFile(h.file("six.bin")) == content);
    EXPECT_TRUE(
        h.runUntil([&] { return proxy_.accessLog().find(c.proxyLine) != std::string::npos; }, 5000))
        << proxy_.accessLog();
  }
}

TEST_F(ProxyForwardTest, FtpAddressGoesThroughTheProxyAsAnAbsoluteGet) {
  peers::VsftpdPeer vsftpd;
  ASSERT_TRUE(vsftpd.started()) << vsftpd.error();
  const std::string content = testing_support::PatternBytes(1 << 20, 23);
  vsftpd.addFile("big.bin", content);
  ConnectionHarness h;
  useProxy(proxy_, "proxy-secret", true);
  items::DownloadItem* item = h.addItem(0, vsftpd.url("big.bin"), "big.bin");
  CHMInternet* conn = nullptr;
  ASSERT_TRUE(startItem(h, conn));
  ASSERT_TRUE(h.runUntilEvent(transfer::kEvNoMoreWork, 20000)) << conn->LogText();
  EXPECT_TRUE(ReadFile(h.file("big.bin")) == content);
  EXPECT_EQ(item->GetSize(), static_cast<int64_t>(content.size()));
  EXPECT_FALSE(conn->Failed());
  // We spoke HTTP to the proxy with its login; the proxy spoke FTP to the server.
  EXPECT_EQ(conn->LogText().find(">>>> USER"), std::string::npos) << conn->LogText();
  // The proxy logs the ftp address as an ordinary GET, followed by the login it accepted.
  EXPECT_TRUE(h.runUntil(
      [&] {
        return proxy_.accessLog().find("GET " + vsftpd.url("big.bin") + " proxyuser") !=
               std::string::npos;
      },
      5000))
      << proxy_.accessLog();
  // RETR in the server's own log shows that the proxy fetched the file over FTP.
  EXPECT_NE(vsftpd.log().find("RETR"), std::string::npos) << vsftpd.log();
}

TEST_F(ProxyForwardTest, WrongProxyPasswordEndsWithTheLoginErrorNotAHang) {
  peers::NginxPeer clear;
  ASSERT_TRUE(clear.started()) << clear.error();
  clear.addFile("f.bin", testing_support::PatternBytes(5000, 2));
  ConnectionHarness h;
  useProxy(proxy_, "wrong");
  h.addItem(0, clear.url("f.bin"), "f.bin");
  CHMInternet* conn = nullptr;
  ASSERT_TRUE(startItem(h, conn));
  // The user is told (a box with the status), the item fails, nothing is retried.
  ASSERT_TRUE(h.runUntilEvent(transfer::kEvFailureShown, 10000)) << conn->LogText();
  // The condition is never true, so this runs for the full 500 ms, giving a retry or a second box
  // time to appear before the checks below.
  h.runUntil([] { return false; }, 500);
  EXPECT_TRUE(conn->Failed());
  EXPECT_FALSE(conn->IsBusy());
  EXPECT_NE(items::SlotErrors::Instance().Get(0), "");
  ASSERT_EQ(h.boxes.shown.size(), 1u);
  EXPECT_NE(h.boxes.shown[0].text.find("407"), std::string::npos) << h.boxes.shown[0].text;
  // The proxy turned the request down itself, so nothing reached the server behind it.
  EXPECT_EQ(clear.accessLog().find("GET"), std::string::npos);
  EXPECT_NE(proxy_.accessLog().find("TCP_DENIED/407"), std::string::npos) << proxy_.accessLog();
}

TEST_F(ProxyForwardTest, RefusedCertificateBehindTheTunnelFailsAtOnce) {
  peers::NginxPeer secure(TlsNginx(TestCertificates().untrusted));
  ASSERT_TRUE(secure.started()) << secure.error();
  secure.addFile("f.bin", testing_support::PatternBytes(5000, 4));
  ConnectionHarness h;
  useProxy(proxy_, "proxy-secret");
  h.addItem(0, secure.url("f.bin"), "f.bin");
  CHMInternet* conn = nullptr;
  ASSERT_TRUE(startItem(h, conn));
  // Unlike the wrong password, which ends in a failure box, this case is awaited through the
  // gave-up event.
  ASSERT_TRUE(h.runUntilEvent(transfer::kEvGaveUp, 10000)) << conn->LogText();
  EXPECT_TRUE(conn->Failed());
  const std::string error = items::SlotErrors::Instance().Get(0);
  // With a start position of 0, rfind can match only at the front, so this checks the beginning of
  // the message and leaves the rest open.
  EXPECT_EQ(error.rfind("ERR:Secure: certificate is not trusted: CN=Untrusted Test Server", 0), 0u)
      << error;
  // The request must not be sent once the certificate is refused, and no file may be left on disk.
  EXPECT_EQ(secure.accessLog().find("GET"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(h.file("f.bin")));
}

}  // namespace
