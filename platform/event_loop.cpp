// The portable half of the event loop: target registry, message queues, Send across threads,
// timers and nested pumps. Waiting and socket readiness are the back-end's (EventPoller).
#include "platform/event_loop.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/event_poller.h"
#include "platform/timer_queue.h"

namespace platform {
namespace {

constexpr uint32_t kMaxTimerMs = 0x7FFFFFFF;
// While messages keep coming, still look at sockets and timers every so many messages, so a
// handler that keeps re-posting cannot starve them.
constexpr size_t kGatherEvery = 32;

// A Send from another thread waits on this until the loop thread has run the handler.
struct SendSlot {
  std::mutex mutex;
  std::condition_variable cv;
  bool finished = false;
  intptr_t result = 0;

  void finish(intptr_t value) {
    std::lock_guard lock(mutex);
    result = value;
    finished = true;
    cv.notify_one();  // under the lock: the slot dies as soon as the waiter sees finished
  }
  intptr_t await() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [this] { return finished; });
    return result;
  }
};

enum class Kind : uint8_t { kPost, kSend, kTimer, kSocket };

struct Entry {
  Kind kind;
  TargetHandle target;
  uint32_t msg;
  uintptr_t wParam;
  intptr_t lParam;
  uint64_t serial = 0;       // kTimer, kSocket: the arming or registration it came from
  SendSlot* slot = nullptr;  // kSend
};

// Handles are process-wide, like window handles, so that a worker thread can post with nothing
// but a handle. Lock order: the registry, then a loop's queues.
struct Registry {
  std::mutex mutex;
  std::unordered_map<TargetHandle, MessageTarget*> targets;
  TargetHandle next = 1;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

thread_local EventLoop* tCurrent = nullptr;

}  // namespace

struct EventLoop::Impl {
  using StopFn = std::function<bool(uint32_t)>;

  Clock* clock = nullptr;
  std::unique_ptr<EventPoller> poller;
  std::thread::id thread = std::this_thread::get_id();
  EventLoop* self = nullptr;
  TimerQueue timers;

  std::mutex mutex;        // guards the two queues
  std::deque<Entry> sent;  // Sends from other threads go before posted messages, as on Windows
  std::deque<Entry> posted;

  std::atomic<bool> quitRequested{false};
  std::atomic<int> quitCode{0};
  size_t sinceGather = 0;
  std::vector<SocketNote> notes;
  std::vector<TimerQueue::Tick> ticks;

  bool onThread() const { return std::this_thread::get_id() == thread; }

  void push(const Entry& e) {
    {
      std::lock_guard lock(mutex);
      (e.kind == Kind::kSend ? sent : posted).push_back(e);
    }
    if (!onThread()) poller->wake();
  }

