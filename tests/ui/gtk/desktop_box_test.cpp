// The desktop's message boxes, shown by this process through the face module loaded from its
// file, on a virtual display.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/event_loop.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/gtk/picture.h"
#include "tests/ui/gtk/virtual_display.h"
#include "ui/gtk/desktop_face.h"

namespace {

using namespace ui;

class DesktopBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = testing_support::DesktopTestsUnavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    ASSERT_FALSE(display_.name().empty()) << "Xvfb did not start";
    setenv("DISPLAY", display_.name().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
  }
  void TearDown() override { unsetenv("DISPLAY"); }

  testing_support::VirtualDisplay display_;
  testing_support::TempDir dir_;
};

TEST_F(DesktopBoxTest, ABoxWithATimeOutAnswersItselfWithItsDefaultButton) {
  ui::gtk::DesktopOptions options;
  options.modulePath = HM_DESKTOP_MODULE_PATH;
  options.screenshotPath = dir_.file("shot.png");
  std::string reason;
  auto face = ui::gtk::DesktopFace::Load(options, reason);
  ASSERT_NE(face, nullptr) << reason;
  platform::EventLoop* loop = platform::EventLoop::Current();
  ASSERT_NE(loop, nullptr);
  struct Case {
    uint32_t style;
    int answer;
  };
  const Case cases[] = {
      {MB_YESNO | MB_ICONQUESTION, IDYES},
      {MB_YESNO | MB_DEFBUTTON2 | MB_ICONQUESTION, IDNO},
      {MB_RETRYCANCEL | MB_ICONERROR, IDRETRY},
      {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
  };
  face->install();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    const uint64_t started = loop->NowMs();
    const int answer = ShowMessage("Transfer failed.\nRetry?", c.style, 1);
    const uint64_t waited = loop->NowMs() - started;
    EXPECT_EQ(answer, c.answer);
    EXPECT_GE(waited, 1000u) << "answered before its time-out";
    EXPECT_LT(waited, 8000u);
    testing_support::Picture shot;
    ASSERT_TRUE(shot.read(dir_.file("shot-box.png")));
    EXPECT_GT(shot.width, 100);
    EXPECT_GT(shot.drawn(), 200) << "the box is blank";
  }
}

}  // namespace
