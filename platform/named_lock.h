#pragma once
// A per-user named lock of count 1, shared by threads and processes alike.
//
// Every NamedLock object has the lock open on its own, so two objects of the same name exclude
// each other whether they live in two processes, two threads, or the same thread twice (taking
// a name you already hold through another object waits on yourself). The system's handle may
// be kept after an object ends, unheld, for the next object of that name. The system releases the
// lock when the holding process dies, however it dies.
//
// An object is used by one thread at a time; give each thread its own object.
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

class NamedLock {
 public:
  static constexpr int64_t kInfinite = -1;

  // Opens (creating when needed) the lock of this name. Names may hold any bytes.
  explicit NamedLock(std::string_view name);
  ~NamedLock();  // releases the lock if held
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;

  // 0 when the lock could be opened, else the system error code; a lock that failed to open
  // can never be acquired.
  int openError() const { return openError_; }

  // Tries for at most timeoutMs milliseconds (0: a single try; kInfinite: waits for good).
  // True when held afterwards. Acquiring a lock this object already holds returns true.
  bool tryAcquire(int64_t timeoutMs);
  void release();
  bool isHeld() const { return held_; }

  // The folder holding the lock files, and the file name a lock name maps to (readable, with
  // '/', '\\', '%', control bytes and a leading dot escaped as %XX; long names shortened with a
  // hash). Exposed for tests and diagnostics.
  static std::string lockFolder();
  static std::string fileNameFor(std::string_view name);

 private:
  intptr_t fd_ = -1;     // the lock file descriptor, or the system object's handle
  std::string poolKey_;  // where the descriptor waits for the next object once this one ends
  int openError_ = 0;
  bool held_ = false;
};

}  // namespace platform
