#include "platform/stop_signals.h"

#include <atomic>
#include <mutex>

#include "platform/win32/system.h"

// Ctrl-C, Ctrl-Break and the console window's close button. The system calls the handler on
// a thread of its own, which is where the stop handler runs.
namespace platform {
namespace {

std::atomic<bool> gStopRequested{false};
std::mutex gHandlerMutex;
std::function<void()> gHandler;
constexpr DWORD kCloseGraceMs = 4500;

BOOL WINAPI onConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      break;
    default:
      return FALSE;
  }
  gStopRequested = true;
  std::function<void()> handler;
  {
    std::lock_guard lock(gHandlerMutex);
    handler = gHandler;
  }
  // Nobody to tell yet: the system's own handler ends the process, as it always did.
  if (!handler) return FALSE;
  handler();
  // A closed console window ends the process as soon as this returns: the run gets a few
  // seconds to save its state and end by itself first (the system allows about five).
  if (event == CTRL_CLOSE_EVENT) Sleep(kCloseGraceMs);
  return TRUE;
}

}  // namespace

bool WatchStopSignals() {
  return SetConsoleCtrlHandler(onConsoleEvent, TRUE) != 0;
}

void SetStopHandler(std::function<void()> onStop) {
  std::lock_guard lock(gHandlerMutex);
  gHandler = std::move(onStop);
}

bool StopRequested() {
  return gStopRequested.load();
}

}  // namespace platform
