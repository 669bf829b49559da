#include "platform/event_loop.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

// A target whose handler is a function, logging "msg:w" (msg relative to WM_USER).
class Probe : public MessageTarget {
 public:
  std::function<intptr_t(uint32_t, uintptr_t, intptr_t)> handler;
  std::vector<std::string> log;

  intptr_t OnMessage(uint32_t msg, uintptr_t w, intptr_t l) override {
    log.push_back(std::to_string(msg - WM_USER) + ":" + std::to_string(w));
    return handler ? handler(msg, w, l) : 0;
  }
};

std::string join(const std::vector<std::string>& v) {
  std::string out;
  for (const std::string& s : v)
    out += (out.empty() ? "" : " ") + s;
  return out;
}

TEST(EventLoopTest, PostAndSendOrderAndResults) {
  auto loop = EventLoop::Create();
  ASSERT_TRUE(loop);
  EXPECT_EQ(EventLoop::Current(), loop.get());
  EXPECT_FALSE(EventLoop::Create()) << "a second loop on the same thread";
  Probe a, b;
  ASSERT_NE(a.Register(), kNoTarget);
  ASSERT_NE(b.Register(*loop), kNoTarget);
  std::vector<std::string> order;
  a.handler = [&](uint32_t msg, uintptr_t w, intptr_t) -> intptr_t {
    order.push_back("a" + std::to_string(msg - WM_USER));
    if (msg == WM_USER + 1) {
      Post(b.handle(), WM_USER + 4);
      // A send from inside a handler runs at once, ahead of everything queued.
      EXPECT_EQ(Send(b.handle(), WM_USER + 5, 20), 21);
    }
    return static_cast<intptr_t>(w) * 2;
  };
  b.handler = [&](uint32_t msg, uintptr_t w, intptr_t) -> intptr_t {
    order.push_back("b" + std::to_string(msg - WM_USER));
    return static_cast<intptr_t>(w) + 1;
  };

  EXPECT_TRUE(Post(a.handle(), WM_USER + 1));
  EXPECT_TRUE(Post(b.handle(), WM_USER + 2));
  EXPECT_EQ(Send(a.handle(), WM_USER + 3, 21), 42);
  EXPECT_EQ(join(order), "a3") << "Send on the loop thread does not wait for the queue";
  EXPECT_TRUE(Post(a.handle(), WM_USER + 6));
  EXPECT_TRUE(Post(b.handle(), WM_USER + 7));

  // Stops before the first message the caller does not want yet, leaving it queued.
  auto stopAt6 = [](uint32_t msg) { return msg == WM_USER + 6; };
  EXPECT_EQ(loop->PumpPending(250, stopAt6), 2u);
  EXPECT_EQ(join(order), "a3 a1 b5 b2");
  EXPECT_EQ(loop->PumpPending(1, nullptr), 1u);
  EXPECT_EQ(join(order), "a3 a1 b5 b2 a6");
  EXPECT_EQ(loop->RunUntilIdle(), 2u);
  EXPECT_EQ(join(order), "a3 a1 b5 b2 a6 b7 b4") << "posted from a handler: after the rest";
  EXPECT_EQ(loop->RunUntilIdle(), 0u);
}

