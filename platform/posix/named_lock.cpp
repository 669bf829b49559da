#include "platform/named_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/paths.h"

namespace platform {
namespace {

// Lock files are kept well under NAME_MAX so that the shortened form always fits.
constexpr size_t kMaxFileName = 200;
constexpr size_t kShortenedPrefix = 160;

bool needsEscape(unsigned char c, bool first) {
  return c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == '%' || (first && c == '.');
}

uint64_t fnv1a(std::string_view s) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

std::string hex64(uint64_t v) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, v >>= 4)
    out[i] = kDigits[v & 15];
  return out;
}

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

std::string NamedLock::lockFolder() {
  return RuntimeDir() + "/haulmark-locks";
}

std::string NamedLock::fileNameFor(std::string_view name) {
  // A lone "%" cannot come from escaping, since '%' itself is always escaped.
  if (name.empty()) return "%";
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (needsEscape(c, i == 0)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  if (out.size() <= kMaxFileName) return out;
  // Keep a readable head (without splitting an escape) and make it unique with a hash of the
  // whole name. "%~" never comes from escaping, so a shortened name never equals a plain one.
  size_t cut = kShortenedPrefix;
  size_t pct = out.rfind('%', cut - 1);
  if (pct != std::string::npos && pct + 3 > cut) cut = pct;
  out.resize(cut);
  return out + "%~" + hex64(fnv1a(name));
}

NamedLock::NamedLock(std::string_view name) {
  openError_ = openLockFile(lockFolder(), fileNameFor(name), &fd_);
}

NamedLock::~NamedLock() {
  release();
  if (fd_ >= 0) close(fd_);
}

bool NamedLock::tryAcquire(int64_t timeoutMs) {
  if (held_) return true;
  if (fd_ < 0) return false;
  if (timeoutMs < 0) {
    while (flock(fd_, LOCK_EX) != 0) {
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
    if (tryOnce(fd_)) return held_ = true;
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
  flock(fd_, LOCK_UN);
  held_ = false;
}

}  // namespace platform
