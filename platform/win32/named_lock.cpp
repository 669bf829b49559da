#include "platform/named_lock.h"

#include <algorithm>
#include <cerrno>

#include "platform/lock_name.h"
#include "platform/paths.h"
#include "platform/win32/system.h"

// A named lock is a named semaphore of count 1 in the session's namespace. A semaphore has no
// owner, so a second object of the same name waits even in the thread that holds the first, as
// the lock files do on other systems. The system destroys the semaphore with its last handle;
// a holder killed while others keep the name open leaves it taken until they close it too,
// which is why callers wait with a time-out (CSafeSingleLock gives up after 1.4 s).
namespace platform {
namespace {

// Object names may be up to MAX_PATH characters; the prefix leaves room.
constexpr size_t kMaxObjectName = 200;
constexpr wchar_t kPrefix[] = L"Local\\haulmark-lock-";

HANDLE handleOf(intptr_t value) {
  return reinterpret_cast<HANDLE>(value);
}

}  // namespace

std::string NamedLock::lockFolder() {
  return "Local\\";
}

std::string NamedLock::fileNameFor(std::string_view name) {
  return EscapeLockName(name, true, kMaxObjectName);
}

NamedLock::NamedLock(std::string_view name) {
  // The escaped form is plain ASCII, so it always converts.
  const std::wstring object = kPrefix + win32::Widen(fileNameFor(name));
  HANDLE h = CreateSemaphoreW(nullptr, 1, 1, object.c_str());
  if (h == nullptr) {
    openError_ = win32::LastErrno();
    return;
  }
  fd_ = reinterpret_cast<intptr_t>(h);
}

NamedLock::~NamedLock() {
  release();
  if (fd_ != -1) CloseHandle(handleOf(fd_));
}

bool NamedLock::tryAcquire(int64_t timeoutMs) {
  if (held_) return true;
  if (fd_ == -1) return false;
  DWORD wait = INFINITE;
  if (timeoutMs >= 0) {
    // INFINITE is 0xFFFFFFFF: longer finite waits stop just short of it.
    wait = static_cast<DWORD>(std::min<int64_t>(timeoutMs, INFINITE - 1));
  }
  return held_ = WaitForSingleObject(handleOf(fd_), wait) == WAIT_OBJECT_0;
}

void NamedLock::release() {
  if (!held_) return;
  ReleaseSemaphore(handleOf(fd_), 1, nullptr);
  held_ = false;
}

}  // namespace platform
