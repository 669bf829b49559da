#pragma once
// The UI thread's message loop: message targets with handles, posted and sent messages,
// window timers by id, and socket readiness delivered as messages, in the Windows model that
// the rest of the program is written against. See docs/event-loop.md.
//
// Threads: Post, Send, IsTarget and EventLoop::Quit may be called from any thread. Everything
// else belongs to the thread that created the loop and fails (false, 0) elsewhere.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/clock.h"

// Message numbers and socket events keep their Windows names and values. They live at global
// scope and step aside when the Windows headers already define them, so that the same logic
// code compiles against either.
#ifndef WM_USER
inline constexpr uint32_t WM_USER = 0x0400;
#endif
#ifndef WM_TIMER
inline constexpr uint32_t WM_TIMER = 0x0113;  // wParam = timer id, lParam = 0
#endif
#ifndef FD_READ
inline constexpr long FD_READ = 0x01;
inline constexpr long FD_WRITE = 0x02;
inline constexpr long FD_OOB = 0x04;
inline constexpr long FD_ACCEPT = 0x08;
inline constexpr long FD_CONNECT = 0x10;
inline constexpr long FD_CLOSE = 0x20;
#endif

namespace platform {

// Names a message target, like a window handle. 0 is no target; a handle is never reused.
using TargetHandle = uintptr_t;
inline constexpr TargetHandle kNoTarget = 0;

class EventLoop;

// Queues a message for the target's loop. False when the handle names no live target.
bool Post(TargetHandle target, uint32_t msg, uintptr_t wParam = 0, intptr_t lParam = 0);
// On the target's loop thread: runs the handler now and returns its result. From another
// thread: queues the message and blocks until the loop thread has handled it. 0 when the
// handle names no live target, or the target dies before its turn.
intptr_t Send(TargetHandle target, uint32_t msg, uintptr_t wParam = 0, intptr_t lParam = 0);
// Whether the handle names a live target. Any thread.
bool IsTarget(TargetHandle target);

// An object that receives messages. It has a handle only while registered with a loop
// (Register ... Unregister, or destruction). Unregistering kills its timers, and messages
// still queued for the old handle are dropped, so no message reaches a dead object. A target
// is registered, unregistered and destroyed on its loop's thread.
class MessageTarget {
 public:
  MessageTarget() = default;
  virtual ~MessageTarget() { Unregister(); }
  MessageTarget(const MessageTarget&) = delete;
  MessageTarget& operator=(const MessageTarget&) = delete;

  // Runs on the loop thread. The result is what Send returns; posted messages discard it.
  virtual intptr_t OnMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) = 0;

  // Registers with the loop of the calling thread (or the given one, which must belong to the
  // calling thread). Gives a new handle each time; kNoTarget when there is no such loop.
  TargetHandle Register();
  TargetHandle Register(EventLoop& loop);
  void Unregister();

  TargetHandle handle() const { return handle_; }
  EventLoop* loop() const { return loop_; }

 private:
  friend class EventLoop;
  friend bool Post(TargetHandle, uint32_t, uintptr_t, intptr_t);
  friend intptr_t Send(TargetHandle, uint32_t, uintptr_t, intptr_t);
  TargetHandle handle_ = kNoTarget;
  EventLoop* loop_ = nullptr;
};

class EventLoop {
 public:
  static constexpr int64_t kInfinite = -1;
  static constexpr uint32_t kMinTimerMs = 10;  // shorter timer periods are raised to this

  // One loop per thread. nullptr when this thread already has one or the system refuses.
  // The clock (default: Clock::Steady()) must outlive the loop.
  static std::unique_ptr<EventLoop> Create(Clock* clock = nullptr);
  // The calling thread's loop, or nullptr.
  static EventLoop* Current();

  ~EventLoop();  // on its own thread; detaches its targets and answers pending Sends with 0
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  Clock& clock() const;
  uint64_t NowMs() const { return clock().NowMs(); }

  // Dispatches messages until Quit; returns the code given to Quit.
  int Run();
  // Ends the innermost Run, and any PumpUntil running inside it; with no Run running, the next
  // one (and any PumpUntil before it). Any thread.
  void Quit(int code);
  // Dispatches messages until done() is true (true) or timeoutMs passes on the loop's clock,
  // or Quit is called (false). Nested use inside a handler is the "wait that keeps messages
  // running".
  bool PumpUntil(const std::function<bool()>& done, int64_t timeoutMs);
  // Dispatches everything ready now, including timers due at the current time and whatever
  // the handlers post meanwhile, without waiting. Returns how many messages were handled.
  size_t RunUntilIdle();
  // Dispatches at most maxMessages ready messages, stopping before the first posted message
  // for which stopBefore(msg) is true; that one stays first in the queue. Messages sent from
  // other threads are always handled. Returns how many were handled.
  size_t PumpPending(size_t maxMessages, const std::function<bool(uint32_t msg)>& stopBefore);

  // Window timers of a target of this loop. Setting an existing id re-arms it (the period
  // starts again and a tick already queued is dropped). A timer repeats until killed; a due
  // timer queues one WM_TIMER and does not queue another while that one waits. A killed timer
  // never fires afterwards.
  bool SetTimer(TargetHandle target, uintptr_t id, uint32_t elapseMs);
  bool KillTimer(TargetHandle target, uintptr_t id);

  // Socket readiness as messages: owner gets msg with wParam = fd and
  // lParam = event | (error << 16). Makes the socket non-blocking. FD_READ, FD_ACCEPT, FD_OOB
  // and FD_WRITE come once and again only after ReenableSocketEvent (call it after each recv,
  // accept, out-of-band read, and after a send that would have blocked). FD_CONNECT comes once
  // when a connect completes (error: its SO_ERROR), or at once for a socket selected when
  // connected already; FD_WRITE follows it. FD_CLOSE comes once when the peer has closed and
  // no data is left to read, or at once with the error when the connection broke. Selecting
  // again starts over. msg 0 with events 0 cancels, as CancelSocket does. Error numbers are the
  // system's (errno on Linux). Call CancelSocket before closing the socket.
  bool AsyncSelect(int fd, TargetHandle owner, uint32_t msg, long events);
  bool ReenableSocketEvent(int fd, long events);
  // Stops notifications for fd and drops the ones still queued.
  void CancelSocket(int fd);

 private:
  friend class MessageTarget;
  friend bool Post(TargetHandle, uint32_t, uintptr_t, intptr_t);
  friend intptr_t Send(TargetHandle, uint32_t, uintptr_t, intptr_t);
  struct Impl;

  explicit EventLoop(std::unique_ptr<Impl> impl);

  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
