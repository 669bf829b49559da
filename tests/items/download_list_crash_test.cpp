// The download list killed at any moment by SIGKILL in a forked writer: the next reader always
// finds a complete list. Linux only (the Windows test build leaves this file out).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "items/download_list.h"
#include "platform/file.h"
#include "tests/items/download_list_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using items::DownloadItem;
using items::DownloadList;
using items_testing::DownloadListTest;
using testing_support::ReadFile;

constexpr int32_t kCrashItems = 30;
constexpr int64_t kStride = 1009;  // Start of item i at step k is k * kStride + i

std::string crashDescription(int64_t step) {
  // Lengths vary by up to 300 bytes, so some updates fit in place and some need a full save.
  return "step " + std::to_string(step) + ":" + std::string((step * 37) % 300, '.');
}

// The child: steps every item forward from what it loaded, writing in place where it can and
// in full saves now and then, until it is killed.
[[noreturn]] void runCrashChild(const std::string& path, int readyPipe) {
  DownloadList list(path);
  if (!list.LoadList()) _exit(3);
  if (write(readyPipe, "r", 1) != 1) _exit(5);
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (int64_t round = 1; std::chrono::steady_clock::now() < giveUp; ++round) {
    for (int32_t slot = 0; slot < kCrashItems; ++slot) {
      DownloadItem* item = list.Item(slot);
      if (!item) _exit(4);
      const int64_t step = item->GetStart() / kStride + 1;
      item->SetStart(step * kStride + slot);
      item->SetDescription(crashDescription(step));
      if (!list.UpdateInPlace(*item)) list.SaveListNow();
    }
    if (round % 4 == 0) list.SaveListNow();
  }
  _exit(0);
}

// Every line of the file is a header, a key=value line or blanks.
bool wellFormed(const std::string& text) {
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find("\r\n", from);
    if (end == std::string::npos) return false;  // every line ends with CR LF
    const std::string line = text.substr(from, end - from);
    from = end + 2;
    const size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos) continue;
    if (line[0] == '[' ? line.size() != 6 || line[5] != ']' : line.find('=') == std::string::npos)
      return false;
  }
  return true;
}

TEST_F(DownloadListTest, KilledAtAnyMomentTheNextReadFindsACompleteList) {
  {
    DownloadList list(path());
    for (int32_t slot = 0; slot < kCrashItems; ++slot)
      add(list, slot, slot, crashDescription(0));
    ASSERT_TRUE(list.SaveListNow());
  }
  std::vector<int64_t> lastStep(kCrashItems, 0);
  std::mt19937 random(20240613);
  int restored = 0, progressed = 0;
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) runCrashChild(path(), ready[1]);
    close(ready[1]);
    // Every fourth kill aims at the start (the reader's own restore); the others give the
    // child up to 30 ms of work after it has read the list, a few of them (so that a slow disk
    // still lets some saves finish) up to 80 ms.
    if (round % 4 == 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 5000));
    } else {
      char byte;
      (void)!read(ready[0], &byte, 1);
      const int64_t from = round % 8 == 7 ? 30000 : 0;
      std::this_thread::sleep_for(
          std::chrono::microseconds(from + random() % 30000 + (from ? random() % 20000 : 0)));
    }
    close(ready[0]);
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself: " << WEXITSTATUS(status);

    if (platform::FileSize(dir_.file("demo.d000")) > 0) ++restored;
    DownloadList list(path());
    ASSERT_TRUE(list.LoadList());
    ASSERT_TRUE(wellFormed(ReadFile(path())));
    EXPECT_FALSE(platform::FileSize(dir_.file("demo.d000")) > 0);
    bool moved = false;
    for (int32_t slot = 0; slot < kCrashItems; ++slot) {
      SCOPED_TRACE("slot " + std::to_string(slot));
      DownloadItem* item = list.Item(slot);
      ASSERT_NE(item, nullptr);
      ASSERT_EQ(item->GetAddress(), "http://example.com/file" + std::to_string(slot) + ".bin");
      ASSERT_EQ(item->GetFile(), big());
      const int64_t start = item->GetStart();
      ASSERT_EQ(start % kStride, slot) << start;
      const int64_t step = start / kStride;
      ASSERT_GE(step, lastStep[slot]) << "went back";
      ASSERT_EQ(item->GetDescription(), crashDescription(step)) << "a torn record";
      moved |= step > lastStep[slot];
      lastStep[slot] = step;
    }
    progressed += moved;
    EXPECT_EQ(list.FirstItemSlot(), 0);
    for (int32_t slot = kCrashItems; slot < DownloadList::kSlotCount; ++slot)
      EXPECT_TRUE(!list.Item(slot) || list.Item(slot)->IsEmpty());
  }
  std::printf("crash rounds: %d restored a cut-off save, %d made progress\n", restored, progressed);
  EXPECT_GT(progressed, 0);
}

}  // namespace
