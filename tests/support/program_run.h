#pragma once
// Runs a built program as a user would, in a temporary home: its own HOME, XDG folders,
// settings store and runtime folder, so nothing touches the real ones.
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace testing_support {

struct RunResult {
  int status = -1;     // exit status, -1 when it did not exit normally
  std::string output;  // stdout and stderr together
};

class TempHome {
 public:
  TempHome() {
    for (const char* sub : {"home", "config", "data", "runtime", "registry", "desktop", "docs"})
      std::filesystem::create_directories(dir_.file(sub));
    apply();
  }
  // Points this process's environment at the home (children inherit it).
  void apply() const {
    setenv("HOME", dir_.file("home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", dir_.file("config").c_str(), 1);
    setenv("XDG_DATA_HOME", dir_.file("data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", dir_.file("runtime").c_str(), 1);
    setenv("HAULMARK_REGISTRY_DIR", dir_.file("registry").c_str(), 1);
    setenv("XDG_DESKTOP_DIR", dir_.file("desktop").c_str(), 1);
    setenv("XDG_DOCUMENTS_DIR", dir_.file("docs").c_str(), 1);
    setenv("HAULMARK_OPENER", "true", 1);  // record nothing, open nothing
    unsetenv("HAULMARK_ANSWERS");
    // The machine's own proxy must not leak into a run (tests that want one set it).
    for (const char* name : {"http_proxy", "https_proxy", "ftp_proxy", "all_proxy", "no_proxy",
                             "HTTP_PROXY", "HTTPS_PROXY", "FTP_PROXY", "ALL_PROXY", "NO_PROXY"})
      unsetenv(name);
    unsetenv("DISPLAY");
  }
  std::string path(const std::string& sub) const { return dir_.file(sub); }
  std::string dataFolder() const { return dir_.file("data") + "/HaulmarkParcel"; }
  std::string desktop() const { return dir_.file("desktop"); }

  // Runs a command line with stdin from /dev/null; collects its output.
  static RunResult run(const std::string& command) {
    RunResult result;
    FILE* pipe = popen((command + " </dev/null 2>&1").c_str(), "r");
    if (!pipe) return result;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0)
      result.output.append(buf.data(), n);
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
  }

  std::vector<std::string> filesIn(const std::string& folder) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  TempDir dir_;
};

#if defined(HM_BUILD_TOOL_PATH) && defined(HM_STUB_PATH)
// The build tool run on a manifest file: the stub under test branded into out.
inline RunResult BrandStub(const std::string& manifest, const std::string& out,
                           const std::string& option = "--manifest") {
  return TempHome::run(std::string(HM_BUILD_TOOL_PATH) + " --stub " HM_STUB_PATH " " + option +
                       " " + manifest + " -o " + out);
}
#endif

}  // namespace testing_support
