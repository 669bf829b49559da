// The download window's own lines and pages on a virtual display: the "Powered by" line and
// what it opens, and the error page that stands in for a page that cannot be loaded.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/pattern_bytes.h"
#include "tests/support/program_run.h"
#include "tests/ui/gtk/desktop_run_fixture.h"
#include "tests/ui/gtk/picture.h"
#include "tests/ui/gtk/synthesized_clicks.h"
#include "ui/gtk/window_templates.h"

using testing_support::DesktopRunTest;
using testing_support::Picture;
using testing_support::ReadFile;
using testing_support::WriteFile;

namespace {

// A loopback port where nothing listens (one the system just handed out and took back; the
// browser refuses the well-known low ports by itself, without trying).
int closedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}

// The colour of link text and its underline.
constexpr uint32_t kLinkColour = 0x0645ad;

// The line is link text: its underline alone is a run of link-coloured pixels as long as the
// words. The compact styles have no room for it, and a build may turn it off. A click on it in
// the classic window opens the build's address with the desktop's handler; so does a click on
// the side picture of the tall classic window, with the publisher's page.
TEST_F(DesktopRunTest, ThePoweredByLineShowsWhereItFitsAndItAndTheSidePictureOpenTheirPages) {
  const bool clicks = testing_support::ClicksAvailable();
  const std::string opened = home_.path("opened.txt");
  const std::string opener = home_.path("opener.sh");
  WriteFile(opener, "#!/bin/sh\necho \"$1\" >>" + opened + "\n");
  chmod(opener.c_str(), 0755);
  struct Case {
    const char* name;
    std::string keys;
    bool shown;
    int clickX = -1, clickY = -1;  // in the window; -1: no click
    const char* opens = "";
  };
  const Case cases[] = {
      // The short classic window is 171 pixels high; the line is its last one.
      {"classic", "ShowPoweredByURL=http://parcels.example/powered\n", true, 30, 171 - 6,
       "http://parcels.example/powered\n"},
      {"own-words", "ShowPoweredByText=Sent by the parcel service\n", true},
      {"compact", "WindowStyle=1\n", false},
      {"turned-off", "ShowPoweredByHaulmark=0\n", false},
      {"side-picture", "WindowStyle=10\n[Branded]\nWebPage=http://parcels.example/home\n", true,
       ui::gtk::DialogToPixelsX(44), ui::gtk::DialogToPixelsY(80), "http://parcels.example/home\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Some five seconds at the server's rate: time for the click.
    const std::string file = std::string(c.name) + ".bin";
    const std::string program = brand(c.name, c.keys, file, 1000 * 1024);
    std::unique_ptr<testing_support::ChildProcess> click;
    const bool clicking = clicks && c.clickX >= 0;
    if (clicking) {
      WriteFile(opened, "");
      click = testing_support::StartClicks({{" - " + file + " -- ", c.clickX, c.clickY}},
                                           home_.path("click.log"));
    }
    setenv("HAULMARK_OPENER", opener.c_str(), 1);
    std::string output;
    const int status = run(program, home_.path(std::string(c.name) + ".png"), output);
    setenv("HAULMARK_OPENER", "true", 1);
    ASSERT_EQ(status, 0) << output;
    Picture shot;
    ASSERT_TRUE(shot.read(home_.path(std::string(c.name) + ".png")));
    if (c.shown) {
      EXPECT_GT(shot.count(kLinkColour), 40);
    } else {
      EXPECT_EQ(shot.count(kLinkColour), 0);
    }
    if (clicking) {
      EXPECT_EQ(click->wait(10000), 0) << ReadFile(home_.path("click.log"));
      EXPECT_TRUE(testing_support::WaitUntil([&] { return ReadFile(opened) == c.opens; }, 5000))
          << "opened: " << ReadFile(opened);
    }
  }
}

// The start page sends itself to an address where nothing answers. The window shows the build's
// error page instead of the browser's message; that page's pause link pauses the download, and
// pausing brings the window's own page back, which on its second visit (and only then) ends the
// run through window.external: the run ends as "finish later" only when every step happened.
TEST_F(DesktopRunTest, APageThatCannotLoadGivesWayToTheErrorPageUntilThePause) {
  nginx_.addFile("start.html", testing_support::colouredPage(R"JS(
    if (localStorage.getItem('seen') === null) {
      localStorage.setItem('seen', '1');
      location.href = 'http://127.0.0.1:)JS" + std::to_string(closedPort()) +
                                                             R"JS(/nothing.html';
    } else {
      window.external.hmpClose();
    }
  )JS"));
  nginx_.addFile("error.html",
                 "<html><body style=\"background:#c03060\"><a id=\"p\" href=\"button:pause\">"
                 "pause</a><script>window.onload = function() { "
                 "document.getElementById('p').click(); };</script></body></html>");
  const size_t size = 8 * 1024 * 1024;  // some forty seconds at the server's rate
  const std::string program = brand("error",
                                    "WindowStyle=9\nStartWebPage=" + nginx_.url("start.html") +
                                        "\nErrorWebPage=" + nginx_.url("error.html") + "\n",
                                    "e.bin", size);
  std::string output;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run(program, home_.path("error.png"), output), 3) << output;
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
          .count();
  EXPECT_LT(seconds, 30) << "the run went on instead of pausing and finishing later";
  // (The start page's second visit may come from the browser's cache: only its effect, the
  // finish-later status, shows it.)
  const std::string log = nginx_.accessLog();
  EXPECT_NE(log.find("GET /error.html"), std::string::npos) << log;
}

// The start-up page window's page cannot be loaded either: the build's error page stands in for
// it there too, and its button:next link lets the run go on. Nothing else answers the window
// (the run is interactive), so the file only arrives when the error page was shown.
TEST_F(DesktopRunTest, TheStartupPageWindowShowsTheErrorPageOfAPageThatCannotLoad) {
  nginx_.addFile("go-on.html",
                 "<html><body style=\"background:#c03060\"><a id=\"n\" href=\"button:next\">"
                 "next</a><script>window.onload = function() { "
                 "document.getElementById('n').click(); };</script></body></html>");
  const size_t size = 100 * 1024;
  const std::string program = brand(
      "startup-error",
      "StartupWebPage=http://127.0.0.1:" + std::to_string(closedPort()) +
          "/welcome.html\nErrorWebPage=" + nginx_.url("go-on.html") +
          "?f=%FILENAME%&n=%CURFILENUM%&of=%MAXFILENUM%&s=%STATE%&p=%PERCENTDONE%&id=%UNIQUEID%\n",
      "s.bin", size);
  setenv("HAULMARK_SCREENSHOT", home_.path("startup.png").c_str(), 1);
  testing_support::ChildProcess child({program, "--save-to", saveTo()}, home_.path("startup.log"));
  const int status = child.wait(testing_support::kRunLimitMs);
  unsetenv("HAULMARK_SCREENSHOT");
  ASSERT_EQ(status, 0) << child.output();
  EXPECT_EQ(testing_support::glibComplaints(child.output()), "");
  std::error_code ec;
  EXPECT_EQ(std::filesystem::file_size(saveTo() + "/s.bin", ec), size) << child.output();
  // Its address carries what is known before the download: the first file, its number and the
  // count, "starting", nothing done, and the instance's id (eight characters, escaped).
  const std::string log = nginx_.accessLog();
  const std::string asked = "GET /go-on.html?f=s.bin&n=1&of=1&s=starting&p=0&id=";
  const size_t at = log.find(asked);
  ASSERT_NE(at, std::string::npos) << log;
  const std::string id =
      log.substr(at + asked.size(), log.find(' ', at + asked.size()) - at - asked.size());
  size_t characters = 0;
  for (size_t i = 0; i < id.size(); i += id[i] == '%' ? 3 : 1)
    ++characters;
  EXPECT_EQ(characters, 8u) << log;
}

// The number of lines of the access log that hold text.
size_t countOf(const std::string& log, const std::string& text) {
  size_t count = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
    ++count;
  return count;
}

// The page addresses name the file, its number, the state and the item's own text, escaped: the
// start page opens "starting" with the first file, is loaded again for the second file (its
// address has placeholders) and the finish page says "finished". Each start page is also handed
// the file's number and count, their text, the item's text and the screen's size, which it
// sends back once it has them all.
TEST_F(DesktopRunTest, PageAddressesCarryTheRunsValuesAndTheStartPageFollowsEachFile) {
  nginx_.addFile("page.html", testing_support::colouredPage(R"JS(
    var v = {};
    function hmpSetXofY(x, y) { v.xofy = x + '/' + y; return true; }
    function hmpSetXofYText(t) { v.text = t; return true; }
    function hmpSetCustom(c) { v.custom = c; return true; }
    function hmpSetScreenSize(w, h) { v.screen = w + 'x' + h; return true; }
    function hmpOnLoad() {
      new Image().src = '/seen?xofy=' + v.xofy + '&text=' + encodeURIComponent(v.text) +
                        '&custom=' + encodeURIComponent(v.custom) + '&screen=' + v.screen;
    }
  )JS"));
  nginx_.addFile("done.html", testing_support::colouredPage(""));
  nginx_.addFile("limited/one.bin", testing_support::PatternBytes(300 * 1024, 1));
  nginx_.addFile("limited/two.bin", testing_support::PatternBytes(300 * 1024, 2));
  const std::string manifest = home_.path("home/two.ini");
  WriteFile(manifest,
            "[Parcel]\nName=Desk Parcel\nWindowStyle=9\nStartWebPage=" + nginx_.url("page.html") +
                "?f=%FILENAME%&n=%CURFILENUM%&of=%MAXFILENUM%&s=%STATE%&c=%CUSTOM%\n"
                "FinishWebPage=" +
                nginx_.url("done.html") +
                "?s=%STATE%&n=%CURFILENUM%\n"
                "[one.bin]\nURL=" +
                nginx_.url("limited/one.bin") +
                "\nCustom=x&y z#1\n"
                "[two.bin]\nURL=" +
                nginx_.url("limited/two.bin") + "\n");
  const std::string program = home_.path("home/two");
  const testing_support::RunResult built = testing_support::BrandStub(manifest, program);
  ASSERT_EQ(built.status, 0) << built.output;
  std::string output;
  ASSERT_EQ(run(program, home_.path("two.png"), output), 0) << output;
  const std::string log = nginx_.accessLog();
  EXPECT_EQ(countOf(log, "GET /page.html?f=one.bin&n=1&of=2&s=starting&c=x%26y%20z%231 "), 1u)
      << log;
  EXPECT_EQ(countOf(log, "GET /page.html?f=two.bin&n=2&of=2&s=downloading&c= "), 1u) << log;
  EXPECT_EQ(countOf(log, "GET /done.html?s=finished&n=2 "), 1u) << log;
  EXPECT_EQ(countOf(log,
                    "GET /seen?xofy=1/2&text=File%201%20of%202&custom=x%26y%20z%231"
                    "&screen=1280x1024 "),
            1u)
      << log;
  EXPECT_EQ(countOf(log, "GET /seen?xofy=2/2&text=File%202%20of%202&custom=&screen=1280x1024 "), 1u)
      << log;
}

// The page is told the run's figures: the bytes present and the size of the build so far (each
// file's size added to the done ones'), the estimate of the seconds left, whether the server
// resumes, and for a build of several files the seconds spent on it, growing to the end. A
// build of one file from a server that does not resume is told "0" and no seconds spent.
TEST_F(DesktopRunTest, APageIsToldTheBytesTheTimesAndWhetherTheServerResumes) {
  nginx_.addFile("figures.html", testing_support::colouredPage(R"JS(
    var seen = {};
    function tell(what) {
      if (seen[what]) return;
      seen[what] = true;
      new Image().src = '/told?' + what;
    }
    function hmpSetProgressBytes(done, total) {
      if (+done > +total && total !== '0') tell('bytes-beyond-total=' + done + '/' + total);
      tell('total=' + total);
      return true;
    }
    // Whole seconds; some estimate comes near the truth (an early one on a busy machine may be
    // far above it).
    function hmpSetRemainSec(s) {
      if (!/^[0-9]+$/.test(s)) tell('remain=bad' + s);
      else if (+s < 60) tell('remain=ok');
      return true;
    }
    function hmpSetElapsedSec(s) { tell('elapsed=' + s); return true; }
    function hmpSetResumes(v) { tell('resumes=' + v); return true; }
  )JS"));
  nginx_.addFile("limited/one.bin", testing_support::PatternBytes(400 * 1024, 1));
  nginx_.addFile("limited/two.bin", testing_support::PatternBytes(400 * 1024, 2));
  nginx_.addFile("whole/single.bin", testing_support::PatternBytes(400 * 1024, 3));
  struct Case {
    const char* name;
    const char* program;
    std::string files;
    std::vector<std::string> told, notTold;
  };
  const Case cases[] = {
      {"two files, resumable",
       "-two",
       "[one.bin]\nURL=" + nginx_.url("limited/one.bin") +
           "\n[two.bin]\nURL=" + nginx_.url("limited/two.bin") + "\n",
       {"total=409600", "total=819200", "remain=ok", "resumes=1", "elapsed="},
       {"bytes-beyond-total", "resumes=0", "remain=bad"}},
      {"one file, not resumable",
       "-one",
       "[single.bin]\nURL=" + nginx_.url("whole/single.bin") + "\n",
       {"total=409600", "remain=ok", "resumes=0"},
       {"bytes-beyond-total", "remain=bad", "resumes=1", "elapsed="}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string program = home_.path(std::string("home/figures") + c.program);
    const std::string manifest = program + ".ini";
    WriteFile(manifest, "[Parcel]\nName=Desk Parcel\nWindowStyle=9\nStartWebPage=" +
                            nginx_.url("figures.html") + "\n" + c.files);
    const testing_support::RunResult built = testing_support::BrandStub(manifest, program);
    ASSERT_EQ(built.status, 0) << built.output;
    const size_t before = nginx_.accessLog().size();
    std::string output;
    ASSERT_EQ(run(program, home_.path("figures.png"), output), 0) << output;
    const std::string log = nginx_.accessLog().substr(before);
    for (const std::string& what : c.told)
      EXPECT_GE(countOf(log, "GET /told?" + what), 1u) << what << "\n" << log;
    for (const std::string& what : c.notTold)
      EXPECT_EQ(countOf(log, "GET /told?" + what), 0u) << what << "\n" << log;
    // The seconds spent on the build cover most of its four seconds by the end.
    int elapsed = -1;
    for (size_t at = log.find("GET /told?elapsed="); at != std::string::npos;
         at = log.find("GET /told?elapsed=", at + 1))
      elapsed = std::max(elapsed, std::atoi(log.c_str() + at + 18));
    EXPECT_TRUE(c.told.back() != "elapsed=" || elapsed >= 2) << log;
    std::filesystem::remove_all(saveTo());
  }
}

// The title of the first shown window whose title matches (an extended regular expression), or
// "" when none shows within the time.
std::string windowTitle(const std::string& pattern, int seconds) {
  const std::string command = "timeout " + std::to_string(seconds) + " " +
                              testing_support::kXdotool + " search --sync --onlyvisible --name '" +
                              pattern + "' getwindowname %1 2>/dev/null";
  std::string title;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr)
      title += buffer;
    pclose(pipe);
  }
  if (!title.empty() && title.back() == '\n') title.pop_back();
  return title;
}

// A page's hmpMakeTitle, given the file's name, description, the overall and the file's percent
// and the file's number and count, makes the whole window title, as plain text on one line. An
// answer that is not text leaves the program's own title.
TEST_F(DesktopRunTest, APageMakesTheWindowTitleAsPlainText) {
  if (!testing_support::ClicksAvailable()) GTEST_SKIP() << "xdotool is not installed";
  struct Case {
    const char* name;
    const char* answer;
    const char* pattern;  // finds the window by its title, whichever of the two it has
    std::string title;    // expected, or (beginning with '~') a part of it
  };
  const Case cases[] = {
      {"text", R"('PT ' + n + '/' + c + ' ' + name + ' <i>' + desc + '</i>\n\u202e!')",
       "^PT |My file -- ", "PT 1/1 t.bin <i>My file</i> !"},
      {"a number", "42", "^42$|My file -- ", "~% - My file -- "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string page = std::string("title-") + c.name[0] + ".html";
    nginx_.addFile(page, testing_support::colouredPage(std::string(R"JS(
      var asked = false;
      function hmpMakeTitle(name, desc, total, file, n, c) {
        if (!asked) { asked = true; new Image().src = '/asked-)JS") +
                                                       c.name[0] + R"JS('; }
        if (!/^[0-9]+%$/.test(total) || !/^([0-9]+%|[0-9.]+MB|[0-9]+k|[0-9]+ bytes)$/.test(file))
          return 'PT bad ' + total + ' ' + file;
        return )JS" + c.answer + R"JS(;
      }
    )JS"));
    nginx_.addFile("limited/t.bin", testing_support::PatternBytes(1024 * 1024, 4));
    const std::string program = home_.path(std::string("home/title-") + c.name[0]);
    WriteFile(program + ".ini",
              "[Parcel]\nName=Desk Parcel\nWindowStyle=9\nStartWebPage=" + nginx_.url(page) +
                  "\n[t.bin]\nURL=" + nginx_.url("limited/t.bin") + "\nDesc=My file\n");
    const testing_support::RunResult built = testing_support::BrandStub(program + ".ini", program);
    ASSERT_EQ(built.status, 0) << built.output;
    testing_support::ChildProcess child({program, "--save-to", saveTo(), "--non-interactive"},
                                        home_.path("title.log"));
    EXPECT_TRUE(testing_support::WaitUntil(
        [&] {
          return nginx_.accessLog().find(std::string("GET /asked-") + c.name[0]) !=
                 std::string::npos;
        },
        60000))
        << "the page was never asked";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // its answer arrives
    const std::string title = windowTitle(c.pattern, 30);
    if (c.title[0] == '~') {
      EXPECT_NE(title.find(c.title.substr(1)), std::string::npos) << title;
    } else {
      EXPECT_EQ(title, c.title);
    }
    EXPECT_EQ(child.wait(testing_support::kRunLimitMs), 0) << child.output();
    EXPECT_EQ(testing_support::glibComplaints(child.output()), "");
    std::filesystem::remove_all(saveTo());
  }
}

// A build may show the program's own pages: "res:1", the progress page, is written to the data
// folder and shown from there, and the window hands it its values there as anywhere (its bar,
// 16 pixels high across the page but for its margins, has grown; the last percent may still be
// on its way to the screen when the picture is taken on a busy machine). An unknown number
// ("res:99" as the finish page) shows nothing and the page stays. The written file goes when
// the program ends.
TEST_F(DesktopRunTest, TheProgramsOwnPageIsShownFromItsDataFolder) {
  constexpr uint32_t kBanner = 0x2a5db0, kBar = 0x3a8f3a;
  const std::string program = brand(
      "ownpage", "WindowStyle=9\nStartWebPage=res:1\nFinishWebPage=res:99\n", "o.bin", 600 * 1024);
  std::string output;
  ASSERT_EQ(run(program, home_.path("ownpage.png"), output), 0) << output;
  Picture shot;
  ASSERT_TRUE(shot.read(home_.path("ownpage.png"))) << output;
  EXPECT_GT(shot.count(kBanner), 475 * 30) << "the progress page is not shown";
  EXPECT_GT(shot.count(kBar), (475 - 28) * 16 / 4) << "the page's bar has not grown";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.path("")))
    EXPECT_NE(entry.path().extension(), ".htm") << entry.path();
}

// A run that goes on from an earlier one opens with the resume page: the first run's start page
// puts the run off, the second run shows the resume page (not the start page again) and ends.
TEST_F(DesktopRunTest, ARunThatGoesOnFromAnEarlierOneOpensWithTheResumePage) {
  nginx_.addFile("first.html", testing_support::colouredPage("window.external.hmpClose();"));
  nginx_.addFile("again.html", testing_support::colouredPage(""));
  const std::string program =
      brand("resumed",
            "WindowStyle=9\nStartWebPage=" + nginx_.url("first.html") + "?s=%STATE%\n" +
                "ResumeWebPage=" + nginx_.url("again.html") + "?s=%STATE%&f=%FILENAME%\n",
            "r.bin", 600 * 1024);
  std::string output;
  ASSERT_EQ(run(program, home_.path("first.png"), output), 3) << output;
  ASSERT_EQ(run(program, home_.path("again.png"), output), 0) << output;
  const std::string log = nginx_.accessLog();
  EXPECT_EQ(countOf(log, "GET /first.html?s=starting "), 1u) << log;
  EXPECT_EQ(countOf(log, "GET /again.html?s=downloading&f=r.bin "), 1u) << log;
  std::error_code ec;
  EXPECT_EQ(std::filesystem::file_size(saveTo() + "/r.bin", ec), 600u * 1024) << output;
}

// Dark pixels (text, marks) in a picture's rectangle.
int64_t darkIn(const std::string& path, int x0, int y0, int x1, int y1) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
  if (pixbuf == nullptr) return -1;
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  int64_t dark = 0;
  for (int y = y0; y < std::min(y1, gdk_pixbuf_get_height(pixbuf)); ++y)
    for (int x = x0; x < std::min(x1, gdk_pixbuf_get_width(pixbuf)); ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      if (p[0] + p[1] + p[2] < 3 * 128) ++dark;
    }
  g_object_unref(pixbuf);
  return dark;
}

// The Options menu's first entry carries a check mark while the file is to be opened when done,
// and a click on it turns that over: the menu is opened (no mark), its entry clicked, the menu
// opened again (the mark) and closed with Escape; the finished file is then opened.
TEST_F(DesktopRunTest, TheOptionsMenuShowsAndTogglesOpeningTheFileWhenDone) {
  using ui::gtk::DialogToPixelsX;
  using ui::gtk::DialogToPixelsY;
  if (!testing_support::ClicksAvailable()) GTEST_SKIP() << "xdotool is not installed";
  const std::string opened = home_.path("opened.txt");
  const std::string opener = home_.path("opener.sh");
  WriteFile(opener, "#!/bin/sh\necho \"$1\" >>" + opened + "\n");
  chmod(opener.c_str(), 0755);
  // Some ten seconds at the server's rate: time for the clicks.
  const std::string program = brand("marked", "", "m.bin", 2 * 1024 * 1024);
  const ui::gtk::ControlPlace* options = nullptr;
  for (const ui::gtk::ControlPlace& place : ui::gtk::TemplateFor(166).controls)
    if (place.id == ui::gtk::kIdOptions) options = &place;
  ASSERT_NE(options, nullptr);
  const std::string title = " - m.bin -- ";
  const testing_support::WindowClick onOptions{title,
                                               DialogToPixelsX(options->x + options->width / 2),
                                               DialogToPixelsY(options->y + options->height / 2)};
  // The menu opens below the button, its first entry at the top.
  const testing_support::WindowClick onFirstEntry{
      title, DialogToPixelsX(options->x) + 30, DialogToPixelsY(options->y + options->height) + 14};
  const std::string menu = home_.path("marked-menu.png");
  auto menuPicture = [&] {
    EXPECT_TRUE(testing_support::WaitUntil([&] { return std::filesystem::exists(menu); }, 20000))
        << "no picture of the menu";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // written whole
    const std::string kept = menu + std::to_string(std::rand()) + ".png";
    std::filesystem::rename(menu, kept);
    return kept;
  };

  setenv("HAULMARK_OPENER", opener.c_str(), 1);
  setenv("HAULMARK_SCREENSHOT", home_.path("marked.png").c_str(), 1);
  testing_support::ChildProcess child({program, "--save-to", saveTo(), "--non-interactive"},
                                      home_.path("marked.log"));
  auto first = testing_support::StartClicks({onOptions}, home_.path("click1.log"));
  ASSERT_EQ(first->wait(60000), 0) << ReadFile(home_.path("click1.log"));
  const std::string unmarked = menuPicture();
  auto entry = testing_support::StartClicks({onFirstEntry, onOptions}, home_.path("click2.log"));
  ASSERT_EQ(entry->wait(60000), 0) << ReadFile(home_.path("click2.log"));
  const std::string marked = menuPicture();
  testing_support::ChildProcess escape({testing_support::kXdotool, "key", "Escape"},
                                       home_.path("escape.log"));
  escape.wait(10000);
  const int status = child.wait(testing_support::kRunLimitMs);
  unsetenv("HAULMARK_SCREENSHOT");
  setenv("HAULMARK_OPENER", "true", 1);
  ASSERT_EQ(status, 0) << child.output();
  EXPECT_EQ(testing_support::glibComplaints(child.output()), "");
  // The mark sits left of the entry's words, in its first line.
  const int64_t before = darkIn(unmarked, 0, 0, 26, 30);
  const int64_t after = darkIn(marked, 0, 0, 26, 30);
  EXPECT_GT(after, before + 10) << "no check mark after the click";
  EXPECT_TRUE(
      testing_support::WaitUntil([&] { return ReadFile(opened) == saveTo() + "/m.bin\n"; }, 5000))
      << "opened: " << ReadFile(opened);
}

// A page sets the flag through window.external (its value's low byte: 257 is on), is told the
// new state through its own hmpSetRunWhenDone, and the finished file is opened.
TEST_F(DesktopRunTest, APageSetsOpeningTheFileWhenDoneAndIsToldTheNewState) {
  const std::string opened = home_.path("opened.txt");
  const std::string opener = home_.path("opener.sh");
  WriteFile(opener, "#!/bin/sh\necho \"$1\" >>" + opened + "\n");
  chmod(opener.c_str(), 0755);
  nginx_.addFile("runwhendone.html", testing_support::colouredPage(R"JS(
    var told = false;
    function hmpSetRunWhenDone(v) {
      if (v === '1' && !told) { told = true; new Image().src = '/told?v=' + v; }
      return true;
    }
    window.external.hmpSetRunWhenDone(257);
  )JS"));
  const std::string program =
      brand("runwhendone", "WindowStyle=9\nStartWebPage=" + nginx_.url("runwhendone.html") + "\n",
            "w.bin", 600 * 1024);
  setenv("HAULMARK_OPENER", opener.c_str(), 1);
  std::string output;
  const int status = run(program, home_.path("runwhendone.png"), output);
  setenv("HAULMARK_OPENER", "true", 1);
  ASSERT_EQ(status, 0) << output;
  EXPECT_TRUE(
      testing_support::WaitUntil([&] { return ReadFile(opened) == saveTo() + "/w.bin\n"; }, 5000))
      << "opened: " << ReadFile(opened);
  const std::string log = nginx_.accessLog();
  EXPECT_EQ(countOf(log, "GET /told?v=1 "), 1u) << log;
}

// A page limits the speed of the download through window.external: 800 KiB at 50 KiB/s take
// some fifteen seconds where the server alone would send them in four. (Only a floor is
// asserted: a slow machine makes the run longer, never shorter.)
TEST_F(DesktopRunTest, APageLimitsTheDownloadsSpeed) {
  nginx_.addFile("slow.html",
                 testing_support::colouredPage("window.external.hmpSetSpeedLimit(50);"
                                               "document.getElementById('progress').innerText = "
                                               "window.external.hmpGetSpeedLimit();"));
  const size_t size = 800 * 1024;
  const std::string program = brand(
      "slow", "WindowStyle=9\nStartWebPage=" + nginx_.url("slow.html") + "\n", "slow.bin", size);
  std::string output;
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(run(program, home_.path("slow.png"), output), 0) << output;
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
          .count();
  EXPECT_GE(seconds, 12) << "the download was not held to the page's limit";
  std::error_code ec;
  EXPECT_EQ(std::filesystem::file_size(saveTo() + "/slow.bin", ec), size);
}

// The build's page adds a download through window.external, which the run fetches after its own
// file, beside it; a local file it asks for is refused. Nothing else drives the program: not a
// frame of another origin inside the build's page (through the bridge's event, the channel
// itself, or a button: link), not a page a link took elsewhere (another host: a download, a
// speed limit, a button: link that would cancel the run), and the view saves nothing of its own.
// The run ends normally, unhurried, with only the build's download added.
TEST_F(DesktopRunTest, TheBuildsOwnPageAddsDownloadsAndNoOtherPageDoes) {
  const std::string extra = testing_support::PatternBytes(200 * 1024, 5);
  nginx_.addFile("limited/extra.bin", extra);
  nginx_.addFile("limited/stranger.bin", testing_support::PatternBytes(1000, 6));
  nginx_.addFile("limited/saved.bin", testing_support::PatternBytes(1000, 8));
  const std::string other = "http://localhost:" + std::to_string(nginx_.port());
  const std::string stranger = nginx_.url("limited/stranger.bin");
  const std::string tries =
      "try { window.webkit.messageHandlers.hmExternal.postMessage("
      "  '1\\u001fhmpAddDownload\\u001f" +
      stranger +
      "'); } catch (e) {}"
      "document.dispatchEvent(new CustomEvent('hmExternalCall',"
      "  { detail: 'hmpAddDownload\\u001f" +
      stranger + "' }));";
  const std::string cancelLink =
      "var l = document.createElement('a'); l.href = 'button:cancel'; l.innerText = 'x';"
      "document.body.appendChild(l); l.click();";
  nginx_.addFile("framed.html", testing_support::colouredPage("new Image().src = '/framed-ran';" +
                                                              tries + cancelLink));
  nginx_.addFile("adding.html",
                 testing_support::colouredPage(
                     "var f = document.createElement('iframe');"
                     "f.onload = function () {"
                     "  window.external.hmpAddDownload('url=" +
                     nginx_.url("limited/extra.bin") +
                     "|name=Extra');"
                     "  window.external.hmpAddDownload('file:///etc/hostname');"
                     "  var d = document.createElement('a'); d.href = '/limited/saved.bin';"
                     "  d.download = 'saved.bin'; document.body.appendChild(d); d.click();"
                     "  setTimeout(function () { location.href = '" +
                     other +
                     "/elsewhere.html'; }, 300);"
                     "};"
                     "f.src = '" +
                     other + "/framed.html'; document.body.appendChild(f);"));
  nginx_.addFile("elsewhere.html",
                 testing_support::colouredPage("window.external.hmpAddDownload('" + stranger +
                                               "');"
                                               "window.external.hmpSetSpeedLimit(1);" +
                                               tries + cancelLink));
  // Some ten seconds at the server's rate: time for WebKit on a busy machine to load the frame
  // and the page elsewhere.
  const size_t size = 2000 * 1024;
  const std::string program = brand(
      "adding", "WindowStyle=9\nStartWebPage=" + nginx_.url("adding.html") + "\n", "own.bin", size);
  std::string output;
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(run(program, home_.path("adding.png"), output), 0) << output;
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
          .count();
  std::error_code ec;
  EXPECT_EQ(std::filesystem::file_size(saveTo() + "/own.bin", ec), size) << output;
  EXPECT_TRUE(ReadFile(saveTo() + "/extra.bin") == extra) << output;
  // At 1 KB/s the run would take far longer than the server's rate allows for.
  EXPECT_LT(seconds, 60) << output;
  const std::string log = nginx_.accessLog();
  ASSERT_EQ(countOf(log, "GET /framed-ran"), 1u) << log;
  for (const char* note : {
           "note: a page's download refused (not a web address)",
           "note: a page's hmpAddDownload refused (from a frame inside the page)",
           "note: a page's button: link refused (from a frame inside the page)",
           "note: a page's hmpAddDownload refused (not the build's own page)",
           "note: a page's hmpSetSpeedLimit refused (not the build's own page)",
           "note: a page's button: link refused (not the build's own page)",
           "note: a download by the page",
       }) {
    SCOPED_TRACE(note);
    EXPECT_NE(output.find(note), std::string::npos) << output;
  }
  EXPECT_EQ(countOf(log, "GET /limited/stranger.bin"), 0u) << log;
  EXPECT_FALSE(std::filesystem::exists(saveTo() + "/stranger.bin", ec));
  EXPECT_FALSE(std::filesystem::exists(saveTo() + "/hostname", ec));
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.path(""), ec))
    EXPECT_EQ(entry.path().filename().string().find("saved"), std::string::npos) << entry.path();
}

// The error page stands in for the start page until the run ends; then the finish page comes
// and stays: the start page is not loaded again (once only, its first visit) and the window's
// last picture is the finish page's colour.
TEST_F(DesktopRunTest, TheFinishPageFollowsTheErrorPageAndStays) {
  nginx_.addFile("start.html",
                 testing_support::colouredPage("location.href = 'http://127.0.0.1:" +
                                               std::to_string(closedPort()) + "/nothing.html';"));
  nginx_.addFile("error.html", "<html><body style=\"background:#c03060\">error</body></html>");
  nginx_.addFile("done.html", "<html><body style=\"background:#30c060\">done</body></html>");
  const std::string program = brand("finished",
                                    "WindowStyle=9\nStartWebPage=" + nginx_.url("start.html") +
                                        "\nErrorWebPage=" + nginx_.url("error.html") +
                                        "\nFinishWebPage=" + nginx_.url("done.html") + "\n",
                                    "f.bin", 600 * 1024);
  std::string output;
  ASSERT_EQ(run(program, home_.path("finished.png"), output), 0) << output;
  const std::string log = nginx_.accessLog();
  EXPECT_EQ(countOf(log, "GET /start.html"), 1u) << log;
  EXPECT_EQ(countOf(log, "GET /error.html"), 1u) << log;
  EXPECT_EQ(countOf(log, "GET /done.html"), 1u) << log;
  Picture shot;
  ASSERT_TRUE(shot.read(home_.path("finished.png")));
  EXPECT_GT(shot.count(0x30c060), 475 * 300 / 2);
}

// The existing-files question is exactly its template's size (its wrapped text once asked for
// the height of a word a line). "Continue using the existing files", clicked, has the file
// checked against its pieces and mended, and the finished window is closed with its Close
// button.
TEST_F(DesktopRunTest, TheExistingFilesQuestionHasItsTemplateSize) {
  using ui::gtk::DialogToPixelsX;
  using ui::gtk::DialogToPixelsY;
  if (!testing_support::ClicksAvailable()) GTEST_SKIP() << "xdotool is not installed";
  const std::string bytes = testing_support::PatternBytes(300 * 1024, 9);
  nginx_.addFile("limited/kept.bin", bytes);
  WriteFile(home_.path("home/local.bin"), bytes);  // the build's piece checksums come from it
  std::filesystem::create_directories(saveTo());
  // Whole in length (so the question comes), its tail spoilt.
  WriteFile(saveTo() + "/kept.bin", bytes.substr(0, 200 * 1024) + std::string(100 * 1024, 'x'));
  const std::string manifest = home_.path("home/kept.ini");
  WriteFile(manifest, "[Parcel]\nName=Desk Parcel\n[kept.bin]\nURL=" +
                          nginx_.url("limited/kept.bin") + "\nLocal=local.bin\n");
  const std::string program = home_.path("home/kept");
  const testing_support::RunResult built = testing_support::BrandStub(manifest, program);
  ASSERT_EQ(built.status, 0) << built.output;
  // Then the finished window waits for its Close button (the short classic template).
  const ui::gtk::ControlPlace* close = nullptr;
  for (const ui::gtk::ControlPlace& place : ui::gtk::TemplateFor(166).controls)
    if (place.id == ui::gtk::kIdCancel) close = &place;
  ASSERT_NE(close, nullptr);
  auto click = testing_support::StartClicks(
      {testing_support::ClickOnControl("^HaulmarkParcel$", ui::gtk::kExistingFilesTemplate, 7),
       {"^100% - kept.bin -- ", DialogToPixelsX(close->x + close->width / 2),
        DialogToPixelsY(close->y + close->height / 2)}},
      home_.path("click.log"));
  setenv("HAULMARK_SCREENSHOT", home_.path("kept.png").c_str(), 1);
  testing_support::ChildProcess child({program, "--save-to", saveTo()}, home_.path("kept.log"));
  const int status = child.wait(testing_support::kRunLimitMs);
  unsetenv("HAULMARK_SCREENSHOT");
  ASSERT_EQ(status, 0) << child.output() << ReadFile(home_.path("click.log"));
  EXPECT_EQ(testing_support::glibComplaints(child.output()), "");
  Picture shot;
  ASSERT_TRUE(shot.read(home_.path("kept-existing.png"))) << child.output();
  EXPECT_EQ(shot.width, DialogToPixelsX(248));
  EXPECT_EQ(shot.height, DialogToPixelsY(89));
  EXPECT_GT(shot.drawn(), 500);
  EXPECT_TRUE(ReadFile(saveTo() + "/kept.bin") == bytes) << "the spoilt file was not mended";
}

// The top-left corner of the first window whose title matches, once it shows; {-1, -1} when none
// does within a minute.
std::pair<int, int> windowPosition(const std::string& title) {
  const std::string command = std::string("timeout 60 ") + testing_support::kXdotool +
                              " search --sync --onlyvisible --name '" + title +
                              "' getwindowgeometry %1 2>/dev/null";
  std::pair<int, int> at{-1, -1};
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char line[256];
    while (fgets(line, sizeof line, pipe) != nullptr)
      std::sscanf(line, " Position: %d,%d", &at.first, &at.second);
    pclose(pipe);
  }
  return at;
}

// The user drags the window half off the screen and the run is put off (the page ends it
// through window.external); the next run of the program opens its window where it stood,
// moved in to be whole on the 1280 x 1024 screen (and is ended by the test once seen).
TEST_F(DesktopRunTest, TheNextRunOpensTheWindowWhereItStoodWholeOnTheScreen) {
  if (!testing_support::ClicksAvailable()) GTEST_SKIP() << "xdotool is not installed";
  // The first run's page puts the run off after a while; the second run's stays until the test
  // has seen where its window is.
  nginx_.addFile("later.html", testing_support::colouredPage(R"JS(
    if (localStorage.getItem('seen') === null) {
      localStorage.setItem('seen', '1');
      setTimeout(function() { window.external.hmpClose(); }, 4000);
    }
  )JS"));
  const std::string program =
      brand("placed", "WindowStyle=9\nStartWebPage=" + nginx_.url("later.html") + "\n",
            "placed.bin", 8 * 1024 * 1024);
  const std::string title = " - placed.bin -- ";
  // A window that goes while xdotool looks through the windows (the splash) ends its search
  // with an X error: it looks again.
  testing_support::ChildProcess drag(
      {"/bin/sh", "-c",
       std::string("for try in 1 2 3 4 5; do timeout 60 ") + testing_support::kXdotool +
           " search --sync --onlyvisible --name '" + title +
           "' windowmove %1 1200 1000 && exit 0; sleep 0.2; done; exit 1"},
      home_.path("drag.log"));
  std::string output;
  ASSERT_EQ(run(program, home_.path("first.png"), output), 3) << output;
  ASSERT_EQ(drag.wait(10000), 0) << ReadFile(home_.path("drag.log"));

  testing_support::ChildProcess again({program, "--save-to", saveTo(), "--non-interactive"},
                                      home_.path("again.log"));
  std::pair<int, int> at = windowPosition(title);
  for (int tries = 1; at.first < 0 && tries < 3 && again.running(); ++tries)
    at = windowPosition(title);
  EXPECT_EQ(at, std::make_pair(1280 - 475, 1024 - 300)) << again.output();
  again.signal(SIGTERM);
  again.wait(testing_support::kRunLimitMs);
}

// The start-up page may be the program's own welcome page ("res:3"): written to the data folder
// and shown from there, its Next has the keyboard, so Enter goes on to the download; the written
// file goes when the program ends.
TEST_F(DesktopRunTest, TheStartupPageWindowShowsTheProgramsOwnWelcomePage) {
  if (!testing_support::ClicksAvailable()) GTEST_SKIP() << "xdotool is not installed";
  constexpr uint32_t kBanner = 0x2a5db0;
  const size_t size = 100 * 1024;
  const std::string program = brand("welcome", "StartupWebPage=res:3\n", "w.bin", size);
  testing_support::WindowClick enter{"^Desk Parcel$", 60, 60, 2500};
  enter.press = false;
  enter.key = "Return";
  auto keys = testing_support::StartClicks({enter}, home_.path("keys.log"));
  setenv("HAULMARK_SCREENSHOT", home_.path("welcome.png").c_str(), 1);
  testing_support::ChildProcess child({program, "--save-to", saveTo()}, home_.path("welcome.log"));
  const int status = child.wait(testing_support::kRunLimitMs);
  unsetenv("HAULMARK_SCREENSHOT");
  ASSERT_EQ(status, 0) << child.output() << ReadFile(home_.path("keys.log"));
  EXPECT_EQ(testing_support::glibComplaints(child.output()), "");
  std::error_code ec;
  EXPECT_EQ(std::filesystem::file_size(saveTo() + "/w.bin", ec), size) << child.output();
  Picture shot;
  ASSERT_TRUE(shot.read(home_.path("welcome-startpage.png"))) << child.output();
  EXPECT_GT(shot.count(kBanner), 200 * 20) << "the welcome page is not shown";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.path("")))
    EXPECT_NE(entry.path().extension(), ".htm") << entry.path();
}

}  // namespace
