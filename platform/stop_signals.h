#pragma once
// Ctrl-C and SIGTERM as a request to stop, delivered on a thread of its own instead of ending
// the process, so the program can save its state first ("finish later").
#include <functional>

namespace platform {

// From now on the two signals call onStop (on the watcher thread; it must only post messages
// or set flags). Until onStop is given (nullptr), a signal ends the process as it always did.
// Call once, early, before any other thread starts: the signals are blocked in every thread
// created afterwards. False when the watcher could not start.
bool WatchStopSignals();
void SetStopHandler(std::function<void()> onStop);

// A stop signal arrived since the watcher started.
bool StopRequested();

}  // namespace platform
