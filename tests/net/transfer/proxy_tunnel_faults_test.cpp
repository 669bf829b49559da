// A proxy of our own that misbehaves inside the CONNECT tunnel: after answering the CONNECT it
// reads what comes through the tunnel, then hangs up or answers in clear. The connection must
// have spoken TLS from the first byte in the tunnel and must fail at once with the reason.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "items/slot_errors.h"
#include "net/proxy/proxy_settings.h"
#include "tests/net/transfer/connection_harness.h"

namespace {

using transfer::CHMInternet;
using transfer_test::ConnectionHarness;

// Answers one CONNECT with 200, reads the first 5 bytes sent through the tunnel, then sends
// afterTunnel (may be empty) and closes.
class TunnelFaultProxy {
 public:
  explicit TunnelFaultProxy(std::string afterTunnel) : afterTunnel_(std::move(afterTunnel)) {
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
  ~TunnelFaultProxy() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(listen_);
  }
  int port() const { return port_; }
  std::string connectRequest() const {
    std::lock_guard lock(mutex_);
    return request_;
  }
  std::string tunnelBytes() const {
    std::lock_guard lock(mutex_);
    return tunnel_;
  }

 private:
  bool wait(int fd) {
    pollfd p{fd, POLLIN, 0};
    while (!stop_)
      if (::poll(&p, 1, 50) > 0) return true;
    return false;
  }
  // Reads until pending holds at least n bytes or end is found; false when the peer went away.
  bool readUntil(int fd, std::string& pending, size_t n, std::string_view end) {
    while (pending.size() < n && (end.empty() || pending.find(end) == std::string::npos)) {
      char buf[4096];
      if (!wait(fd)) return false;
      const ssize_t got = ::recv(fd, buf, sizeof buf, 0);
      if (got <= 0) return false;
      pending.append(buf, static_cast<size_t>(got));
    }
    return true;
  }
  void run() {
    if (!wait(listen_)) return;
    const int fd = ::accept(listen_, nullptr, nullptr);
    if (fd < 0) return;
    std::string pending;
    if (readUntil(fd, pending, SIZE_MAX, "\r\n\r\n")) {
      const size_t end = pending.find("\r\n\r\n") + 4;
      {
        std::lock_guard lock(mutex_);
        request_ = pending.substr(0, end);
      }
      pending.erase(0, end);
      const std::string ok = "HTTP/1.0 200 Connection established\r\n\r\n";
      ::send(fd, ok.data(), ok.size(), MSG_NOSIGNAL);
      readUntil(fd, pending, 5, {});
      {
        std::lock_guard lock(mutex_);
        tunnel_ = pending;
      }
      if (!afterTunnel_.empty()) ::send(fd, afterTunnel_.data(), afterTunnel_.size(), MSG_NOSIGNAL);
    }
    ::close(fd);
  }

  std::string afterTunnel_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::string request_, tunnel_;
};

TEST(ProxyTunnelFaults, TunnelSpeaksTlsFirstAndABrokenHandshakeFailsAtOnce) {
  struct Case {
    const char* label;
    std::string afterTunnel;
    const char* error;
  };
  const Case cases[] = {
      {"hangs up", "", "ERR:Secure: secure handshake failed: the server closed the connection"},
      {"answers in clear", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello",
       "ERR:Secure: secure handshake failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TunnelFaultProxy proxyPeer(c.afterTunnel);
    ASSERT_NE(proxyPeer.port(), 0);
    ConnectionHarness h;
    proxy::ProxySettings p;
    p.useProxy = true;
    p.httpProxy = "127.0.0.1:" + std::to_string(proxyPeer.port());
    proxy::SaveProxySettings(p);
    h.addItem(0, "https://127.0.0.1/f.bin", "f.bin");
    CHMInternet* conn = h.connect(0);
    ASSERT_NE(conn, nullptr);
    conn->StartRequest();
    ASSERT_TRUE(h.runUntilEvent(transfer::kEvGaveUp, 5000)) << conn->LogText();

    EXPECT_EQ(proxyPeer.connectRequest(), "CONNECT 127.0.0.1:443 HTTP/1.0\r\n\r\n");
    const std::string tunnel = proxyPeer.tunnelBytes();
    ASSERT_GE(tunnel.size(), 5u);
    EXPECT_EQ(tunnel.substr(0, 3), std::string("\x16\x03\x01", 3));  // a TLS hello record
    EXPECT_EQ(tunnel.find("GET"), std::string::npos);
    EXPECT_TRUE(conn->Failed());
    const std::string error = items::SlotErrors::Instance().Get(0);
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    EXPECT_FALSE(std::filesystem::exists(h.file("f.bin")));
    EXPECT_FALSE(conn->IsBusy());
  }
}

}  // namespace
