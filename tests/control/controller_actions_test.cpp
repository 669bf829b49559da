// The download window's buttons during a real rate-limited download from nginx on loopback:
// cancel with each answer to its questions, and pause then resume.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "app/store/dev_log.h"
#include "app/store/ini_data.h"
#include "app/store/settings.h"
#include "control/download_controller.h"
#include "items/download_item.h"
#include "items/download_list.h"
#include "net/transfer/transfer_context.h"
#include "platform/event_loop.h"
#include "tests/control/recording_face.h"
#include "tests/peers/nginx_peer.h"
#include "tests/support/pattern_bytes.h"
#include "tests/support/program_run.h"
#include "tests/support/recording_boxes.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;

constexpr int64_t kLimitMs = 20000;

std::string pattern(size_t n, uint32_t seed) {
  return testing_support::PatternBytes(n, seed);
}

int64_t sizeOf(const std::string& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? -1 : static_cast<int64_t>(size);
}

peers::NginxPeer::Options limited() {
  peers::NginxPeer::Options options;
  options.limitedRate = "400k";  // 800 KB: two seconds
  return options;
}

class ControllerActionsTest : public ::testing::Test {
 protected:
  ControllerActionsTest() : loop_(platform::EventLoop::Create()), nginx_(limited()) {
    transfer::Context().autoClose = false;
    transfer::Context().speedLimitBytes = 0;
  }

  void SetUp() override {
    ASSERT_TRUE(nginx_.started()) << nginx_.error();
    nginx_.addFile("limited/f.bin", full_);
  }

  // A fresh list holding the file as its only item, saved under name.
  std::unique_ptr<items::DownloadList> newList(const std::string& name) {
    auto list = std::make_unique<items::DownloadList>(dir_.file(name + ".dat"));
    list->CreateItems();
    items::DownloadItem* item = list->EnsureItem(0);
    item->SetAddress(nginx_.url("limited/f.bin"));
    item->SetFile(dir_.file(name + "/f.bin"));
    return list;
  }

  // Starts the window and runs it until bytes of the file are on disk.
  bool startAndReceive(control::CHaulmarkDlg& window, const std::string& path, int64_t bytes) {
    return window.Start(control::ItemNumber{0}, "Test") &&
           loop_->PumpUntil([&] { return sizeOf(path) >= bytes; }, kLimitMs);
  }
  bool runUntilClosed(control::CHaulmarkDlg& window, int64_t ms = kLimitMs) {
    return loop_->PumpUntil([&] { return window.Closed(); }, ms);
  }
  // The byte where the last ranged request for the file started, from its 206 answer's length.
  int64_t lastRangeStart() const {
    const std::regex line("\"GET /limited/f\\.bin HTTP/1\\.[01]\" 206 ([0-9]+)");
    const std::string text = nginx_.accessLog();
    int64_t start = -1;
    for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it)
      start = static_cast<int64_t>(full_.size()) - std::stoll((*it)[1].str());
    return start;
  }

  testing_support::TempHome home_;
  testing_support::TempDir dir_;
  testing_support::RecordingBoxes boxes_;
  std::unique_ptr<platform::EventLoop> loop_;
  CIniData store_;
  testing_support::RecordingFace face_;
  peers::NginxPeer nginx_;
  const std::string full_ = pattern(800000, 11);
};

