// The desktop's services and the terminal's line reader through their interfaces alone, for
// every back-end. A helper program is needed that exists everywhere: this test binary, run
// with one of its disabled tests picked, which prints the arguments it was given, fails, or
// hangs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include "platform/file.h"
#include "platform/paths.h"
#include "platform/shell.h"
#include "platform/terminal.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// ---- The helper's side ----

TEST(ShellHelper, DISABLED_PrintsArguments) {
  // Prints each argument in brackets, so that an empty one still shows: "a" and "" become
  // <<[a][]>>. The test framework's own flags are left out, since helper() adds them to every
  // call.
  std::string joined;
  const std::vector<std::string> args = ::testing::internal::GetArgvs();
  for (size_t i = 1; i < args.size(); ++i)
    if (args[i].rfind("--gtest_", 0) != 0) joined += "[" + args[i] + "]";
  std::cout << "<<" << joined << ">>" << std::endl;
}

TEST(ShellHelper, DISABLED_Fails) {
  // Printed before failing, so there is output that the caller must discard because of the exit
  // code.
  std::cout << "<<failing>>" << std::endl;
  FAIL();
}

TEST(ShellHelper, DISABLED_Hangs) {
  std::cout << "<<hanging>>" << std::endl;
  // Much longer than the caller's time-out, yet finite, so a helper left running ends by itself.
  std::this_thread::sleep_for(std::chrono::seconds(30));
}

// Builds the command line that runs this same binary with a single disabled test; the extra
// arguments come last, after the framework's flags.
std::vector<std::string> helper(const std::string& test, std::vector<std::string> extra = {}) {
  std::vector<std::string> argv = {platform::ProgramPath(), "--gtest_also_run_disabled_tests",
                                   "--gtest_filter=ShellHelper." + test};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return argv;
}

// Cuts the helper's text out of the framework's own messages around it. Without both marks the
// whole output is returned, so that a failed comparison shows what really came.
std::string between(const std::string& text) {
  const size_t start = text.find("<<");
  const size_t end = text.find(">>", start);
  if (start == std::string::npos || end == std::string::npos) return "(no marks in: " + text + ")";
  return text.substr(start + 2, end - start - 2);
}

// ---- Command output ----

TEST(ShellContract, ArgumentsArriveAsGiven) {
  // Blanks, quotes and backslashes in every place a command line's quoting rules treat apart.
  const std::vector<std::string> tricky = {"plain",          "two words",  "say \"hi\"",
                                           "back\\slash",    "trailing\\", "\\\\server\\share\\",
                                           "quote at end\"", "",           "tab\there"};
  const auto out = platform::CommandOutput(helper("DISABLED_PrintsArguments", tricky), 20000);
  ASSERT_TRUE(out.has_value());
  std::string expected;
  for (const std::string& arg : tricky)
    expected += "[" + arg + "]";
  EXPECT_EQ(between(*out), expected);
}

TEST(ShellContract, FailureAndHangGiveNothing) {
  // Three ways to get nothing: a program that exits with an error, one that cannot be found, and
  // an empty command with no program at all.
  EXPECT_EQ(platform::CommandOutput(helper("DISABLED_Fails"), 20000), std::nullopt);
  EXPECT_EQ(platform::CommandOutput({"no-such-program-here"}), std::nullopt);
  EXPECT_EQ(platform::CommandOutput({}), std::nullopt);
  const auto start = Clock::now();
  // The helper prints before it hangs, so this also shows that partial output is dropped at the
  // time-out.
  EXPECT_EQ(platform::CommandOutput(helper("DISABLED_Hangs"), 1500), std::nullopt);
  // Ten seconds lies between the 1.5 second time-out and the helper's 30 second sleep: a call that
  // waited for the helper to finish would fail here.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
}

