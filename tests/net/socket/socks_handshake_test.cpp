/*
 * Drives CMyAsyncSocket through SOCKS 4 and SOCKS 5 handshakes against a small proxy that plays a
 * script on its own thread. The settings name the proxy, ConnectSocket runs the handshake, and the
 * tests compare the outcome, the socket error and the bytes the proxy read. A granted tunnel must
 * look like a direct connection: a connect message, a read message, and the proxy's "hello" as the
 * first data. The client is closed before the proxy's bytes are asked for, because that call waits
 * for the proxy thread to end.
 */
#include "net/socket/socks_handshake.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "app/store/settings.h"
#include "net/socket/async_socket.h"
#include "tests/net/socket/socket_test_support.h"

namespace {

using namespace std::string_literals;

// One step of a scripted proxy: read so many bytes, write bytes, or hang up.
struct Step {
  enum Kind { kRead, kWrite, kClose } kind;
  size_t readSize = 0;
  std::string bytes;
};
Step readN(size_t n) {
  return {Step::kRead, n, {}};
}
Step write(std::string bytes) {
  return {Step::kWrite, 0, std::move(bytes)};
}
Step hangUp() {
  return {Step::kClose, 0, {}};
}

// A proxy on loopback that serves one connection by its script. After the script it sends
// "hello" (as if from the destination) and waits for the client to leave.
class ScriptedProxy {
 public:
  // The listener is ready before the thread starts, so port() is valid and a client can connect as
  // soon as the constructor returns, even if accept4 has not run yet. Starting the thread in the
  // body also means that the members declared after thread_ already exist.
  explicit ScriptedProxy(std::vector<Step> script) : script_(std::move(script)) {
    listener_ = socket_test::listenLoopback(&port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedProxy() {
    stop();
    close(listener_);
  }
  uint16_t port() const { return port_; }
  // Everything the client sent, after the proxy is done (call after the client closed).
  std::string received() {
    // Joining the thread first makes received_ readable without a lock. It holds the bytes taken
    // by read steps; those that arrive after the script are drained without being kept.
    stop();
    return received_;
  }
  bool served() const { return served_; }

 private:
  void stop() {
    if (!thread_.joinable()) return;
    // Wakes a thread still waiting for a client, so a proxy that was never contacted ends at once
    // instead of after 5 s. The joinable() test lets received() and the destructor both come
    // through here.
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
  }
  void serve() {
    if (!socket_test::readable(listener_)) return;
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    served_ = true;
    bool open = true;
    for (const Step& step : script_) {
      if (step.kind == Step::kRead) {
        const std::string got = socket_test::readExact(fd, step.readSize);
        received_ += got;
        // A short read ends the script but leaves the connection open; the bytes that did come are
        // kept for the comparison.
        if (got.size() < step.readSize) break;
      } else if (step.kind == Step::kWrite) {
        if (send(fd, step.bytes.data(), step.bytes.size(), MSG_NOSIGNAL) < 0) break;
      } else {
        open = false;
        break;
      }
    }
    if (open) {
      // A client that was refused may have closed already; MSG_NOSIGNAL turns the write into an
      // error instead of a SIGPIPE that would end the test process.
      send(fd, "hello", 5, MSG_NOSIGNAL);
      char buf[64];
      while (socket_test::readable(fd) && recv(fd, buf, sizeof buf, 0) > 0) {
      }
    }
    close(fd);
  }

  std::vector<Step> script_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::string received_;
  std::atomic<bool> served_{false};
};

const std::string kDestination = "10.1.2.3";
constexpr uint16_t kDestinationPort = 8080;
// The destination as a SOCKS request carries it: port then address (SOCKS 4), address then
// port (SOCKS 5).
const std::string kPort = "\x1f\x90"s;
const std::string kAddress = "\x0a\x01\x02\x03"s;
// The s suffix keeps zero bytes, at which a plain C string would stop. This request is 2 + 2 + 4 +
// 1 = 9 bytes with an empty user name, and the SOCKS 5 one is 4 + 4 + 2 = 10, the sizes the
// scripts read. Port 8080 is 0x1f * 256 + 0x90, high byte first.
const std::string kSocks4Request = "\x04\x01"s + kPort + kAddress + "\x00"s;
const std::string kSocks5Request = "\x05\x01\x00\x01"s + kAddress + kPort;
const std::string kSocks5Granted = "\x05\x00\x00\x01"s + "\x7f\x00\x00\x01\x04\x38"s;

class SocksTest : public socket_test::SocketTestBase {
 protected:
  void SetUp() override {
    socket_test::SocketTestBase::SetUp();
    SetSetting(settings::kSharedConfig, "UseProxy", 1);
    SetSetting(settings::kSharedConfig, "ProxySOCKS", "127.0.0.1");
    SetSetting(settings::kSharedConfig, "ConnectTimeout", 5);
  }
  void TearDown() override {
    SetSocksPasswordUnscrambler(nullptr);
    SetProxySkipMatcher(nullptr);
    socket_test::SocketTestBase::TearDown();
  }
  // The stored type is 0 for SOCKS 4 and 5 for SOCKS 5. The port has to be set for each proxy, as
  // the system picks it.
  void useProxy(const ScriptedProxy& proxy, int type, bool login = false) {
    SetSetting(settings::kSharedConfig, "ProxySOCKSPort", std::to_string(proxy.port()));
    SetSetting(settings::kSharedConfig, "ProxySOCKSType", type);
    SetSetting(settings::kSharedConfig, "ProxySOCKSLogin", login ? 1 : 0);
  }
  // Connects an HTTP socket to the destination; true when it went through. Then the socket
  // reports its connect like a direct one, and the destination's first bytes can be read.
  bool connectThrough(CMyAsyncSocket& client, URLScheme scheme = URLScheme::kHttp,
                      const std::string& host = kDestination, uint16_t port = kDestinationPort) {
    client.setKind(SocketKind::HttpConnection);
    client.setTargetWindow(owner_.handle());
    EXPECT_TRUE(client.Create());
    const int rc = client.ConnectSocket(host, port, scheme);
    // Read at once, before another socket call can replace it.
    error_ = platform::SocketLastError();
    return rc == 1;
  }
  // Expects exactly one message of each kind, so the owner's log must be empty before the connect;
  // the table loops clear it per case. An ASSERT failing here leaves this helper, not the calling
  // test.
  void expectTunnel(CMyAsyncSocket& client) {
    ASSERT_TRUE(pumpUntil([&] { return owner_.count(WM_USER + 12) == 1; }));
    EXPECT_EQ(owner_.first(WM_USER + 12)->wParam, 0u);
    ASSERT_TRUE(pumpUntil([&] { return owner_.count(WM_USER + 14) == 1; }));
    std::string out;
    EXPECT_EQ(client.PeekBytes(out, 5), 5);
    EXPECT_EQ(out, "hello");
  }

  int error_ = 0;
};

TEST_F(SocksTest, Socks4) {
  struct Case {
    const char* name;
    std::vector<Step> script;
    bool ok;
    int error;
  };
  const std::string granted = "\x00\x5a\x00\x00\x00\x00\x00\x00"s;
  // The reply is 8 bytes with the verdict in the second, 0x5a for granted. Sent as 3 + 5 bytes it
  // must still be gathered whole. In the wrong-version row 0x5a stands in the third byte, so it
  // does not count. A refusal ends as 10061, a connection lost before the full reply as 10054.
  const Case cases[] = {
      {"granted", {readN(9), write(granted)}, true, 0},
      {"granted in two pieces",
       {readN(9), write(granted.substr(0, 3)), write(granted.substr(3))},
       true,
       0},
      {"rejected", {readN(9), write("\x00\x5b\x00\x00\x00\x00\x00\x00"s)}, false, 10061},
      {"wrong version byte in place of the grant",
       {readN(9), write("\x04\x00\x5a\x00\x00\x00\x00\x00"s)},
       false,
       10061},
      {"short reply, then hang-up", {readN(9), write("\x00\x5a\x00\x00"s), hangUp()}, false, 10054},
      {"hang-up before the reply", {readN(9), hangUp()}, false, 10054},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    owner_.posted.clear();
    ScriptedProxy proxy(c.script);
    useProxy(proxy, 0);
    CMyAsyncSocket client;
    const bool ok = connectThrough(client);
    EXPECT_EQ(ok, c.ok);
    if (ok) {
      expectTunnel(client);
    } else {
      EXPECT_EQ(error_, c.error);
      EXPECT_TRUE(IsConnectFailure(0, error_));
    }
    // Lets the proxy's last read loop end; without it received() would wait out the 5 s poll.
    client.Close();
    EXPECT_EQ(proxy.received(), kSocks4Request);
  }
}

TEST_F(SocksTest, Socks5) {
  struct Case {
    const char* name;
    bool login;
    std::vector<Step> script;
    std::string sent;  // what the client must have sent
    bool ok;
    int error;
  };
  // Version 5, one method offered, then that method: 0 for no authentication, 2 for user and
  // password. With a login set, 2 is offered alone.
  const std::string noAuth = "\x05\x01\x00"s, withAuth = "\x05\x01\x02"s;
  // "bob" is a separate literal because a hex escape runs on over hex digits: "\x03bob" would
  // start with the single character 0x3b.
  const std::string credentials = "\x01\x03"s + "bob" + "\x06"s + "s3cret";
  // The three grants carry different bound addresses: IPv4 (4 + 4 + 2 = 10 bytes), a name (4 + 1 +
  // 9 + 2 = 16) and IPv6 (4 + 16 + 2 = 22). A client that read too few bytes would find the rest
  // in front of "hello", and expectTunnel would fail.
  const Case cases[] = {
      {"no authentication",
       false,
       {readN(3), write("\x05\x00"s), readN(10), write(kSocks5Granted)},
       noAuth + kSocks5Request,
       true,
       0},
      {"user and password",
       true,
       {readN(3), write("\x05\x02"s), readN(credentials.size()), write("\x01\x00"s), readN(10),
        write("\x05\x00\x00\x03\x09proxy.lan\x04\x38"s)},
       withAuth + credentials + kSocks5Request,
       true,
       0},
      {"proxy picks no authentication although a login is set",
       true,
       {readN(3), write("\x05\x00"s), readN(10), write("\x05\x00\x00\x04"s + std::string(18, 'x'))},
       withAuth + kSocks5Request,
       true,
       0},
      {"login refused",
       true,
       {readN(3), write("\x05\x02"s), readN(credentials.size()), write("\x01\x01"s)},
       withAuth + credentials,
       false,
       10061},
      {"no acceptable method", false, {readN(3), write("\x05\xff"s)}, noAuth, false, 10061},
      {"request refused",
       false,
       {readN(3), write("\x05\x00"s), readN(10),
        write("\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00"s)},
       noAuth + kSocks5Request,
       false,
       10061},
      {"hang-up after the method",
       false,
       {readN(3), write("\x05\x00"s), hangUp()},
       noAuth,
       false,
       10054},
      {"short method reply", false, {readN(3), write("\x05"s), hangUp()}, noAuth, false, 10054},
      // A login method that was not offered is no answer to go on with.
      {"login method without a login offered",
       false,
       {readN(3), write("\x05\x02"s)},
       noAuth,
       false,
       10061},
      {"method answer of another version",
       false,
       {readN(3), write("\x04\x00"s)},
       noAuth,
       false,
       10061},
      // The tunnel opens only once the whole bound address is read.
      {"bound address cut short",
       false,
       {readN(3), write("\x05\x00"s), readN(10), write("\x05\x00\x00\x01\x7f\x00"s), hangUp()},
       noAuth + kSocks5Request,
       false,
       10054},
      {"unknown bound address type",
       false,
       {readN(3), write("\x05\x00"s), readN(10), write("\x05\x00\x00\x07\x00\x00"s)},
       noAuth + kSocks5Request,
       false,
       10061},
  };
  SetSetting(settings::kSharedConfig, "ProxySOCKSUser", "bob");
  SetSetting(settings::kSharedConfig, "ProxySOCKSPass", "terc3s");
  // Reversing the stored "terc3s" gives "s3cret", the password in the expected credentials, so the
  // login case passes only if this hook runs before the password is sent.
  SetSocksPasswordUnscrambler(
      [](std::string_view scrambled) { return std::string(scrambled.rbegin(), scrambled.rend()); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    owner_.posted.clear();
    ScriptedProxy proxy(c.script);
    useProxy(proxy, 5, c.login);
    CMyAsyncSocket client;
    const bool ok = connectThrough(client);
    EXPECT_EQ(ok, c.ok);
    if (ok) {
      expectTunnel(client);
    } else {
      EXPECT_EQ(error_, c.error);
    }
    client.Close();
    EXPECT_EQ(proxy.received(), c.sent);
  }
}

// How each kind of destination is asked for: SOCKS 5 takes IPv4 and IPv6 addresses as such and
// a name as a name (the proxy resolves it); SOCKS 4 carries IPv4 only and refuses, before
// contacting the proxy, a destination that has no IPv4 address.
TEST_F(SocksTest, DestinationsOfEveryKind) {
  const std::string v6 = "\x20\x01\x0d\xb8"s + std::string(11, '\0') + "\x01"s;
  struct Case {
    int type;
    const char* host;
    std::string request;  // empty: refused here with `error`
    int error;
  };
  // From a list, SOCKS 5 takes the first address and SOCKS 4 the IPv4 one behind it. Brackets are
  // not sent. A name goes out with its length first, 0x0d for the 13 characters of
  // "files.example". An address with a zone such as %eth0 is refused as host not found.
  const Case cases[] = {
      {5, "[2001:db8::1]", "\x05\x01\x00\x04"s + v6 + kPort, 0},
      {5, "2001:db8::1", "\x05\x01\x00\x04"s + v6 + kPort, 0},
      {5, "2001:db8::1,10.1.2.3", "\x05\x01\x00\x04"s + v6 + kPort, 0},
      {5, "files.example", "\x05\x01\x00\x03\x0d"s + "files.example" + kPort, 0},
      {5, "[fe80::1%eth0]", "", platform::kSockHostNotFound},
      {4, "2001:db8::1,10.1.2.3", kSocks4Request, 0},
      {4, "[2001:db8::1]", "", platform::kSockFamilyNotSupported},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    owner_.posted.clear();
    const bool five = c.type == 5;
    std::vector<Step> script;
    if (five) script = {readN(3), write("\x05\x00"s)};
    if (!c.request.empty()) {
      script.push_back(readN(c.request.size()));
      script.push_back(write(five ? kSocks5Granted : "\x00\x5a"s + std::string(6, '\0')));
    }
    ScriptedProxy proxy(script);
    useProxy(proxy, five ? 5 : 0);
    CMyAsyncSocket client;
    const bool ok = connectThrough(client, URLScheme::kHttp, c.host);
    EXPECT_EQ(ok, !c.request.empty());
    if (ok) {
      expectTunnel(client);
    } else {
      EXPECT_EQ(error_, c.error);
    }
    client.Close();
    const std::string greeting = five ? "\x05\x01\x00"s : ""s;
    // For a refused SOCKS 5 destination even the greeting must be absent: the script would have
    // recorded its 3 bytes.
    EXPECT_EQ(proxy.received(), c.request.empty() ? ""s : greeting + c.request);
  }
}

// The handshake waits with messages running, and gives up when ConnectTimeout has passed.
TEST_F(SocksTest, SilentProxyTimesOutWhileTimersKeepRunning) {
  SetSetting(settings::kSharedConfig, "ConnectTimeout", 1);
  // Takes the 3-byte greeting and then waits for a byte that never comes, so the connection stays
  // open without an answer. That read waits up to 5 s, longer than the 1 s timeout under test.
  ScriptedProxy proxy({readN(3), readN(1)});
  useProxy(proxy, 5);
  socket_test::Owner ticker;
  ticker.Register(*loop_);
  loop_->SetTimer(ticker.handle(), 7, 50);
  const uint64_t start = loop_->NowMs();
  CMyAsyncSocket client;
  EXPECT_FALSE(connectThrough(client));
  EXPECT_EQ(error_, platform::kSockTimedOut);
  const uint64_t took = loop_->NowMs() - start;
  EXPECT_GE(took, 1000u);
  EXPECT_LT(took, 4000u);
  // About 20 ticks of 50 ms fit into the second; asking for 5 leaves room for a slow machine. A
  // blocking wait inside ConnectSocket would let none through.
  EXPECT_GE(ticker.count(WM_TIMER), 5u);
  client.Close();
  EXPECT_EQ(proxy.received(), "\x05\x01\x00"s);
}

TEST_F(SocksTest, UnreachableProxyAndUnknownNames) {
  uint16_t port;
  close(socket_test::listenLoopback(&port));
  SetSetting(settings::kSharedConfig, "ProxySOCKSPort", std::to_string(port));
  CMyAsyncSocket refused;
  EXPECT_FALSE(connectThrough(refused));
  EXPECT_EQ(error_, platform::kSockRefused);

  // The proxy port is still the closed one, yet the error is host not found, not refused: here the
  // name is resolved before the proxy is contacted.
  CMyAsyncSocket unknownHost;
  EXPECT_FALSE(connectThrough(unknownHost, URLScheme::kHttp, "nowhere.invalid"));
  EXPECT_EQ(error_, platform::kSockHostNotFound);

  SetSetting(settings::kSharedConfig, "ProxySOCKS", "proxy.invalid");
  CMyAsyncSocket unknownProxy;
  EXPECT_FALSE(connectThrough(unknownProxy));
  EXPECT_EQ(error_, platform::kSockHostNotFound);
}

// Skipped hosts, and schemes whose SOCKS setting is off, go straight to the destination.
TEST_F(SocksTest, DirectConnectionsDespiteSocks) {
  ScriptedProxy proxy({readN(3)});
  useProxy(proxy, 5);
  struct Case {
    const char* name;
    const char* skipList;
    const char* ftpSetting;
    const char* httpSetting;
    URLScheme scheme;
  };
  const Case cases[] = {
      {"host in the skip list", "example.test; 127.0.0.1", "1", "1", URLScheme::kHttp},
      {"HTTP not through SOCKS", "", "1", "0", URLScheme::kHttp},
      {"FTP not through SOCKS", "", "0", "1", URLScheme::kFtp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    owner_.posted.clear();
    SetSetting(settings::kSharedConfig, "ProxySkipServers", c.skipList);
    SetSetting(settings::kSharedConfig, "ProxySOCKSFtp", std::atoi(c.ftpSetting));
    SetSetting(settings::kSharedConfig, "ProxySOCKSHttp", std::atoi(c.httpSetting));
    // SocksWanted looks at the skip list but not at the per-scheme settings: it is false in the
    // first case and true in the other two, whose direct route comes from the scheme.
    EXPECT_EQ(SocksWanted("127.0.0.1"), *c.skipList == '\0');
    ScriptedProxy destination({});
    CMyAsyncSocket client;
    // A direct connect may still be in progress when ConnectSocket returns, so an error that is no
    // connect failure is accepted too; expectTunnel then waits for the connect message.
    ASSERT_TRUE(connectThrough(client, c.scheme, "127.0.0.1", destination.port()) ||
                !IsConnectFailure(0, error_));
    expectTunnel(client);
    client.Close();
  }
  EXPECT_FALSE(proxy.served());
}

TEST_F(SocksTest, WantedOnlyWithProxiesOnAndAHost) {
  EXPECT_TRUE(SocksWanted("example.test"));
  SetSetting(settings::kSharedConfig, "ProxySkipServers", "EXAMPLE.test,other");
  EXPECT_FALSE(SocksWanted("example.TEST"));
  EXPECT_TRUE(SocksWanted("example.test.other"));
  // An installed matcher replaces the built-in comparison: "example.test" is wanted again although
  // the list still names it.
  SetProxySkipMatcher([](std::string_view host, std::string_view) { return host == "x"; });
  EXPECT_TRUE(SocksWanted("example.test"));
  EXPECT_FALSE(SocksWanted("x"));
  SetSetting(settings::kSharedConfig, "UseProxy", 0);
  EXPECT_FALSE(SocksWanted("example.test"));
  SetSetting(settings::kSharedConfig, "UseProxy", 1);
  SetSetting(settings::kSharedConfig, "ProxySOCKS", "");
  EXPECT_FALSE(SocksWanted("example.test"));
}

TEST_F(SocksTest, ProxyPortDefaultsTo1080) {
  struct Case {
    const char* stored;
    uint16_t port;
  };
  // 70000 does not fit 16 bits and would become 4464 if cut down; like text, zero and negative
  // numbers it yields the default instead.
  for (const Case& c : {Case{"", 1080}, Case{"0", 1080}, Case{"socks", 1080}, Case{"70000", 1080},
                        Case{"-5", 1080}, Case{"9050", 9050}}) {
    SCOPED_TRACE(c.stored);
    SetSetting(settings::kSharedConfig, "ProxySOCKSPort", c.stored);
    EXPECT_EQ(SocksProxyPort(), c.port);
  }
  DeleteSetting(settings::kSharedConfig, "ProxySOCKSPort");
  EXPECT_EQ(SocksProxyPort(), 1080);
}

// A connection may be torn down by a handler that runs while its handshake waits.
class Killer : public platform::MessageTarget {
 public:
  std::unique_ptr<CMyAsyncSocket> victim;
  intptr_t OnMessage(uint32_t msg, uintptr_t, intptr_t) override {
    if (msg == WM_TIMER) victim.reset();
    return 0;
  }
};

TEST_F(SocksTest, SocketDeletedDuringTheHandshake) {
  ScriptedProxy proxy({readN(3), readN(1)});
  useProxy(proxy, 5);
  Killer killer;
  killer.Register(*loop_);
  killer.victim = std::make_unique<CMyAsyncSocket>();
  // A raw pointer is needed because the timer handler destroys the object while ConnectSocket is
  // still running on it; from then on the pointer dangles and must not be used again.
  CMyAsyncSocket* client = killer.victim.get();
  client->setKind(SocketKind::HttpConnection);
  client->setTargetWindow(owner_.handle());
  ASSERT_TRUE(client->Create());
  loop_->SetTimer(killer.handle(), 1, 100);
  const uint64_t start = loop_->NowMs();
  EXPECT_EQ(client->ConnectSocket(kDestination, kDestinationPort, URLScheme::kHttp), 0);
  EXPECT_LT(loop_->NowMs() - start, 3000u) << "ends with its socket, not at ConnectTimeout (5 s)";
  EXPECT_EQ(platform::SocketLastError(), platform::kSockInterrupted);
  EXPECT_FALSE(killer.victim);
  EXPECT_EQ(proxy.received(), "\x05\x01\x00"s) << "the tunnel was closed";
}

}  // namespace