TEST_F(ControllerActionsTest, CancelEndsTheRunAsItsQuestionsAreAnswered) {
  struct Case {
    const char* name;
    std::deque<int> answers;  // "finish later?", then "delete the partial file?"
    bool closes;
    bool deleting;
    bool kept;  // the partial file and the item
  } cases[] = {
      {"no, then yes: delete", {ui::IDNO, ui::IDYES}, true, true, false},
      {"yes: finish later", {ui::IDYES}, true, false, true},
      // Nothing decided: the window stays open, paused, with the file as it was.
      {"cancel", {ui::IDCANCEL}, false, false, true},
      {"no, then no", {ui::IDNO, ui::IDNO}, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "c" + std::to_string(&c - cases);
    auto list = newList(name);
    const std::string path = dir_.file(name + "/f.bin");
    boxes_.shown.clear();
    boxes_.answers = c.answers;
    control::CHaulmarkDlg window(*list, store_, face_);
    ASSERT_TRUE(startAndReceive(window, path, 100000));
    face_.click(ui::kCmdCancel);
    EXPECT_EQ(runUntilClosed(window, c.closes ? kLimitMs : 800), c.closes);
    EXPECT_EQ(boxes_.shown.size(), c.answers.size());
    if (!c.closes) {
      EXPECT_TRUE(window.Paused());
      const int64_t paused = sizeOf(path);
      face_.click(ui::kCmdFinishLater);
      ASSERT_TRUE(runUntilClosed(window));
      EXPECT_EQ(sizeOf(path), paused);
    }
    EXPECT_FALSE(window.Finished());
    EXPECT_EQ(window.Deleting(), c.deleting);
    EXPECT_EQ(fs::exists(path), c.kept);
    ASSERT_EQ(list->FirstItemSlot() == 0, c.kept);
    if (c.kept) {
      const int64_t recorded = list->EnsureItem(0)->GetStart();
      EXPECT_LT(sizeOf(path), static_cast<int64_t>(full_.size()));
      EXPECT_GE(recorded, 100000);
      EXPECT_LE(recorded, sizeOf(path));
    }
  }
}

TEST_F(ControllerActionsTest, PauseThenResumeMovesTheResumePointBackAndFinishesTheFile) {
  auto list = newList("p");
  const std::string path = dir_.file("p/f.bin");
  items::DownloadItem* item = list->EnsureItem(0);
  control::CHaulmarkDlg window(*list, store_, face_);
  ASSERT_TRUE(startAndReceive(window, path, 100000));
  face_.click(ui::kCmdPauseResume);
  ASSERT_TRUE(loop_->PumpUntil([&] { return window.Paused(); }, kLimitMs));
  loop_->RunUntilIdle();
  const int64_t paused = item->GetStart();
  EXPECT_GE(paused, 100000);
  EXPECT_EQ(sizeOf(path), paused) << "a pause leaves on disk what it counts as done";
  EXPECT_EQ(item->GetRolledBack(), 0);

  // Resume: the resume point goes back Rollback KiB, rounded down to a KiB, once.
  window.OnMessage(ui::WM_COMMAND_MSG, ui::kCmdPauseResume, 0);
  const int64_t rollback = int64_t{GetSetting(settings::kSharedConfig, "Rollback", 4)} * 1024;
  const int64_t resumeAt = std::max<int64_t>(0, paused - rollback) / 1024 * 1024;
  EXPECT_FALSE(window.Paused());
  EXPECT_EQ(item->GetRolledBack(), 1);
  EXPECT_EQ(item->GetStart(), resumeAt);

  ASSERT_TRUE(runUntilClosed(window));
  EXPECT_TRUE(window.Finished());
  EXPECT_EQ(ReadFile(path), full_);
  // The request goes on near where the pause left the file, never from the start. (The
  // connection takes its own Rollback off the resume point again when it opens the file, so
  // the range starts up to one more rollback earlier.)
  const int64_t rangeStart = lastRangeStart();
  EXPECT_LE(rangeStart, resumeAt) << nginx_.accessLog();
  EXPECT_GE(rangeStart, resumeAt - rollback) << nginx_.accessLog();
}

// A server that wants a login: the window asks once, with the time after which the question
// gives way (shorter when nobody is expected to answer), and the login given fetches the file.
TEST_F(ControllerActionsTest, ALoginAskedForIsGivenWithItsTimeOutAndFetchesTheFile) {
  nginx_.addFile("private/p.bin", full_);
  struct Case {
    bool quiet;
    int timeoutSeconds;
  } cases[] = {{false, 180}, {true, 90}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quiet ? "quiet" : "asking");
    const std::string name = c.quiet ? "quiet" : "asking";
    auto list = newList(name);
    list->EnsureItem(0)->SetAddress(nginx_.url("private/p.bin"));
    const std::string path = dir_.file(name + "/f.bin");
    transfer::Context().autoClose = c.quiet;
    face_.loginAsks = 0;
    face_.loginUser = "user";
    face_.loginPassword = "secret";
    control::CHaulmarkDlg window(*list, store_, face_);
    ASSERT_TRUE(window.Start(control::ItemNumber{0}, "Test"));
    ASSERT_TRUE(runUntilClosed(window));
    EXPECT_TRUE(window.Finished());
    EXPECT_EQ(face_.loginAsks, 1);
    EXPECT_EQ(face_.loginTimeout, c.timeoutSeconds);
    // The server's realm and the host, not the whole address.
    EXPECT_EQ(face_.loginPrompt, "Enter username and password for private at 127.0.0.1");
    EXPECT_EQ(ReadFile(path), full_);
  }
  transfer::Context().autoClose = false;
}

