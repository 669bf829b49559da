// The desktop's message boxes, shown by this process through the face module loaded from its
// file, on a virtual display.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/event_loop.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/gtk/picture.h"
#include "tests/ui/gtk/virtual_display.h"
#include "ui/gtk/desktop_face.h"
#include "ui/gtk/gtk_message_box.h"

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

// The buttons met along one row of a picture, as their {first, last} columns: a button's face is
// near the box's colour, its borders are not (nor as near as its faint shadow).
std::vector<std::pair<int, int>> buttonsAlong(const std::string& path, int y) {
  std::vector<std::pair<int, int>> runs;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
  if (pixbuf == nullptr) return runs;
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  // Far enough from the box's colour to be a button's border or face, not its faint shadow.
  const guchar* background = pixels + stride + channels;
  auto drawn = [&](int x) {
    const guchar* p = pixels + y * stride + x * channels;
    return std::abs(p[0] - background[0]) + std::abs(p[1] - background[1]) +
               std::abs(p[2] - background[2]) >
           60;
  };
  std::vector<std::pair<int, int>> borders;
  for (int x = 0; x < gdk_pixbuf_get_width(pixbuf); ++x) {
    if (!drawn(x)) continue;
    if (!borders.empty() && borders.back().second == x - 1)
      borders.back().second = x;
    else
      borders.push_back({x, x});
  }
  g_object_unref(pixbuf);
  for (size_t i = 0; i + 1 < borders.size(); i += 2)
    runs.push_back({borders[i].first, borders[i + 1].second});
  if (borders.size() % 2 != 0) runs.push_back({-1, -1});  // a border without its partner
  return runs;
}

// One, two or three buttons sit in a row centred along the box's bottom, equally wide and 5
// pixels apart, whether the text makes the box wider than the row or not. Read across the
// buttons' lower part, where their captions do not reach.
TEST_F(DesktopBoxTest, TheButtonsAreCentredAlongTheBottom) {
  ui::gtk::DesktopOptions options;
  options.modulePath = HM_DESKTOP_MODULE_PATH;
  options.screenshotPath = dir_.file("row.png");
  std::string reason;
  auto face = ui::gtk::DesktopFace::Load(options, reason);
  ASSERT_NE(face, nullptr) << reason;
  struct Case {
    uint32_t style;
    size_t buttons;
    const char* text;
  };
  const Case cases[] = {
      {MB_OK | MB_ICONINFORMATION, 1, "Done."},
      {MB_YESNO | MB_ICONQUESTION, 2,
       "A longer question, so that the box is wider than its buttons by far. Go on?"},
      {MB_YESNOCANCEL | MB_ICONQUESTION, 3, "Keep the files?"},
  };
  face->install();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.buttons);
    ShowMessage(c.text, c.style, 1);
    testing_support::Picture shot;
    ASSERT_TRUE(shot.read(dir_.file("row-box.png")));
    const auto runs = buttonsAlong(dir_.file("row-box.png"), shot.height - ui::gtk::kBoxBorder - 6);
    ASSERT_EQ(runs.size(), c.buttons) << "box " << shot.width << " wide";
    const int width = runs[0].second - runs[0].first + 1;
    EXPECT_GE(width, ui::gtk::kBoxButtonWidth);
    for (size_t i = 1; i < runs.size(); ++i) {
      EXPECT_NEAR(runs[i].second - runs[i].first + 1, width, 1) << "button " << i;
      EXPECT_NEAR(runs[i].first - runs[i - 1].second - 1, ui::gtk::kBoxButtonGap, 2)
          << "button " << i;
    }
    EXPECT_NEAR(runs.front().first, shot.width - 1 - runs.back().second, 2)
        << "the row is not centred in a box " << shot.width << " wide";
  }
}

}  // namespace
