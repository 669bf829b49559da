// Connecting to hosts with IPv6 and with several addresses: literals, the test host table, and
// the race between addresses (one that hangs, one that refuses, one that answers).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "net/socket/address_list.h"
#include "net/socket/async_socket.h"
#include "net/socket/name_lookup.h"
#include "tests/net/socket/socket_test_support.h"
#include "tests/peers/black_hole.h"

namespace {

using Clock = std::chrono::steady_clock;

// A listener on [::1] and a port of the system's choice.
int listenIPv6(uint16_t* port) {
  const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_loopback;
  addr.sin6_port = htons(*port);
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd, 8) != 0) {
    close(fd);
    return -1;
  }
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *port = ntohs(addr.sin6_port);
  return fd;
}

class HappyEyeballsTest : public socket_test::SocketTestBase {
 protected:
  void SetUp() override {
    socket_test::SocketTestBase::SetUp();
    v6_ = listenIPv6(&port_);
    ASSERT_GE(v6_, 0) << "no IPv6 loopback here";
    const std::string hosts = dir_.file("hosts");
    FILE* f = fopen(hosts.c_str(), "w");
    fputs("# test names\n::1 only6.test\n127.0.0.1 dual.test  # first\n::1 dual.test\n", f);
    fclose(f);
    socket_test::setEnv("HAULMARK_HOSTS", hosts, &savedHosts_);
  }
  void TearDown() override {
    for (int fd : fds_)
      close(fd);
    close(v6_);
    socket_test::restoreEnv("HAULMARK_HOSTS", savedHosts_);
    socket_test::SocketTestBase::TearDown();
  }
  // Connects to host:port_; the wParam of the one connect notice (-1 when none came) and the
  // time it took.
  int connect(CMyAsyncSocket& client, const std::string& host, int64_t* ms = nullptr) {
    client.setKind(SocketKind::HttpConnection);
    client.setTargetWindow(owner_.handle());
    EXPECT_TRUE(client.Create());
    const auto start = Clock::now();
    const int rc = client.ConnectSocket(host, port_, URLScheme::kHttp);
    if (IsConnectFailure(rc, platform::SocketLastError())) return -2;
    if (!pumpUntil([&] { return owner_.count(WM_USER + 12) > 0; }, 10000)) return -1;
    if (ms)
      *ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    settle();
    EXPECT_EQ(owner_.count(WM_USER + 12), 1u);
    return static_cast<int>(owner_.first(WM_USER + 12)->wParam);
  }
  // The family of the connection the client made, as the server sees it.
  bool acceptedOnIPv6() {
    if (!socket_test::readable(v6_, 2000)) return false;
    fds_.push_back(accept4(v6_, nullptr, nullptr, SOCK_CLOEXEC));
    return fds_.back() >= 0;
  }

  int v6_ = -1;
  uint16_t port_ = 0;
  std::vector<int> fds_;
  std::optional<std::string> savedHosts_;
};

TEST_F(HappyEyeballsTest, IPv6AddressesAndNamesThatHaveOnlyThem) {
  for (const char* host : {"::1", "[::1]", "only6.test", "ONLY6.TEST"}) {
    SCOPED_TRACE(host);
    owner_.posted.clear();
    CMyAsyncSocket client;
    ASSERT_EQ(connect(client, host), 0);
    EXPECT_TRUE(acceptedOnIPv6());
    platform::NetAddress peer;
    ASSERT_TRUE(platform::PeerNetAddress(client.socketHandle(), &peer, nullptr));
    EXPECT_EQ(platform::AddressText(peer), "::1");
  }
  // A zone id, or brackets around a name, are no address and are not looked up.
  for (const char* host : {"[fe80::1%eth0]", "[only6.test]"}) {
    CMyAsyncSocket client;
    ASSERT_TRUE(client.Create());
    EXPECT_EQ(client.ConnectSocket(host, port_, URLScheme::kHttp), 0);
    EXPECT_EQ(platform::SocketLastError(), platform::kSockHostNotFound) << host;
  }
}

