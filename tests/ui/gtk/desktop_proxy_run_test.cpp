// The proxy settings window in the real branded program: offered at start-up when the system
// uses a proxy, and opened from the download window's Options menu.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/store/settings.h"
#include "tests/support/child_process.h"
#include "tests/ui/gtk/desktop_run_fixture.h"
#include "tests/ui/gtk/picture.h"
#include "tests/ui/gtk/proxy_clicks.h"

namespace {

using settings::kSharedConfig;
using testing_support::ChildProcess;
using testing_support::DesktopRunTest;
using testing_support::inTab;
using testing_support::kCancelIfStillUp;
using testing_support::onWindow;
using testing_support::Picture;
using testing_support::ReadFile;

// The proxy variables the program reads, set for one test.
class ProxyVariables {
 public:
  ProxyVariables(const char* http, const char* noProxy) {
    setenv("http_proxy", http, 1);
    setenv("no_proxy", noProxy, 1);
  }
  ~ProxyVariables() {
    unsetenv("http_proxy");
    unsetenv("no_proxy");
  }
};

// What the settings hold now, in one line. They are read while the run goes on: a finished run
// takes the family's settings with it when no other program of the family is left.
std::string storedProxy() {
  return std::to_string(GetSetting(kSharedConfig, "UseProxy", 0)) + " " +
         GetSetting(kSharedConfig, "Proxy", "") +
         " skip=" + GetSetting(kSharedConfig, "ProxySkipServers", "") +
         " history=" + GetSetting("ProxyHttp", "0", "");
}

// The system names a proxy and the program has none: the page shows with its explanation; the
// box brings the system's proxy into the HTTP tab, the port typed over it is stored with it,
// and the system's no_proxy list comes along (so the download from loopback goes direct).
TEST_F(DesktopRunTest, StartUpOffersTheSystemsProxyAndStoresWhatWasTyped) {
  if (!testing_support::ClicksAvailable()) GTEST_SKIP() << "xdotool is not installed";
  // Some ten seconds at the server's rate: time to read the settings.
  const std::string program = brand("proxied", "", "p.bin", 2 * 1024 * 1024);
  ProxyVariables variables("http://proxy.test:3128", "127.0.0.1");
  setenv("HAULMARK_SCREENSHOT", home_.path("proxied.png").c_str(), 1);
  ChildProcess child({program, "--save-to", saveTo()}, home_.path("proxied.log"));
  auto clicks = testing_support::StartClicks(
      {onWindow(ui::gtk::kIdUseProxy), inTab(ui::gtk::kProxyHttpTab, ui::gtk::kIdHttpPort, "8080"),
       onWindow(ui::gtk::kIdNext), kCancelIfStillUp},
      home_.path("clicks.log"));
  const std::string expected = "1 proxy.test:8080 skip=127.0.0.1 history=proxy.test";
  EXPECT_TRUE(testing_support::WaitUntil([&] { return storedProxy() == expected; }, 60000))
      << storedProxy() << "\n"
      << ReadFile(home_.path("clicks.log"));
  const int status = child.wait(testing_support::kRunLimitMs);
  unsetenv("HAULMARK_SCREENSHOT");
  ASSERT_EQ(status, 0) << child.output() << ReadFile(home_.path("clicks.log"));
  EXPECT_EQ(testing_support::glibComplaints(child.output()), "");
  Picture shot;
  ASSERT_TRUE(shot.read(home_.path("proxied-proxy.png")));
  EXPECT_EQ(shot.width, ui::gtk::DialogToPixelsX(240));
  EXPECT_GT(shot.drawn(), 500);
}

// Cancel on the start-up page ends the run as the other pages' Cancel does, storing nothing.
TEST_F(DesktopRunTest, CancelOnTheStartUpProxyPageEndsTheRun) {
  if (!testing_support::ClicksAvailable()) GTEST_SKIP() << "xdotool is not installed";
  const std::string program = brand("unproxied", "", "u.bin", 100 * 1024);
  ProxyVariables variables("http://proxy.test:3128", "127.0.0.1");
  ChildProcess child({program, "--save-to", saveTo()}, home_.path("unproxied.log"));
  auto clicks =
      testing_support::StartClicks({onWindow(ui::gtk::kIdCancel)}, home_.path("clicks.log"));
  EXPECT_EQ(child.wait(testing_support::kRunLimitMs), 4) << child.output();
  EXPECT_EQ(storedProxy(), "0  skip= history=");
}

// "Proxy Server Settings..." in the Options menu opens the window with OK while the download
// runs; what is saved is stored at once, for the connections made afterwards.
TEST_F(DesktopRunTest, TheOptionsMenuOpensTheProxySettings) {
  using ui::gtk::DialogToPixelsX;
  using ui::gtk::DialogToPixelsY;
  if (!testing_support::ClicksAvailable()) GTEST_SKIP() << "xdotool is not installed";
  // Some ten seconds at the server's rate: time for the clicks.
  const std::string program = brand("menu", "", "mp.bin", 2 * 1024 * 1024);
  const ui::gtk::ControlPlace* options = nullptr;
  for (const ui::gtk::ControlPlace& place : ui::gtk::TemplateFor(166).controls)
    if (place.id == ui::gtk::kIdOptions) options = &place;
  ASSERT_NE(options, nullptr);
  const testing_support::WindowClick onOptions{" - mp.bin -- ",
                                               DialogToPixelsX(options->x + options->width / 2),
                                               DialogToPixelsY(options->y + options->height / 2)};
  setenv("HAULMARK_SCREENSHOT", home_.path("menu.png").c_str(), 1);
  // Loopback stays direct whatever proxy is set.
  ChildProcess child(
      {program, "--save-to", saveTo(), "--non-interactive", "--set", "ProxySkipServers=127.0.0.1"},
      home_.path("menu.log"));
  auto open = testing_support::StartClicks({onOptions}, home_.path("click1.log"));
  ASSERT_EQ(open->wait(60000), 0) << ReadFile(home_.path("click1.log"));
  // The entry is the third the keyboard reaches (the separator is passed over).
  ChildProcess keys({testing_support::kXdotool, "sleep", "0.5", "key", "--delay", "100", "Down",
                     "Down", "Down", "Return"},
                    home_.path("keys.log"));
  keys.wait(10000);
  auto clicks =
      testing_support::StartClicks({onWindow(ui::gtk::kIdUseProxy),
                                    inTab(ui::gtk::kProxyHttpTab, ui::gtk::kIdHttpHost, "via.test"),
                                    inTab(ui::gtk::kProxyHttpTab, ui::gtk::kIdHttpPort, "3128"),
                                    onWindow(ui::gtk::kIdNext), kCancelIfStillUp},
                                   home_.path("clicks.log"));
  const std::string expected = "1 via.test:3128 skip=127.0.0.1 history=via.test";
  EXPECT_TRUE(testing_support::WaitUntil([&] { return storedProxy() == expected; }, 60000))
      << storedProxy() << "\n"
      << ReadFile(home_.path("clicks.log"));
  const int status = child.wait(testing_support::kRunLimitMs);
  unsetenv("HAULMARK_SCREENSHOT");
  ASSERT_EQ(status, 0) << child.output();
  EXPECT_EQ(testing_support::glibComplaints(child.output()), "");
  Picture shot;
  ASSERT_TRUE(shot.read(home_.path("menu-proxy.png")));
  EXPECT_EQ(shot.height, DialogToPixelsY(204));
}

}  // namespace
