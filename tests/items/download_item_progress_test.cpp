/*
 * Checks where a DownloadItem says a transfer goes on. For an item in one piece that is the resume
 * point, which a read of GetStart lowers when the file on disk is shorter than the stored value.
 * For a segmented item it is the map of marks and the start positions, cut from the size by
 * MakeSegments or rebuilt when a start is missing. Items are filled either through setters or
 * through readRecord, which ends with FinishReading as the list reader does.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/store/settings.h"
#include "items/download_item.h"
#include "platform/volume.h"
#include "tests/items/download_item_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using items::DownloadItem;
using items_testing::DownloadItemTest;
using items_testing::readRecord;
using items_testing::valueOf;
using testing_support::WriteFile;

// ---- Resume point ----

TEST_F(DownloadItemTest, ResumePointRollsBackToTheFileOnDisk) {
  const std::string file = files_.file("partial.bin");
  const int64_t length = 200 * 1024 + 300;
  WriteFile(file, std::string(static_cast<size_t>(length), 'd'));
  const int64_t cluster = platform::clusterSize(file);
  ASSERT_GT(cluster, 0);
  // The lowest expected point subtracts two clusters or an 8 KB rollback, so this keeps the
  // results above zero on file systems with large clusters.
  ASSERT_LT(2 * cluster + 8 * 1024, length) << "test file too short for this file system";
  // Both divisions by 1024 are whole, so the point lands on a 1 KB boundary. With 4096-byte
  // clusters, expected(1, 4) is 205100 - 4096 - 4096 = 196908, cut to 192 * 1024 = 196608.
  const auto expected = [&](int64_t clusters, int64_t rollbackKb) {
    return (length - clusters * cluster - rollbackKb * 1024) / 1024 * 1024;
  };

  struct Case {
    const char* name;
    int64_t start;
    int64_t rollbackKb;  // 0: setting absent, 4 KB
    int64_t result;
  };
  // The shortfall is rounded up to whole clusters: 10 bytes or exactly one cluster cost one, a
  // single byte more costs two. A file at least as long as the point costs nothing, not even the
  // rollback.
  const Case cases[] = {
      {"file as long as the point", length, 0, length},
      {"file longer than the point", 1000, 0, 1000},
      {"just short", length + 10, 0, expected(1, 4)},
      {"exactly a cluster short", length + cluster, 0, expected(1, 4)},
      {"more than a cluster short", length + cluster + 1, 0, expected(2, 4)},
      {"larger rollback setting", length + 10, 8, expected(1, 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.rollbackKb)
      SetSetting(settings::kSharedConfig, "Rollback", static_cast<int32_t>(c.rollbackKb));
    DownloadItem item(&flags_);
    item.SetFile(file);
    item.SetStart(c.start);
    // Cleared here so that the check below shows whether GetStart itself marks the item when it
    // stores the lowered point.
    item.ClearDirty();
    EXPECT_EQ(item.GetStart(), c.result);
    EXPECT_EQ(item.GetStart(), c.result);  // stored: asking again changes nothing
    EXPECT_FALSE(item.IsDirty());
    // Removed again so that the next case starts with the setting absent and gets the default of 4
    // KB.
    DeleteSetting(settings::kSharedConfig, "Rollback");
  }
}

TEST_F(DownloadItemTest, ResumePointOfAMissingFileIsZero) {
  DownloadItem item(&flags_);
  item.SetSlot(0);
  readRecord(item,
             "URL=http://h.test/f\r\nFile=" + files_.file("gone.bin") + "\r\nStart=500000\r\n");
  EXPECT_EQ(item.GetStart(), 0);
  // The point that was dropped to zero is also left out of the record, so a later read starts from
  // the beginning.
  EXPECT_FALSE(valueOf(item.Serialize(), "Start"));

  // A segmented item keeps its point: its file is laid out at full size.
  DownloadItem segmented(&flags_);
  segmented.SetFile(files_.file("gone.bin"));
  segmented.SetSegmented(1);
  segmented.SetStart(500000);
  EXPECT_EQ(segmented.GetStart(), 500000);
}

// ---- Segments ----

TEST_F(DownloadItemTest, MakeSegmentsCutsTheFileAndKeepsWhatWasFetched) {
  struct Case {
    int64_t size;
    int64_t progress;
    int32_t count;
    int32_t first;
  };
  const Case cases[] = {
      {1'000'000, 0, 10, 0},        // few bytes: at least 10 segments
      {1'000'000, 250'000, 10, 3},  // segments 0..2 start below the progress
      {1'000'000, 200'000, 10, 2},  // a segment starting at the progress is not done
      {50'000'000, 1, 250, 1},     {200'000'000, 0, 499, 0},  // at most 499
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + "/" + std::to_string(c.progress));
    DownloadItem item(&flags_);
    item.SetSize(c.size);
    item.SetStart(c.progress);
    item.SetSegmentConnections(4);
    ASSERT_EQ(item.MakeSegments(), c.first);
    EXPECT_TRUE(item.IsSegmented());
    EXPECT_EQ(item.SegmentCount(), c.count);
    // The segment size is the whole quotient: 200,000,000 / 499 gives 400801, and 301 bytes remain
    // beyond 499 equal parts. The last start is therefore a multiple of that size, not a distance
    // from the end.
    EXPECT_EQ(item.GetSegmentSize(), c.size / c.count);
    EXPECT_EQ(item.GetSegmentMap(), std::string(static_cast<size_t>(c.first), '0') +
                                        std::string(static_cast<size_t>(c.count - c.first), 'n'));
    EXPECT_EQ(item.StoredSegmentPosition(c.count - 1), (c.count - 1) * (c.size / c.count));
    EXPECT_EQ(item.MakeSegments(), -1);  // segmented already
  }
  DownloadItem sizeless(&flags_);
  EXPECT_EQ(sizeless.MakeSegments(), -1);
  EXPECT_FALSE(sizeless.IsSegmented());
}

// In the map 'n' means still to do and a digit means done, the digit being the second argument of
// MarkSegmentDone. An index outside the map counts as done but can't be marked, so a caller
// looking for work is never sent past the end.
TEST_F(DownloadItemTest, SegmentMarks) {
  DownloadItem item(&flags_);
  item.SetSegmentMap("nn0n");
  EXPECT_EQ(item.CountUndoneSegments(), 3);
  EXPECT_TRUE(item.MarkSegmentDone(1, 5));
  EXPECT_FALSE(item.MarkSegmentDone(1, 7));  // only a segment still to do changes
  EXPECT_FALSE(item.MarkSegmentDone(2, 7));
  EXPECT_FALSE(item.MarkSegmentDone(4, 1));  // outside the map
  EXPECT_EQ(item.GetSegmentMap(), "n50n");
  EXPECT_TRUE(item.IsSegmentDone(1));
  EXPECT_FALSE(item.IsSegmentDone(0));
  EXPECT_TRUE(item.IsSegmentDone(4));
  EXPECT_TRUE(item.IsSegmentDone(-1));
  item.ResetSegment(2);
  EXPECT_EQ(item.GetSegmentMap(), "n5nn");
  EXPECT_FALSE(item.AllSegmentsDone());
  // Segment 1 already carries '5' and refuses the new mark; the other three go from 'n' to '0',
  // which completes the map.
  for (int32_t i = 0; i < 4; ++i)
    item.MarkSegmentDone(i, 0);
  EXPECT_TRUE(item.AllSegmentsDone());
  item.SetSegmentMap(std::string(600, 'n'));
  EXPECT_EQ(item.SegmentCount(), 500);
}

// Only segment 0 can really start at 0, so a 0 anywhere else in the map means the start is
// unknown. Rebuilding uses size / count, here 1000 / 4 = 250, and overwrites positions that were
// set, such as the 555 of segment 2.
TEST_F(DownloadItemTest, ZeroSegmentPositionsRebuildTheLayout) {
  DownloadItem item(&flags_);
  item.SetSize(1000);
  item.SetSegmentMap("nnnn");
  item.SetSegmentPosition(2, 555);
  item.SetSegmentPosition(7, 1);  // outside the map: ignored
  EXPECT_EQ(item.StoredSegmentPosition(7), 0);
  EXPECT_EQ(item.SegmentPosition(1), 250);  // read as 0: the whole layout is rebuilt
  EXPECT_EQ(item.GetSegmentSize(), 250);
  EXPECT_EQ(item.StoredSegmentPosition(2), 500);

  item.SetSegmentPosition(2, 555);
  EXPECT_EQ(item.SegmentPosition(2), 555);
  EXPECT_EQ(item.SegmentPosition(0), 0);  // segment 0 at its own start: nothing is rebuilt
  EXPECT_EQ(item.StoredSegmentPosition(2), 555);
  EXPECT_EQ(item.SegmentPosition(9), 0);
}

TEST_F(DownloadItemTest, ReadingRecomputesMissingSegmentStartsOnly) {
  DownloadItem item(&flags_);
  // SegStart1=0 is the missing start. It costs the other two as well: 10 and 600 give way to 0 and
  // 500. SegStart9 lies outside the map of four.
  readRecord(item,
             "URL=http://h.test/f\r\nSize=1000\r\nSeg=1\r\nSegNum=2\r\nSegDone=nnnn\r\n"
             "SegSize=250\r\nSegStart0=10\r\nSegStart1=0\r\nSegStart2=600\r\nSegStart9=5\r\n");
  // One start was missing, so the layout was rebuilt from the size.
  EXPECT_EQ(item.StoredSegmentPosition(0), 0);
  EXPECT_EQ(item.StoredSegmentPosition(1), 250);
  EXPECT_EQ(item.StoredSegmentPosition(2), 500);
  EXPECT_EQ(item.StoredSegmentPosition(3), 750);

  DownloadItem complete(&flags_);
  // 400 and 700 differ from the even layout of 333 and 666, so their survival shows that a 0 for
  // segment 0 alone triggers no rebuild.
  readRecord(complete,
             "URL=http://h.test/f\r\nSize=1000\r\nSeg=1\r\nSegDone=nnn\r\nSegSize=333\r\n"
             "SegStart0=0\r\nSegStart1=400\r\nSegStart2=700\r\n");
  EXPECT_EQ(complete.StoredSegmentPosition(1), 400);
  EXPECT_EQ(complete.StoredSegmentPosition(2), 700);
  EXPECT_FALSE(complete.IsDirty());
}

}  // namespace
