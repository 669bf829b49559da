// Requests re-sent on the same connection: through a proxy's CONNECT tunnel for a secure
// address, and the two legs of an NTLM proxy login. A scripted peer keeps the connection open
// and answers each request in turn.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/store/memory.h"
#include "app/store/settings.h"
#include "net/proxy/proxy_settings.h"
#include "tests/net/transfer/connection_harness.h"

namespace {

using testing_support::ReadFile;
using transfer::CHMInternet;
using transfer_test::ConnectionHarness;

// Accepts one connection and answers its requests with the replies in order, on that same
// connection; closes after the last one.
class ScriptedPeer {
 public:
  explicit ScriptedPeer(std::vector<std::string> replies) : replies_(std::move(replies)) {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_, 4) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return;
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~ScriptedPeer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(listen_);
  }
  int port() const { return port_; }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // Waits for fd to become readable, checking for the end of the test every 50 ms.
  bool wait(int fd) {
    pollfd p{fd, POLLIN, 0};
    while (!stop_) {
      if (::poll(&p, 1, 50) > 0) return true;
    }
    return false;
  }
  void run() {
    if (!wait(listen_)) return;
    const int fd = ::accept(listen_, nullptr, nullptr);
    if (fd < 0) return;
    std::string pending;
    for (const std::string& reply : replies_) {
      size_t end;
      while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
        char buf[4096];
        if (!wait(fd)) return (void)::close(fd);
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return (void)::close(fd);
        pending.append(buf, static_cast<size_t>(n));
      }
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(pending.substr(0, end + 4));
      }
      pending.erase(0, end + 4);
      ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    }
    ::close(fd);
  }

  std::vector<std::string> replies_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
};

void useProxy(int port, bool login) {
  proxy::ProxySettings p;
  p.useProxy = true;
  p.httpProxy = "127.0.0.1:" + std::to_string(port);
  p.httpNeedToLogin = login;
  p.httpUser = "DOMAIN\\user";
  p.httpPassword = "secret";
  proxy::SaveProxySettings(p);
}

// A challenge message as a proxy sends it: signature, type 2, no target name, Unicode and
// NTLM flags, an 8-byte server challenge, no target information.
std::string ntlmChallenge() {
  unsigned char m[48] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0, 2, 0, 0, 0};
  m[16] = 48;                  // target name offset (empty name)
  m[20] = 0x01, m[21] = 0x02;  // flags: Unicode, NTLM
  for (int i = 0; i < 8; ++i)
    m[24 + i] = static_cast<unsigned char>(0x11 * (i + 1));
  m[44] = 48;  // target information offset (none)
  CMemory bytes;
  bytes.Assign(m, sizeof m);
  return bytes.Base64Encode();
}

TEST(HttpTunnel, NtlmProxyLoginTakesTwoLegsOnOneConnection) {
  ScriptedPeer proxy({
      "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM\r\n"
      "Content-Length: 3\r\n\r\nno!",
      "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM " + ntlmChallenge() +
          "\r\nContent-Length: 0\r\n\r\n",
      "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello",
  });
  ASSERT_NE(proxy.port(), 0);
  ConnectionHarness h;
  useProxy(proxy.port(), true);
  h.addItem(0, "http://127.0.0.1:1/f.bin", "f.bin");
  CHMInternet* conn = h.connect(0);
  ASSERT_NE(conn, nullptr);
  conn->StartRequest();
  ASSERT_TRUE(h.runUntilEvent(transfer::kEvNoMoreWork)) << conn->LogText();

  const std::vector<std::string> requests = proxy.requests();
  ASSERT_EQ(requests.size(), 3u);
  // Basic first; then the negotiate message (type 1), then the answer to the challenge (type 3).
  EXPECT_NE(requests[0].find("Proxy-Authorization: Basic "), std::string::npos) << requests[0];
  EXPECT_NE(requests[1].find("Proxy-Authorization: NTLM TlRMTVNTUAAB"), std::string::npos)
      << requests[1];
  EXPECT_NE(requests[2].find("Proxy-Authorization: NTLM TlRMTVNTUAAD"), std::string::npos)
      << requests[2];
  for (size_t i = 1; i < requests.size(); ++i)
    EXPECT_EQ(requests[i].find("Basic"), std::string::npos) << requests[i];
  EXPECT_EQ(ReadFile(h.file("f.bin")), "hello");
}

}  // namespace
