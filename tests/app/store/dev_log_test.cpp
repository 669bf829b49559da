// The developers' log: off by default and silent then, a level lets through itself and what is
// more serious, and each call is one line naming who wrote it.
#include "app/store/dev_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Captures the log's output for a test. The sink and the level are shared by the whole program and
// the sink's lambda holds this fixture's address, so TearDown must take the sink away before the
// fixture dies.
class DevLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    devlog::SetSink([this](std::string_view line) { lines.emplace_back(line); });
  }
  void TearDown() override {
    devlog::SetSink(nullptr);
    devlog::SetLevel(devlog::Level::kOff);
  }
  std::vector<std::string> lines;
};

TEST_F(DevLogTest, ALevelLetsThroughItselfAndWhatIsMoreSerious) {
  int built = 0;
  // Counts its own calls, which shows whether the macro evaluated its text argument at all.
  auto text = [&] {
    ++built;
    return std::string("x");
  };
  HM_LOG(kError, "", text());
  EXPECT_TRUE(lines.empty()) << "off by default";
  EXPECT_EQ(built, 0) << "the text of a line that is off is never built";

  devlog::SetLevel(devlog::Level::kInfo);
  HM_LOG(kError, "a", text());
  HM_LOG(kWarn, "b", text());
  HM_LOG(kInfo, "c", text());
  HM_LOG(kDebug, "d", text());
  HM_LOG(kTrace, "e", text());
  // At kInfo the error, warn and info lines pass while debug and trace are dropped, so three lines
  // arrive and the text was built three times, not five.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(built, 3);
  EXPECT_NE(lines[0].find(" error a: x\n"), std::string::npos) << lines[0];
  EXPECT_NE(lines[2].find(" info c: x\n"), std::string::npos) << lines[2];
}

TEST_F(DevLogTest, EachCallIsOneStampedLine) {
  devlog::SetLevel(devlog::Level::kTrace);
  // The CR LF inside the text turns into two blanks and the one at its end is dropped, so a text
  // with line breaks still makes a single line.
  devlog::Write(devlog::Level::kDebug, "item 3 slot 1", "two\r\nlines\r\n");
  ASSERT_EQ(lines.size(), 1u);
  const std::string& line = lines[0];
  // "12:34:56.789 debug item 3 slot 1: two  lines"
  ASSERT_GE(line.size(), 13u);
  EXPECT_EQ(line[2], ':');
  EXPECT_EQ(line[8], '.');
  // The stamp "12:34:56.789" fills positions 0 to 11, so the level's leading blank is at 12.
  EXPECT_EQ(line.substr(12), " debug item 3 slot 1: two  lines\n");
}

TEST(DevLogLevels, NamesReadBackAndUnknownOnesAreOff) {
  const std::pair<const char*, devlog::Level> cases[] = {
      {"error", devlog::Level::kError}, {"WARN", devlog::Level::kWarn},
      {"info", devlog::Level::kInfo},   {"Debug", devlog::Level::kDebug},
      {"trace", devlog::Level::kTrace}, {"verbose", devlog::Level::kOff},
      {"", devlog::Level::kOff},        {"off", devlog::Level::kOff},
  };
  for (const auto& [name, level] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(devlog::ParseLevel(name), level);
  }
  EXPECT_EQ(devlog::LevelName(devlog::Level::kDebug), "debug");
}

}  // namespace