  MessageTarget* findTarget(TargetHandle handle) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.targets.find(handle);
    return it != r.targets.end() && it->second->loop_ == self ? it->second : nullptr;
  }

  // Takes in what the system has for us, waiting at most timeoutMs, then queues due timers.
  void gather(int timeoutMs) {
    notes.clear();
    poller->wait(timeoutMs, notes);
    ticks.clear();
    timers.collectDue(clock->NowMs(), ticks);
    sinceGather = 0;
    if (notes.empty() && ticks.empty()) return;
    std::lock_guard lock(mutex);
    for (const SocketNote& n : notes) {
      intptr_t lParam = static_cast<intptr_t>(n.event) | (static_cast<intptr_t>(n.error) << 16);
      posted.push_back(
          {Kind::kSocket, n.owner, n.msg, static_cast<uintptr_t>(n.fd), lParam, n.serial});
    }
    for (const TimerQueue::Tick& t : ticks)
      posted.push_back({Kind::kTimer, t.target, WM_TIMER, t.id, 0, t.serial});
  }

  // The receiver of a queued message, or nullptr when it is dead or the timer or socket
  // registration the message came from has ended since.
  MessageTarget* resolve(const Entry& e) {
    if (e.kind == Kind::kTimer && !timers.isCurrent({e.target, e.wParam, e.serial})) return nullptr;
    if (e.kind == Kind::kSocket && !poller->isCurrent(static_cast<int>(e.wParam), e.serial))
      return nullptr;
    return findTarget(e.target);
  }

  // Takes the next message with a live receiver, dropping stale ones on the way (their
  // senders get 0). Only this thread pops, so a peeked front stays the front.
  bool takeNext(Entry& e, MessageTarget*& target, const StopFn* stopBefore) {
    for (;;) {
      bool fromSent;
      {
        std::lock_guard lock(mutex);
        fromSent = !sent.empty();
        if (!fromSent && posted.empty()) return false;
        e = fromSent ? sent.front() : posted.front();
        if (fromSent) sent.pop_front();
      }
      target = resolve(e);
      if (fromSent) {
        if (target) return true;
        e.slot->finish(0);
        continue;
      }
      if (target && stopBefore && *stopBefore && (*stopBefore)(e.msg)) return false;
      {
        std::lock_guard lock(mutex);
        posted.pop_front();
      }
      if (target) return true;
    }
  }

  // Handles one message; false when none was ready.
  bool dispatchOne(const StopFn* stopBefore) {
    bool empty;
    {
      std::lock_guard lock(mutex);
      empty = sent.empty() && posted.empty();
    }
    if (empty || ++sinceGather >= kGatherEvery) gather(0);
    Entry e;
    MessageTarget* target;
    if (!takeNext(e, target, stopBefore)) return false;
    if (e.kind == Kind::kTimer) timers.take({e.target, e.wParam, e.serial}, clock->NowMs());
    intptr_t result = target->OnMessage(e.msg, e.wParam, e.lParam);
    if (e.slot) e.slot->finish(result);
    return true;
  }

  // Nothing is ready: wait for events until the next deadline, as the clock allows.
  void idle(uint64_t deadline) {
    int64_t ms = clock->IdleWaitMs(std::min(deadline, timers.nextDue()));
    gather(ms < 0 ? -1 : static_cast<int>(std::min<int64_t>(ms, INT_MAX)));
  }
};

// --- targets and messages --------------------------------------------------------------------

TargetHandle MessageTarget::Register() {
  EventLoop* loop = EventLoop::Current();
  return loop ? Register(*loop) : kNoTarget;
}

TargetHandle MessageTarget::Register(EventLoop& loop) {
  if (!loop.impl_->onThread()) return kNoTarget;
  Unregister();
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  handle_ = r.next++;
  loop_ = &loop;
  r.targets.emplace(handle_, this);
  return handle_;
}

void MessageTarget::Unregister() {
  if (!loop_) return;
  loop_->impl_->timers.killAll(handle_);
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.targets.erase(handle_);
  handle_ = kNoTarget;
  loop_ = nullptr;
}

bool Post(TargetHandle target, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.targets.find(target);
  if (it == r.targets.end()) return false;
  it->second->loop_->impl_->push({Kind::kPost, target, msg, wParam, lParam});
  return true;
}

intptr_t Send(TargetHandle target, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  SendSlot slot;
  {
    Registry& r = registry();
    std::unique_lock lock(r.mutex);
    auto it = r.targets.find(target);
    if (it == r.targets.end()) return 0;
    MessageTarget* t = it->second;
    EventLoop::Impl* impl = t->loop_->impl_.get();
    if (impl->onThread()) {
      lock.unlock();
      return t->OnMessage(msg, wParam, lParam);
    }
    impl->push({Kind::kSend, target, msg, wParam, lParam, 0, &slot});
  }
  return slot.await();
}

bool IsTarget(TargetHandle target) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return target != kNoTarget && r.targets.count(target) != 0;
}

// --- the loop --------------------------------------------------------------------------------

