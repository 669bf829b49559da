#include "platform/named_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/lock_name.h"
#include "platform/paths.h"

namespace platform {
namespace {

int openLockFile(const std::string& folder, const std::string& file, int* fd) {
  std::string path = folder + "/" + file;
  for (int attempt = 0; attempt < 2; ++attempt) {
    *fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (*fd >= 0) return 0;
    if (errno != ENOENT || attempt > 0) break;
    if (!MakeDirs(folder, 0700)) return errno ? errno : ENOENT;
  }
  return errno;
}

// flock with LOCK_NB, retried when a signal interrupts it. True when taken.
bool tryOnce(int fd) {
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace

// Lock files are kept well under NAME_MAX.
constexpr size_t kMaxFileName = 200;

std::string NamedLock::fileNameFor(std::string_view name) {
  return EscapeLockName(name, false, kMaxFileName);
}

std::string NamedLock::lockFolder() {
  return RuntimeDir() + "/haulmark-locks";
}

NamedLock::NamedLock(std::string_view name) {
  int fd = -1;
  openError_ = openLockFile(lockFolder(), fileNameFor(name), &fd);
  fd_ = fd;
}

NamedLock::~NamedLock() {
  release();
  if (fd_ >= 0) close(static_cast<int>(fd_));
}

bool NamedLock::tryAcquire(int64_t timeoutMs) {
  if (held_) return true;
  if (fd_ < 0) return false;
  if (timeoutMs < 0) {
    while (flock(static_cast<int>(fd_), LOCK_EX) != 0) {
      if (errno != EINTR) return false;
    }
    return held_ = true;
  }
  // Polling keeps the wait bounded without timers or signals; the sleep grows from 1 ms to
  // 5 ms so that a short wait reacts quickly and a long one costs little.
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  auto pause = std::chrono::microseconds(1000);
  for (;;) {
    if (tryOnce(static_cast<int>(fd_))) return held_ = true;
    if (errno != EWOULDBLOCK) return false;
    auto now = Clock::now();
    if (now >= deadline) return false;
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now);
    std::this_thread::sleep_for(std::min(pause, left));
    pause = std::min(pause + std::chrono::microseconds(500), std::chrono::microseconds(5000));
  }
}

void NamedLock::release() {
  if (!held_) return;
  flock(static_cast<int>(fd_), LOCK_UN);
  held_ = false;
}

}  // namespace platform
