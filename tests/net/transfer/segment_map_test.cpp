// The segment rules from plain figures: which segment a connection takes (partly fetched ones
// first, else the middle of the longest free run, nothing when a sibling is about to run on into
// it), when a stream runs on into the next segment, how long a sibling needs for its segment,
// and when a block completes its segment.
#include "net/transfer/segment_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

using transfer::PickScan;
using transfer::RunOn;
using transfer::SegmentLayout;
using transfer::SegmentMap;
using transfer::SegmentState;
using transfer::SiblingView;

constexpr int64_t kSegment = 200'000;

// Sibling speeds: 200,000 bytes at 10 KB/s take 19 s (runs on soon); at 1 KB/s 195 s.
constexpr double kFast = 10.0;
constexpr double kSlow = 1.0;

struct Sibling {
  int32_t segment;
  int64_t received;  // above 0: receiving bytes
  double speed;
};

SiblingView view(const Sibling& s) {
  return {s.segment, s.received, s.speed, s.received > 0};
}

// A map of `count` segments of kSegment bytes, untouched. An item is never cut into fewer than
// 10 segments: a shorter map is the front of one whose tail is done.
SegmentMap makeMap(int32_t count, const std::vector<int32_t>& done,
                   const std::vector<std::pair<int32_t, int64_t>>& touched,
                   const std::vector<Sibling>& siblings) {
  const int32_t cut = std::max(count, 10);
  std::vector<SegmentState> segments(static_cast<size_t>(cut));
  for (int32_t n = 0; n < cut; ++n)
    segments[static_cast<size_t>(n)] = {n >= count, n * kSegment};
  for (int32_t d : done)
    segments[static_cast<size_t>(d)].done = true;
  for (const auto& [n, deep] : touched)
    segments[static_cast<size_t>(n)].position = n * kSegment + deep;
  std::vector<SiblingView> views;
  for (const Sibling& s : siblings)
    views.push_back(view(s));
  return SegmentMap({cut, kSegment, cut * kSegment}, std::move(segments), std::move(views));
}

TEST(SegmentMap, PickChoosesByTheRules) {
  struct Case {
    const char* name;
    int32_t count;
    std::vector<int32_t> done;
    std::vector<std::pair<int32_t, int64_t>> touched;
    std::vector<Sibling> siblings;
    int32_t slot;
    bool activeOnly;   // the connection chooses with post: only receiving siblings hold segments
    int32_t expected;  // -1: nothing taken
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"primary on a fresh map takes 0", 100, {}, {}, {}, 0, false, 0},
      {"primary on a map with a done segment scans", 100, {0}, {}, {}, 0, false, 51},
      {"primary on a touched map scans", 100, {}, {{30, 1}}, {}, 0, false, 50},
      {"another on a fresh map takes the middle", 100, {}, {}, {}, 1, false, 50},
      {"partly fetched 5000 deep comes first", 100, {}, {{30, 5000}}, {}, 1, false, 30},
      {"3000 deep is untouched", 100, {}, {{30, 3000}}, {}, 1, false, 50},
      {"4001 deep is partly fetched", 100, {}, {{30, 4001}}, {}, 1, false, 30},
      {"the first partly fetched one", 100, {}, {{70, 5000}, {30, 5000}}, {}, 1, false, 30},
      {"partly fetched but claimed is skipped", 100, {}, {{30, 5000}}, {{30, 10, 1}}, 1, false, 66},
      {"longest run, first on a tie", 100, {}, {}, {{0, 10, 1}, {50, 10, 1}}, 1, false, 26},
      {"a run of three takes its second", 5, {0, 1}, {}, {}, 1, false, 3},
      {"a run of one", 5, {0, 1, 3, 4}, {}, {}, 1, false, 2},
      {"two left, the sibling before runs on soon", 5, {0, 1}, {}, {{2, 1, kFast}}, 1, false, -1},
      {"two left, the sibling before is slow", 5, {0, 1}, {}, {{2, 1, kSlow}}, 1, false, 4},
      {"two left, the sibling before has no speed", 5, {0, 1}, {}, {{2, 1, 0}}, 1, false, 4},
      {"run of two without a sibling before", 5, {0, 1, 2}, {}, {}, 1, false, 3},
      {"two undone, partly fetched, sibling soon",
       5, {0, 1, 2}, {{4, 9000}}, {{3, 1, kFast}}, 1, false, -1},
      {"two undone, partly fetched, sibling slow",
       5, {0, 1, 2}, {{4, 9000}}, {{3, 1, kSlow}}, 1, false, 4},
      {"three undone, partly fetched, sibling soon",
       5, {0, 1}, {{4, 9000}}, {{3, 1, kFast}}, 1, false, 4},
      {"every segment done or claimed", 3, {0}, {}, {{1, 5, 1}, {2, 5, 1}}, 1, false, -1},
      {"with post an idle sibling does not hold its segment",
       3, {0}, {}, {{1, 0, 0}, {2, 5, 1}}, 1, true, 1},
      {"without post an idle sibling holds it", 3, {0}, {}, {{1, 0, 0}, {2, 5, 1}}, 1, false, -1},
      {"everything done", 3, {0, 1, 2}, {}, {}, 1, false, -1},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SegmentMap map = makeMap(c.count, c.done, c.touched, c.siblings);
    const PickScan scan = map.Scan(c.slot, c.activeOnly);
    EXPECT_EQ(map.Choose(scan), c.expected);
    EXPECT_EQ(map.Pick(c.slot, c.activeOnly), c.expected);
    // The connection reads the siblings for the choice only when told to: without them the
    // answer must be the same whenever it is not told to.
    if (!map.ChoiceAsksSiblings(scan)) {
      SegmentMap alone = map;
      alone.SetSiblings({});
      EXPECT_EQ(alone.Choose(scan), c.expected);
    }
  }
}

