// The desktop's Save To page in this process (the face module loaded from its file), answered
// by clicks on a virtual display, with the file system it asks about played by the test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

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

}  // namespace
