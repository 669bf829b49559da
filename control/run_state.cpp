#include "control/run_state.h"

namespace control {

std::string_view RunStateName(RunState state) {
  switch (state) {
    case RunState::kDownloading:
      return "downloading";
    case RunState::kPaused:
      return "paused";
    case RunState::kFinished:
      return "finished";
    case RunState::kClosing:
      return "closing";
    case RunState::kClosed:
      return "closed";
  }
  return "?";
}

bool RunStatus::Allowed(RunState from, RunState to) {
  using enum RunState;
  switch (from) {
    case kDownloading:
    case kPaused:
      return to != kClosed && to != from;
    case kFinished:
      // Only a connection moving on to another item after the end makes the run unfinished: the
      // run stays paused, as it was.
      return to == kPaused || to == kClosing;
    case kClosing:
      return to == kClosed;
    case kClosed:
      return false;
  }
  return false;
}

bool RunStatus::Set(RunState next) {
  if (!Allowed(state_, next)) return false;
  if (next == RunState::kClosing) closedIn_ = state_;
  state_ = next;
  return true;
}

}  // namespace control
