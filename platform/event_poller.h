#pragma once
// The operating-system half of EventLoop: waiting with a time-out, being woken from another
// thread, and turning socket readiness into notifications by the rules of EventLoop::AsyncSelect.
// Internal to platform/; each back-end (posix/ today) implements it.
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/event_loop.h"

namespace platform {

// One socket notification due to its owner. The serial names the registration it came from;
// the loop asks isCurrent() before delivering, so nothing reaches a cancelled socket.
struct SocketNote {
  int fd;
  uint64_t serial;
  TargetHandle owner;
  uint32_t msg;
  long event;
  int error;
};

class EventPoller {
 public:
  static std::unique_ptr<EventPoller> create();  // nullptr when the system refuses

  virtual ~EventPoller() = default;

  // Waits at most timeoutMs (-1: until woken or a socket is ready; 0: just looks) and appends
  // the socket notifications that are due, in the order their owners must see them.
  virtual void wait(int timeoutMs, std::vector<SocketNote>& out) = 0;
  // Ends a wait in progress, or the next one. Any thread.
  virtual void wake() = 0;

  virtual bool select(int fd, TargetHandle owner, uint32_t msg, long events) = 0;
  virtual bool reenable(int fd, long events) = 0;
  virtual void cancel(int fd) = 0;
  virtual bool isCurrent(int fd, uint64_t serial) const = 0;
};

}  // namespace platform
