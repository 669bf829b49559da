// The Linux back-end of the event loop: epoll for sockets, an eventfd to be woken from other
// threads, and the Windows rules of socket notifications laid over level-triggered readiness.
//
// Each registered socket has a phase and one "enabled" flag per repeatable event. A flag is
// cleared when its notification is queued and set again by reenable(); epoll only watches
// what can produce a notification now, so a socket whose notification waits for its re-enable
// never wakes the loop.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_map>

#include "platform/event_poller.h"

namespace platform {
namespace {

constexpr int kMaxEvents = 64;

enum class Phase {
  kFresh,       // not classified yet, or neither connecting nor listening yet
  kConnecting,  // a non-blocking connect is under way
  kConnected,
  kListening,
  kDone,  // the connect failed: nothing more to report
};

struct Sock {
  uint64_t serial = 0;
  TargetHandle owner = kNoTarget;
  uint32_t msg = 0;
  long events = 0;
  Phase phase = Phase::kFresh;
  bool stream = true;
  bool readOn = true, writeOn = true, oobOn = true, acceptOn = true;
  bool peerClosed = false;  // the peer has sent its last byte
  bool hungUp = false;      // the connection is gone both ways (or broken)
  bool closeSent = false;
  uint32_t armed = 0;  // interest registered with epoll; 0 = not registered
};

int intOption(int fd, int level, int name) {
  int value = 0;
  socklen_t len = sizeof value;
  return getsockopt(fd, level, name, &value, &len) == 0 ? value : -1;
}

int pendingError(int fd) {
  int err = intOption(fd, SOL_SOCKET, SO_ERROR);  // reading it clears it
  return err < 0 ? errno : err;
}

bool hasPeer(int fd) {
  sockaddr_storage addr;
  socklen_t len = sizeof addr;
  return getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
}

bool isConnecting(int fd) {
  tcp_info info{};
  socklen_t len = sizeof info;
  return getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) == 0 && info.tcpi_state == TCP_SYN_SENT;
}

size_t bytesWaiting(int fd) {
  int n = 0;
  return ioctl(fd, FIONREAD, &n) == 0 && n > 0 ? static_cast<size_t>(n) : 0;
}

// Where a stream socket stands, without consuming a pending error.
Phase probe(int fd) {
  if (intOption(fd, SOL_SOCKET, SO_ACCEPTCONN) == 1) return Phase::kListening;
  if (hasPeer(fd)) return Phase::kConnected;
  if (isConnecting(fd)) return Phase::kConnecting;
  return Phase::kFresh;
}

class EpollPoller final : public EventPoller {
 public:
  EpollPoller(int epollFd, int wakeFd) : ep_(epollFd), wakeFd_(wakeFd) {}
  ~EpollPoller() override {
    close(wakeFd_);
    close(ep_);
  }

  void wait(int timeoutMs, std::vector<SocketNote>& out) override;
  void wake() override {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wakeFd_, &one, sizeof one);
  }
  bool select(int fd, TargetHandle owner, uint32_t msg, long events) override;
  bool reenable(int fd, long events) override;
  void cancel(int fd) override;
  bool isCurrent(int fd, uint64_t serial) const override {
    auto it = socks_.find(fd);
    return it != socks_.end() && it->second.serial == serial;
  }

 private:
  void probeFresh(std::vector<SocketNote>& out);
  void onEvent(int fd, Sock& s, uint32_t ev, std::vector<SocketNote>& out);
  void onConnected(int fd, Sock& s, uint32_t ev, std::vector<SocketNote>& out);
  static uint32_t wanted(const Sock& s);
  void rearm(int fd, Sock& s);

  static void note(int fd, const Sock& s, long event, int error, std::vector<SocketNote>& out) {
    if (s.events & event) out.push_back({fd, s.serial, s.owner, s.msg, event, error});
  }
  static void startConnected(Sock& s) {
    s.phase = Phase::kConnected;
    s.readOn = s.writeOn = s.oobOn = true;  // FD_WRITE comes once a connect completes
  }

  int ep_;
  int wakeFd_;
  std::unordered_map<int, Sock> socks_;
  uint64_t nextSerial_ = 1;
};