TEST_F(HappyEyeballsTest, AnAddressThatHangsLosesToOneThatAnswers) {
  const peers::BlackHole hole(port_);
  if (!hole.open()) GTEST_SKIP() << "port " << port_ << " is taken on IPv4";
  // The table lists the hanging IPv4 address first: it is tried first, and after the delay
  // the IPv6 one, which wins.
  for (const char* host : {"dual.test", "127.0.0.1,::1"}) {
    SCOPED_TRACE(host);
    owner_.posted.clear();
    CMyAsyncSocket client;
    int64_t ms = 0;
    ASSERT_EQ(connect(client, host, &ms), 0);
    EXPECT_GE(ms, static_cast<int64_t>(CMyAsyncSocket::kAttemptDelayMs) - 20);
    EXPECT_LT(ms, 1000);
    EXPECT_TRUE(acceptedOnIPv6());
    // The winner is the socket now: bytes go through.
    EXPECT_EQ(client.SendAll("ping"), 4);
    EXPECT_EQ(socket_test::readExact(fds_.back(), 4), "ping");
  }
}

TEST_F(HappyEyeballsTest, ARefusedAddressStartsTheNextAtOnceAndAllRefusedIsOneFailure) {
  // Nobody listens on 127.0.0.1 at this port: refused at once, no waiting for the delay.
  CMyAsyncSocket client;
  int64_t ms = 0;
  ASSERT_EQ(connect(client, "127.0.0.1,::1", &ms), 0);
  EXPECT_LT(ms, static_cast<int64_t>(CMyAsyncSocket::kAttemptDelayMs));
  EXPECT_TRUE(acceptedOnIPv6());

  close(v6_);
  v6_ = -1;
  owner_.posted.clear();
  CMyAsyncSocket refused;
  EXPECT_EQ(connect(refused, "::1,127.0.0.1"), platform::kSockRefused);
}

TEST_F(HappyEyeballsTest, AddressListsAndTheirOrder) {
  std::vector<platform::NetAddress> list;
  ASSERT_TRUE(ParseAddressList("10.0.0.1,[2001:db8::1],::1,10.0.0.2,10.0.0.3", &list));
  EXPECT_EQ(JoinAddresses(list), "10.0.0.1,2001:db8::1,::1,10.0.0.2,10.0.0.3");
  // The families take turns, starting with the first address's.
  EXPECT_EQ(JoinAddresses(InterleaveFamilies(list)), "10.0.0.1,2001:db8::1,10.0.0.2,::1,10.0.0.3");
  for (const char* text : {"", "a.test", "10.0.0.1,", ",::1", "10.0.0.1,a.test", "fe80::1%eth0"})
    EXPECT_FALSE(ParseAddressList(text, &list)) << text;

  // A lookup finds every address, and the cache keeps them all.
  DnsCache::Instance().Clear();
  NameLookup lookup;
  const uintptr_t id = lookup.Start("DUAL.test", owner_.handle());
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(pumpUntil([&] { return owner_.count(kNameLookupDoneMsg) > 0; }));
  std::string addresses;
  int error = -1;
  ASSERT_TRUE(lookup.Take(id, &addresses, &error));
  EXPECT_EQ(error, 0);
  EXPECT_EQ(addresses, "127.0.0.1,::1");
  RememberLookup("dual.test", addresses);
  std::string cached;
  EXPECT_EQ(PlanNameLookup("DUAL.test", false, &cached), LookupPlan::kUseCached);
  EXPECT_EQ(cached, "127.0.0.1,::1");
  ASSERT_EQ(AddressesFor("dual.test", &list), 0);
  EXPECT_EQ(list.size(), 2u);
  EXPECT_EQ(PlanNameLookup("[2001:db8::1]", false, &cached), LookupPlan::kConnectNow);
  DnsCache::Instance().Clear();
}

}  // namespace
