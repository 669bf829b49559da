// Downloads from servers on IPv6: nginx, vsftpd and danted on [::1], addresses written as IPv6
// literals and names of the test host table (HAULMARK_HOSTS) that resolve to ::1 alone, or to a
// hanging IPv4 address and ::1.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "app/store/settings.h"
#include "tests/net/transfer/connection_harness.h"
#include "tests/peers/black_hole.h"
#include "tests/peers/dante_peer.h"
#include "tests/peers/nginx_peer.h"
#include "tests/peers/vsftpd_peer.h"
#include "tests/support/pattern_bytes.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::PatternBytes;
using testing_support::ReadFile;
using transfer::CHMInternet;
using transfer_test::ConnectionHarness;

void setShared(std::string_view name, int32_t value) {
  SetSetting(settings::kSharedConfig, name, value);
}

// Names for the tests: only6.test has ::1 alone; dual.test 127.0.0.1 first, then ::1.
class HostTable {
 public:
  HostTable() {
    testing_support::WriteFile(dir_.file("hosts"),
                               "::1 only6.test\n127.0.0.1 dual.test\n::1 dual.test\n");
    if (const char* old = std::getenv("HAULMARK_HOSTS")) saved_ = old;
    setenv("HAULMARK_HOSTS", dir_.file("hosts").c_str(), 1);
  }
  ~HostTable() {
    saved_ ? setenv("HAULMARK_HOSTS", saved_->c_str(), 1) : unsetenv("HAULMARK_HOSTS");
  }

 private:
  testing_support::TempDir dir_;
  std::optional<std::string> saved_;
};

bool download(ConnectionHarness& h, CHMInternet*& conn, int64_t timeoutMs = 15000) {
  conn = h.connect(0);
  if (conn == nullptr) return false;
  conn->StartRequest();
  return h.runUntil(
      [&] { return h.owner.saw(transfer::kEvNoMoreWork) || h.owner.saw(transfer::kEvGaveUp); },
      timeoutMs);
}

peers::NginxPeer::Options ipv6Nginx() {
  peers::NginxPeer::Options o;
  o.listen = peers::NginxPeer::Options::Listen::kIPv6;
  // What the server was told it is: the Host header as it came.
  o.extraLocations = "    location = /host { return 200 \"$http_host\"; }\n";
  return o;
}

TEST(Ipv6Download, LiteralsAndNamesThatResolveToIPv6Only) {
  const HostTable table;
  peers::NginxPeer nginx(ipv6Nginx());
  ASSERT_TRUE(nginx.started()) << nginx.error();
  const std::string content = PatternBytes(256 * 1024, 6);
  nginx.addFile("f.bin", content);
  const std::string port = std::to_string(nginx.port());
  struct Case {
    std::string url;
    std::string host;  // the Host header the server must see
  };
  const Case cases[] = {
      {nginx.url(""), "[::1]:" + port},
      {"http://[0:0::0001]:" + port + "/", "[::1]:" + port},
      {nginx.urlOn("only6.test", ""), "only6.test:" + port},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    for (const char* path : {"f.bin", "host"}) {
      ConnectionHarness h;
      h.addItem(0, c.url + path, path);
      CHMInternet* conn = nullptr;
      ASSERT_TRUE(download(h, conn)) << conn->LogText();
      ASSERT_TRUE(h.owner.saw(transfer::kEvNoMoreWork)) << conn->LogText();
      EXPECT_EQ(ReadFile(h.file(path)), path[0] == 'f' ? content : c.host);
    }
  }
}

