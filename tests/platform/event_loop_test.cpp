#include "platform/event_loop.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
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
      [&] { return target.log.size() == size_t{kPosters * kPosts + kSenders * kSends}; }, 20000);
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

  // Quit from another thread wakes a loop that sleeps with nothing to do.
  std::thread quitter([&] { loop->Quit(7); });
  EXPECT_EQ(loop->Run(), 7);
  quitter.join();

  // A sender still waiting when the loop goes away gets 0 instead of waiting for ever.
  std::atomic<intptr_t> late{-1};
  std::thread sender([&] { late = Send(target.handle(), WM_USER + 2, 1, 1); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  loop.reset();
  sender.join();
  EXPECT_EQ(late, 0);
}

// Timers under simulated time: "run" pumps for a while (the clock jumps from deadline to
// deadline) and then takes whatever is due at that instant; "stall" moves the clock without
// pumping, as a loop stuck in a long handler would see it.
TEST(EventLoopTest, TimersUnderADrivenClock) {
  enum class Op { kSet, kKill, kRun, kStall };
  struct Step {
    Op op;
    uintptr_t id;
    uint32_t ms;
    const char* fired = nullptr;  // after kRun, kStall: "id@ms" since the start, in order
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
        bool ok = loop->PumpUntil([] { return false; }, EventLoop::kInfinite);
        trace.push_back("wait after quit " + std::to_string(ok));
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
  EXPECT_EQ(join(trace), "wait 0 after 450 ticks 4 until 1 at 600 inner run 3 wait after quit 0");
  EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(2))
      << "simulated time must not sleep";
  // The quit was taken by the Run that ended; a new Run needs a new Quit.
  Post(driver.handle(), WM_USER + 5);
  EXPECT_EQ(loop->Run(), 9);
}

}  // namespace
}  // namespace platform
