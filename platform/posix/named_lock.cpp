#include "platform/named_lock.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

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

// Lock files whose last object has gone, kept open for the next object of the same name.
// A run takes some locks thousands of times (the build data's on every read, an item's on
// every block of bytes), and opening the file by its path each time cost three times as much
// as the lock itself. Only descriptors that nobody holds wait here, and each object still has
// a description of its own while it lives, so two objects of one name exclude each other as
// before. A file that is no longer linked (its folder was cleared) is opened afresh. A child
// made by fork() shares its parent's open descriptions, so it never takes from the pool: both
// would hold the "same" lock at once.
class IdleLockFiles {
 public:
  static IdleLockFiles& instance() {
    static IdleLockFiles* pool = [] {
      pthread_atfork(nullptr, nullptr, [] { forked_.store(true); });
      return new IdleLockFiles;  // never destroyed: objects may outlive static destruction
    }();
    return *pool;
  }

  // An open descriptor of the lock file for this key, or -1.
  int take(const std::string& key) {
    if (forked_.load()) return -1;
    int fd = -1;
    {
      std::lock_guard guard(mutex_);
      auto it = idle_.find(key);
      if (it == idle_.end() || it->second.empty()) return -1;
      fd = it->second.back();
      it->second.pop_back();
      --count_;
    }
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_nlink > 0) return fd;
    close(fd);
    return -1;
  }

  // Keeps fd for the next object of this key. A full pool first closes some other idle one.
  void give(const std::string& key, int fd) {
    if (forked_.load()) {
      close(fd);
      return;
    }
    int evicted = -1;
    {
      std::lock_guard guard(mutex_);
      if (count_ >= kMostIdle) {
        for (auto it = idle_.begin(); it != idle_.end(); it = idle_.erase(it)) {
          if (it->second.empty()) continue;
          evicted = it->second.back();
          it->second.pop_back();
          --count_;
          break;
        }
      }
      idle_[key].push_back(fd);
      ++count_;
    }
    if (evicted >= 0) close(evicted);
  }

 private:
  // A run uses a few hundred names at most (locks per item and per connection); the limit
  // keeps the pool well inside the usual 1024 descriptors a process may open.
  static constexpr int kMostIdle = 256;
  static inline std::atomic<bool> forked_{false};
  std::mutex mutex_;
  std::unordered_map<std::string, std::vector<int>> idle_;
  int count_ = 0;
};

// The pool's key: the runtime folder as the environment names it, and the file name. The
// folder's own checks (it exists, it is writable) are left to the first open.
std::string poolKey(const std::string& file) {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  std::string key = dir != nullptr ? dir : "";
  key += '\0';
  key += file;
  return key;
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
  const std::string file = fileNameFor(name);
  poolKey_ = poolKey(file);
  int fd = IdleLockFiles::instance().take(poolKey_);
  if (fd < 0) openError_ = openLockFile(lockFolder(), file, &fd);
  fd_ = fd;
}

NamedLock::~NamedLock() {
  release();
  if (fd_ >= 0) IdleLockFiles::instance().give(poolKey_, static_cast<int>(fd_));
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
