#include "platform/clock.h"

#include <algorithm>
#include <chrono>

namespace platform {
namespace {

// A manual clock without simulated time re-reads itself this often while a loop waits for a
// deadline, so that a test thread advancing the clock is noticed without a wake-up call.
constexpr int64_t kManualPollMs = 2;
// Real waits are cut into slices that fit an int of milliseconds for every back-end.
constexpr int64_t kMaxWaitMs = 24 * 60 * 60 * 1000;

class SteadyClock final : public Clock {
 public:
  uint64_t NowMs() const override {
    auto since = std::chrono::steady_clock::now().time_since_epoch();
    // Offset so that the count is never 0, even right after boot.
    return 1 + std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  }

  int64_t IdleWaitMs(uint64_t deadlineMs) override {
    if (deadlineMs == kNever) return -1;
    uint64_t now = NowMs();
    if (deadlineMs <= now) return 0;
    return static_cast<int64_t>(std::min<uint64_t>(deadlineMs - now, kMaxWaitMs));
  }
};

}  // namespace

Clock& Clock::Steady() {
  static SteadyClock clock;
  return clock;
}

int64_t ManualClock::IdleWaitMs(uint64_t deadlineMs) {
  if (deadlineMs == kNever) return -1;
  uint64_t now = now_.load();
  if (deadlineMs <= now) return 0;
  if (whenIdle_ == WhenIdle::kWait) return kManualPollMs;
  // Only ever forward: another thread may have advanced past the deadline meanwhile.
  while (now < deadlineMs && !now_.compare_exchange_weak(now, deadlineMs)) {
  }
  return 0;
}

}  // namespace platform
