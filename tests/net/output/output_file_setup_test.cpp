/*
 * Checks the work done around an output file: bringing it to the download's size, warning when the
 * disk format cannot hold it, the periodic commit, and the boxes shown when saving fails. The code
 * under test reaches the user through hooks or a box object passed in, so the tests pass recorders
 * and inspect what arrived. Return values, file sizes and item marks are checked next to the
 * recorded texts, since a step must both act correctly and report correctly. A refusal by the
 * system is staged in a forked child with a small file size limit.
 */
#include "net/output/output_file_setup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "items/download_item.h"
#include "net/output/file_cache.h"
#include "platform/file.h"
#include "tests/support/recording_boxes.h"
#include "ui/model/message_box.h"

namespace output {
namespace {

namespace fs = std::filesystem;

using testing_support::RecordingBoxes;

// Gives each test its own directory and hooks that record status texts, message pumping and boxes.
// The hooks point back into the fixture, so they must not be used after it is gone.
class OutputSetupTest : public ::testing::Test {
 protected:
  OutputSetupTest() {
    std::string tmpl = (fs::temp_directory_path() / "hm-setup-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    hooks_.setStatus = [this](std::string_view text) { statuses_.emplace_back(text); };
    hooks_.pumpMessages = [this] { ++pumps_; };
    hooks_.prompts = &boxes_;
  }
  ~OutputSetupTest() override { fs::remove_all(dir_); }
  std::string File(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_;
  RecordingBoxes boxes_;
  PreallocateHooks hooks_;
  std::vector<std::string> statuses_;
  int pumps_ = 0;
};

TEST_F(OutputSetupTest, PreallocationSetsTheLengthAndKeepsExistingBytes) {
  const std::string path = File("item.bin");
  ASSERT_TRUE(platform::WriteFileAtomic(path, "head", 4));
  // Grows the file from 4 bytes to 1 MiB; the first 4 must survive and everything after them must
  // read as zero.
  ASSERT_EQ(PreallocateForSegments(path, 1 << 20, hooks_), PreallocateResult::kResized);
  std::string contents;
  ASSERT_TRUE(platform::ReadWholeFile(path, contents));
  ASSERT_EQ(contents.size(), 1u << 20);
  EXPECT_EQ(contents.substr(0, 4), "head");
  EXPECT_EQ(contents.find_first_not_of('\0', 4), std::string::npos);
  EXPECT_EQ(statuses_, std::vector<std::string>{"Creating file for accelerating download..."});
  EXPECT_EQ(pumps_, 1);

  // Already the size: nothing happens and no status text.
  statuses_.clear();
  EXPECT_EQ(PreallocateForSegments(path, 1 << 20, hooks_), PreallocateResult::kUnchanged);
  EXPECT_TRUE(statuses_.empty());
  // Longer than the item (a changed server file): cut to the size.
  EXPECT_EQ(PreallocateForSegments(path, 3, hooks_), PreallocateResult::kResized);
  EXPECT_EQ(platform::FileSize(path), 3);
  // The check before the connections start shows no status.
  hooks_.showStatus = false;
  // Cleared again because the cut to 3 bytes ran with status texts still switched on.
  statuses_.clear();
  // A missing file is created at the wanted size, and that too is reported as kResized.
  EXPECT_EQ(PreallocateForSegments(File("new.bin"), 10, hooks_), PreallocateResult::kResized);
  EXPECT_EQ(platform::FileSize(File("new.bin")), 10);
  EXPECT_TRUE(statuses_.empty());
  EXPECT_TRUE(boxes_.shown.empty());
}

// A size the disk cannot hold must fail with ENOSPC before the existing 3 bytes are touched, and
// must show exactly one box when prompts are set.
TEST_F(OutputSetupTest, PreallocationThatCannotFitFailsWithTheBoxAndLeavesTheFile) {
  const std::string path = File("huge.bin");
  ASSERT_TRUE(platform::WriteFileAtomic(path, "abc", 3));
  const int64_t size = int64_t{1} << 60;  // more than any test machine's disk
  int error = 0;
  EXPECT_EQ(PreallocateForSegments(path, size, hooks_, &error), PreallocateResult::kFailed);
  EXPECT_EQ(error, ENOSPC);
  EXPECT_EQ(platform::FileSize(path), 3);
  ASSERT_EQ(boxes_.shown.size(), 1u);
  const ui::MessageBoxRequest& box = boxes_.shown[0];
  EXPECT_EQ(box.style, ui::MB_OK | ui::MB_ICONEXCLAMATION);
  EXPECT_EQ(box.timeoutSeconds, ui::kNoTimeout);
  EXPECT_NE(box.text.find("(Segmenting):\n" + path + "\n"), std::string::npos);
  // 2^60 bytes divided by 2^20 is 2^40 = 1099511627776, so the text counts a megabyte as 1048576
  // bytes.
  EXPECT_NE(box.text.find("(1099511627776.00MB)"), std::string::npos);
  EXPECT_NE(box.text.find("FAT32"), std::string::npos);  // the note for files over 2e9 bytes

  // Without prompts the call still fails, but the number of boxes stays at 1.
  hooks_.prompts = nullptr;  // quiet
  EXPECT_EQ(PreallocateForSegments(path, size, hooks_), PreallocateResult::kFailed);
  EXPECT_EQ(boxes_.shown.size(), 1u);
}

TEST(SegmentSetupFailureTextTest, NoteOnlyAboveTwoBillionBytes) {
  EXPECT_EQ(SegmentSetupFailureText("/d/f", 2000000000).find("FAT"), std::string::npos);
  EXPECT_NE(SegmentSetupFailureText("/d/f", 2000000000).find("(1907.35MB)"), std::string::npos);
  EXPECT_NE(SegmentSetupFailureText("/d/f", 2000000001).find("FAT"), std::string::npos);
}

// A file system that refuses to grow the file (the size limit stands in for a full disk).
TEST_F(OutputSetupTest, PreallocationRefusedByTheSystemFails) {
  const std::string path = File("limited.bin");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // Growing to 1 MiB runs into this limit of 4096 bytes. It applies to the child alone, which
    // reports 0 for the expected failure, 1 for anything else and 99 if the limit could not be
    // set.
    rlimit rl{4096, 4096};
    if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(99);
    PreallocateHooks quiet;  // no prompts
    int error = 0;
    const bool failed =
        PreallocateForSegments(path, 1 << 20, quiet, &error) == PreallocateResult::kFailed;
    ::_exit(failed && error == EFBIG ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// One size against one format limit. warns and marked are separate because a check that finds
// enough room still leaves its mark on the item.
struct FormatCase {
  const char* name;
  const char* format;
  int64_t maxFileSize;
  int64_t size;
  bool warns;
  bool marked;  // FMTWARN recorded
};

TEST(CheckDiskFormatLimitTest, WarnsOnceWhenTheFormatCannotHoldTheFile) {
  constexpr int64_t kFat = 0xFFFFFFFF;
  constexpr int64_t kNone = INT64_MAX;
  // Only sizes above 2^31 are checked: exactly 2^31 passes without a mark even with a limit of
  // 1000, while 2^31 + 1 is compared and exceeds 2^31 - 1. A size equal to the limit fits, so
  // 4294967295 gives no warning and 4294967296 does.
  const FormatCase cases[] = {
      {"3 GB on FAT fits", "FAT", kFat, 3000000000, false, true},
      {"4 GiB - 1 on FAT fits", "FAT", kFat, 0xFFFFFFFF, false, true},
      {"4 GiB on FAT does not", "FAT", kFat, int64_t{1} << 32, true, true},
      {"5 GB on ext4", "ext4", kNone, 5000000000, false, true},
      {"2^31 is not checked", "FAT", 1000, int64_t{1} << 31, false, false},
      {"a 2 GiB limit", "FAT", (int64_t{1} << 31) - 1, (int64_t{1} << 31) + 1, true, true},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingBoxes boxes;
    items::DownloadItem item;
    item.SetSize(c.size);
    item.SetFile("/tmp/x.bin");
    const platform::FileSystemFormat format{c.format, c.maxFileSize};
    EXPECT_EQ(CheckDiskFormatLimit(item, format, boxes), c.warns);
    EXPECT_EQ(item.HasExtraInfo(items::kFormatWarned), c.marked);
    ASSERT_EQ(boxes.shown.size(), c.warns ? 1u : 0u);
    if (c.warns) {
      // rfind with position 0 can match only at the start, so this tests how the text begins.
      EXPECT_EQ(boxes.shown[0].text.rfind("The format of this disk is FAT.  ", 0), 0u);
      EXPECT_EQ(boxes.shown[0].style, ui::MB_OK | ui::MB_ICONEXCLAMATION);
    }
    EXPECT_FALSE(CheckDiskFormatLimit(item, format, boxes));  // only the first time
    EXPECT_EQ(boxes.shown.size(), c.warns ? 1u : 0u);
  }
}

// The expected answer depends on the machine, so it is worked out from the limit reported for the
// same path. 3 GiB lies above 2^31, so the check really runs, and the folder need not exist yet.
TEST(CheckDiskFormatLimitTest, AsksTheFileSystemOfTheItemsFolder) {
  RecordingBoxes boxes;
  items::DownloadItem item;
  item.SetSize(int64_t{3} << 30);
  item.SetFile((fs::temp_directory_path() / "not-yet-there" / "x.bin").string());
  const platform::FileSystemFormat format = platform::fileSystemFormat(item.GetFile());
  EXPECT_GT(format.maxFileSize, 0);
  EXPECT_EQ(CheckDiskFormatLimit(item, boxes), format.maxFileSize < item.GetSize());
  EXPECT_TRUE(item.HasExtraInfo(items::kFormatWarned));
}

TEST(PeriodicCommitTest, CommitsOnDrawsOfFifteenAndSavesOnDrawsOfFive) {
  // The process id keeps the name apart from that of another run going on at the same time.
  const std::string path =
      (fs::temp_directory_path() / ("hm-periodic-" + std::to_string(::getpid()))).string();
  CFileCache file(path, CFile64::kOutputFlags);
  ASSERT_TRUE(file.IsOpen());
  struct Case {
    std::vector<uint32_t> draws;
    bool save;
    size_t used;  // draws taken
  };
  // The second draw is taken only if the first is a multiple of 15, and a save is due if the
  // second is a multiple of 5. So 14 stops after one draw, 30 then 5 gives a save, and 45 then 6
  // takes both draws without one.
  const Case cases[] = {
      {{14}, false, 1}, {{30, 5}, true, 2}, {{45, 6}, false, 2}, {{0, 0}, true, 2}, {{7}, false, 1},
  };
  for (const Case& c : cases) {
    size_t next = 0;
    // at() throws when more draws are taken than the row provides, so a surplus draw fails the
    // test.
    const auto draw = [&] { return c.draws.at(next++); };
    EXPECT_EQ(PeriodicCommitTick(&file, draw), c.save);
    EXPECT_EQ(next, c.used);
  }
  size_t drawn = 0;
  // Zero satisfies both conditions, so the two false results below come from the missing file and
  // the attached buffer, not from the draws.
  const auto zero = [&] { return ++drawn, 0u; };
  EXPECT_FALSE(PeriodicCommitTick(nullptr, zero));  // no file: nothing to commit
  ASSERT_TRUE(file.AttachBuffer(16));
  EXPECT_FALSE(PeriodicCommitTick(&file, zero));  // caching files are not committed this way
  EXPECT_EQ(drawn, 2u);
  file.Close();
  fs::remove(path);
}

// Both boxes open with the same two lines and differ in the advice that follows and in their
// style. The path contains a space and must appear unchanged.
TEST(WriteFailureTest, BoxesCarryThePathAndCloseThemselves) {
  struct Case {
    WriteFailurePath path;
    const char* start;
    uint32_t style;
  };
  const Case cases[] = {
      {WriteFailurePath::kSingleStream, "Error saving to file:\n/dl/a b.zip\n\nPossible", 0},
      {WriteFailurePath::kMainReceive, "Error saving to file:\n/dl/a b.zip\n\nIt is likely",
       ui::MB_ICONEXCLAMATION},
  };
  for (const Case& c : cases) {
    RecordingBoxes boxes;
    ShowWriteFailure(c.path, "/dl/a b.zip", boxes);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text.rfind(c.start, 0), 0u) << boxes.shown[0].text;
    EXPECT_EQ(boxes.shown[0].style, c.style);
    EXPECT_EQ(boxes.shown[0].timeoutSeconds, 180);
    // A leftover placeholder would mean that the path was not filled in.
    EXPECT_EQ(boxes.shown[0].text.find("%s"), std::string::npos);
  }
}

}  // namespace
}  // namespace output
