#pragma once
// The branded program run on a virtual display of its own, against nginx: the fixture the
// desktop run tests share.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/peers/nginx_peer.h"
#include "tests/support/child_process.h"
#include "tests/support/pattern_bytes.h"
#include "tests/support/program_run.h"
#include "tests/ui/gtk/virtual_display.h"

namespace testing_support {

inline constexpr int kRunLimitMs = 90000;  // generous: a loaded machine starts WebKit slowly
inline constexpr uint32_t kPageColour = 0x3060c0;

inline std::string colouredPage(const std::string& script) {
  return "<html><body style=\"margin:0;background:#3060c0;color:#ffffff\">"
         "<h1>Parcel page</h1><div id=\"hmpTime\"></div><div id=\"progress\"></div>"
         "<a id=\"pause\" href=\"BUTTON:PAUSE\">pause</a><script>" +
         script + "</script></body></html>";
}

// The lines GLib, GTK or WebKit print when something goes wrong inside them ("(prog:123):
// Gtk-CRITICAL **: ..."): a normal run, windows closed and the display let go, prints none.
inline std::string glibComplaints(const std::string& output) {
  std::string found;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(start, end - start);
    if (line.find("-CRITICAL **") != std::string::npos ||
        line.find("-WARNING **") != std::string::npos)
      found += line + "\n";
    start = end + 1;
  }
  return found;
}

class DesktopRunTest : public ::testing::Test {
 protected:
  static peers::NginxPeer::Options limited() {
    peers::NginxPeer::Options options;
    options.limitedRate = "200k";
    // The same rate from a server that does not resume.
    options.extraLocations = "location /whole/ { limit_rate 200k; max_ranges 0; }\n";
    return options;
  }
  DesktopRunTest() : nginx_(limited()) {}

  void SetUp() override {
    const std::string why = DesktopTestsUnavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(nginx_.started()) << nginx_.error();
    display_ = std::make_unique<VirtualDisplay>();
    ASSERT_FALSE(display_->name().empty()) << "Xvfb did not start";
    unsetenv("WAYLAND_DISPLAY");
    setenv("DISPLAY", display_->name().c_str(), 1);
  }
  void TearDown() override { unsetenv("DISPLAY"); }

  std::string brand(const std::string& name, const std::string& parcelKeys, const std::string& file,
                    size_t size) {
    nginx_.addFile("limited/" + file, PatternBytes(size, 7));
    const std::string manifest = home_.path("home/" + name + ".ini");
    WriteFile(manifest, "[Parcel]\nName=Desk Parcel\n" + parcelKeys + "[" + file +
                            "]\nURL=" + nginx_.url("limited/" + file) + "\n");
    const std::string out = home_.path("home/" + name);
    const RunResult r = BrandStub(manifest, out);
    EXPECT_EQ(r.status, 0) << r.output;
    return out;
  }

  // Runs the program to its end with a picture of its window written to picture.
  int run(const std::string& program, const std::string& picture, std::string& output,
          std::vector<std::string> extra = {}) {
    setenv("HAULMARK_SCREENSHOT", picture.c_str(), 1);
    std::vector<std::string> argv = {program, "--save-to", saveTo(), "--non-interactive"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    ChildProcess child(argv, home_.path("run.log"));
    const int status = child.wait(kRunLimitMs);
    unsetenv("HAULMARK_SCREENSHOT");
    output = child.output();
    EXPECT_EQ(glibComplaints(output), "") << output;
    return status;
  }
  std::string saveTo() const { return home_.path("home/dl"); }

  TempHome home_;
  peers::NginxPeer nginx_;
  std::unique_ptr<VirtualDisplay> display_;
};

}  // namespace testing_support
