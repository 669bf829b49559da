#pragma once
// Shared pieces of the socket tests: a private settings store and lock folder, an event loop on
// the real clock, an owner that logs what it is posted, and a small blocking loopback server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/event_loop.h"
#include "platform/net_socket.h"
#include "tests/support/temp_dir.h"

namespace socket_test {

struct Posted {
  uint32_t msg;
  uintptr_t wParam;
  intptr_t lParam;
};

class Owner : public platform::MessageTarget {
 public:
  std::vector<Posted> posted;
  intptr_t OnMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) override {
    posted.push_back({msg, wParam, lParam});
    return 0;
  }
  size_t count(uint32_t msg) const {
    size_t n = 0;
    for (const Posted& p : posted)
      n += p.msg == msg;
    return n;
  }
  std::optional<Posted> first(uint32_t msg) const {
    for (const Posted& p : posted) {
      if (p.msg == msg) return p;
    }
    return std::nullopt;
  }
};

inline void setEnv(const char* name, const std::string& value, std::optional<std::string>* saved) {
  if (const char* old = std::getenv(name)) *saved = old;
  setenv(name, value.c_str(), 1);
}

inline void restoreEnv(const char* name, const std::optional<std::string>& saved) {
  saved ? setenv(name, saved->c_str(), 1) : unsetenv(name);
}

inline uint32_t loopback() {
  return htonl(INADDR_LOOPBACK);
}

// A blocking listener on 127.0.0.1 and a port of the system's choice.
inline int listenLoopback(uint16_t* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = loopback();
  socklen_t len = sizeof addr;
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
  EXPECT_EQ(listen(fd, 8), 0);
  EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  *port = ntohs(addr.sin_port);
  return fd;
}

// Waits (in real time, at most 5 s) until fd is readable; true when it is.
inline bool readable(int fd, int ms = 5000) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, ms) == 1;
}

// Reads exactly n bytes (at most 5 s); returns what came.
inline std::string readExact(int fd, size_t n) {
  std::string out;
  char buf[4096];
  while (out.size() < n && readable(fd)) {
    const ssize_t got = recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
    if (got <= 0) break;
    out.append(buf, static_cast<size_t>(got));
  }
  return out;
}

inline void sendText(int fd, const std::string& text) {
  ASSERT_EQ(send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

// Spins in real time until the socket holds at least n unread bytes (at most 5 s).
inline bool waitForBytes(int fd, size_t n) {
  std::string buf(n, '\0');
  for (int i = 0; i < 5000; ++i) {
    if (platform::PeekBytes(fd, buf.data(), n) >= static_cast<long>(n)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Settings, named locks and an event loop of the test's own.
class SocketTestBase : public ::testing::Test {
 protected:
  void SetUp() override {
    setEnv("HAULMARK_REGISTRY_DIR", dir_.file("registry"), &savedRegistry_);
    setEnv("XDG_RUNTIME_DIR", dir_.path(), &savedRuntime_);
    loop_ = platform::EventLoop::Create();
    ASSERT_TRUE(loop_);
    owner_.Register(*loop_);
  }
  void TearDown() override {
    owner_.Unregister();
    restoreEnv("HAULMARK_REGISTRY_DIR", savedRegistry_);
    restoreEnv("XDG_RUNTIME_DIR", savedRuntime_);
  }
  bool pumpUntil(const std::function<bool()>& done, int64_t ms = 5000) {
    return loop_->PumpUntil(done, ms);
  }
  // Lets stray notifications show up.
  void settle() {
    loop_->PumpUntil([] { return false; }, 50);
  }

  testing_support::TempDir dir_;
  std::optional<std::string> savedRegistry_, savedRuntime_;
  std::unique_ptr<platform::EventLoop> loop_;
  Owner owner_;
};

}  // namespace socket_test
