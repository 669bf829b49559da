// The desktop's Save To page and login window in this process (the face module loaded from its
// file), answered by clicks on a virtual display, with the file system the page asks about
// played by the test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/event_loop.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/gtk/picture.h"
#include "tests/ui/gtk/synthesized_clicks.h"
#include "tests/ui/gtk/virtual_display.h"
#include "ui/gtk/desktop_face.h"

namespace {

using namespace ui;

constexpr int64_t kFatLimit = 4294967295;  // the largest file FAT holds

// The place the page asks about: a FAT disk with 1 MiB free until the test moves it.
struct FakeVolume {
  std::string name = "FAT";
  int64_t maxFileSize = kFatLimit;
  int64_t freeBytes = 1048576;
};
FakeVolume gVolume;

int64_t fakeFreeBytes(const std::string&) {
  return gVolume.freeBytes;
}
void fakeFileSystem(const std::string&, std::string& name, int64_t& maxFileSize) {
  name = gVolume.name;
  maxFileSize = gVolume.maxFileSize;
}

// Records the boxes the page raises; the first refusal makes the disk a roomy one, as a user
// choosing another place would.
class RecordingBoxes final : public MessageBoxHost {
 public:
  int Show(const MessageBoxRequest& request) override {
    shown.push_back(request.text);
    gVolume = {"ext4", INT64_MAX, int64_t{8} << 30};
    return IDOK;
  }
  std::vector<std::string> shown;
};

class DesktopPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why = testing_support::DesktopTestsUnavailable();
    if (why.empty() && !testing_support::ClicksAvailable()) why = "xdotool is not installed";
    if (!why.empty()) GTEST_SKIP() << why;
    ASSERT_FALSE(display_.name().empty()) << "Xvfb did not start";
    setenv("DISPLAY", display_.name().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    gVolume = FakeVolume();
  }
  void TearDown() override {
    SetMessageBoxHost(nullptr);
    unsetenv("DISPLAY");
  }

  testing_support::VirtualDisplay display_;
  testing_support::TempDir dir_;
};

// Next on a disk whose format cannot hold the largest file says so and keeps the page; once the
// place can hold it, Next takes the path. Two clicks: the first is refused.
TEST_F(DesktopPagesTest, SaveToRefusesADiskTooSmallForTheFileWithItsMessage) {
  gtk::DesktopOptions options;
  options.modulePath = HM_DESKTOP_MODULE_PATH;
  options.screenshotPath = dir_.file("shot.png");
  options.freeBytes = fakeFreeBytes;
  options.fileSystem = fakeFileSystem;
  std::string reason;
  auto face = gtk::DesktopFace::Load(options, reason);
  ASSERT_NE(face, nullptr) << reason;
  RecordingBoxes boxes;
  SetMessageBoxHost(&boxes);

  SaveToPage page;
  page.largestSize = page.neededSize = kFatLimit + 1;
  page.name = "Big Parcel";
  page.description = "Big Parcel will download the file below.";
  page.path = dir_.file("big.iso");
  const std::string proposed = page.path;
  const auto next = testing_support::ClickOnControl("^Save To", gtk::kSaveToTemplate, gtk::kIdNext);
  auto clicks = testing_support::StartClicks({next, next}, dir_.file("clicks.log"));
  ASSERT_TRUE(face->startup().SaveTo(page));
  ASSERT_EQ(boxes.shown.size(), 1u) << "the page took a disk that cannot hold the file";
  EXPECT_NE(boxes.shown[0].find("The format of this disk is FAT."), std::string::npos)
      << boxes.shown[0];
  EXPECT_EQ(page.path, proposed);
  testing_support::Picture shot;
  ASSERT_TRUE(shot.read(dir_.file("shot-saveto.png")));
  EXPECT_EQ(shot.width, gtk::DialogToPixelsX(240));
  EXPECT_EQ(shot.height, gtk::DialogToPixelsY(177));
}

std::unique_ptr<gtk::DesktopFace> loadFace(const std::string& screenshotPath) {
  gtk::DesktopOptions options;
  options.modulePath = HM_DESKTOP_MODULE_PATH;
  options.screenshotPath = screenshotPath;
  std::string reason;
  auto face = gtk::DesktopFace::Load(options, reason);
  EXPECT_NE(face, nullptr) << reason;
  return face;
}

