/*
 * Keeps repeating timers in two containers that must change together: timers_ finds a timer by
 * target and id, byDue_ holds the same timers sorted by due time, then serial. collectDue turns
 * expiries into ticks and marks their timers queued, isCurrent tells whether a tick still counts,
 * and take clears the mark so that the timer can queue again. Callers pass in the time; no clock
 * is read here.
 */
#include "platform/timer_queue.h"

namespace platform {

void TimerQueue::set(TargetHandle target, uintptr_t id, uint32_t periodMs, uint64_t now) {
  Key key{target, id};
  if (auto it = timers_.find(key); it != timers_.end()) erase(it);
  Timer timer{periodMs, now + periodMs, nextSerial_++, false};
  timers_.emplace(key, timer);
  byDue_.emplace(timer.due, timer.serial, key);
}

bool TimerQueue::kill(TargetHandle target, uintptr_t id) {
  auto it = timers_.find({target, id});
  if (it == timers_.end()) return false;
  erase(it);
  return true;
}

void TimerQueue::killAll(TargetHandle target) {
  // Zero is the smallest id, so this lands on the target's first timer.
  auto it = timers_.lower_bound({target, 0});
  while (it != timers_.end() && it->first.first == target) {
    auto next = std::next(it);
    erase(it);
    it = next;
  }
}

void TimerQueue::collectDue(uint64_t now, std::vector<Tick>& out) {
  while (!byDue_.empty() && std::get<0>(*byDue_.begin()) <= now) {
    auto [due, serial, key] = *byDue_.begin();
    // The binding above copied the entry, so key and serial outlive this erase.
    byDue_.erase(byDue_.begin());
    Timer& timer = timers_.at(key);
    if (!timer.queued) {
      timer.queued = true;
      out.push_back({key.first, key.second, serial});
    }
    // A loop that fell behind gets one tick, not a burst: the next one is a period from now.
    timer.due = now + timer.periodMs;
    // With a period of 100, a timer due at 1000 but collected at 1350 yields one tick and is next
    // due at 1450.
    byDue_.emplace(timer.due, serial, key);
  }
}

uint64_t TimerQueue::nextDue() const {
  return byDue_.empty() ? Clock::kNever : std::get<0>(*byDue_.begin());
}

bool TimerQueue::isCurrent(const Tick& tick) const {
  auto it = timers_.find({tick.target, tick.id});
  return it != timers_.end() && it->second.serial == tick.serial;
}

void TimerQueue::take(const Tick& tick, uint64_t now) {
  auto it = timers_.find({tick.target, tick.id});
  if (it == timers_.end() || it->second.serial != tick.serial) return;
  Timer& timer = it->second;
  timer.queued = false;
  // Came due again while this tick waited: that expiry is the tick being delivered now.
  if (timer.due <= now) {
    // Must go while timer.due still holds the old time, which is part of the set's key.
    byDue_.erase({timer.due, timer.serial, it->first});
    timer.due = now + timer.periodMs;
    byDue_.emplace(timer.due, timer.serial, it->first);
  }
}

void TimerQueue::erase(std::map<Key, Timer>::iterator it) {
  // First, because the key is built from the entry the next line destroys.
  byDue_.erase({it->second.due, it->second.serial, it->first});
  timers_.erase(it);
}

}  // namespace platform