TEST(SegmentMap, ScanOfAFreshMapForSlotZeroAsksNoSibling) {
  // The primary starts the item at segment 0 whatever its siblings do: they are not read.
  const SegmentMap map = makeMap(10, {}, {}, {{0, 100, kFast}});
  EXPECT_TRUE(map.StartsAtZero(0));
  EXPECT_FALSE(map.StartsAtZero(1));
  const PickScan scan = map.Scan(0, true);
  EXPECT_TRUE(scan.first);
  EXPECT_EQ(scan.runLength, 0);
  EXPECT_FALSE(map.ChoiceAsksSiblings(scan));
  EXPECT_EQ(map.Choose(scan), 0);
}

TEST(SegmentMap, RunOnOnlyIntoAnUntouchedSegmentNobodyReceivesOn) {
  struct Case {
    const char* name;
    int32_t from;
    bool nextDone;
    int64_t nextDeep;
    std::vector<Sibling> siblings;
    bool agrees;
    int32_t idleSibling;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"untouched and free", 3, false, 0, {}, true, -1},
      {"fetched 4000 deep is still untouched", 3, false, 4000, {}, true, -1},
      {"fetched deeper", 3, false, 4001, {}, false, -1},
      {"done", 3, true, 0, {}, false, -1},
      {"the last segment has no next", 9, false, 0, {}, false, -1},
      {"no segment", -1, false, 0, {}, false, -1},
      {"a sibling receives on it", 3, false, 0, {{4, 100, 1}}, false, -1},
      {"an idle sibling on it moves away", 3, false, 0, {{7, 100, 1}, {4, 0, 0}}, true, 1},
      // Only the first sibling on the segment is asked.
      {"an idle sibling first, a receiving one after",
       3, false, 0, {{4, 0, 0}, {4, 50, 1}}, true, 0},
      {"siblings elsewhere do not count", 3, false, 0, {{5, 100, 1}, {2, 100, 1}}, true, -1},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<int32_t, int64_t>> touched;
    if (c.nextDeep > 0) touched.push_back({c.from + 1, c.nextDeep});
    std::vector<int32_t> done;
    if (c.nextDone) done.push_back(c.from + 1);
    const SegmentMap map = makeMap(10, done, touched, c.siblings);
    const RunOn answer = map.RunOnFrom(c.from);
    EXPECT_EQ(answer.agrees, c.agrees);
    EXPECT_EQ(answer.idleSibling, c.idleSibling);
    // What the map alone says, before the siblings are read under their lock.
    if (c.from >= 0) {
      EXPECT_EQ(map.MayRunInto(c.from + 1), c.from < 9 && !c.nextDone && c.nextDeep <= 4000);
    }
  }
}

TEST(SegmentMap, TimeLeftAndClaimsFromTheSiblings) {
  struct Case {
    const char* name;
    std::vector<Sibling> siblings;
    int64_t deep;  // how far segment 4 is fetched
    int32_t timeLeft;
    bool claimed, claimedActive;
  };
  const std::vector<Case> cases = {
      {"nobody on it", {{3, 10, 5.0}}, 0, 999, false, false},
      {"no speed yet", {{4, 10, 0}}, 0, 999, true, true},
      {"51,200 bytes left at 5 KB/s", {{4, 10, 5.0}}, 200'000 - 51'200, 10, true, true},
      {"the whole segment at 10 KB/s", {{4, 10, 10.0}}, 0, 19, true, true},
      {"idle on it", {{4, 0, 5.0}}, 200'000 - 51'200, 10, true, false},
      {"the first sibling on it counts", {{4, 0, 0}, {4, 10, 5.0}}, 0, 999, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SegmentMap map = makeMap(10, {}, {{4, c.deep}}, c.siblings);
    EXPECT_EQ(map.TimeLeft(4), c.timeLeft);
    EXPECT_EQ(map.Claimed(4, false), c.claimed);
    EXPECT_EQ(map.Claimed(4, true), c.claimedActive);
    EXPECT_FALSE(map.Claimed(5, false));
  }
}

TEST(SegmentLayout, ABlockCompletesItsSegmentAtTheNextStartOrTheFilesEnd) {
  // Ten segments of 100 bytes; the item is 1,005 bytes, so the last one runs to its end.
  const SegmentLayout layout{10, 100, 1'005};
  struct Case {
    int32_t segment;
    int64_t pos;
    bool complete;
  };
  const Case cases[] = {
      {0, 99, false}, {0, 100, true},    {0, 150, true},    {4, 499, false},
      {4, 500, true}, {9, 1'000, false}, {9, 1'004, false}, {9, 1'005, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.segment) + " at " + std::to_string(c.pos));
    EXPECT_EQ(layout.CompletedAt(c.segment, c.pos), c.complete);
  }
  EXPECT_EQ(layout.StartOf(7), 700);
}

}  // namespace