void EpollPoller::wait(int timeoutMs, std::vector<SocketNote>& out) {
  size_t before = out.size();
  probeFresh(out);
  if (out.size() != before) timeoutMs = 0;
  epoll_event events[kMaxEvents];
  int n = epoll_wait(ep_, events, kMaxEvents, timeoutMs);
  for (int i = 0; i < n; ++i) {
    int fd = events[i].data.fd;
    if (fd == wakeFd_) {
      uint64_t count;
      [[maybe_unused]] ssize_t r = read(wakeFd_, &count, sizeof count);
      continue;
    }
    auto it = socks_.find(fd);
    if (it == socks_.end()) continue;
    onEvent(fd, it->second, events[i].events, out);
    rearm(fd, it->second);
  }
}

// Stream sockets start here when selected. One selected before its connect or listen call is
// looked at again before every wait until the call has happened: epoll cannot watch it before
// then (an unconnected socket reads as hung up).
void EpollPoller::probeFresh(std::vector<SocketNote>& out) {
  for (auto& [fd, s] : socks_) {
    if (s.phase != Phase::kFresh) continue;
    s.phase = probe(fd);
    if (s.phase == Phase::kConnected) {
      note(fd, s, FD_CONNECT, 0, out);
      startConnected(s);
    } else if (s.phase == Phase::kFresh) {
      // A connect that failed before we saw it under way.
      if (int err = pendingError(fd)) {
        s.phase = Phase::kDone;
        note(fd, s, FD_CONNECT, err, out);
      }
    }
    rearm(fd, s);
  }
}

void EpollPoller::onEvent(int fd, Sock& s, uint32_t ev, std::vector<SocketNote>& out) {
  switch (s.phase) {
    case Phase::kListening:
      if (ev & (EPOLLERR | EPOLLHUP)) {
        s.phase = Phase::kDone;  // shut down: it will never accept again
        return;
      }
      if ((ev & EPOLLIN) && s.acceptOn) {
        s.acceptOn = false;
        note(fd, s, FD_ACCEPT, 0, out);
      }
      return;
    case Phase::kConnecting: {
      int err = pendingError(fd);
      if (err == 0 && (ev & (EPOLLERR | EPOLLHUP)) && !hasPeer(fd)) err = ECONNREFUSED;
      note(fd, s, FD_CONNECT, err, out);
      if (err) {
        s.phase = Phase::kDone;
        return;
      }
      startConnected(s);
      onConnected(fd, s, ev, out);
      return;
    }
    case Phase::kConnected:
      onConnected(fd, s, ev, out);
      return;
    default:
      return;
  }
}

void EpollPoller::onConnected(int fd, Sock& s, uint32_t ev, std::vector<SocketNote>& out) {
  int err = (ev & EPOLLERR) ? pendingError(fd) : 0;
  if (!s.stream) err = 0;  // a datagram socket's error belongs to one datagram, not the socket
  if (s.stream && (ev & (EPOLLRDHUP | EPOLLHUP | EPOLLERR))) s.peerClosed = true;
  if (ev & (EPOLLHUP | EPOLLERR)) s.hungUp = s.stream;
  // After the peer's last byte the socket stays readable for good; only bytes count as data.
  if ((ev & EPOLLIN) && s.readOn && (!s.peerClosed || bytesWaiting(fd) > 0)) {
    s.readOn = false;
    note(fd, s, FD_READ, 0, out);
  }
  if ((ev & EPOLLPRI) && s.oobOn) {
    s.oobOn = false;
    note(fd, s, FD_OOB, 0, out);
  }
  if ((ev & EPOLLOUT) && s.writeOn && !s.hungUp) {
    s.writeOn = false;
    note(fd, s, FD_WRITE, 0, out);
  }
  // As on Windows, a graceful close is reported once the data before it has been read; a
  // broken connection at once, with its error.
  if (s.peerClosed && !s.closeSent && (err || !(s.events & FD_READ) || bytesWaiting(fd) == 0)) {
    s.closeSent = true;
    note(fd, s, FD_CLOSE, err, out);
  }
}