TEST(Ipv6Download, AHangingIPv4AddressDoesNotHoldUpTheIPv6One) {
  const HostTable table;
  peers::NginxPeer nginx(ipv6Nginx());
  ASSERT_TRUE(nginx.started()) << nginx.error();
  const peers::BlackHole hole(static_cast<uint16_t>(nginx.port()));
  if (!hole.open()) GTEST_SKIP() << "the port is taken on IPv4";
  nginx.addFile("small.bin", "hello over IPv6");
  ConnectionHarness h;
  h.addItem(0, nginx.urlOn("dual.test", "small.bin"), "small.bin");
  CHMInternet* conn = nullptr;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(download(h, conn)) << conn->LogText();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  ASSERT_TRUE(h.owner.saw(transfer::kEvNoMoreWork)) << conn->LogText();
  EXPECT_EQ(ReadFile(h.file("small.bin")), "hello over IPv6");
  // The IPv4 attempt hangs for ever; the IPv6 one starts 250 ms later and wins.
  EXPECT_LT(ms, 1000) << conn->LogText();
}

TEST(Ipv6Download, VsftpdOnIPv6PassiveAndActive) {
  peers::VsftpdPeer::Options options;
  options.ipv6 = true;
  peers::VsftpdPeer vsftpd(options);
  ASSERT_TRUE(vsftpd.started()) << vsftpd.error();
  const std::string content = PatternBytes(1 << 20, 46);
  vsftpd.addFile("f.bin", content);
  for (const bool passive : {true, false}) {
    SCOPED_TRACE(passive ? "passive" : "active");
    ConnectionHarness h;
    setShared("PasvFTP", passive ? 1 : 0);
    h.addItem(0, vsftpd.url("f.bin"), "f.bin");
    CHMInternet* conn = nullptr;
    ASSERT_TRUE(download(h, conn)) << conn->LogText();
    ASSERT_TRUE(h.owner.saw(transfer::kEvNoMoreWork)) << conn->LogText();
    EXPECT_EQ(ReadFile(h.file("f.bin")), content);
    const std::string log = conn->LogText();
    // Passive asks EPSV; active names our IPv6 address with EPRT (PORT cannot).
    EXPECT_NE(log.find(passive ? ">>>> EPSV" : ">>>> EPRT |2|::1|"), std::string::npos) << log;
    EXPECT_EQ(log.find(">>>> PORT"), std::string::npos) << log;
  }
}

// Through SOCKS 5 an IPv6 address goes to the proxy as one (address type 4), and a name as
// the name, for the proxy to resolve: nothing is looked up here.
TEST(Ipv6Download, Socks5ToIPv6AddressesAndNames) {
  peers::DantePeer dante;
  ASSERT_TRUE(dante.started()) << dante.error();
  peers::NginxPeer::Options options = ipv6Nginx();
  options.listen = peers::NginxPeer::Options::Listen::kBoth;
  peers::NginxPeer nginx(options);
  ASSERT_TRUE(nginx.started()) << nginx.error();
  const std::string content = PatternBytes(64 * 1024, 5);
  nginx.addFile("s.bin", content);
  struct Case {
    std::string host;
    std::string reached;  // as danted logs the destination
  };
  const Case cases[] = {{"[::1]", "::1"}, {"localhost", "127.0.0.1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    ConnectionHarness h;  // settings of its own from here on
    setShared("UseProxy", 1);
    SetSetting(settings::kSharedConfig, "ProxySOCKS", "127.0.0.1");
    setShared("ProxySOCKSPort", dante.port());
    setShared("ProxySOCKSType", 1);
    h.addItem(0, nginx.urlOn(c.host, "s.bin"), "s.bin");
    CHMInternet* conn = nullptr;
    ASSERT_TRUE(download(h, conn)) << conn->LogText();
    ASSERT_TRUE(h.owner.saw(transfer::kEvNoMoreWork)) << conn->LogText() << dante.log();
    EXPECT_EQ(ReadFile(h.file("s.bin")), content);
    EXPECT_EQ(dante.connectionsTo(nginx.port(), c.reached), 1) << dante.log();
    EXPECT_NE(conn->LogText().find("[" + c.host + "]"), std::string::npos) << conn->LogText();
  }
}

}  // namespace
