#pragma once
// An IPv4 loopback address where a connect hangs, as with a host that silently drops packets:
// a listener that never accepts and whose queue is full, so the system drops every further
// SYN. (The machine has no network beyond loopback, and TEST-NET addresses may well be routed.)
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

namespace peers {

class BlackHole {
 public:
  // On 127.0.0.1:port (a port another family already uses is fine). open() is false when the
  // port is taken on IPv4.
  explicit BlackHole(uint16_t port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 0) != 0) {
      ::close(listener_);
      listener_ = -1;
      return;
    }
    // The queue takes one connection beyond the backlog of 0; a few more make sure it is full.
    for (int i = 0; i < 3; ++i) {
      const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      fillers_.push_back(c);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~BlackHole() {
    for (int fd : fillers_)
      ::close(fd);
    if (listener_ >= 0) ::close(listener_);
  }
  BlackHole(const BlackHole&) = delete;
  BlackHole& operator=(const BlackHole&) = delete;
  bool open() const { return listener_ >= 0; }

 private:
  int listener_ = -1;
  std::vector<int> fillers_;
};

}  // namespace peers