// While the file comes: the debug text gives each connection's log under its numbered heading,
// and the transfer details the first connection's log, both with the request sent.
TEST_F(ControllerActionsTest, TheDebugTextAndTheTransferDetailsCarryTheConnectionsLog) {
  auto list = newList("d");
  control::CHaulmarkDlg window(*list, store_, face_);
  ASSERT_TRUE(startAndReceive(window, dir_.file("d/f.bin"), 100000));
  face_.click(ui::kCmdCopyDebugText);
  face_.click(ui::kCmdTransferDetails);
  ASSERT_TRUE(loop_->PumpUntil([&] { return !face_.details.empty(); }, kLimitMs));
  EXPECT_EQ(face_.copied.rfind("********** Process #1**********\r\n", 0), 0u) << face_.copied;
  EXPECT_NE(face_.copied.find(">>>> GET /limited/f.bin"), std::string::npos) << face_.copied;
  EXPECT_EQ(face_.copied.find("Process #2"), std::string::npos) << "one connection runs";
  EXPECT_NE(face_.details.find(">>>> GET /limited/f.bin"), std::string::npos) << face_.details;
  EXPECT_NE(face_.details.front(), ' ');
  EXPECT_NE(face_.details.front(), '\r');
  face_.click(ui::kCmdFinishLater);
  ASSERT_TRUE(runUntilClosed(window));
}

// The run's state changes: in the debug mode in the primary connection's transfer log, in order
// with the user's pause; always in the developers' log (at its debug level), also once the
// window has no connection left to log to.
TEST_F(ControllerActionsTest, TheDebugModeTracesTheRunsStatesInThePrimarysLog) {
  for (const bool debug : {true, false}) {
    SCOPED_TRACE(debug ? "debug" : "plain");
    SetSetting(settings::kSharedConfig, "Debug", debug ? 1 : 0);
    std::vector<std::string> lines;
    devlog::SetLevel(devlog::Level::kDebug);
    devlog::SetSink([&](std::string_view line) { lines.emplace_back(line); });
    const std::string name = debug ? "debug" : "plain";
    auto list = newList(name);
    {
      control::CHaulmarkDlg window(*list, store_, face_);
      ASSERT_TRUE(startAndReceive(window, dir_.file(name + "/f.bin"), 100000));
      face_.click(ui::kCmdPauseResume);
      ASSERT_TRUE(loop_->PumpUntil([&] { return window.Paused(); }, kLimitMs));
      const std::string log = window.Connection(control::kPrimarySlot)->LogText();
      const size_t asked = log.find("User Paused");
      const size_t traced = log.find("[downloading] -> [paused]\r\n");
      ASSERT_NE(asked, std::string::npos) << log;
      EXPECT_EQ(traced != std::string::npos, debug) << log;
      if (debug) {
        EXPECT_GT(traced, asked);
      }
      face_.click(ui::kCmdFinishLater);
      ASSERT_TRUE(runUntilClosed(window));
      EXPECT_EQ(window.State(), control::RunState::kClosed);
    }
    devlog::SetSink(nullptr);
    devlog::SetLevel(devlog::Level::kOff);
    std::string changes;
    for (const std::string& line : lines) {
      const size_t at = line.find("item 0 window: run ");
      if (at == std::string::npos) continue;
      const size_t from = at + std::string_view("item 0 window: run ").size();
      changes += line.substr(from, line.find('\n') - from) + ";";
    }
    EXPECT_EQ(changes, "[downloading] -> [paused];[paused] -> [closing];[closing] -> [closed];");
  }
  SetSetting(settings::kSharedConfig, "Debug", 0);
}

}  // namespace