// What epoll must watch: only what can produce a notification now. Hang-ups are reported
// whatever the interest, so a hung-up socket stays registered only while a read or the close
// is still to come.
uint32_t EpollPoller::wanted(const Sock& s) {
  switch (s.phase) {
    case Phase::kConnecting:
      return EPOLLOUT;
    case Phase::kListening:
      return s.acceptOn && (s.events & FD_ACCEPT) ? uint32_t{EPOLLIN} : 0;
    case Phase::kConnected: {
      bool read = s.readOn && (s.events & FD_READ);
      bool closeNext = s.stream && !s.closeSent && (s.events & FD_CLOSE) && !(s.events & FD_READ);
      uint32_t m = 0;
      if (read && !(s.peerClosed && s.closeSent))
        m |= EPOLLIN | (s.stream ? uint32_t{EPOLLRDHUP} : 0);
      if (closeNext) m |= EPOLLRDHUP;
      if (s.hungUp) return m;
      if (s.oobOn && (s.events & FD_OOB)) m |= EPOLLPRI;
      if (s.writeOn && (s.events & FD_WRITE)) m |= EPOLLOUT;
      return m;
    }
    default:
      return 0;
  }
}

void EpollPoller::rearm(int fd, Sock& s) {
  uint32_t want = wanted(s);
  if (want == s.armed) return;
  epoll_event ev{};
  ev.events = want;
  ev.data.fd = fd;
  if (want == 0) {
    epoll_ctl(ep_, EPOLL_CTL_DEL, fd, &ev);
  } else if (epoll_ctl(ep_, s.armed ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &ev) != 0) {
    // Our record and the kernel's can differ when a descriptor was closed and its number
    // reused without a cancel; try the other way once.
    if (epoll_ctl(ep_, s.armed ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &ev) != 0) want = 0;
  }
  s.armed = want;
}

bool EpollPoller::select(int fd, TargetHandle owner, uint32_t msg, long events) {
  int type = intOption(fd, SOL_SOCKET, SO_TYPE);
  int flags = fcntl(fd, F_GETFL);
  if (type < 0 || flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
  // A new selection starts over, as on Windows: every condition that holds now is reported
  // again. Notifications already queued stay valid unless the socket is cancelled.
  auto [it, added] = socks_.try_emplace(fd);
  Sock& s = it->second;
  Sock fresh;
  fresh.serial = added ? nextSerial_++ : s.serial;
  fresh.armed = s.armed;
  fresh.owner = owner;
  fresh.msg = msg;
  fresh.events = events;
  fresh.stream = type == SOCK_STREAM || type == SOCK_SEQPACKET;
  // A stream socket is classified before the next wait, which also reports FD_CONNECT for
  // one that is connected already, as Windows does for a selection made after the connect.
  fresh.phase = fresh.stream ? Phase::kFresh : Phase::kConnected;
  s = fresh;
  rearm(fd, s);
  return true;
}

bool EpollPoller::reenable(int fd, long events) {
  auto it = socks_.find(fd);
  if (it == socks_.end()) return false;
  Sock& s = it->second;
  if (events & FD_READ) s.readOn = true;
  if (events & FD_WRITE) s.writeOn = true;
  if (events & FD_OOB) s.oobOn = true;
  if (events & FD_ACCEPT) s.acceptOn = true;
  rearm(fd, s);
  return true;
}

void EpollPoller::cancel(int fd) {
  auto it = socks_.find(fd);
  if (it == socks_.end()) return;
  if (it->second.armed) {
    epoll_event ev{};
    epoll_ctl(ep_, EPOLL_CTL_DEL, fd, &ev);
  }
  socks_.erase(it);
}

}  // namespace

std::unique_ptr<EventPoller> EventPoller::create() {
  int ep = epoll_create1(EPOLL_CLOEXEC);
  if (ep < 0) return nullptr;
  int wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = wakeFd;
  if (wakeFd < 0 || epoll_ctl(ep, EPOLL_CTL_ADD, wakeFd, &ev) != 0) {
    if (wakeFd >= 0) close(wakeFd);
    close(ep);
    return nullptr;
  }
  return std::make_unique<EpollPoller>(ep, wakeFd);
}

}  // namespace platform
