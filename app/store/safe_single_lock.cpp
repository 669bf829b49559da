#include "app/store/safe_single_lock.h"

#include "platform/named_lock.h"

CSafeSingleLock::CSafeSingleLock(std::string_view name, bool wait)
    : lock_(std::make_unique<platform::NamedLock>(name)) {
  if (!wait) return;
  // A lock that cannot even be opened will not come free by waiting: go on at once.
  if (lock_->openError() != 0) return;
  for (int attempt = 0; attempt < kWaitAttempts; ++attempt) {
    if (lock_->tryAcquire(kWaitAttemptMs)) return;
  }
  // Every attempt failed: a stuck or crashed-but-alive peer must not stop us, so we carry on
  // without the lock, as callers expect.
}

CSafeSingleLock::~CSafeSingleLock() = default;  // NamedLock releases on destruction

bool CSafeSingleLock::Lock(int64_t ms) {
  return lock_->tryAcquire(ms < 0 ? platform::NamedLock::kInfinite : ms);
}

void CSafeSingleLock::Unlock() {
  lock_->release();
}

bool CSafeSingleLock::IsLocked() const {
  return lock_->isHeld();
}