TEST(ShellContract, BareNamesAreFoundOnPathOnly) {
  // A program of that name beside this one and in the current folder is not the one meant:
  // a downloaded program runs from the downloads folder, where anything may lie.
  const std::string self = platform::ProgramPath();
  // Building the path from a u8string makes the bytes count as UTF-8 on every system, whatever the
  // local code page is.
  const fs::path selfPath(std::u8string(self.begin(), self.end()));
  const fs::path planted =
      selfPath.parent_path() / ("hm-planted-helper" + selfPath.extension().string());
  fs::copy_file(selfPath, planted, fs::copy_options::overwrite_existing);
  const fs::path before = fs::current_path();
  // The copy lies in the program's folder, and making that the current folder covers both places
  // with one file.
  fs::current_path(selfPath.parent_path());
  std::vector<std::string> args = helper("DISABLED_PrintsArguments");
  args[0] = "hm-planted-helper";
  const auto out = platform::CommandOutput(args, 20000);
  // The current folder belongs to the whole process, so it is put back, and the copy removed,
  // before the result is judged.
  fs::current_path(before);
  fs::remove(planted);
  EXPECT_EQ(out, std::nullopt);
}

TEST(ShellContract, OutputIsCutAtTheLimit) {
  // Reaching the limit is not a failure: the call still gives a result, cut to the first five
  // bytes.
  const auto out = platform::CommandOutput(helper("DISABLED_PrintsArguments"), 20000, 5);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->size(), 5u);
}

// ---- Folders and facts ----

TEST(ShellContract, FoldersAreAbsoluteAndSplitAtSlashes) {
  for (const std::string& folder :
       {platform::UserFolderPath(platform::UserFolder::Desktop),
        platform::UserFolderPath(platform::UserFolder::Documents), platform::DataHome(),
        platform::ConfigHome(), platform::TempFolder(), platform::ProgramPath()}) {
    SCOPED_TRACE(folder);
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(fs::path(folder).is_absolute());
    // Callers add the '/' themselves, as the tests below do with TempFolder() +
    // "/hm-shell-XXXXXX".
    EXPECT_NE(folder.back(), '/');
    // The portable code splits paths at '/' only.
    EXPECT_EQ(folder.find('\\'), std::string::npos);
  }
  EXPECT_TRUE(fs::is_directory(platform::TempFolder()));
  EXPECT_TRUE(fs::is_regular_file(platform::ProgramPath()));
}

TEST(ShellContract, MachineFactsStayPut) {
  const platform::MachineFacts first = platform::ReadMachineFacts();
  const platform::MachineFacts again = platform::ReadMachineFacts();
  EXPECT_GT(first.totalMemory, 0u);
  EXPECT_FALSE(first.hostName.empty());
  EXPECT_EQ(first.tempFolder, platform::TempFolder());
  // The id and the folder's time are read twice because they must not change between calls.
  EXPECT_EQ(first.machineId, again.machineId);
  EXPECT_EQ(first.tempFolderTime, again.tempFolderTime);
  // The time may be empty, in which case there is no form to check.
  if (!first.tempFolderTime.empty()) {
    EXPECT_EQ(first.tempFolderTime.size(), 19u);  // 2026/12/16 01:05:00
  }
}

// ---- The launcher ----

