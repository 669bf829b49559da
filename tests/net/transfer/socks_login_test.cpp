// Downloads through a real SOCKS 5 proxy (danted) that asks for a user name and password:
// FTP (control and passive data connections), FTP over TLS and HTTP arrive byte for byte,
// and the proxy's log shows the login and the connections it passed on. A wrong password
// is shown as the proxy's refusal and fails the item instead of waiting.
#include <gtest/gtest.h>

#include <string>

#include "app/store/settings.h"
#include "net/proxy/proxy_hooks.h"
#include "net/proxy/proxy_settings.h"
#include "tests/net/transfer/connection_harness.h"
#include "tests/net/transfer/tls_test_support.h"
#include "tests/peers/dante_peer.h"
#include "tests/peers/nginx_peer.h"
#include "tests/peers/vsftpd_peer.h"
#include "tests/support/pattern_bytes.h"

namespace {

using testing_support::PatternBytes;
using testing_support::ReadFile;
using transfer::CHMInternet;
using transfer_test::ConnectionHarness;
using transfer_test::TestCertificates;

constexpr const char* kUser = "walker";
constexpr const char* kPassword = "p@ss word";

void useSocks5(int port, const std::string& password) {
  proxy::InstallProxyHooks();  // the stored SOCKS password is scrambled
  proxy::ProxySettings s;
  s.useProxy = true;
  s.socksHost = "127.0.0.1";
  s.socksPort = std::to_string(port);
  s.socksType = proxy::SocksType::Socks5;
  s.socksLogin = true;
  s.socksUser = kUser;
  s.socksPassword = password;
  proxy::SaveProxySettings(s);
}

bool run(ConnectionHarness& h, CHMInternet*& conn, int64_t timeoutMs) {
  conn = h.connect(0);
  if (conn == nullptr) return false;
  conn->StartRequest();
  return h.runUntil(
      [&] { return h.owner.saw(transfer::kEvNoMoreWork) || h.owner.saw(transfer::kEvGaveUp); },
      timeoutMs);
}

class SocksLoginTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dante_.started()) << dante_.error(); }
  peers::DantePeer dante_{peers::DantePeer::Options{kUser, kPassword}};
};

TEST_F(SocksLoginTest, FtpFtpsAndHttpArriveByteForByteThroughTheLogin) {
  ASSERT_EQ(TestCertificates().error, "");
  transfer_test::TrustTestCa trust;
  peers::VsftpdPeer vsftpd;
  peers::VsftpdPeer::Options secureOptions;
  secureOptions.tls = TestCertificates().server;
  secureOptions.implicitTls = true;
  peers::VsftpdPeer secureVsftpd(secureOptions);
  peers::NginxPeer nginx;
  ASSERT_TRUE(vsftpd.started()) << vsftpd.error();
  ASSERT_TRUE(secureVsftpd.started()) << secureVsftpd.error();
  ASSERT_TRUE(nginx.started()) << nginx.error();
  const std::string content = PatternBytes(1 << 20, 41);
  vsftpd.addFile("big.bin", content);
  secureVsftpd.addFile("big.bin", content);
  nginx.addFile("big.bin", content);

  struct Case {
    const char* label;
    std::string address;
    int port;
  };
  const Case cases[] = {
      {"ftp", vsftpd.url("big.bin"), vsftpd.port()},
      {"ftps", secureVsftpd.secureUrl("big.bin"), secureVsftpd.port()},
      {"http", nginx.url("big.bin"), nginx.port()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ConnectionHarness h;
    useSocks5(dante_.port(), kPassword);
    SetSetting(settings::kSharedConfig, "PasvFTP", 0);  // SOCKS makes it passive anyway
    items::DownloadItem* item = h.addItem(0, c.address, "big.bin");
    CHMInternet* conn = nullptr;
    ASSERT_TRUE(run(h, conn, 20000)) << conn->LogText();
    EXPECT_TRUE(h.owner.saw(transfer::kEvNoMoreWork)) << conn->LogText();
    EXPECT_TRUE(ReadFile(h.file("big.bin")) == content);
    EXPECT_EQ(item->GetSize(), static_cast<int64_t>(content.size()));
    // The control (or HTTP) connection went through the proxy under the login.
    EXPECT_EQ(dante_.connectionsTo(c.port), 1) << dante_.log();
  }
  EXPECT_NE(dante_.log().find(std::string("username%") + kUser + "@"), std::string::npos)
      << dante_.log();
}

TEST_F(SocksLoginTest, WrongPasswordEndsTheItemInsteadOfWaiting) {
  peers::VsftpdPeer vsftpd;
  ASSERT_TRUE(vsftpd.started()) << vsftpd.error();
  vsftpd.addFile("f.bin", PatternBytes(5000, 7));
  ConnectionHarness h;
  useSocks5(dante_.port(), "wrong");
  h.addItem(0, vsftpd.url("f.bin"), "f.bin");
  CHMInternet* conn = h.connect(0);
  ASSERT_NE(conn, nullptr);
  conn->StartRequest();
  // The refusal is shown (the proxy refused us) and the item fails; nothing is retried.
  ASSERT_TRUE(h.runUntilEvent(transfer::kEvFailureShown, 10000)) << conn->LogText();
  h.runUntil([] { return false; }, 1000);
  EXPECT_TRUE(conn->Failed());
  EXPECT_FALSE(conn->IsBusy());
  EXPECT_FALSE(h.owner.saw(transfer::kEvNoMoreWork));
  ASSERT_EQ(h.boxes.shown.size(), 1u);
  EXPECT_NE(h.boxes.shown[0].text.find("refused"), std::string::npos) << h.boxes.shown[0].text;
  EXPECT_EQ(dante_.connectionsTo(vsftpd.port()), 0) << dante_.log();
  EXPECT_EQ(vsftpd.log().find("USER"), std::string::npos);
}

}  // namespace
