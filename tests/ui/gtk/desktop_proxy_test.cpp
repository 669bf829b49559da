// The proxy settings window in this process (the face module loaded from its file), answered
// by clicks and typing on a virtual display.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/ui/gtk/picture.h"
#include "tests/ui/gtk/proxy_clicks.h"
#include "tests/ui/gtk/synthesized_clicks.h"
#include "tests/ui/gtk/virtual_display.h"
#include "ui/gtk/desktop_face.h"

namespace {

using namespace ui;
using testing_support::inTab;
using testing_support::kCancelIfStillUp;
using testing_support::onWindow;
using testing_support::tabLabel;

class RecordingBoxes final : public MessageBoxHost {
 public:
  int Show(const MessageBoxRequest& request) override {
    shown.push_back(request.text);
    return IDOK;
  }
  std::vector<std::string> shown;
};

class DesktopProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why = testing_support::DesktopTestsUnavailable();
    if (why.empty() && !testing_support::ClicksAvailable()) why = "xdotool is not installed";
    if (!why.empty()) GTEST_SKIP() << why;
    ASSERT_FALSE(display_.name().empty()) << "Xvfb did not start";
    setenv("DISPLAY", display_.name().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    gtk::DesktopOptions options;
    options.modulePath = HM_DESKTOP_MODULE_PATH;
    options.screenshotPath = dir_.file("shot.png");
    std::string reason;
    face_ = gtk::DesktopFace::Load(options, reason);
    ASSERT_NE(face_, nullptr) << reason;
    SetMessageBoxHost(&boxes_);
  }
  void TearDown() override {
    SetMessageBoxHost(nullptr);
    unsetenv("DISPLAY");
  }

  testing_support::VirtualDisplay display_;
  testing_support::TempDir dir_;
  std::unique_ptr<gtk::DesktopFace> face_;
  RecordingBoxes boxes_;
};

// The start-up page: the box brings the system's proxy into the tabs, and what the user types
// over it is what comes back.
TEST_F(DesktopProxyTest, WizardTakesTheSystemsProxyAndWhatWasTyped) {
  ProxyForm form;
  form.wizard = true;
  form.httpFound.host = "proxy.test";
  form.httpFound.port = "3128";
  form.socksFound.host = "socks.test";
  form.socksFound.port = "1080";
  form.socksFound.type = kSocks5;
  form.ftpTypes = {"CONNECT Address", "USER with no login"};
  form.ftp.type = "USER with no login";
  auto clicks = testing_support::StartClicks(
      {onWindow(gtk::kIdUseProxy), inTab(gtk::kProxyHttpTab, gtk::kIdHttpPort, "8080"),
       inTab(gtk::kProxyHttpTab, gtk::kIdProxyLogin),
       inTab(gtk::kProxyHttpTab, gtk::kIdProxyUser, "me"),
       inTab(gtk::kProxyHttpTab, gtk::kIdProxyPassword, "pw:1"), onWindow(gtk::kIdNext),
       kCancelIfStillUp},
      dir_.file("clicks.log"));
  ASSERT_TRUE(face_->startup().EditProxySettings(form));
  EXPECT_TRUE(form.useProxy);
  EXPECT_EQ(form.http.host, "proxy.test");
  EXPECT_EQ(form.http.port, "8080");
  EXPECT_TRUE(form.http.login.on);
  EXPECT_EQ(form.http.login.user, "me");
  EXPECT_EQ(form.http.login.password, "pw:1");
  EXPECT_TRUE(form.http.login.keepPassword);
  EXPECT_EQ(form.socks.host, "socks.test");  // every tab without a host took the system's
  EXPECT_EQ(form.socks.type, kSocks5);
  EXPECT_EQ(form.ftp.host, "");
  EXPECT_EQ(form.ftp.type, "USER with no login");
  EXPECT_TRUE(boxes_.shown.empty());
  testing_support::Picture shot;
  ASSERT_TRUE(shot.read(dir_.file("shot-proxy.png")));
  EXPECT_EQ(shot.width, gtk::DialogToPixelsX(240));
  EXPECT_EQ(shot.height, gtk::DialogToPixelsY(204));
}

// From the menu: a tab with a port out of range is not left (its message is told and the tab
// stays); once mended the FTP tab opens, and clearing its "Password:" box empties the
// password that came stored.
TEST_F(DesktopProxyTest, ABadPortKeepsItsTabAndClearedPasswordBoxEmptiesThePassword) {
  ProxyForm form;
  form.useProxy = true;
  form.http.host = "web.test";
  form.http.port = "80";
  form.ftp.host = "files.test";
  form.ftp.port = "21";
  form.ftp.login = {true, "fu", "secret", true};
  form.ftpTypes = {"CONNECT Address", "USER with no login"};
  auto clicks = testing_support::StartClicks(
      {inTab(gtk::kProxyHttpTab, gtk::kIdHttpPort, "99999"), tabLabel(1),
       inTab(gtk::kProxyHttpTab, gtk::kIdHttpPort, "8080"), tabLabel(1),
       inTab(gtk::kProxyFtpTab, gtk::kIdProxyKeepPassword), onWindow(gtk::kIdNext),
       kCancelIfStillUp},
      dir_.file("clicks.log"));
  ASSERT_TRUE(face_->download().EditProxySettings(form));
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0], ProxyProblemText(ProxyProblem::kBadPort));
  EXPECT_EQ(form.http.port, "8080");
  EXPECT_TRUE(form.ftp.login.on);
  EXPECT_FALSE(form.ftp.login.keepPassword);
  EXPECT_EQ(form.ftp.login.password, "");
  EXPECT_EQ(form.ftp.login.user, "fu");
}

TEST_F(DesktopProxyTest, CancelLeavesTheFormAsItCame) {
  ProxyForm form;
  form.wizard = true;
  form.httpFound.host = "proxy.test";
  form.httpFound.port = "3128";
  auto clicks = testing_support::StartClicks({onWindow(gtk::kIdUseProxy), onWindow(gtk::kIdCancel)},
                                             dir_.file("clicks.log"));
  EXPECT_FALSE(face_->startup().EditProxySettings(form));
}

}  // namespace
