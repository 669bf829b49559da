#pragma once
// The program's one source of time: a monotonic millisecond tick count, like a system tick
// count but 64 bits wide, so it never wraps. Everything reads time through the event loop's
// clock, so a test can install a ManualClock and drive time by hand.
#include <atomic>
#include <cstdint>

namespace platform {

class Clock {
 public:
  static constexpr uint64_t kNever = UINT64_MAX;  // "no deadline"

  virtual ~Clock() = default;

  virtual uint64_t NowMs() const = 0;

  // Asked by an event loop that has nothing to do and whose next deadline is deadlineMs on
  // this clock (kNever when it has none): how many real milliseconds it may sleep waiting for
  // events, -1 meaning until something happens. A driven clock may move itself here.
  virtual int64_t IdleWaitMs(uint64_t deadlineMs) = 0;

  // The real monotonic clock of the process.
  static Clock& Steady();
};

// A clock that moves only when told to. Thread-safe.
//
// kWait: an idle loop never sleeps past a deadline in real time; it polls for events in short
//   real waits while the time stands still, so a test decides exactly when time passes
//   (Advance, then RunUntilIdle or a pump).
// kJump: simulated time. When a pumping loop has nothing left to do, the clock jumps straight
//   to its next deadline (the next timer, or the pump's time-out). Every timer then fires at
//   its exact due time, and a ten-minute wait takes no real time. Do not combine with real
//   sockets that the test waits for: time jumps ahead while the kernel is still working.
class ManualClock final : public Clock {
 public:
  enum class WhenIdle { kWait, kJump };
  // Tick 0 reads as "never" to some callers, so time starts well above it.
  static constexpr uint64_t kDefaultStartMs = 1'000'000;

  explicit ManualClock(uint64_t startMs = kDefaultStartMs, WhenIdle whenIdle = WhenIdle::kWait)
      : now_(startMs), whenIdle_(whenIdle) {}

  uint64_t NowMs() const override { return now_.load(); }
  int64_t IdleWaitMs(uint64_t deadlineMs) override;

  void Advance(uint64_t ms) { now_.fetch_add(ms); }

 private:
  std::atomic<uint64_t> now_;
  const WhenIdle whenIdle_;
};

}  // namespace platform
