// The branded program. Start-up is the composition root: it picks the face, wires the window
// model to it and runs the build.
#include <cstdio>
#include <cstring>
#include <string>

#include "app/build_data.h"
#include "app/store/ini_data.h"
#include "platform/file.h"
#include "platform/paths.h"

namespace {

constexpr int kExitFinished = 0;
constexpr int kExitError = 1;
constexpr int kExitUsage = 2;

void printUsage() {
  std::puts(
      "usage: haulmark [--extract-to FILE] [--help] [--version]\n"
      "\n"
      "  --extract-to FILE  write this program's build data to FILE (which must not exist)\n"
      "                     and list the files of the build\n"
      "  --help             show this text\n"
      "  --version          show the version");
}

// Lists the files of an extracted build, one line per slot section.
void printSummary(const std::string& dataPath) {
  CIniData store;
  store.Load(dataPath);
  BuildData build(store);
  std::printf("%s\n", build.Name().empty() ? build.AppName().c_str() : build.Name().c_str());
  int files = 0;
  for (const IniSection& section : store.Sections()) {
    if (section.name.size() != 4 ||
        section.name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    ++files;
    const std::string desc = store.GetString(section.name, "Desc", "");
    std::printf("  [%s] %s  %lld bytes\n", section.name.c_str(), desc.c_str(),
                static_cast<long long>(store.GetInt64(section.name, "Size", -1)));
  }
  std::printf("%d file(s)\n", files);
}

}  // namespace

int main(int argc, char** argv) {
  std::string extractTo;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--help")) {
      printUsage();
      return kExitFinished;
    }
    if (!std::strcmp(argv[i], "--version")) {
      std::puts("haulmark " HM_VERSION);
      return kExitFinished;
    }
    if (!std::strcmp(argv[i], "--extract-to") && i + 1 < argc) {
      extractTo = argv[++i];
      continue;
    }
    std::fprintf(stderr, "haulmark: unknown option %s (see --help)\n", argv[i]);
    return kExitUsage;
  }
  if (extractTo.empty()) {
    printUsage();
    return kExitUsage;
  }
  if (!ExtractBuildData(platform::ProgramPath(), extractTo)) return kExitError;
  printSummary(extractTo);
  return kExitFinished;
}
