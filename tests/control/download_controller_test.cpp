// The download window's controller driving real connections against nginx on loopback.
#include "control/download_controller.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "app/store/ini_data.h"
#include "app/store/settings.h"
#include "items/download_item.h"
#include "items/download_list.h"
#include "net/transfer/transfer_context.h"
#include "platform/event_loop.h"
#include "tests/control/recording_face.h"
#include "tests/peers/fault_server.h"
#include "tests/peers/nginx_peer.h"
#include "tests/support/child_process.h"
#include "tests/support/pattern_bytes.h"
#include "tests/support/program_run.h"
#include "tests/support/recording_boxes.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::ReadFile;

using testing_support::RecordingFace;

std::string pattern(size_t n, uint32_t seed) {
  return testing_support::PatternBytes(n, seed);
}

class ControllerTest : public ::testing::Test {
 protected:
  ControllerTest() : loop_(platform::EventLoop::Create()), list_(dir_.file("list.dat")) {
    list_.CreateItems();
    transfer::Context().autoClose = false;
    transfer::Context().speedLimitBytes = 0;
  }

  items::DownloadItem* add(int32_t slot, const std::string& url, const std::string& name) {
    items::DownloadItem* item = list_.EnsureItem(slot);
    item->SetAddress(url);
    item->SetFile(dir_.file("out/" + name));
    return item;
  }

  // Runs the window until it closes (or the time is up).
  bool run(control::CHaulmarkDlg& window, int64_t timeoutMs = 30000) {
    return loop_->PumpUntil([&] { return window.Closed(); }, timeoutMs);
  }

  testing_support::TempHome home_;
  testing_support::TempDir dir_;
  testing_support::RecordingBoxes boxes_;
  std::unique_ptr<platform::EventLoop> loop_;
  items::DownloadList list_;
  CIniData store_;
  RecordingFace face_;
  peers::NginxPeer nginx_;
};

TEST_F(ControllerTest, ThreeFilesDownloadByteIdenticalAndTheRunEndsFinished) {
  ASSERT_TRUE(nginx_.started()) << nginx_.error();
  const std::string big = pattern(900000, 1), small = pattern(3000, 2), mid = pattern(120000, 3);
  nginx_.addFile("limited/big.bin", big);
  nginx_.addFile("small.txt", small);
  nginx_.addFile("mid.dat", mid);
  add(0, nginx_.url("limited/big.bin"), "big.bin");
  add(1, nginx_.url("small.txt"), "small.txt");
  add(2, nginx_.url("mid.dat"), "mid.dat");

  control::CHaulmarkDlg window(list_, store_, face_);
  ASSERT_TRUE(window.Start(control::ItemNumber{0}, "Test"));
  ASSERT_TRUE(run(window));
  EXPECT_TRUE(window.Finished());
  EXPECT_FALSE(window.Deleting());
  EXPECT_EQ(ReadFile(dir_.file("out/big.bin")), big);
  EXPECT_EQ(ReadFile(dir_.file("out/small.txt")), small);
  EXPECT_EQ(ReadFile(dir_.file("out/mid.dat")), mid);
  EXPECT_LT(list_.FirstItemSlot(), 0) << "finished files leave the list";
  EXPECT_TRUE(face_.closed);

  // The rate-limited file (about 4.5 s) was shown moving, not jumping from 0 to 100.
  std::vector<int> percents;
  for (const ui::DownloadView& view : face_.views)
    if (view.fileLine == "big.bin" && (percents.empty() || percents.back() != view.percent))
      percents.push_back(view.percent);
  EXPECT_GE(percents.size(), 4u);
}

}  // namespace

namespace {

TEST_F(ControllerTest, MissingFileIsReportedThenTheRunCanBeFinishedLater) {
  ASSERT_TRUE(nginx_.started()) << nginx_.error();
  add(0, nginx_.url("nowhere.bin"), "nowhere.bin");
  store_.SetString("Branded", "WebPage", "http://127.0.0.1:1/help");
  boxes_.answers.push_back(ui::IDNO);  // do not visit the web site

  control::CHaulmarkDlg window(list_, store_, face_);
  ASSERT_TRUE(window.Start(control::ItemNumber{0}, "Test"));
  ASSERT_TRUE(loop_->PumpUntil([&] { return window.Paused() && !boxes_.shown.empty(); }, 10000));
  EXPECT_NE(boxes_.shown.front().text.find("not found on the server"), std::string::npos);
  EXPECT_NE(boxes_.shown.front().text.find("web site"), std::string::npos);

  platform::Post(window.handle(), ui::WM_COMMAND_MSG, ui::kCmdFinishLater);
  ASSERT_TRUE(run(window));
  EXPECT_FALSE(window.Finished());
  EXPECT_EQ(list_.FirstItemSlot(), 0) << "the item stays for the next run";
}

}  // namespace

