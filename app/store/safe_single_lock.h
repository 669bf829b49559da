#pragma once
// A machine-wide named lock of count 1, shared by threads and processes alike.
//
// Constructed with wait, it tries kWaitAttempts times for kWaitAttemptMs each and, when every
// attempt fails, carries on without holding the lock: a stuck peer slows us down, never stops
// us. Constructed without wait, the caller makes its own attempt with Lock(ms). The lock is
// released on destruction, and by the system when the holding process dies.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform {
class NamedLock;
}

class CSafeSingleLock {
 public:
  static constexpr int64_t kInfinite = -1;
  static constexpr int kWaitAttempts = 7;
  static constexpr int kWaitAttemptMs = 200;

  CSafeSingleLock(std::string_view name, bool wait);
  ~CSafeSingleLock();
  CSafeSingleLock(const CSafeSingleLock&) = delete;
  CSafeSingleLock& operator=(const CSafeSingleLock&) = delete;

  // One attempt of at most ms milliseconds (kInfinite waits for good). True when held.
  bool Lock(int64_t ms);
  void Unlock();
  bool IsLocked() const;

 private:
  std::unique_ptr<platform::NamedLock> lock_;
};
