#pragma once
// Where the download window's run stands, as one state instead of the flags it once was
// (finished, paused, closing, closed). The run downloads, is paused or is finished while the
// window is open; then the window closes. What the run came to is still asked after the close
// (start-up reads whether it finished), so RunStatus keeps the state the window closed in.
//
// Facts that are not states stay with the window as flags: whether the user chose to delete the
// partial file (an outcome asked after the close, chosen from any open state), whether the next
// stop was asked for by a connection (the cause of a pause still to come), the window being
// hidden, all bytes being present at the last tick, and the timers.
#include <cstdint>
#include <string_view>

namespace control {

enum class RunState : uint8_t {
  kDownloading,  // connections run or are starting (the window opens in it)
  kPaused,       // no connection runs: the user's pause, a connection's stop, or a segmented item
                 // with no connection transferring
  kFinished,     // every file is done; the pause button runs or shows the last one
  kClosing,      // Shutdown under way, or the window being destroyed: every handler returns at once
  kClosed,       // Shutdown is done
};

std::string_view RunStateName(RunState state);

class RunStatus {
 public:
  // Whether the run may go from one state to another (a state to itself is no move).
  static bool Allowed(RunState from, RunState to);

  RunState State() const { return state_; }
  // Moves to next; false when it is the state already or the move is not allowed (then nothing
  // changes).
  bool Set(RunState next);

  // The questions about the run keep their answers through the close.
  bool Finished() const { return ran() == RunState::kFinished; }
  // A finished run counts as paused: nothing runs any more.
  bool Paused() const { return ran() == RunState::kPaused || ran() == RunState::kFinished; }
  bool Closing() const { return state_ == RunState::kClosing || state_ == RunState::kClosed; }
  bool Closed() const { return state_ == RunState::kClosed; }

 private:
  // The run's own state: the current one while the window is open, else the one it closed in.
  RunState ran() const { return Closing() ? closedIn_ : state_; }

  RunState state_ = RunState::kDownloading;
  RunState closedIn_ = RunState::kDownloading;
};

}  // namespace control