namespace {

// The Options menu's web page entry, and the "visit the website?" question of the checksums,
// open the publisher's help page, else its web page, in the user's browser; without either
// nothing is opened.
// The build's limit becomes the run's, whatever an earlier run of the process left; a list
// with nothing to fetch is enough, the limit is set before the first item starts.
TEST_F(ControllerTest, TheRunTakesTheBuildsSpeedLimit) {
  struct Case {
    const char* kps;
    int64_t bytesPerSecond;
  } const cases[] = {{"", 0}, {"64", 65536}, {"-5", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kps);
    store_.SetString("Parcel", "SpeedLimitKPS", c.kps);
    transfer::Context().speedLimitBytes = 12345;
    control::ControllerDownloadWindow window(face_);
    DownloadWindowRequest request{list_, -1, store_, "Test", dir_.file("out/"), {}, false, true};
    window.Run(request);
    EXPECT_EQ(transfer::Context().speedLimitBytes, c.bytesPerSecond);
  }
  transfer::Context().speedLimitBytes = 0;
}

TEST_F(ControllerTest, TheWebPageCommandOpensTheHelpPageElseTheWebPage) {
  ASSERT_TRUE(nginx_.started()) << nginx_.error();
  nginx_.addFile("limited/slow.bin", pattern(2000000, 5));
  const std::string opened = dir_.file("opened.txt");
  const std::string opener = dir_.file("opener.sh");
  testing_support::WriteFile(opener, "#!/bin/sh\necho \"$1\" >>" + opened + "\n");
  chmod(opener.c_str(), 0755);
  struct Case {
    const char* name;
    const char* help;
    const char* site;
    const char* expected;
  };
  const Case cases[] = {
      {"both", "http://parcels.example/help", "http://parcels.example/",
       "http://parcels.example/help\n"},
      {"site only", "", "http://parcels.example/", "http://parcels.example/\n"},
      {"neither", "", "", ""},
  };
  int32_t slot = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(opened.c_str());
    store_.SetString("Branded", "WebPageHelp", c.help);
    store_.SetString("Branded", "WebPage", c.site);
    add(slot, nginx_.url("limited/slow.bin"), "slow" + std::to_string(slot) + ".bin");
    setenv("HAULMARK_OPENER", opener.c_str(), 1);
    control::CHaulmarkDlg window(list_, store_, face_);
    ASSERT_TRUE(window.Start(control::ItemNumber{slot}, "Test"));
    platform::Post(window.handle(), ui::WM_COMMAND_MSG, ui::kCmdOpenWebPage);
    // A second, later command: once its effect is seen, the first one's would have been too.
    platform::Post(window.handle(), ui::WM_COMMAND_MSG, ui::kCmdFinishLater);
    ASSERT_TRUE(run(window));
    // The opener runs on its own; give it time to write (or, expecting nothing, to fail to).
    if (std::string(c.expected).empty())
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    testing_support::WaitUntil([&] { return ReadFile(opened) == c.expected; }, 5000);
    setenv("HAULMARK_OPENER", "true", 1);
    EXPECT_EQ(ReadFile(opened), c.expected);
    ++slot;
  }
}

// The Smaller setting: the buttons lose their captions (and the page its button text), and the
// status line takes its short texts, here for a server that does not resume.
TEST_F(ControllerTest, CompactButtonsTakeNoCaptionsAndTheShortStatusTexts) {
  peers::FaultServer server;
  ASSERT_TRUE(server.started());
  const std::string bytes = pattern(50000, 9);
  peers::FaultServer::Behaviour noRanges;
  noRanges.ignoreRange = true;
  server.addFile("f.bin", bytes, noRanges);
  struct Case {
    int smaller;
    const char* status;  // what the server's refusal to resume shows
    const char* finishedPause;
    const char* finishedClose;
  } cases[] = {
      {0, "(This server does not support resuming.)", "&View...", "&Close"},
      {1, "Resume: NO.", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.smaller);
    SetSetting(settings::kSharedConfig, "Smaller", c.smaller);
    add(0, server.url("f.bin"), "f" + std::to_string(c.smaller) + ".bin");
    face_.views.clear();
    control::CHaulmarkDlg window(list_, store_, face_);
    ASSERT_TRUE(window.Start(control::ItemNumber{0}, "Test"));
    ASSERT_TRUE(run(window));
    ASSERT_TRUE(window.Finished());
    bool statusShown = false;
    for (const ui::DownloadView& view : face_.views) {
      statusShown = statusShown || view.statusLine == c.status;
      if (c.smaller != 0) {
        EXPECT_EQ(view.pauseText, "");
      }
    }
    EXPECT_TRUE(statusShown);
    ASSERT_FALSE(face_.views.empty());
    EXPECT_EQ(face_.views.back().pauseText, c.finishedPause);
    EXPECT_EQ(face_.views.back().closeText, c.finishedClose);
    EXPECT_EQ(ReadFile(dir_.file("out/f" + std::to_string(c.smaller) + ".bin")), bytes);
  }
}

}  // namespace