constexpr const char* kLoginTitle = "^Enter User Name and Password";

// Left alone, the login window gives way after its time and hands back nothing.
TEST_F(DesktopPagesTest, TheLoginWindowUnansweredCancelsItselfWhenItsTimeRunsOut) {
  auto face = loadFace(dir_.file("shot.png"));
  ASSERT_NE(face, nullptr);
  platform::EventLoop* loop = platform::EventLoop::Current();
  std::string user = "anna";
  std::string password = "kept";
  const uint64_t started = loop->NowMs();
  EXPECT_FALSE(face->download().AskLogin("Enter username and password for this site at host", 2,
                                         user, password));
  const uint64_t waited = loop->NowMs() - started;
  EXPECT_GE(waited, 1500u) << "gave way before its time";
  EXPECT_LT(waited, 8000u);
  EXPECT_EQ(user, "anna");
  EXPECT_EQ(password, "kept");
  testing_support::Picture shot;
  ASSERT_TRUE(shot.read(dir_.file("shot-login.png")));
  EXPECT_EQ(shot.width, gtk::DialogToPixelsX(212));
  EXPECT_EQ(shot.height, gtk::DialogToPixelsY(118));
  EXPECT_GT(shot.drawn(), 200) << "the window is blank";
}

// Typing stops the count for good: OK pressed well after the time the window had hands back
// what was typed.
TEST_F(DesktopPagesTest, TheLoginWindowTakesWhatIsTypedAndStopsCountingOnceTouched) {
  auto face = loadFace(dir_.file("shot.png"));
  ASSERT_NE(face, nullptr);
  auto userField =
      testing_support::ClickOnControl(kLoginTitle, gtk::kLoginTemplate, gtk::kIdLoginUser);
  userField.waitBeforeMs = 300;
  userField.typed = "anna";
  auto passwordField =
      testing_support::ClickOnControl(kLoginTitle, gtk::kLoginTemplate, gtk::kIdLoginPassword);
  passwordField.waitBeforeMs = 100;
  passwordField.typed = "s3cret";
  auto ok = testing_support::ClickOnControl(kLoginTitle, gtk::kLoginTemplate, 1);
  ok.waitBeforeMs = 4500;
  auto clicks =
      testing_support::StartClicks({userField, passwordField, ok}, dir_.file("clicks.log"));
  platform::EventLoop* loop = platform::EventLoop::Current();
  std::string user, password;
  const uint64_t started = loop->NowMs();
  EXPECT_TRUE(face->download().AskLogin("Enter username and password", 3, user, password));
  EXPECT_GE(loop->NowMs() - started, 4000u) << "answered before OK was pressed";
  EXPECT_EQ(user, "anna");
  EXPECT_EQ(password, "s3cret");
}

// The transfer details follow the log while they are open, whatever bytes servers put in it,
// and Escape closes them.
TEST_F(DesktopPagesTest, TheTransferDetailsFollowTheLogUntilEscape) {
  auto face = loadFace(dir_.file("shot.png"));
  ASSERT_NE(face, nullptr);
  auto escape = testing_support::ClickOnControl("^Transfer Details", gtk::kViewTextTemplate,
                                                gtk::kIdViewText);
  escape.waitBeforeMs = 2500;
  escape.key = "Escape";
  auto clicks = testing_support::StartClicks({escape}, dir_.file("clicks.log"));
  platform::EventLoop* loop = platform::EventLoop::Current();
  const uint64_t started = loop->NowMs();
  int asked = 0;
  std::string log = ">>>> GET /f.bin HTTP/1.1\r\n";
  face->download().ShowDetails([&] {
    // A line a second, one of them with bytes that are not UTF-8.
    if (++asked % 2 == 0) log += "HTTP/1.1 200 OK \xff\xfe\r\n";
    return log;
  });
  EXPECT_EQ(clicks->wait(10000), 0) << testing_support::ReadFile(dir_.file("clicks.log"));
  EXPECT_GE(loop->NowMs() - started, 2500u) << "closed before Escape";
  EXPECT_GE(asked, 3) << "the log was not followed";
  testing_support::Picture shot;
  ASSERT_TRUE(shot.read(dir_.file("shot-details.png")));
  EXPECT_GT(shot.drawn(), 200) << "the viewer is blank";
}

}  // namespace
