// The branded program on a virtual display: the download window in its template and in the
// page-only style, the hosted page driving the download, and the fall-back to the terminal.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/ui/gtk/desktop_run_fixture.h"
#include "tests/ui/gtk/picture.h"
#include "tests/ui/gtk/synthesized_clicks.h"
#include "ui/gtk/gtk_message_box.h"
#include "ui/gtk/window_templates.h"

using testing_support::BrandStub;
using testing_support::ChildProcess;
using testing_support::colouredPage;
using testing_support::DesktopRunTest;
using testing_support::glibComplaints;
using testing_support::kPageColour;
using testing_support::kRunLimitMs;
using testing_support::Picture;
using testing_support::RunResult;
using testing_support::TempHome;
using testing_support::WriteFile;

namespace {

namespace fs = std::filesystem;

TEST_F(DesktopRunTest, WindowStylesHaveTheirTemplateSizeAndAreDrawn) {
  using ui::gtk::DialogToPixelsX;
  using ui::gtk::DialogToPixelsY;
  nginx_.addFile("page.html", colouredPage(""));
  // A page may size the window, but not below 51 pixels either way: the too narrow one keeps the
  // default page size.
  nginx_.addFile("resize.html", colouredPage("window.external.hmpSetWindowSize(640, 360);"));
  nginx_.addFile("tiny.html", colouredPage("window.external.hmpSetWindowSize(40, 300);"));
  struct Case {
    const char* name;
    std::string keys;
    int width, height;
    bool pageFills;
  };
  const Case cases[] = {
      // Without a tall side picture the default style takes the short classic template.
      {"classic", "", DialogToPixelsX(300), DialogToPixelsY(105), false},
      {"page-only",
       "WindowStyle=9\nWindowWidth=600\nWindowHeight=400\nStartWebPage=" + nginx_.url("page.html") +
           "\n",
       600, 400, true},
      {"page-sized", "WindowStyle=9\nStartWebPage=" + nginx_.url("resize.html") + "\n", 640, 360,
       true},
      {"page-too-narrow", "WindowStyle=9\nStartWebPage=" + nginx_.url("tiny.html") + "\n", 475, 300,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Long enough at 200 KiB/s for the page to load and paint before the window closes.
    const std::string program = brand(c.name, c.keys, std::string(c.name) + ".bin", 400 * 1024);
    const std::string picture = home_.path(std::string(c.name) + ".png");
    std::string output;
    ASSERT_EQ(run(program, picture, output), 0) << output;
    EXPECT_EQ(output.find("note: no desktop"), std::string::npos) << output;
    Picture shot;
    ASSERT_TRUE(shot.read(picture)) << output;
    EXPECT_EQ(shot.width, c.width);
    EXPECT_EQ(shot.height, c.height);
    EXPECT_GT(shot.drawn(), 500) << "the window is blank";
    if (c.pageFills) {
      EXPECT_GT(shot.count(kPageColour), int64_t{c.width} * c.height / 2);
    }
  }
}

// The page shows the progress it is handed (its own function, and the element of the time
// line filled in for it), clicks its button:pause link once both are there, and when the
// program tells it the button now says Resume, ends the run through window.external.
TEST_F(DesktopRunTest, AHostedPageRendersProgressAndPausesTheDownload) {
  nginx_.addFile("control.html", colouredPage(R"JS(
    var asked = false, closing = false;
    function text(id) { return document.getElementById(id).innerText; }
    function hmpSetProgress(t) {
      document.getElementById('progress').innerText = t;
      if (!asked && text('hmpTime') !== '' && window.external.hmpIsHaulmarkParcel() &&
          window.external.hmpGetVersion() === 104) {
        asked = true;
        document.getElementById('pause').click();
      }
      return true;
    }
    function hmpSetButton(t) {
      if (asked && !closing && t === 'Resume') { closing = true; window.external.hmpClose(); }
      return true;
    }
  )JS"));
  const size_t size = 8 * 1024 * 1024;  // some forty seconds at the server's rate
  const std::string program = brand(
      "control", "WindowStyle=9\nStartWebPage=" + nginx_.url("control.html") + "\n", "c.bin", size);
  std::string output;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run(program, home_.path("control.png"), output), 3) << output;
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
          .count();
  EXPECT_LT(seconds, 30) << "the run went on instead of pausing and finishing later";
  std::error_code ec;
  const auto got = fs::file_size(saveTo() + "/c.bin", ec);
  EXPECT_LT(got, size) << "the file was fetched whole";
  Picture shot;
  ASSERT_TRUE(shot.read(home_.path("control.png")));
  EXPECT_GT(shot.count(kPageColour), 475 * 300 / 2);
}

// A build that lets the user choose its version asks on the desktop: Choose File and then Save
// To, each answered by a click on its Next button. Nothing else answers them (no --save-to, no
// answers), so the download only happens when the clicks reach the pages; the first version
// arrives whole where the page proposed, and the one not chosen is not fetched. Cancel is
// clicked first: its question ("Really abort?"), a box opened from the page's button, is
// answered No with a click, and the page stays.
TEST_F(DesktopRunTest, WizardPagesAnsweredByClicksReachTheDownload) {
  if (!testing_support::ClicksAvailable()) GTEST_SKIP() << "xdotool is not installed";
  const std::string first = testing_support::PatternBytes(300 * 1024, 3);
  nginx_.addFile("limited/first.bin", first);
  nginx_.addFile("limited/second.bin", testing_support::PatternBytes(200 * 1024, 4));
  const std::string manifest = home_.path("home/wizard.ini");
  WriteFile(manifest, "[Parcel]\nName=Desk Parcel\nUserChoose=1\n[first.bin]\nURL=" +
                          nginx_.url("limited/first.bin") +
                          "\nDesc=First version\n[second.bin]\nURL=" +
                          nginx_.url("limited/second.bin") + "\n");
  const std::string program = home_.path("home/wizard");
  const RunResult built = BrandStub(manifest, program);
  ASSERT_EQ(built.status, 0) << built.output;

  using ui::gtk::kIdNext;
  setenv("HAULMARK_SCREENSHOT", home_.path("wizard.png").c_str(), 1);
  ChildProcess child({program}, home_.path("wizard.log"));
  auto cancel = testing_support::StartClicks(
      {testing_support::ClickOnControl("^Choose File", ui::gtk::kChooseFileTemplate,
                                       ui::gtk::kIdCancel)},
      home_.path("cancel.log"));
  ASSERT_EQ(cancel->wait(kRunLimitMs), 0) << testing_support::ReadFile(home_.path("cancel.log"));
  // No is the second of the two buttons centred along the box's bottom.
  const auto [width, height] = testing_support::WindowSize("^HaulmarkParcel$");
  ASSERT_GT(width, 0) << "no question after Cancel\n" << child.output();
  const int noCentre = ui::gtk::BoxButtonLeft(2, 1, width) + ui::gtk::kBoxButtonWidth / 2;
  auto no = testing_support::StartClicks({{"^HaulmarkParcel$", noCentre, height - 22}},
                                         home_.path("no.log"));
  ASSERT_EQ(no->wait(kRunLimitMs), 0);
  auto clicks = testing_support::StartClicks(
      {testing_support::ClickOnControl("^Choose File", ui::gtk::kChooseFileTemplate, kIdNext),
       testing_support::ClickOnControl("^Save To", ui::gtk::kSaveToTemplate, kIdNext)},
      home_.path("clicks.log"));
  const int status = child.wait(kRunLimitMs);
  unsetenv("HAULMARK_SCREENSHOT");
  ASSERT_EQ(status, 0) << child.output() << testing_support::ReadFile(home_.path("clicks.log"));
  EXPECT_EQ(glibComplaints(child.output()), "");
  std::string got, second;
  for (const auto& entry : fs::recursive_directory_iterator(home_.path(""))) {
    if (entry.path().filename() == "first.bin") got = testing_support::ReadFile(entry.path());
    if (entry.path().filename() == "second.bin") second = entry.path().string();
  }
  EXPECT_TRUE(got == first) << "the chosen version did not arrive whole (" << got.size()
                            << " bytes)\n"
                            << child.output();
  EXPECT_EQ(second, "") << "the version not chosen was fetched";
  for (const char* page : {"wizard-choosefile.png", "wizard-saveto.png", "wizard-box.png"}) {
    Picture shot;
    ASSERT_TRUE(shot.read(home_.path(page))) << page;
    if (std::string(page) != "wizard-box.png") {
      EXPECT_EQ(shot.width, ui::gtk::DialogToPixelsX(240)) << page;
    }
    EXPECT_GT(shot.drawn(), 500) << page << " is blank";
  }
}

// A page's button:about link opens the About box, the window's own (the controller never sees
// the command), with the publisher's address as its link; a click on its OK closes it and the
// run goes on to its end.
TEST_F(DesktopRunTest, APageLinkOpensTheAboutBoxWhoseOkClosesIt) {
  // Some ten seconds at the server's rate: the page loads and opens the box long before the run
  // could end by itself, and the open box holds the run until it is closed.
  constexpr size_t kAboutFileSize = 2 * 1024 * 1024;
  if (!testing_support::ClicksAvailable()) GTEST_SKIP() << "xdotool is not installed";
  nginx_.addFile("about.html",
                 "<html><body style=\"background:#3060c0\"><a id=\"about\" href=\"button:about\">"
                 "about</a><script>window.onload = function() { "
                 "document.getElementById('about').click(); };</script></body></html>");
  const std::string program = brand("about",
                                    "WindowStyle=9\nStartWebPage=" + nginx_.url("about.html") +
                                        "\n[Branded]\nWebPage=http://parcels.example/\n",
                                    "about.bin", kAboutFileSize);
  auto onOk = testing_support::ClickOnControl("^About ", ui::gtk::kAboutTemplate, 1);
  onOk.untilGone = true;
  auto ok = testing_support::StartClicks({onOk}, home_.path("ok.log"));
  std::string output;
  ASSERT_EQ(run(program, home_.path("about.png"), output), 0) << output;
  EXPECT_EQ(ok->wait(10000), 0) << "no About box to click";
  Picture shot;
  ASSERT_TRUE(shot.read(home_.path("about-about.png"))) << output;
  EXPECT_EQ(shot.width, ui::gtk::DialogToPixelsX(235));
  EXPECT_EQ(shot.height, ui::gtk::DialogToPixelsY(129));
  EXPECT_GT(shot.drawn(), 500);
  std::error_code ec;
  EXPECT_EQ(fs::file_size(saveTo() + "/about.bin", ec), kAboutFileSize) << "the run did not end";
}

TEST_F(DesktopRunTest, WithoutADisplayOrWhenAskedTheTerminalTakesOver) {
  const std::string program = brand("terminal", "", "t.bin", 20 * 1024);
  struct Case {
    const char* name;
    bool display;
    const char* option;
    bool note;
  };
  const Case cases[] = {
      {"no display", false, "--non-interactive", true},
      {"--headless", true, "--headless", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.display) unsetenv("DISPLAY");
    std::string output;
    EXPECT_EQ(run(program, home_.path("none.png"), output, {c.option}), 0) << output;
    EXPECT_EQ(output.find("note: no desktop windows (no display); using the terminal") !=
                  std::string::npos,
              c.note)
        << output;
    EXPECT_FALSE(fs::exists(home_.path("none.png"))) << "a window was opened";
    setenv("DISPLAY", display_->name().c_str(), 1);
    fs::remove_all(saveTo());
  }
}

// The stub must start where GTK is not installed: it may not need it to load.
TEST(DesktopStubTest, TheStubDoesNotNeedGtkOrWebKitToStart) {
  FILE* pipe = popen("ldd " HM_STUB_PATH " 2>&1", "r");
  ASSERT_NE(pipe, nullptr);
  std::string libraries;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0)
    libraries.append(buf.data(), n);
  ASSERT_EQ(pclose(pipe), 0) << libraries;
  ASSERT_NE(libraries.find("libc.so"), std::string::npos) << libraries;
  for (const char* name : {"gtk", "gdk", "webkit", "glib", "gobject"})
    EXPECT_EQ(libraries.find(name), std::string::npos) << name << " in\n" << libraries;
}

}  // namespace
