// The run's states: which moves are allowed, and the questions the window answers in each state,
// also after the close (start-up asks whether the run finished once the window is gone).
#include "control/run_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using control::RunState;
using control::RunStateName;
using control::RunStatus;

constexpr RunState kAll[] = {RunState::kDownloading, RunState::kPaused, RunState::kFinished,
                             RunState::kClosing, RunState::kClosed};

// How the run gets to each state from the start (kDownloading).
std::vector<RunState> pathTo(RunState state) {
  switch (state) {
    case RunState::kDownloading:
      return {};
    case RunState::kClosed:
      return {RunState::kClosing, RunState::kClosed};
    default:
      return {state};
  }
}

TEST(RunStatus, OnlyTheseMovesAreAllowed) {
  // "from>to" for every move allowed; every other pair is refused.
  const std::vector<std::string> allowed = {
      "downloading>paused", "downloading>finished", "downloading>closing",
      "paused>downloading", "paused>finished",      "paused>closing",
      "finished>paused",  // a connection moved on to another item after the end
      "finished>closing",   "closing>closed",
  };
  for (const RunState from : kAll)
    for (const RunState to : kAll) {
      const std::string move =
          std::string(RunStateName(from)) + ">" + std::string(RunStateName(to));
      SCOPED_TRACE(move);
      const bool expected = std::find(allowed.begin(), allowed.end(), move) != allowed.end();
      EXPECT_EQ(RunStatus::Allowed(from, to), expected);
      // Set follows the table; a refused move changes nothing.
      RunStatus status;
      for (const RunState step : pathTo(from))
        ASSERT_TRUE(status.Set(step));
      EXPECT_EQ(status.Set(to), expected);
      EXPECT_EQ(status.State(), expected ? to : from);
    }
}

// Each state is reached the way the window reaches it, then the questions are asked.
TEST(RunStatus, TheQuestionsKeepTheirAnswersThroughTheClose) {
  struct Case {
    const char* name;
    std::vector<RunState> path;  // from kDownloading
    bool finished, paused, closing, closed;
  };
  const std::vector<Case> cases = {
      {"downloading", {}, false, false, false, false},
      {"paused", {RunState::kPaused}, false, true, false, false},
      {"finished counts as paused", {RunState::kFinished}, true, true, false, false},
      {"a new file after the end",
       {RunState::kFinished, RunState::kPaused},
       false,
       true,
       false,
       false},
      {"closing while downloading", {RunState::kClosing}, false, false, true, false},
      {"closed while paused",
       {RunState::kPaused, RunState::kClosing, RunState::kClosed},
       false,
       true,
       true,
       true},
      {"closed finished",
       {RunState::kFinished, RunState::kClosing, RunState::kClosed},
       true,
       true,
       true,
       true},
      {"a pause after the close is refused",
       {RunState::kFinished, RunState::kClosing, RunState::kClosed, RunState::kPaused,
        RunState::kDownloading},
       true,
       true,
       true,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunStatus status;
    for (const RunState next : c.path)
      status.Set(next);
    EXPECT_EQ(status.Finished(), c.finished);
    EXPECT_EQ(status.Paused(), c.paused);
    EXPECT_EQ(status.Closing(), c.closing);
    EXPECT_EQ(status.Closed(), c.closed);
  }
}

}  // namespace
