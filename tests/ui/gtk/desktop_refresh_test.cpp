// The hosted page loaded again every so many minutes, in this process (the face module loaded
// from its file) on a virtual display, against nginx, with the half-minute step shortened.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/event_loop.h"
#include "tests/peers/nginx_peer.h"
#include "tests/ui/gtk/virtual_display.h"
#include "ui/gtk/desktop_face.h"

namespace {

using namespace ui;

size_t countOf(const std::string& log, const std::string& text) {
  size_t count = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
    ++count;
  return count;
}

class DesktopRefreshTest : public ::testing::Test {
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
};

// With steps of 100 ms a minute is 200 ms: the page shown is asked for again every third step
// while it is painted; without a period it is asked for once.
TEST_F(DesktopRefreshTest, TheShownPageIsLoadedAgainPastEachPeriod) {
  peers::NginxPeer nginx;
  ASSERT_TRUE(nginx.started()) << nginx.error();
  nginx.addFile("page.html", "<html><body style=\"background:#3060c0\">page</body></html>");
  gtk::DesktopOptions options;
  options.modulePath = HM_DESKTOP_MODULE_PATH;
  std::string reason;
  auto face = gtk::DesktopFace::Load(options, reason);
  ASSERT_NE(face, nullptr) << reason;
  platform::EventLoop* loop = platform::EventLoop::Current();
  ASSERT_NE(loop, nullptr);
  struct Case {
    const char* name;
    int minutes;
    size_t fewest, most;
  };
  const Case cases[] = {
      {"every-minute", 1, 4, 18},
      {"never", 0, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gtk::WindowSetup setup;
    setup.templateId = 169;
    setup.pageOnly = true;
    setup.pageWidth = 300;
    setup.pageHeight = 200;
    setup.startPage = nginx.url(std::string("page.html?") + c.name);
    setup.refreshMinutes = c.minutes;
    setup.refreshStepMs = 100;
    face->module().SetWindowSetup(setup);
    face->download().Open(0);
    DownloadView view;
    view.title = "Refreshed";
    face->download().Update(view);
    loop->PumpUntil([] { return false; }, 5000);
    face->download().Close();
    const size_t asked = countOf(nginx.accessLog(), std::string("GET /page.html?") + c.name + " ");
    EXPECT_GE(asked, c.fewest) << nginx.accessLog();
    EXPECT_LE(asked, c.most) << nginx.accessLog();
  }
}

}  // namespace