std::unique_ptr<EventLoop> EventLoop::Create(Clock* clock) {
  if (tCurrent) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->poller = EventPoller::create();
  if (!impl->poller) return nullptr;
  impl->clock = clock ? clock : &Clock::Steady();
  std::unique_ptr<EventLoop> loop(new EventLoop(std::move(impl)));
  tCurrent = loop.get();
  return loop;
}

EventLoop::EventLoop(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
  impl_->self = this;
}

EventLoop::~EventLoop() {
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    for (auto it = r.targets.begin(); it != r.targets.end();) {
      if (it->second->loop_ != this) {
        ++it;
        continue;
      }
      it->second->handle_ = kNoTarget;
      it->second->loop_ = nullptr;
      it = r.targets.erase(it);
    }
  }
  // No sender can reach this loop any more; answer the ones still waiting.
  std::deque<Entry> sent;
  {
    std::lock_guard lock(impl_->mutex);
    sent.swap(impl_->sent);
  }
  for (const Entry& e : sent)
    e.slot->finish(0);
  if (tCurrent == this) tCurrent = nullptr;
}

EventLoop* EventLoop::Current() {
  return tCurrent;
}

Clock& EventLoop::clock() const {
  return *impl_->clock;
}

int EventLoop::Run() {
  if (!impl_->onThread()) return 0;
  while (!impl_->quitRequested.load())
    if (!impl_->dispatchOne(nullptr)) impl_->idle(Clock::kNever);
  impl_->quitRequested = false;
  return impl_->quitCode.load();
}

void EventLoop::Quit(int code) {
  impl_->quitCode = code;
  impl_->quitRequested = true;
  if (!impl_->onThread()) impl_->poller->wake();
}

bool EventLoop::PumpUntil(const std::function<bool()>& done, int64_t timeoutMs) {
  if (!impl_->onThread()) return false;
  uint64_t deadline = timeoutMs < 0 ? Clock::kNever : NowMs() + timeoutMs;
  for (;;) {
    if (done()) return true;
    // A Quit ends this wait too; it stays requested for the Run around it.
    if (impl_->quitRequested.load() || NowMs() >= deadline) return false;
    if (!impl_->dispatchOne(nullptr)) impl_->idle(deadline);
  }
}

size_t EventLoop::RunUntilIdle() {
  if (!impl_->onThread()) return 0;
  size_t handled = 0;
  while (impl_->dispatchOne(nullptr))
    ++handled;
  return handled;
}

size_t EventLoop::PumpPending(size_t maxMessages,
                              const std::function<bool(uint32_t msg)>& stopBefore) {
  if (!impl_->onThread()) return 0;
  size_t handled = 0;
  while (handled < maxMessages && impl_->dispatchOne(&stopBefore))
    ++handled;
  return handled;
}

bool EventLoop::SetTimer(TargetHandle target, uintptr_t id, uint32_t elapseMs) {
  if (!impl_->onThread() || !impl_->findTarget(target)) return false;
  impl_->timers.set(target, id, std::clamp(elapseMs, kMinTimerMs, kMaxTimerMs), NowMs());
  return true;
}

bool EventLoop::KillTimer(TargetHandle target, uintptr_t id) {
  return impl_->onThread() && impl_->timers.kill(target, id);
}

bool EventLoop::AsyncSelect(int fd, TargetHandle owner, uint32_t msg, long events) {
  if (!impl_->onThread()) return false;
  if (msg == 0 && events == 0) {
    impl_->poller->cancel(fd);
    return true;
  }
  return impl_->findTarget(owner) && impl_->poller->select(fd, owner, msg, events);
}

bool EventLoop::ReenableSocketEvent(int fd, long events) {
  return impl_->onThread() && impl_->poller->reenable(fd, events);
}

void EventLoop::CancelSocket(int fd) {
  if (impl_->onThread()) impl_->poller->cancel(fd);
}

}  // namespace platform