TEST(EventLoopTest, DeadTargetsGetNothing) {
  ManualClock clock;
  auto loop = EventLoop::Create(&clock);
  ASSERT_TRUE(loop);
  auto doomed = std::make_unique<Probe>();
  Probe survivor, unregistered;
  TargetHandle dead = doomed->Register();
  survivor.Register();
  TargetHandle old = unregistered.Register();
  ASSERT_TRUE(loop->SetTimer(dead, 1, 100));
  ASSERT_TRUE(loop->SetTimer(old, 1, 100));
  ASSERT_TRUE(loop->SetTimer(survivor.handle(), 1, 100));
  Post(dead, WM_USER + 1);
  Post(old, WM_USER + 1);
  Post(survivor.handle(), WM_USER + 1);

  doomed.reset();
  unregistered.Unregister();
  EXPECT_FALSE(IsTarget(dead));
  EXPECT_FALSE(IsTarget(old));
  EXPECT_EQ(unregistered.handle(), kNoTarget);
  EXPECT_FALSE(Post(dead, WM_USER + 2));
  EXPECT_EQ(Send(old, WM_USER + 2), 0);
  EXPECT_FALSE(loop->SetTimer(dead, 2, 100));
  clock.Advance(100);
  loop->RunUntilIdle();
  EXPECT_EQ(join(survivor.log), "1:0 " + std::to_string(WM_TIMER - WM_USER) + ":1");
  EXPECT_TRUE(unregistered.log.empty());

  // Registering again gives a new handle; the old one stays dead.
  TargetHandle again = unregistered.Register();
  EXPECT_NE(again, old);
  EXPECT_FALSE(IsTarget(old));
  EXPECT_TRUE(IsTarget(again));

  // A loop that goes away detaches whatever is still registered with it.
  loop.reset();
  EXPECT_EQ(survivor.handle(), kNoTarget);
  EXPECT_FALSE(IsTarget(again));
  EXPECT_EQ(EventLoop::Current(), nullptr);
}

