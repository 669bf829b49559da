/*
 * Checks the figures a download window shows: percentages, speeds, time left, titles, shortened
 * addresses and running totals. Raw byte counts for one file are widened to the whole build, and
 * both sets then feed the percentage. The speed tests drive a sampler in pairs, Begin with the
 * current time and then Finish with Begin's result, and the sampler keeps its ring of speeds and
 * last byte count between pairs. Most tests walk a table of named cases, while the ones that need
 * an item or a settings store run in a fixture with private folders.
 */
#include "control/progress.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>

#include "app/store/ini_data.h"
#include "app/store/placeholders.h"
#include "items/download_item.h"
#include "net/transfer/hm_internet.h"
#include "tests/items/download_item_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using control::BuildTotals;
using control::FileFigures;
using control::SpeedMode;
using control::SpeedSampler;
using control::TimeInput;

// The literal is unsigned and 64 bits wide, so products such as 5 * kGiB pass the 32-bit limit
// without wrapping.
constexpr uint64_t kGiB = 1ull << 30;

// Named locks and settings live in private folders for each test.
class ProgressTest : public ::testing::Test {
 protected:
  // Declaration order matters here: both folders must exist before the environment entries below
  // take their paths. Destruction runs in reverse, so the entries go first and the folders last.
  testing_support::TempDir runtime_;
  testing_support::TempDir registry_;
  items_testing::ScopedEnv runtimeEnv_{"XDG_RUNTIME_DIR", runtime_.path()};
  items_testing::ScopedEnv registryEnv_{"HAULMARK_REGISTRY_DIR", registry_.path()};
};

// ---- Figures and percentages ----

