// The platform pieces the terminal face stands on: timed line reading and free space.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "platform/terminal.h"
#include "platform/volume.h"
#include "tests/support/temp_dir.h"

namespace platform {
namespace {

class LineReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::pipe(fds_), 0); }
  void TearDown() override {
    ::close(fds_[0]);
    if (fds_[1] >= 0) ::close(fds_[1]);
  }
  void write(const std::string& bytes) {
    ASSERT_EQ(::write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void closeWriter() {
    ::close(fds_[1]);
    fds_[1] = -1;
  }
  int fds_[2] = {-1, -1};
};

TEST_F(LineReaderTest, LinesAcrossWritesAndLineEnds) {
  LineReader reader(fds_[0]);
  std::string line;
  write("yes\r\nno\nhal");
  EXPECT_EQ(reader.readLine(line, 0), ReadStatus::kLine);
  EXPECT_EQ(line, "yes");
  EXPECT_EQ(reader.readLine(line, -1), ReadStatus::kLine);
  EXPECT_EQ(line, "no");
  // Half a line is kept until the rest comes.
  EXPECT_EQ(reader.readLine(line, 0), ReadStatus::kTimedOut);
  write("f\n\n");
  EXPECT_EQ(reader.readLine(line, 1000), ReadStatus::kLine);
  EXPECT_EQ(line, "half");
  EXPECT_EQ(reader.readLine(line, 1000), ReadStatus::kLine);
  EXPECT_EQ(line, "");
  // The last line needs no line end; then the input has ended, for good.
  write("last");
  closeWriter();
  EXPECT_EQ(reader.readLine(line, -1), ReadStatus::kLine);
  EXPECT_EQ(line, "last");
  EXPECT_EQ(reader.readLine(line, -1), ReadStatus::kEnd);
  EXPECT_EQ(reader.readLine(line, 1000), ReadStatus::kEnd);
}

TEST_F(LineReaderTest, TimeOutFiresWithoutInput) {
  LineReader reader(fds_[0]);
  std::string line;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(reader.readLine(line, 100), ReadStatus::kTimedOut);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(95));
  EXPECT_LT(waited, std::chrono::seconds(5));
}

TEST_F(LineReaderTest, EndlessLineComesInPieces) {
  LineReader reader(fds_[0]);
  std::string line;
  const std::string chunk(LineReader::kMaxLine / 4, 'x');
  // A pipe holds less than five chunks: the reader takes some before the rest is written.
  for (int i = 0; i < 3; ++i)
    write(chunk);
  EXPECT_EQ(reader.readLine(line, 0), ReadStatus::kTimedOut);
  write(chunk);
  write(chunk);
  EXPECT_EQ(reader.readLine(line, 1000), ReadStatus::kLine);
  EXPECT_EQ(line.size(), LineReader::kMaxLine);
  closeWriter();
  EXPECT_EQ(reader.readLine(line, 1000), ReadStatus::kLine);
  EXPECT_EQ(line.size(), chunk.size());
}

TEST(VolumeTest, FreeBytesOfAFolderAndOfAPathNotYetMade) {
  testing_support::TempDir dir;
  const int64_t free = freeBytes(dir.path());
  EXPECT_GT(free, 0);
  const int64_t below = freeBytes(dir.file("not/yet/made.bin"));
  EXPECT_GT(below, 0);
  // The same file system, asked twice; other writers may change it a little meanwhile.
  EXPECT_LT(std::llabs(below - free), int64_t{1} << 30);
  EXPECT_GT(clusterSize(dir.file("not/yet/made.bin")), 0);
}

}  // namespace
}  // namespace platform
