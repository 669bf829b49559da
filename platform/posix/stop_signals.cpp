/*
 * Turns SIGINT and SIGTERM into a flag and a handler call on a detached watcher thread. Both
 * signals are blocked before that thread starts, so it inherits the mask and takes them with
 * sigwait. A mutex guards the handler, which may be replaced at any time.
 */
#include "platform/stop_signals.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace platform {
namespace {

std::atomic<bool> gStopRequested{false};
std::mutex gHandlerMutex;
std::function<void()> gHandler;

void watch(sigset_t set) {
  for (;;) {
    int signal = 0;
    if (sigwait(&set, &signal) != 0) continue;
    gStopRequested = true;
    std::function<void()> handler;
    {
      // Copying lets the handler run without the lock, so it may call SetStopHandler itself.
      std::lock_guard lock(gHandlerMutex);
      handler = gHandler;
    }
    if (handler) {
      handler();
      continue;
    }
    // Nobody to tell yet: end the process the way the signal always did.
    ::signal(signal, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    // While still blocked, the raised signal would only stay pending.
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(signal);
  }
}

}  // namespace

bool WatchStopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return false;
  try {
    std::thread(watch, set).detach();
  } catch (const std::system_error&) {
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return false;
  }
  return true;
}

void SetStopHandler(std::function<void()> onStop) {
  std::lock_guard lock(gHandlerMutex);
  gHandler = std::move(onStop);
}

bool StopRequested() {
  return gStopRequested.load();
}

}  // namespace platform
