#pragma once
// Window timers of one event loop, keyed by (target, id). Internal to platform/.
#include <cstdint>
#include <map>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/event_loop.h"

namespace platform {

class TimerQueue {
 public:
  // One WM_TIMER owed to a target. The serial names the arming it came from, so a tick queued
  // before a kill or a re-arm is recognised as stale.
  struct Tick {
    TargetHandle target;
    uintptr_t id;
    uint64_t serial;
  };

  // Arms or re-arms; the first tick comes periodMs after now.
  void set(TargetHandle target, uintptr_t id, uint32_t periodMs, uint64_t now);
  bool kill(TargetHandle target, uintptr_t id);
  void killAll(TargetHandle target);

  // Appends a tick for every timer due at now that has none waiting, in due order (ties in
  // the order they were armed), and schedules each one period after now.
  void collectDue(uint64_t now, std::vector<Tick>& out);
  // Due time of the earliest timer, Clock::kNever when none.
  uint64_t nextDue() const;
  // True while the tick is still wanted: its timer was neither killed nor re-armed since.
  bool isCurrent(const Tick& tick) const;
  // At delivery of a current tick: lets the timer queue its next one. An expiry that passed
  // while the tick waited in the queue is merged into it, as Windows merges timer messages.
  void take(const Tick& tick, uint64_t now);

 private:
  using Key = std::pair<TargetHandle, uintptr_t>;
  struct Timer {
    uint32_t periodMs;
    uint64_t due;
    uint64_t serial;
    bool queued;  // a tick waits in the loop's queue
  };
  using DueKey = std::tuple<uint64_t, uint64_t, Key>;  // due, serial, timer

  void erase(std::map<Key, Timer>::iterator it);

  std::map<Key, Timer> timers_;
  std::set<DueKey> byDue_;
  uint64_t nextSerial_ = 1;
};

}  // namespace platform