TEST(ProgressFigures, ProgressTextForms) {
  // The three numbers in each FileFigures are start, length and received. Start is what was there
  // before this request, so the amount done is start plus received: 4 GiB + 0.5 GiB gives
  // 4608.00MB out of 5120.00MB, or 90%.
  struct Case {
    const char* name;
    FileFigures f;
    bool complete;
    const char* text;
  };
  // With an unknown size the k form is truncated, so 5000 bytes (4.88k) read as 4k. Receiving 3000
  // bytes of a stated 2000 makes the size count as unknown. A complete file with no length takes
  // its size from start, as 20'971'520 bytes do for 20.00MB.
  const Case cases[] = {
      {"just under 10 MB uses k", {0, 9'999'999, 5'000'000}, false, "4882.8k / 9765.6k (50%)"},
      {"just over 10 MB uses MB", {0, 10'000'001, 5'000'000}, false, "4.77MB / 9.54MB (50%)"},
      {"under 1000 bytes", {0, 999, 500}, false, "500 bytes / 999 bytes (50%)"},
      {"resumed beyond 4 GiB", {4 * kGiB, kGiB, kGiB / 2}, false, "4608.00MB / 5120.00MB (90%)"},
      {"unknown size, k", {0, 0, 5000}, false, "4k / ???k"},
      {"unknown size, bytes", {0, 0, 500}, false, "500 bytes / ??? bytes"},
      {"unknown size, MB", {0, 0, 20'000'000}, false, "19.07MB / ???MB"},
      {"unknown size beyond 4 GiB", {5 * kGiB, 0, 0}, false, "5120.00MB / ???MB"},
      {"more than the size arrived", {0, 2000, 3000}, false, "2k / ???k"},
      {"nothing known", {0, 0, 0}, false, "??? / ??? (0%)"},
      {"complete, big", {0, 6 * kGiB, 6 * kGiB}, true, "6144.00MB / 6144.00MB (100%)"},
      {"complete, small", {0, 2048, 2048}, true, "2.0k / 2.0k (100%)"},
      {"complete, unknown size", {20'971'520, 0, 0}, true, "20.00MB / 20.00MB (100%)"},
      {"complete, all zero", {0, 0, 0}, true, "??? / ??? (100%)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(control::ProgressText(c.f, c.complete), c.text);
  }
  EXPECT_EQ(control::ProgressText({0, 2048, 2048}, true, 150), "2.0k / 2.0k (100%) - Shared 150%");
}

TEST(ProgressFigures, FileAndOverallPercent) {
  // A plain file divides in floating point, a segmented one by a truncated hundredth.
  EXPECT_EQ(control::FilePercent({0, 1001, 500}, false), 49);
  // The segmented way cuts 1001 / 100 down to 10, and 500 / 10 gives 50. The plain way gets 49.95
  // from the same figures and cuts it to 49.
  EXPECT_EQ(control::FilePercent({0, 1001, 500}, true), 50);
  // A size of 1000 still gives 0, while the 1001 above is already worked out.
  EXPECT_EQ(control::FilePercent({0, 1000, 900}, false), 0);  // too small to tell
  // The bytes already there count on both sides: 5 GiB of 5 + 1 GiB is 83.3, cut to 83.
  EXPECT_EQ(control::FilePercent({5 * kGiB, kGiB, 0}, false), 83);
  EXPECT_EQ(control::FilePercent({5 * kGiB, kGiB, 0}, true), 83);
  // More bytes than the stated length stop at 100 instead of giving 150.
  EXPECT_EQ(control::FilePercent({0, 2000, 3000}, false), 100);

  // BuildTotals starts with the number of files, the total size (-1 when unknown) and the bytes
  // done. The index counts from 0.
  struct Case {
    const char* name;
    BuildTotals totals;
    int32_t index;
    FileFigures file;
    int expected;
  };
  // With an unknown total the files count equally: one finished and one at 50% out of four is 1.5
  // / 4, shown as 37. The last file goes by bytes instead, (3000 + 500) / 4000, shown as 87; its
  // own percentage would be 0 at that size. With a known total of 3'000'000, 1'000'000 done plus
  // 500'000 received gives 50.
  const Case cases[] = {
      {"unknown total, second of four at 50%", {4, -1, 3000, 0}, 1, {0, 2000, 1000}, 37},
      {"unknown total, last file by bytes", {4, -1, 3000, 0}, 3, {0, 1000, 500}, 87},
      {"known total", {3, 3'000'000, 1'000'000, 0}, 1, {0, 1'000'000, 500'000}, 50},
      {"known total beyond 4 GiB", {2, 10 * kGiB, 6 * kGiB, 0}, 1, {kGiB, 3 * kGiB, kGiB}, 80},
      {"single file", {1, -1, 0, 0}, 0, {0, 4000, 1000}, 25},
      {"too little to tell", {1, -1, 0, 0}, 0, {0, 99, 50}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The overall figure needs both views: the widened bytes for the cases that go by size, and
    // the file's own percentage for those that go by file count.
    const FileFigures w = control::WidenFigures(c.file, c.totals, {c.index, false});
    EXPECT_EQ(control::OverallPercent(w, control::FilePercent(c.file, false), c.totals, c.index),
              c.expected);
  }
}

// Widening leaves the figures alone when the build has one file or no file count. Otherwise the
// build's done bytes join the start of a running file, and its received count passes through
// unchanged.
TEST(ProgressFigures, WideningToTheBuild) {
  struct Case {
    const char* name;
    BuildTotals totals;
    control::RunPosition run;
    FileFigures file;
    FileFigures widened;
  };
  const uint64_t big = 5 * kGiB;
  // Running with more to come: start is 500 + 100 = 600 and length is what remains of the total,
  // 9000 - 600 = 8400. Once 800 bytes are done of a total of 500, the length stays at 0, since an
  // unsigned subtraction would wrap to a huge number. A finished file's own figures are dropped,
  // and the build's done bytes become the received count.
  const Case cases[] = {
      {"one file", {1, 9000, 500, 0}, {0, false}, {10, 20, 5}, {10, 20, 5}},
      {"count absent", {0, 9000, 500, 0}, {0, true}, {10, 20, 5}, {10, 20, 5}},
      {"finished, more to come", {3, 9000, 500, 0}, {0, true}, {10, 20, 5}, {0, 9000, 500}},
      {"finished, more to come, total unknown",
       {3, -1, 500, 0},
       {0, true},
       {1, 2, 3},
       {0, 500, 500}},
      {"finished, last", {3, 9000, 8000, 0}, {2, true}, {1, 2, 3}, {0, 8000, 8000}},
      {"running, more to come", {3, 9000, 500, 0}, {1, false}, {100, 900, 5}, {600, 8400, 5}},
      {"running, last, size unknown", {3, 9000, 500, 0}, {2, false}, {100, 0, 5}, {600, 9000, 5}},
      {"running, last, size known", {3, 9000, 500, 0}, {2, false}, {100, 50, 5}, {600, 50, 5}},
      {"running, done beyond total", {3, 500, 800, 0}, {0, false}, {0, 50, 5}, {800, 0, 5}},
      {"beyond 4 GiB",
       {3, int64_t(3 * big), int64_t(big), 0},
       {0, false},
       {big, 0, 7},
       {2 * big, big, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FileFigures w = control::WidenFigures(c.file, c.totals, c.run);
    EXPECT_EQ(w.start, c.widened.start);
    EXPECT_EQ(w.length, c.widened.length);
    EXPECT_EQ(w.received, c.widened.received);
  }
}

// A plain file goes by the run having finished, and a segmented one by its segments alone, so each
// ignores the other's flag. Either way round, a start equal to a known size means the file is
// already whole.
TEST(ProgressFigures, Completion) {
  using control::CompletionInput;
  struct Case {
    const char* name;
    CompletionInput in;
    bool complete;
  };
  // In the last case start and size are both 0. That match must not count, or a file of unknown
  // size would be complete before it began.
  const Case cases[] = {
      {"plain, run finished", {false, true, false, {0, 10, 5}, 10}, true},
      {"plain, running", {false, false, true, {0, 10, 5}, 10}, false},
      {"segmented, all segments done", {true, false, true, {0, 10, 5}, 10}, true},
      {"segmented, run finished but a segment left", {true, true, false, {0, 10, 5}, 10}, false},
      {"whole on disk already", {false, false, false, {6 * kGiB, 0, 0}, 6 * kGiB}, true},
      {"unknown size, not started", {false, false, false, {0, 0, 0}, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(control::FileComplete(c.in), c.complete);
  }
}

// ---- Speed and the time line ----

// Two updates dt apart: the first of the file takes no sample, the second sees bytes arrive.
control::TimeUpdate twoUpdates(SpeedSampler& s, FileFigures f, uint64_t bytes, uint64_t dtMs,
                               bool basic = false) {
  TimeInput in;
  in.nowMs = 1000;
  in.widened = f;
  in.basicTimeFormat = basic;
  // This update only sets the time and byte count that the next one is measured against. Begin has
  // to run first, because Finish takes its result.
  s.Finish(in, s.Begin(in.nowMs));
  in.nowMs += dtMs;
  // The bytes are added to what the caller passed in, so the sampled speed depends on the
  // difference and not on the starting count.
  in.widened.received += bytes;
  return s.Finish(in, s.Begin(in.nowMs));
}

TEST(ProgressSpeed, SampleRingAveragesTheLastFifteen) {
  SpeedSampler s;
  TimeInput in;
  in.widened = {0, 0, 0};
  uint64_t now = 5000;
  in.nowMs = now;
  s.Finish(in, s.Begin(now));
  EXPECT_EQ(s.SampleCount(), 0) << "the first update of a file has nothing to compare with";

  // Sample i is i KB/s, over uneven intervals.
  for (int i = 1; i <= 20; ++i) {
    // Even samples last half a second. The byte count below still divides exactly, for example 2 *
    // 1024 * 500 / 1000 = 1024, so the speeds can be compared as exact values.
    const uint64_t dt = i % 2 ? 1000 : 500;
    now += dt;
    in.nowMs = now;
    in.widened.received += static_cast<uint64_t>(i) * 1024 * dt / 1000;
    s.Finish(in, s.Begin(now));
    EXPECT_DOUBLE_EQ(s.InstantSpeed(), i);
    if (i == 1) {
      EXPECT_DOUBLE_EQ(s.CurrentSpeed(), 1.0);
    } else if (i == 4) {
      // The mean is taken over the samples present, (1 + 2 + 3 + 4) / 4, and not over all fifteen
      // places.
      EXPECT_DOUBLE_EQ(s.CurrentSpeed(), 2.5);
    }
  }
  // Twenty samples were taken but the ring holds fifteen, so samples 1 to 5 have been overwritten.
  EXPECT_EQ(s.SampleCount(), 15);
  EXPECT_DOUBLE_EQ(s.CurrentSpeed(), 13.0);  // mean of 6..20

  // A stall averages down but keeps the ring; the count only clears when the average is 0.
  now += 1000;
  in.nowMs = now;
  s.Finish(in, s.Begin(now));
  // The stall adds a sample of 0 in place of the oldest, which is 6. The sum falls from 195 to
  // 189, giving 12.6.
  EXPECT_DOUBLE_EQ(s.CurrentSpeed(), (13.0 * 15 - 6) / 15);

  // Bytes going backwards (a new request) average below 0: the ring starts over.
  SpeedSampler back;
  twoUpdates(back, {0, 0, 4096}, 0, 1000);
  in.nowMs = 3000;
  in.widened = {0, 0, 0};
  // The count drops from 4096 to 0 within a second, a sample of -4 KB/s. The average is reported
  // as 0 and never as a negative speed.
  back.Finish(in, back.Begin(3000));
  EXPECT_EQ(back.SampleCount(), 0);
  EXPECT_EQ(back.CurrentSpeed(), 0);
  in.nowMs = 4000;
  in.widened.received = 3072;
  // The rejected sample still moved the reference point to 0 bytes at 3000 ms, so 3072 bytes in
  // the next second are 3 KB/s.
  back.Finish(in, back.Begin(4000));
  EXPECT_EQ(back.SampleCount(), 1);
  EXPECT_DOUBLE_EQ(back.CurrentSpeed(), 3.0) << "the ring starts again at its first place";

  // A new file forgets everything; a restart measures from the bytes already there.
  s.Reset();
  EXPECT_EQ(s.FileStartMs(), 0u);
  EXPECT_EQ(s.SampleCount(), 0);
  SpeedSampler r;
  twoUpdates(r, {0, 0, 0}, 8192, 1000);
  // Restart drops the earlier 8 KB/s sample but sets its own reference point, so the very next
  // update can be sampled: 4096 new bytes over 2000 ms are 2 KB/s.
  r.Restart(10'000, 8192);
  in.nowMs = 12'000;
  in.widened = {0, 0, 8192 + 4096};
  r.Finish(in, r.Begin(12'000));
  EXPECT_EQ(r.SampleCount(), 1);
  EXPECT_DOUBLE_EQ(r.CurrentSpeed(), 2.0);
}

// Each connection slot remembers its own last byte count, and the speeds sampled since the latest
// Begin are added up.
TEST(ProgressSpeed, ConnectionSamples) {
  SpeedSampler s;
  s.Begin(1000);
  EXPECT_DOUBLE_EQ(s.SampleConnection(0, 2048, 1000), 2.0);
  // The last argument is the interval in milliseconds: 10 KB over two seconds is 5 KB/s.
  EXPECT_DOUBLE_EQ(s.SampleConnection(3, 10240, 2000), 5.0);
  EXPECT_DOUBLE_EQ(s.ConnectionSpeedSum(), 7.0);
  // Begin clears the sum but not the byte counts. Slot 0 therefore measures 3072 - 2048 = 1024
  // bytes next, or 1 KB/s.
  s.Begin(2000);
  EXPECT_DOUBLE_EQ(s.ConnectionSpeedSum(), 0.0);
  EXPECT_DOUBLE_EQ(s.SampleConnection(0, 3072, 1000), 1.0);
  EXPECT_DOUBLE_EQ(s.SampleConnection(3, 1024, 1000), 1.0) << "a new request counts from 0";
  // Slot 40 yields 0 although 1024 bytes in a second would be 1 KB/s, and the sum below shows that
  // it added nothing.
  EXPECT_DOUBLE_EQ(s.SampleConnection(40, 1024, 1000), 0.0);
  EXPECT_DOUBLE_EQ(s.ConnectionSpeedSum(), 2.0);
}

TEST(ProgressSpeed, TimeLines) {
  struct Case {
    const char* name;
    FileFigures f;
    uint64_t bytes;
    uint64_t dtMs;
    bool basic;
    const char* line;
    const char* plain;
    int64_t remain;  // the estimate a hosted page is told; -1: none
  };
  // At 100 KB/s, a length of (100 n + 100) KB leaves n seconds after the second update.
  const auto left = [](uint64_t seconds) { return (seconds * 100 + 100) * 1024; };
  // Remaining seconds are cut, not rounded: 1075 bytes at 51.2 bytes/s are 20.99 s, shown as
  // 0:00:20. In the MB/s case 122'000 KB remain at 2000 KB/s, which is 61 s. Beyond 4 GiB the
  // start plays no part: 1 GiB at 100 KB/s leaves 10485 s, or 2:54:45.
  const Case cases[] = {
      {"KB/s",
       {0, left(3723), 0},
       102'400,
       1000,
       false,
       "1:02:03 Left At 100.0K/sec",
       "1:02:03",
       3723},
      {"MB/s",
       {0, 124'000 * 1024, 0},
       2'048'000,
       1000,
       false,
       "0:01:01 Left At 1.95MB/sec",
       "0:01:01",
       61},
      {"bytes/s", {0, 2099, 0}, 1024, 20'000, false, "0:00:20 Left At 51 bytes/sec", "0:00:20", 20},
      {"unknown length shows the time so far",
       {0, 0, 0},
       3723 * 102'400,
       3'723'000,
       false,
       "1:02:03  (At 100.0K/sec)",
       "",
       -1},
      {"unknown length, fast",
       {0, 0, 0},
       2'048'000,
       1000,
       false,
       "0:00:01  (At 1.95MB/sec)",
       "",
       -1},
      {"unknown length, slow",
       {0, 0, 0},
       1024,
       20'000,
       false,
       "0:00:20  (At 51 bytes/sec)",
       "",
       -1},
      {"stalled", {0, left(10), 0}, 0, 1000, false, "", "", -1},
      {"basic, hours",
       {0, left(7500), 0},
       102'400,
       1000,
       true,
       "About 2 Hours 5 Minutes Remaining",
       "2:05:00",
       7500},
      {"basic, one hour",
       {0, left(3660), 0},
       102'400,
       1000,
       true,
       "About 1 Hour 1 Minutes Remaining",
       "1:01:00",
       3660},
      {"basic, minutes",
       {0, left(300), 0},
       102'400,
       1000,
       true,
       "About 5 Minutes Remaining",
       "0:05:00",
       300},
      {"basic, one minute",
       {0, left(90), 0},
       102'400,
       1000,
       true,
       "About 1 Minute Remaining",
       "0:01:30",
       90},
      {"basic, under a minute",
       {0, left(59), 0},
       102'400,
       1000,
       true,
       "Less than a Minute Remaining",
       "0:00:59",
       59},
      {"basic, no speed", {0, left(59), 0}, 0, 1000, true, "Calculating Time Remaining...", "", -1},
      {"beyond 4 GiB",
       {5 * kGiB, kGiB + 102'400, 0},
       102'400,
       1000,
       false,
       "2:54:45 Left At 100.0K/sec",
       "2:54:45",
       10485},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpeedSampler s;
    const control::TimeUpdate r = twoUpdates(s, c.f, c.bytes, c.dtMs, c.basic);
    // An empty line is still a value, as in the stalled case, and differs from having no line at
    // all. The assertion ends the test before the line below could read an optional that holds
    // nothing.
    ASSERT_TRUE(r.timeLine.has_value());
    EXPECT_EQ(*r.timeLine, c.line);
    EXPECT_EQ(s.PlainRemaining(), c.plain);
    EXPECT_EQ(r.remainSeconds.value_or(-1), c.remain);
    EXPECT_TRUE(r.sampled);
  }
}

TEST(ProgressSpeed, PausedCompleteAndSpeedOnly) {
  SpeedSampler s;
  TimeInput in;
  in.nowMs = 1000;
  in.widened = {0, 1'000'000, 0};
  in.paused = true;
  // While paused there is neither a line nor a sample, so the caller can tell this apart from an
  // update that sets an empty line.
  control::TimeUpdate r = s.Finish(in, s.Begin(in.nowMs));
  EXPECT_FALSE(r.timeLine.has_value());
  EXPECT_FALSE(r.sampled);

  in.paused = false;
  in.complete = true;
  // Completion sets the line to its final text without sampling.
  r = s.Finish(in, s.Begin(2000));
  EXPECT_EQ(r.timeLine.value_or(""), "Done!");
  EXPECT_FALSE(r.sampled);

  // Speed only: the estimate follows the samples, the time line is left alone.
  SpeedSampler q;
  in.complete = false;
  in.mode = SpeedMode::kSpeedOnly;
  in.nowMs = 1000;
  // The new sampler needs its own first update, because without a reference point the next one
  // would yield no sample and no estimate.
  q.Finish(in, q.Begin(1000));
  in.nowMs = 2000;
  in.widened.received = 102'400;
  r = q.Finish(in, q.Begin(2000));
  EXPECT_FALSE(r.timeLine.has_value());
  EXPECT_TRUE(r.sampled);
  EXPECT_EQ(q.EstimatedSeconds(), 8);  // (976.5 - 100) KB at 100 KB/s
}

TEST_F(ProgressTest, UpdateStoresTheEstimateNowAndThen) {
  items::DownloadItem item;
  // At 1 KB each second only 204'800 bytes arrive in 200 updates, so time remains to be estimated
  // right to the end.
  item.SetSize(1'000'000);
  std::array<transfer::CHMInternet*, control::kConnectionSlots> none{};
  SpeedSampler s;
  TimeInput in;
  in.widened = {0, 1'000'000, 0};
  // A fixed seed repeats the same sequence with a given C library. Other libraries may produce
  // another one, which is why the bounds below are wide and no exact count is expected.
  std::srand(7);
  int stored = 0;
  for (int i = 1; i <= 200; ++i) {
    // The text is emptied before each update, so finding some afterwards means that this very
    // update stored it.
    item.SetEstimateText("");
    in.nowMs = static_cast<uint64_t>(i) * 1000;
    in.widened.received = static_cast<uint64_t>(i) * 1024;
    control::UpdateSpeedAndTime(s, item, none, in);
    if (!item.GetEstimateText().empty()) ++stored;
  }
  EXPECT_GT(stored, 5);
  EXPECT_LT(stored, 60);
}

// ---- Title and lines ----

TEST(ProgressTitle, Forms) {
  // These names outlive the test body, so they are put back to empty at the end to keep them out
  // of other tests.
  SetPlaceholderNames("TestApp", "Friendly");
  struct Case {
    const char* name;
    bool finished;
    FileFigures f;
    int32_t files;
    int32_t index;
    const char* description;
    const char* base;
  };
  // Percentages follow the same small-size rule as the file percentage, so 500 of 1000 bytes read
  // as 0%. A description replaces the file name unless it equals the product name. The index
  // counts from 0, so index 1 of 3 files reads as (2 of 3).
  const Case cases[] = {
      {"finished", true, {0, 2000, 0}, 1, 0, "", "100% - setup.exe"},
      {"percent", false, {0, 2'000'000, 1'000'000}, 1, 0, "", "50% - setup.exe"},
      {"small known size", false, {0, 1000, 500}, 1, 0, "", "0% - setup.exe"},
      {"unknown, MB", false, {0, 0, 20'000'000}, 1, 0, "", "19.07MB - setup.exe"},
      {"unknown, k", false, {0, 0, 5000}, 1, 0, "", "4k - setup.exe"},
      {"unknown, bytes", false, {0, 0, 500}, 1, 0, "", "500 bytes - setup.exe"},
      {"nothing known", false, {0, 0, 0}, 1, 0, "", "0% - setup.exe"},
      {"description", false, {0, 0, 0}, 1, 0, "The Tools", "0% - The Tools"},
      {"description that is the product name", false, {0, 0, 0}, 1, 0, "TestApp", "0% - setup.exe"},
      {"several files", false, {0, 4000, 1000}, 3, 1, "", "25% - setup.exe (2 of 3)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    control::TitleInput in;
    in.finished = c.finished;
    in.file = c.f;
    in.totals.totalFiles = c.files;
    in.index = c.index;
    in.description = c.description;
    in.fileName = "setup.exe";
    // The placeholder is filled in before the comparison, so the description case is matched
    // against TestApp.
    in.productName = ApplyNamePlaceholders("XHaulmarkParcelX");
    const control::TitleText t = control::MakeTitle(in);
    EXPECT_EQ(t.base, c.base);
    EXPECT_EQ(t.full, std::string(c.base) + " -- TestApp");
    // The progress part must be the opening characters of the base title.
    EXPECT_EQ(t.progress, t.base.substr(0, t.progress.size()));
  }
  SetPlaceholderNames("", "");
}

TEST(ProgressLines, AddressShortening) {
  const std::string dir(60, 'd');
  const std::string longName(60, 'n');
  const std::string a = "http://example.com/" + dir + "/file.zip";  // 88 characters
  const std::string b = "http://example.com/" + longName;           // 79 characters
  struct Case {
    const char* name;
    std::string address;
    int32_t widthNow;
    std::string shown;
  };
  // The base width of 475 leaves room for 47 characters, and every 6 units more add one: 35 + 3 +
  // 9 = 47, while 60 units more keep 45 of the head instead of 35. The 88-character address needs
  // 41 more, hence 6 * 41. A file part too long to keep whole is cut in the middle, 31 + 3 + 13 =
  // 47.
  const Case cases[] = {
      {"short stays whole, decoded", "http://x.org/a%20b.zip", 475, "http://x.org/a b.zip"},
      {"keeps the file part", a, 475, a.substr(0, 35) + "..." + "/file.zip"},
      {"wider window keeps more", a, 475 + 60, a.substr(0, 45) + "..." + "/file.zip"},
      {"wide enough for all", a, 475 + 6 * 41, a},
      {"long file part: head and tail", b, 475, b.substr(0, 31) + "..." + b.substr(79 - 13)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string s = control::ShortAddress(c.address, c.widthNow, 475);
    EXPECT_EQ(s, c.shown);
  }

  // An enciphered address never shows; the file name it names does. A description wins.
  control::AddressInput in;
  in.address = "http://example.com/get/setup%20x.exe";
  in.addressesHidden = true;
  EXPECT_EQ(control::AddressText(in), "setup x.exe");
  in.addressesHidden = false;
  EXPECT_EQ(control::AddressText(in), "http://example.com/get/setup x.exe");
  in.description = "The Tools";
  EXPECT_EQ(control::AddressText(in), "The Tools");

  // The index counts from 0 and the text from 1. With a single file the suffix is left out.
  EXPECT_EQ(control::AddressLine("x", 1, 3), "x  (File 2 of 3)");
  EXPECT_EQ(control::AddressLine("x", 0, 1), "x");
  EXPECT_EQ(control::FileOfText(2, 3), "File 3 of 3");
  EXPECT_EQ(control::FileOfText(0, 1), "");
}

TEST(ProgressLines, SmallTexts) {
  // The folder matches despite the different letter case, and it may be given with or without its
  // closing separator. A file outside the folder keeps its full path.
  EXPECT_EQ(control::FileLine("C:\\Downloads\\sub\\a.zip", "c:\\downloads\\"), "sub\\a.zip");
  EXPECT_EQ(control::FileLine("/home/u/dl/a.zip", "/home/u/dl"), "a.zip");
  EXPECT_EQ(control::FileLine("/tmp/a.zip", "/home/u/dl"), "/tmp/a.zip");
  EXPECT_EQ(control::FileNameOf("C:\\Downloads\\a.zip"), "a.zip");

  struct Case {
    int64_t bytes;
    const char* text;
  };
  // The unit changes at 100'000 bytes: 99'999 / 1024 gives 97.7 KB, while 100'000 bytes are 0.095
  // MB, rounded to 0.1. Zero and negative sizes give no text.
  for (const Case& c : {Case{0, ""}, Case{-5, ""}, Case{99'999, "97.7 KB"}, Case{100'000, "0.1 MB"},
                        Case{int64_t(6 * kGiB), "6144.0 MB"}}) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(control::SizeText(c.bytes), c.text);
  }
  EXPECT_EQ(control::ShortSeconds(59), "59");
  EXPECT_EQ(control::ShortSeconds(61), "1:01");
  // Minutes are not carried into hours: 3725 s are 62 minutes and 5 seconds.
  EXPECT_EQ(control::ShortSeconds(3725), "62:05");
  // No elapsed time gives no line, as there is nothing to divide the bytes by.
  EXPECT_EQ(control::ElapsedLine(0, 5000), "");
  EXPECT_EQ(control::ElapsedLine(3723, 3723ull * 10 * 1024), "Elapsed: 1:02:03 (Ave. 10.0K/sec)");
  // The average stays in K/sec however large it is: 6 GiB over 100 s is 62914.56, rounded to one
  // decimal.
  EXPECT_EQ(control::ElapsedLine(100, 6 * kGiB), "Elapsed: 0:01:40 (Ave. 62914.6K/sec)");
}

// ---- Build data and statistics ----

TEST_F(ProgressTest, StatisticsCountTransferTime) {
  testing_support::TempDir dir;
  CIniData store;
  store.SetPath(dir.file("build.data"));
  // Ten more seconds carry this past 4'294'967'296, so a total held in 32 bits would wrap and fail
  // the checks below.
  store.SetInt64("Stats", "Elapsed", 4'294'967'290);  // beyond 32 bits
  items::DownloadItem item;
  item.SetElapsed(8);
  item.ClearDirty();

  // The item counts each second, but the stored total moves only when the item reaches a multiple
  // of ten. From 8 to 9 it stays as it was.
  control::TransferSecond t = control::CountTransferSecond(item, store);
  EXPECT_TRUE(t.counted);
  EXPECT_FALSE(t.tenSeconds);
  EXPECT_EQ(item.GetElapsed(), 9);
  EXPECT_EQ(control::StatsElapsed(store), 4'294'967'290);

  // The flag is cleared again so that the check below sees only what this call did to the item.
  item.ClearDirty();
  t = control::CountTransferSecond(item, store);
  EXPECT_TRUE(t.tenSeconds);
  EXPECT_FALSE(t.saved);
  EXPECT_TRUE(item.IsDirty());
  EXPECT_EQ(control::StatsElapsed(store), 4'294'967'300);

  // Reaching 300 also writes the store to disk, which reaching 10 did not. The test reads the file
  // itself to see that the new total was in the store before the save.
  item.SetElapsed(299);
  t = control::CountTransferSecond(item, store);
  EXPECT_TRUE(t.saved);
  EXPECT_FALSE(store.IsDirty());
  EXPECT_NE(testing_support::ReadFile(dir.file("build.data")).find("4294967310"),
            std::string::npos);

  item.SetElapsed(-1);  // not counted for this item
  // A negative elapsed time is left as it is, and the stored total does not grow either.
  t = control::CountTransferSecond(item, store);
  EXPECT_FALSE(t.counted);
  EXPECT_EQ(item.GetElapsed(), -1);
  EXPECT_EQ(control::StatsElapsed(store), 4'294'967'310);
}

TEST_F(ProgressTest, BuildTotalsAndPageElapsed) {
  CIniData store;
  // An empty store gives -1 for the size, which sets an unknown size apart from a build of 0
  // bytes.
  BuildTotals t = control::ReadBuildTotals(store);
  EXPECT_EQ(t.totalFiles, 0);
  EXPECT_EQ(t.totalSize, -1);
  EXPECT_EQ(t.totalDone, 0);
  EXPECT_FALSE(t.SizeKnown());
  store.SetInt("Parcel", "TotalFiles", 3);
  store.SetInt64("Parcel", "TotalSize", int64_t(12 * kGiB));
  store.SetInt64("Stats", "TotalDone", int64_t(5 * kGiB));
  store.SetInt64("Stats", "TotalElapsed", 400);
  t = control::ReadBuildTotals(store);
  EXPECT_EQ(t.totalFiles, 3);
  EXPECT_EQ(t.totalSize, int64_t(12 * kGiB));
  EXPECT_EQ(t.totalDone, int64_t(5 * kGiB));
  EXPECT_TRUE(t.SizeKnown());

  // The item's 30 seconds are added to the build's 400. With the flag set only the build's 400
  // count.
  EXPECT_EQ(control::PageElapsedSeconds(30, t, false), 430);
  EXPECT_EQ(control::PageElapsedSeconds(30, t, true), 400);
  // With a single file there is no build-wide time to report, so the result is empty and not 0.
  t.totalFiles = 1;
  EXPECT_FALSE(control::PageElapsedSeconds(30, t, false).has_value());
}

TEST_F(ProgressTest, SegmentedFiguresFromTheItem) {
  // Four segments of 1.5 GB: one done, one a third fetched, one fresh, one with a position
  // past its end (counted up to the end only).
  items::DownloadItem item;
  // The 64-bit type matters: four segments make 6'000'000'000 bytes, more than 32 bits can hold.
  const int64_t each = 1'500'000'000;
  item.SetSize(4 * each);
  item.SetSegmented(1);
  item.SetSegmentMap("1nnn");
  item.SetSegmentSize(each);
  // The map marks this segment as done, so it counts in full even though its position is 0.
  item.SetSegmentPosition(0, 0);
  item.SetSegmentPosition(1, each + 500'000'000);
  item.SetSegmentPosition(2, 2 * each);
  item.SetSegmentPosition(3, 5 * each);
  std::array<transfer::CHMInternet*, control::kConnectionSlots> none{};
  const FileFigures f = control::ReadFileFigures(item, none);
  // The sum is 1.5 GB for the done segment, 0.5 GB for the second, nothing for the third and 1.5
  // GB for the fourth, 3.5 GB in all.
  EXPECT_EQ(f.start, uint64_t(each + 500'000'000 + each));
  EXPECT_EQ(f.length, uint64_t(4 * each) - f.start);
  // No connection is running, so nothing counts as received and all progress sits in start.
  EXPECT_EQ(f.received, 0u);
  // 3.5 GB of 6 GB is 58.3, cut to 58.
  EXPECT_EQ(control::FilePercent(f, true), 58);
}

}  // namespace