TEST(EventLoopTest, CrossThreadPostsAndSends) {
  auto loop = EventLoop::Create();
  ASSERT_TRUE(loop);
  constexpr int kPosters = 3, kPosts = 400, kSenders = 4, kSends = 100;
  std::thread::id loopThread = std::this_thread::get_id();
  std::vector<std::vector<intptr_t>> seen(kPosters);
  bool offThread = false;
  Probe target;
  target.Register();
  target.handler = [&](uint32_t msg, uintptr_t w, intptr_t l) -> intptr_t {
    offThread |= std::this_thread::get_id() != loopThread;
    if (msg == WM_USER + 1) seen[w].push_back(l);
    return static_cast<intptr_t>(w) * 1000 + l;
  };

  std::atomic<int> wrongAnswers{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kPosters; ++t)
    threads.emplace_back([&, t] {
      EXPECT_EQ(EventLoop::Current(), nullptr);
      for (int i = 0; i < kPosts; ++i)
        Post(target.handle(), WM_USER + 1, t, i);
    });
  for (int t = 0; t < kSenders; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kSends; ++i)
        if (Send(target.handle(), WM_USER + 2, t, i) != t * 1000 + i) ++wrongAnswers;
    });
  // Only what arrives by message may end the wait: nothing else wakes the loop.
  bool done = loop->PumpUntil(
      [&] { return target.log.size() == size_t{kPosters * kPosts + kSenders * kSends}; }, 10000);
  if (!done) loop.reset();  // answers the senders still waiting, so the threads can end
  for (std::thread& t : threads)
    t.join();
  ASSERT_TRUE(done);
  EXPECT_EQ(wrongAnswers, 0);
  EXPECT_FALSE(offThread);
  for (int t = 0; t < kPosters; ++t) {
    SCOPED_TRACE(t);
    ASSERT_EQ(seen[t].size(), size_t{kPosts});
    for (int i = 0; i < kPosts; ++i)
      ASSERT_EQ(seen[t][i], i) << "posts from one thread keep order";
  }

  // Quit from another thread wakes a loop that sleeps with nothing to do. (A post rescues the
  // loop after 5 s if it does not, so that the fault shows as a failure, not a hang.)
  std::atomic<bool> returned{false};
  std::thread quitter([&] {
    loop->Quit(7);
    for (int i = 0; i < 500 && !returned; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!returned) Post(target.handle(), WM_USER + 3);
  });
  auto realStart = std::chrono::steady_clock::now();
  EXPECT_EQ(loop->Run(), 7);
  returned = true;
  quitter.join();
  EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(4));

  // A sender still waiting when the loop goes away gets 0 instead of waiting for ever.
  auto late = std::make_shared<std::atomic<intptr_t>>(-1);
  std::thread sender([late, h = target.handle()] { *late = Send(h, WM_USER + 2, 1, 1); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  loop.reset();
  for (int i = 0; i < 500 && *late == -1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(*late, 0);
  if (*late == -1) {
    sender.detach();  // stuck for good; the shared state outlives the test
  } else {
    sender.join();
  }
}

// Timers under simulated time: "run" pumps for a while (the clock jumps from deadline to
// deadline) and then takes whatever is due at that instant; "stall" moves the clock without
// pumping, as a loop stuck in a long handler would see it; "queue" moves it and lets due
// timers queue their ticks without handling them, as when many messages are ahead of them.
TEST(EventLoopTest, TimersUnderADrivenClock) {
  enum class Op { kSet, kKill, kRun, kStall, kQueue };
  struct Step {
    Op op;
    uintptr_t id;
    uint32_t ms;
    const char* fired = nullptr;  // handled meanwhile: "id@ms" since the start, in order
  };
  struct Reaction {  // done by the handler of timer `when`
    uintptr_t when;
    Op op;
    uintptr_t id;
    uint32_t ms;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<Reaction> reactions;
  };
  const Case cases[] = {
      {"due order, ties in arming order",
       {{Op::kSet, 1, 300},
        {Op::kSet, 2, 100},
        {Op::kSet, 3, 200},
        {Op::kRun, 0, 300, "2@100 2@200 3@200 1@300 2@300"}},
       {}},
      {"re-arming restarts the period",
       {{Op::kSet, 1, 100},
        {Op::kRun, 0, 60, ""},
        {Op::kSet, 1, 100},
        {Op::kRun, 0, 99, ""},
        {Op::kRun, 0, 1, "1@160"}},
       {}},
      {"repeats until killed; a stalled loop gets one tick, not a burst",
       {{Op::kSet, 1, 100},
        {Op::kRun, 0, 250, "1@100 1@200"},
        {Op::kStall, 0, 1000, "1@1250"},
        {Op::kRun, 0, 100, "1@1350"},
        {Op::kKill, 1, 0},
        {Op::kRun, 0, 500, ""}},
       {}},
      {"a tick waiting in the queue is the only one",
       {{Op::kSet, 1, 100},
        {Op::kQueue, 0, 100, ""},
        {Op::kQueue, 0, 100, ""},
        {Op::kStall, 0, 0, "1@200"},
        {Op::kRun, 0, 100, "1@300"}},
       {}},
      {"a timer killed by another's handler at the same instant does not fire",
       {{Op::kSet, 1, 100}, {Op::kSet, 2, 100}, {Op::kRun, 0, 200, "1@100 1@200"}},
       {{1, Op::kKill, 2, 0}}},
      {"re-arming from a handler drops the tick already queued",
       {{Op::kSet, 1, 100}, {Op::kSet, 2, 100}, {Op::kRun, 0, 150, "1@100 2@150"}},
       {{1, Op::kSet, 2, 50}, {2, Op::kKill, 1, 0}}},
      {"periods below the minimum are raised to it",
       {{Op::kSet, 1, 0}, {Op::kRun, 0, 25, "1@10 1@20"}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock(ManualClock::kDefaultStartMs, ManualClock::WhenIdle::kJump);
    auto loop = EventLoop::Create(&clock);
    ASSERT_TRUE(loop);
    const uint64_t start = clock.NowMs();
    Probe target;
    TargetHandle h = target.Register();
    std::vector<std::string> fired;
    target.handler = [&](uint32_t msg, uintptr_t id, intptr_t) -> intptr_t {
      EXPECT_EQ(msg, WM_TIMER);
      fired.push_back(std::to_string(id) + "@" + std::to_string(clock.NowMs() - start));
      for (const Reaction& r : c.reactions) {
        if (r.when != id) continue;
        if (r.op == Op::kKill) loop->KillTimer(h, r.id);
        if (r.op == Op::kSet) loop->SetTimer(h, r.id, r.ms);
      }
      return 0;
    };
    for (const Step& step : c.steps) {
      switch (step.op) {
        case Op::kSet:
          ASSERT_TRUE(loop->SetTimer(h, step.id, step.ms));
          continue;
        case Op::kKill:
          ASSERT_TRUE(loop->KillTimer(h, step.id));
          continue;
        case Op::kRun:
          EXPECT_FALSE(loop->PumpUntil([] { return false; }, step.ms));
          break;
        case Op::kStall:
          clock.Advance(step.ms);
          break;
        case Op::kQueue:
          clock.Advance(step.ms);
          loop->PumpPending(100, [](uint32_t msg) { return msg == WM_TIMER; });
          EXPECT_EQ(join(fired), step.fired);
          continue;
      }
      loop->RunUntilIdle();
      EXPECT_EQ(join(fired), step.fired);
      fired.clear();
    }
  }
}

TEST(EventLoopTest, NestedPumpsAndQuit) {
  ManualClock clock(ManualClock::kDefaultStartMs, ManualClock::WhenIdle::kJump);
  auto loop = EventLoop::Create(&clock);
  ASSERT_TRUE(loop);
  const uint64_t start = clock.NowMs();
  Probe ticker, driver;
  ticker.Register();
  driver.Register();
  int ticks = 0;
  ticker.handler = [&](uint32_t, uintptr_t, intptr_t) -> intptr_t { return ++ticks; };
  std::vector<std::string> trace;
  driver.handler = [&](uint32_t msg, uintptr_t, intptr_t) -> intptr_t {
    switch (msg - WM_USER) {
      case 1: {  // a wait that keeps timers running and gives up after 450 ms
        bool ok = loop->PumpUntil([] { return false; }, 450);
        trace.push_back("wait " + std::to_string(ok) + " after " +
                        std::to_string(clock.NowMs() - start) + " ticks " + std::to_string(ticks));
        // Succeeds as soon as the condition holds, without using up its time.
        ok = loop->PumpUntil([&] { return ticks >= 6; }, 10000);
        trace.push_back("until " + std::to_string(ok) + " at " +
                        std::to_string(clock.NowMs() - start));
        Post(driver.handle(), WM_USER + 2);
        return 0;
      }
      case 2: {  // a nested Run ends with its own Quit; the outer one keeps running
        Post(driver.handle(), WM_USER + 3);
        trace.push_back("inner run " + std::to_string(loop->Run()));
        Post(driver.handle(), WM_USER + 4);
        return 0;
      }
      case 3:
        loop->Quit(3);
        return 0;
      case 4: {  // Quit inside a wait ends the wait and the Run around it
        Post(driver.handle(), WM_USER + 5);
        bool ok = loop->PumpUntil([] { return false; }, 10000);
        trace.push_back("wait after quit " + std::to_string(ok) + " at " +
                        std::to_string(clock.NowMs() - start));
        return 0;
      }
      case 5:
        loop->Quit(9);
        return 0;
    }
    return 0;
  };
  ASSERT_TRUE(loop->SetTimer(ticker.handle(), 1, 100));
  Post(driver.handle(), WM_USER + 1);
  auto realStart = std::chrono::steady_clock::now();
  EXPECT_EQ(loop->Run(), 9);
  EXPECT_EQ(join(trace),
            "wait 0 after 450 ticks 4 until 1 at 600 inner run 3 wait after quit 0 at 600");
  EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(2))
      << "simulated time must not sleep";
  // The quit was taken by the Run that ended; a new Run needs a new Quit.
  Post(driver.handle(), WM_USER + 5);
  EXPECT_EQ(loop->Run(), 9);
}

// Without simulated time a manual clock stands still until driven, from any thread; a loop
// waiting for a deadline notices the move without being woken. (A post rescues the loop after
// 3 s if it does not, so that the fault shows as a failure, not a hang.)
TEST(EventLoopTest, ManualClockDrivenFromAnotherThread) {
  ManualClock clock;
  auto loop = EventLoop::Create(&clock);
  ASSERT_TRUE(loop);
  const uint64_t start = clock.NowMs();
  Probe target;
  target.Register();
  ASSERT_TRUE(loop->SetTimer(target.handle(), 1, 100));
  std::atomic<bool> fired{false};
  target.handler = [&](uint32_t msg, uintptr_t, intptr_t) -> intptr_t {
    fired = fired || msg == WM_TIMER;
    return 0;
  };
  std::thread driver([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    clock.Advance(100);
    for (int i = 0; i < 300 && !fired; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!fired) Post(target.handle(), WM_USER + 1);
  });
  auto realStart = std::chrono::steady_clock::now();
  EXPECT_TRUE(loop->PumpUntil([&] { return fired.load(); }, 10000));
  driver.join();
  EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(2));
  EXPECT_EQ(clock.NowMs() - start, 100u) << "the clock moved by itself";
}

// --- socket readiness, on real loopback sockets and the real clock ---------------------------

constexpr uint32_t kSocketMsg = WM_USER + 10;
constexpr long kAllEvents = FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE;

// Logs each notification by socket as "READ", "CLOSE(104)" and so on.
class SocketOwner : public MessageTarget {
 public:
  std::map<int, std::vector<std::string>> events;

  intptr_t OnMessage(uint32_t msg, uintptr_t fd, intptr_t lParam) override {
    EXPECT_EQ(msg, kSocketMsg);
    std::string name;
    switch (lParam & 0xFFFF) {
      case FD_READ:
        name = "READ";
        break;
      case FD_WRITE:
        name = "WRITE";
        break;
      case FD_OOB:
        name = "OOB";
        break;
      case FD_ACCEPT:
        name = "ACCEPT";
        break;
      case FD_CONNECT:
        name = "CONNECT";
        break;
      case FD_CLOSE:
        name = "CLOSE";
        break;
      default:
        name = "?" + std::to_string(lParam);
    }
    if (int error = static_cast<int>(lParam >> 16)) name += "(" + std::to_string(error) + ")";
    events[static_cast<int>(fd)].push_back(name);
    return 0;
  }
  std::string seen(int fd) { return join(events[fd]); }
  size_t count(int fd) { return events[fd].size(); }
};

class EventLoopSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    loop_ = EventLoop::Create();
    ASSERT_TRUE(loop_);
    owner_.Register();
  }
  void TearDown() override {
    for (int fd : fds_) {
      loop_->CancelSocket(fd);
      close(fd);
    }
  }
  int track(int fd) {
    EXPECT_GE(fd, 0);
    fds_.push_back(fd);
    return fd;
  }
  void untrack(int fd) { fds_.erase(std::find(fds_.begin(), fds_.end(), fd)); }
  bool select(int fd, long events) {
    return loop_->AsyncSelect(fd, owner_.handle(), kSocketMsg, events);
  }
  // Expected notifications: loopback answers at once, so these waits end in microseconds.
  bool waitFor(int fd, size_t n) {
    return loop_->PumpUntil([&] { return owner_.count(fd) >= n; }, 5000);
  }
  // Gives unwanted notifications a chance to show up.
  void settle() {
    loop_->PumpUntil([] { return false; }, 50);
  }

  int listenLoopback(uint16_t* port, int backlog = 8) {
    int fd = track(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
    EXPECT_EQ(listen(fd, backlog), 0);
    EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    *port = ntohs(addr.sin_port);
    return fd;
  }
  // Starts a non-blocking connect; selects the socket before connecting when asked to.
  int connectLoopback(uint16_t port, bool selectFirst) {
    int fd = track(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (selectFirst) {
      EXPECT_TRUE(select(fd, kAllEvents));
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    int rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    EXPECT_TRUE(rc == 0 || errno == EINPROGRESS) << errno;
    if (!selectFirst) {
      EXPECT_TRUE(select(fd, kAllEvents));
    }
    return fd;
  }

  std::unique_ptr<EventLoop> loop_;
  SocketOwner owner_;
  std::vector<int> fds_;
};

// Sends until the socket would block; returns the bytes sent.
size_t fillUp(int fd) {
  std::vector<char> chunk(64 * 1024, 'x');
  size_t total = 0;
  for (;;) {
    ssize_t n = send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
    if (n < 0) {
      EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << errno;
      return total;
    }
    total += static_cast<size_t>(n);
  }
}

bool readExactly(int fd, size_t total) {
  std::vector<char> buf(256 * 1024);
  while (total > 0) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) return false;
    ssize_t n = recv(fd, buf.data(), std::min(buf.size(), total), 0);
    if (n <= 0) return false;
    total -= static_cast<size_t>(n);
  }
  return true;
}

std::string receive(int fd, size_t max) {
  std::string buf(max, '\0');
  ssize_t n = recv(fd, buf.data(), max, 0);
  buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return buf;
}

TEST_F(EventLoopSocketTest, TcpConnectionFollowsWindowsRules) {
  for (bool selectFirst : {true, false}) {
    SCOPED_TRACE(selectFirst ? "selected before connect" : "selected while connecting");
    owner_.events.clear();
    uint16_t port;
    int listener = listenLoopback(&port);
    ASSERT_TRUE(select(listener, FD_ACCEPT));
    int client = connectLoopback(port, selectFirst);
    ASSERT_TRUE(waitFor(client, 2));
    ASSERT_TRUE(waitFor(listener, 1));
    int server = track(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(select(server, kAllEvents));
    ASSERT_TRUE(waitFor(server, 2));
    settle();
    EXPECT_EQ(owner_.seen(client), "CONNECT WRITE") << "FD_WRITE once, although still writable";
    EXPECT_EQ(owner_.seen(listener), "ACCEPT");
    EXPECT_EQ(owner_.seen(server), "CONNECT WRITE") << "selected when connected already";

    // FD_READ once, and again only after a re-enable while data is left.
    owner_.events.clear();
    ASSERT_EQ(send(server, "abc", 3, 0), 3);
    ASSERT_TRUE(waitFor(client, 1));
    ASSERT_EQ(send(server, "def", 3, 0), 3);
    settle();
    EXPECT_EQ(owner_.seen(client), "READ");
    EXPECT_EQ(receive(client, 2), "ab");
    ASSERT_TRUE(loop_->ReenableSocketEvent(client, FD_READ));
    ASSERT_TRUE(waitFor(client, 2));
    EXPECT_EQ(receive(client, 100), "cdef");
    ASSERT_TRUE(loop_->ReenableSocketEvent(client, FD_READ));
    settle();
    EXPECT_EQ(owner_.seen(client), "READ READ");

    // FD_WRITE comes back only after a send would have blocked, a re-enable, and room.
    owner_.events.clear();
    size_t sent = fillUp(client);
    ASSERT_TRUE(loop_->ReenableSocketEvent(client, FD_WRITE));
    settle();
    EXPECT_EQ(owner_.seen(client), "") << "no room yet";
    ASSERT_TRUE(readExactly(server, sent));
    ASSERT_TRUE(waitFor(client, 1));
    settle();
    EXPECT_EQ(owner_.seen(client), "WRITE");

    // The close comes after the data before it has been read.
    owner_.events.clear();
    ASSERT_EQ(send(server, "xyz", 3, 0), 3);
    loop_->CancelSocket(server);
    untrack(server);
    close(server);
    ASSERT_TRUE(waitFor(client, 1));
    settle();
    EXPECT_EQ(owner_.seen(client), "READ");
    EXPECT_EQ(receive(client, 100), "xyz");
    ASSERT_TRUE(loop_->ReenableSocketEvent(client, FD_READ));
    ASSERT_TRUE(waitFor(client, 2));
    settle();
    EXPECT_EQ(owner_.seen(client), "READ CLOSE");
  }
}

TEST_F(EventLoopSocketTest, RefusedResetAndAcceptAgain) {
  // Refused: a port whose listener is gone.
  uint16_t deadPort;
  int gone = listenLoopback(&deadPort);
  untrack(gone);
  close(gone);
  int refused = connectLoopback(deadPort, true);
  ASSERT_TRUE(waitFor(refused, 1));
  settle();
  EXPECT_EQ(owner_.seen(refused), "CONNECT(" + std::to_string(ECONNREFUSED) + ")");

  // Two waiting connections: FD_ACCEPT once, again after accept and re-enable.
  uint16_t port;
  int listener = listenLoopback(&port);
  ASSERT_TRUE(select(listener, FD_ACCEPT));
  int first = connectLoopback(port, false);
  int second = connectLoopback(port, false);
  ASSERT_TRUE(waitFor(first, 2));
  ASSERT_TRUE(waitFor(second, 2));
  settle();
  EXPECT_EQ(owner_.seen(listener), "ACCEPT");
  int firstServer = track(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(loop_->ReenableSocketEvent(listener, FD_ACCEPT));
  ASSERT_TRUE(waitFor(listener, 2));
  track(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(loop_->ReenableSocketEvent(listener, FD_ACCEPT));
  settle();
  EXPECT_EQ(owner_.seen(listener), "ACCEPT ACCEPT");

  // An abortive close by the peer is reported at once, with its error.
  linger abort{1, 0};
  ASSERT_EQ(setsockopt(firstServer, SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
  untrack(firstServer);
  close(firstServer);
  ASSERT_TRUE(waitFor(first, 3));
  settle();
  EXPECT_EQ(owner_.seen(first), "CONNECT WRITE CLOSE(" + std::to_string(ECONNRESET) + ")");
}

TEST_F(EventLoopSocketTest, PeerGoneAndCancelledSockets) {
  int pair[2], other[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, other), 0);
  int a = track(pair[0]), b = pair[1], c = track(other[0]), d = track(other[1]);

  // A peer that leaves without data: FD_CLOSE alone, once.
  ASSERT_TRUE(select(a, kAllEvents));
  ASSERT_TRUE(waitFor(a, 2));
  close(b);
  ASSERT_TRUE(waitFor(a, 3));
  settle();
  EXPECT_EQ(owner_.seen(a), "CONNECT WRITE CLOSE");

  // Notifications already queued for a cancelled socket are dropped; others are delivered.
  ASSERT_TRUE(select(c, FD_READ));
  ASSERT_TRUE(select(d, FD_READ));
  ASSERT_EQ(write(c, "1", 1), 1);
  ASSERT_EQ(write(d, "2", 1), 1);
  EXPECT_EQ(loop_->PumpPending(10, [](uint32_t msg) { return msg == kSocketMsg; }), 0u);
  loop_->CancelSocket(c);
  EXPECT_FALSE(loop_->ReenableSocketEvent(c, FD_READ));
  EXPECT_EQ(loop_->RunUntilIdle(), 1u);
  EXPECT_EQ(owner_.seen(c), "");
  EXPECT_EQ(owner_.seen(d), "READ");
}

// The usual case with a real server: the connect is still under way when the loop looks.
// A listener whose accept queue is full drops the next SYN, so that connect stays under way
// until its SYN is sent again (about a second later) after the queue has room.
TEST_F(EventLoopSocketTest, ConnectCompletingLater) {
  uint16_t port;
  int listener = listenLoopback(&port, 0);
  int queued = connectLoopback(port, false);
  ASSERT_TRUE(waitFor(queued, 2));
  int waiting = connectLoopback(port, true);
  tcp_info info{};
  socklen_t len = sizeof info;
  ASSERT_EQ(getsockopt(waiting, IPPROTO_TCP, TCP_INFO, &info, &len), 0);
  ASSERT_EQ(info.tcpi_state, TCP_SYN_SENT) << "the accept queue should be full";
  settle();
  EXPECT_EQ(owner_.seen(waiting), "");
  track(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(waitFor(waiting, 2));
  settle();
  EXPECT_EQ(owner_.seen(waiting), "CONNECT WRITE");
}

}  // namespace
}  // namespace platform