TEST(ShellContract, LauncherIsWrittenInTheSystemsForm) {
  // mkdtemp replaces the X's in the string's own buffer, so from here on pattern is the real
  // folder's name.
  std::string pattern = platform::TempFolder() + "/hm-shell-XXXXXX";
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  // Blanks and two accented letters, given as UTF-8 bytes, test the file name on the way to the
  // system.
  const std::string path =
      pattern + "/Finish Downloading \xc3\xa9t\xc3\xa9" + platform::kLauncherSuffix;
  ASSERT_TRUE(
      platform::CreateLauncher(path, platform::ProgramPath(), "Finish Downloading", pattern));
  // Binary mode keeps line ends as they are on disk, so the checks below see the true bytes.
  std::ifstream in(fs::path(std::u8string(path.begin(), path.end())), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
#ifdef _WIN32
  // A shell link: its header's size (0x4C) and the link class's id follow.
  ASSERT_GE(bytes.size(), 20u);
  // The lengths are given because the expected bytes contain zeros, which would end a plain
  // literal early.
  EXPECT_EQ(bytes.substr(0, 4), std::string("\x4c\0\0\0", 4));
  EXPECT_EQ(bytes.substr(4, 4), std::string("\x01\x14\x02\0", 4));
#else
  // Searching backwards from position 0 can match only at the very start, so nothing may come
  // before the group header.
  EXPECT_EQ(bytes.rfind("[Desktop Entry]\n", 0), 0u);
  EXPECT_NE(bytes.find("Exec="), std::string::npos);
#endif
  std::error_code ec;
  fs::remove_all(pattern, ec);
}

// ---- Removing files ----

TEST(ShellContract, ReadOnlyFilesGoAndTheRecycleBinTakesFiles) {
  std::string pattern = platform::TempFolder() + "/hm-shell-XXXXXX";
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path folder(pattern);
  const auto make = [&](const char* name) {
    std::ofstream(folder / name) << "bytes";
    return (folder / name).string();
  };
  // A read-only file is removed as on Linux, where only the folder's permissions count.
  const std::string locked = make("locked.data000");
  // All three write bits go, because a single one left would keep the file writable on systems
  // that know only one read-only mark.
  fs::permissions(locked, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  EXPECT_TRUE(platform::RemoveFile(locked));
  EXPECT_FALSE(fs::exists(locked));

  const std::string recycled = make("recycled.data000");
#ifdef _WIN32
  EXPECT_TRUE(platform::MoveToRecycleBin(recycled));
  EXPECT_FALSE(fs::exists(recycled));
#else
  // No recycle bin here: the file stays for the caller to deal with.
  EXPECT_FALSE(platform::MoveToRecycleBin(recycled));
  EXPECT_TRUE(fs::exists(recycled));
#endif
  std::error_code ec;
  fs::remove_all(folder, ec);
}

// ---- Lines from an input ----

struct Pipe {
  // -1 means not open. If the constructor cannot make a pipe both ends stay so, and the test
  // checks read before using it.
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2] = {-1, -1};
#ifdef _WIN32
    // Binary mode stops the runtime from translating line ends, so the reader itself has to deal
    // with "\r\n".
    if (_pipe(fds, 4096, _O_BINARY) != 0) return;
#else
    if (pipe(fds) != 0) return;
#endif
    read = fds[0];
    write = fds[1];
  }
  void put(const std::string& bytes) const {
    // A short write counts as a failure too, since the reader would then wait for bytes that were
    // never sent.
    ASSERT_EQ(::write(write, bytes.data(), static_cast<unsigned>(bytes.size())),
              static_cast<int>(bytes.size()));
  }
  void closeWrite() {
    ::close(write);
    // Marks the end as closed, so the destructor does not close a number that may by then belong
    // to another file.
    write = -1;
  }
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
};

TEST(ShellContract, LinesTimeOutKeepPartsAndEnd) {
  Pipe pipe;
  ASSERT_GE(pipe.read, 0);
  platform::LineReader reader(pipe.read);
  std::string line;
  const auto start = Clock::now();
  EXPECT_EQ(reader.readLine(line, 200), platform::ReadStatus::kTimedOut);
  // The bound is below the 200 ms asked for, to allow for coarse system timers.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(150));

  // Two whole lines and the start of a third arrive in one write, so the reader must keep what
  // follows the first line for later calls. The '\r' is not part of the line.
  pipe.put("one\r\ntwo\npart");
  EXPECT_EQ(reader.readLine(line, 5000), platform::ReadStatus::kLine);
  EXPECT_EQ(line, "one");
  EXPECT_EQ(reader.readLine(line, 5000), platform::ReadStatus::kLine);
  EXPECT_EQ(line, "two");
  // An unfinished line waits for the rest.
  EXPECT_EQ(reader.readLine(line, 200), platform::ReadStatus::kTimedOut);
  std::thread later([&pipe] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pipe.put("ial\n");
  });
  // -1 waits without a limit. The "part" kept from the timed-out call is joined with the late
  // "ial" to make one line.
  EXPECT_EQ(reader.readLine(line, -1), platform::ReadStatus::kLine);
  later.join();
  EXPECT_EQ(line, "partial");

  pipe.put("last");
  // Closing the write end is what tells the reader that nothing more will come. The unfinished
  // "last" is then given out as a line, and only the next call reports the end.
  pipe.closeWrite();
  EXPECT_EQ(reader.readLine(line, 5000), platform::ReadStatus::kLine);
  EXPECT_EQ(line, "last");
  EXPECT_EQ(reader.readLine(line, 5000), platform::ReadStatus::kEnd);
}

}  // namespace
