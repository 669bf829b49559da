// Running a helper program and taking its output: what it wrote, and nothing at all when it
// fails, cannot be started or hangs (it is killed, and the wait ends on time).
#include <gtest/gtest.h>

#include <chrono>

#include "platform/shell.h"

namespace {

using platform::CommandOutput;

TEST(CommandOutput, OutputOrNothing) {
  EXPECT_EQ(CommandOutput({"printf", "%s", "it's 'quoted' $HOME"}), "it's 'quoted' $HOME");
  EXPECT_EQ(CommandOutput({"sh", "-c", "echo out; echo err >&2"}), "out\n");
  EXPECT_EQ(CommandOutput({"sh", "-c", "printf 0123456789"}, 3000, 4), "0123");
  EXPECT_EQ(CommandOutput({"false"}), std::nullopt);
  EXPECT_EQ(CommandOutput({"no-such-program-here"}), std::nullopt);
  EXPECT_EQ(CommandOutput({}), std::nullopt);
}

TEST(CommandOutput, HangingProgramIsKilledOnTime) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(CommandOutput({"sh", "-c", "echo partial; exec sleep 30"}, 300), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
