// The alternate rules from plain figures: where an announced mirror goes, which slots a failed
// address empties and when it is kept, where a connection goes after its address failed, which
// slot a new connection takes, and when a connection moves to the nearest or the fastest mirror.
#include "net/transfer/alternate_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using transfer::AlternateEntries;
using transfer::AlternateEntry;
using transfer::AlternatePlacement;
using transfer::AlternateSibling;
using transfer::AlternateTable;
using transfer::kAlternateSlots;
using transfer::NoAlternateLeft;

// Puts the table's decisions to the test on hand-built slots and sibling lists, with no item,
// connection or server behind them. A test fills AlternateEntries, wraps them in an AlternateTable
// with the siblings that matter, asks one question and compares the answer, usually a slot number
// with -1 for none. Add and Remove change the table itself, while the picks just name a slot and
// leave the move to the caller. Ten connections on one address is the limit that runs through the
// choices, and slot order decides between otherwise equal candidates.
constexpr const char* kOwn = "http://127.0.0.1:1/own.bin";

std::string mirror(int n) {
  return "http://127.0.0.1:1/m" + std::to_string(n) + ".bin";
}

// Empty slots are included, so comparing two snapshots also catches an address that moved to
// another slot.
std::vector<std::string> addresses(const AlternateTable& table) {
  std::vector<std::string> out;
  for (int32_t n = 0; n < kAlternateSlots; ++n)
    out.push_back(table.Slot(n).address);
  return out;
}

// Slots 0..n-1 hold the item's own address and mirrors 1..n-1.
AlternateEntries filled(int n) {
  // n may be 0, which leaves every slot empty, and must not exceed kAlternateSlots.
  AlternateEntries slots;
  for (int i = 0; i < n; ++i)
    slots[static_cast<size_t>(i)].address = i == 0 ? std::string(kOwn) : mirror(i);
  return slots;
}

// count siblings on address.
std::vector<AlternateSibling> crowd(const std::string& address, int count, bool receiving = false) {
  // A count of 0 gives no siblings. By default they are connected but have received nothing, which
  // is enough to use up room on an address.
  return std::vector<AlternateSibling>(static_cast<size_t>(count), {address, receiving});
}

TEST(AlternateTable, AnnouncedMirrorsOwnAddressFirstThenFromTheEndUntilFull) {
  AlternateTable table(AlternateEntries{});
  EXPECT_EQ(table.UsedSlots(), 0);

  // Empty text and the item's own address are never taken, even into an empty table.
  for (const std::string& ignored : {std::string(), std::string(kOwn)}) {
    // The item's own address is refused here as well: it enters slot 0 only together with a first
    // real mirror.
    const AlternatePlacement p = table.Add(ignored, kOwn);
    EXPECT_EQ(p.slot, -1) << ignored;
    EXPECT_EQ(table.UsedSlots(), 0);
  }

  // One call fills two slots, and ownAddressFirst reports the second, so a caller that mirrors the
  // table elsewhere knows to write slot 0 too.
  AlternatePlacement p = table.Add(mirror(1), kOwn);
  EXPECT_EQ(p.slot, 1);
  EXPECT_TRUE(p.ownAddressFirst);
  EXPECT_EQ(table.Slot(0).address, kOwn);
  EXPECT_EQ(table.Slot(1).address, mirror(1));

  struct Step {
    std::string address;
    int32_t slot;  // -1: not taken
  };
  std::vector<Step> steps = {
      {mirror(2), 15},
      {mirror(3), 14},
      // Known addresses and empty text change nothing.
      {kOwn, -1},
      {mirror(1), -1},
      {mirror(3), -1},
      {"", -1},
  };
  // Filling runs downwards from 15: mirror 4 goes to 17 - 4 = 13 and mirror 15 to slot 2. With
  // slots 0 and 1 taken by the first call, that uses all 16.
  for (int n = 4; n <= 15; ++n)
    steps.push_back({mirror(n), 17 - n});  // 13 down to 2
  // All 16 slots are in use: further addresses are dropped.
  steps.push_back({mirror(16), -1});
  steps.push_back({mirror(17), -1});
  for (const Step& s : steps) {
    SCOPED_TRACE(s.address);
    // Taken before the call, so that a refused address is shown to leave the whole table as it
    // was.
    const std::vector<std::string> before = addresses(table);
    p = table.Add(s.address, kOwn);
    EXPECT_EQ(p.slot, s.slot);
    EXPECT_FALSE(p.ownAddressFirst);
    if (s.slot < 0) {
      EXPECT_EQ(addresses(table), before);
    } else {
      EXPECT_EQ(table.Slot(s.slot).address, s.address);
    }
  }
  EXPECT_EQ(table.Slot(2).address, mirror(15));
  EXPECT_EQ(table.UsedSlots(), kAlternateSlots);
  // SlotOf returns the lowest match, so finding each address at its own index also proves that
  // none is stored twice.
  for (int32_t n = 0; n < kAlternateSlots; ++n)
    EXPECT_EQ(table.SlotOf(table.Slot(n).address), n);
}

TEST(AlternateTable, RemoveEmptiesEverySlotOfTheAddress) {
  AlternateEntries slots = filled(3);
  slots[5].address = mirror(1);  // the same address twice
  slots[1].latencyMs = 40;
  slots[1].speedKBs = 300;
  slots[2].latencyMs = 70;
  slots[2].speedKBs = 90;
  AlternateTable table(slots);

  // The emptied slots come back in ascending order, which lets a caller clear whatever else it
  // keeps for them.
  EXPECT_EQ(table.Remove(mirror(1)), (std::vector<int32_t>{1, 5}));
  for (const int32_t n : {1, 5}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(table.Slot(n).address, "");
    // Latency returns to the unmeasured mark and not to 0, which would rank as the nearest
    // possible.
    EXPECT_EQ(table.Slot(n).latencyMs, transfer::kUnmeasuredLatency);
    EXPECT_EQ(table.Slot(n).speedKBs, 0);
  }
  EXPECT_EQ(table.Slot(2).address, mirror(2));
  EXPECT_EQ(table.Slot(2).latencyMs, 70);
  EXPECT_EQ(table.Slot(2).speedKBs, 90);
  EXPECT_EQ(table.UsedSlots(), 2);
  EXPECT_EQ(table.SlotOf(mirror(1)), -1);

  EXPECT_TRUE(table.Remove(mirror(9)).empty());
  EXPECT_EQ(table.Remove(kOwn), std::vector<int32_t>{0});
  EXPECT_EQ(table.Remove(mirror(2)), std::vector<int32_t>{2});
  EXPECT_EQ(table.UsedSlots(), 0);
}

TEST(AlternateTable, AFailedMirrorIsKeptWhileASiblingOfASegmentedItemReceivesFromIt) {
  struct Case {
    const char* name;
    bool segmented;  // or a torrent item
    std::vector<AlternateSibling> siblings;
    bool kept;
  };
  // Three conditions must hold together: the item is segmented, a sibling is on this very address,
  // and that sibling is receiving. One such sibling is enough, whatever the others do.
  const Case cases[] = {
      {"segmented, sibling receiving", true, {{mirror(1), true}}, true},
      {"segmented, sibling connected but no bytes yet", true, {{mirror(1), false}}, false},
      {"segmented, a sibling receives from another address", true, {{mirror(2), true}}, false},
      {"segmented, one of several receives", true, {{mirror(1), false}, {mirror(1), true}}, true},
      {"whole file", false, {{mirror(1), true}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AlternateTable table(filled(3), c.siblings);
    EXPECT_EQ(table.Keeps(mirror(1), c.segmented), c.kept);
  }
}

TEST(AlternateTable, NextAfterAFailure) {
  AlternateEntries torrentAt3 = filled(3);
  // The upper-case ending checks that .torrent addresses are recognised regardless of case.
  torrentAt3[3].address = "http://127.0.0.1:1/skip.TORRENT";
  AlternateEntries gapped = filled(3);
  gapped[7].address = mirror(7);
  struct Case {
    const char* name;
    AlternateEntries slots;
    std::vector<AlternateSibling> siblings;
    // The slot the connection is on, or -1 when its address is in none.
    int32_t current;
    // upward stands for the random draw; passing it in keeps the result fixed for given figures.
    bool findFastest, upward, segmented;
    int32_t expected;
  };
  // In torrentAt3, going up from slot 2 passes over the .torrent in 3 and the empty slots 4 to 15,
  // then wraps to 0. In gapped, going down from 7 crosses the empty 6 to 3 and stops at 2. The
  // search skips an address with ten connections, but the final wrap accepts one unless the item
  // is segmented; a .torrent address is refused even then.
  const std::vector<Case> cases = {
      // FMLFindFastest off: up the table, then round to the lowest slot.
      {"up from the item's address", torrentAt3, {}, 0, false, false, false, 1},
      {"up from a mirror", torrentAt3, {}, 1, false, false, false, 2},
      {"past the .torrent round to slot 0", torrentAt3, {}, 2, false, false, false, 0},
      {"from no slot: the lowest", torrentAt3, {}, -1, false, false, false, 0},
      {"an address with ten connections is skipped", filled(3), crowd(mirror(1), 10), 0, false,
       false, false, 2},
      {"nine connections leave room", filled(3), crowd(mirror(1), 9), 0, false, false, false, 1},
      // FMLFindFastest on: down unless the draw says up; always up from slot 0.
      {"down from slot 7", gapped, {}, 7, true, false, false, 2},
      {"up from slot 2 on the draw", gapped, {}, 2, true, true, false, 7},
      {"up from slot 0 whatever the draw", gapped, {}, 0, true, false, false, 1},
      {"down from slot 1 finds the full slot 0, then up", filled(3), crowd(kOwn, 10), 1, true,
       false, false, 2},
      {"nothing above: round to the lowest", filled(2), {}, 1, true, true, false, 0},
      // The lowest slot of any fill, unless a segmented item would crowd it.
      {"round to a full lowest slot", filled(2), crowd(kOwn, 10), 1, false, false, false, 0},
      {"round to a full lowest slot: a segmented item refuses", filled(2), crowd(kOwn, 10), 1,
       false, false, true, -1},
      {"only a .torrent address",
       AlternateEntries{{{"http://h/x.torrent"}}},
       {},
       0,
       false,
       false,
       false,
       -1},
      {"an empty table", AlternateEntries{}, {}, -1, true, true, true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AlternateTable table(c.slots, c.siblings);
    EXPECT_EQ(table.PickNext(c.current, c.findFastest, c.upward, c.segmented), c.expected);
  }
}

TEST(AlternateTable, SwitchesRoundTheMirrorsTooFastRest) {
  struct Case {
    // Ticks in milliseconds, while rest is in seconds; 0 means the slot was never switched to.
    int64_t last;
    uint64_t now;
    int32_t rest;
    bool tooSoon;
  };
  // The limit itself is already allowed: 61,000 - 1,000 = 60,000 ms equals 60 s and passes, while
  // 59,999 does not. In the last case the difference is -80,000, which a bare "less than the rest"
  // comparison would take for recent.
  const Case cases[] = {
      {0, 5'000, 60, false},        // never switched to
      {1'000, 60'999, 60, true},    // 59.999 s ago
      {1'000, 61'000, 60, false},   // a minute ago
      {1'000, 1'500, 0, false},     // no rest at all
      {90'000, 10'000, 60, false},  // a tick from another clock: not a recent switch
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.last) + " / " + std::to_string(c.now));
    EXPECT_EQ(AlternateTable::SwitchedTooRecently(c.last, c.now, c.rest), c.tooSoon);
  }
}

TEST(AlternateTable, WithNothingUsableLeft) {
  struct Case {
    const char* name;
    bool torrent, segmented;
    int32_t planned, used;
    NoAlternateLeft expected;
  };
  // The room is ten connections per used address, with at least one address assumed: 29 planned on
  // three is below 30 and waits, 30 is not. With none used, 9 is still below 10. The torrent case
  // comes first, since by the count alone 0 planned on one address would wait.
  const Case cases[] = {
      {"whole file", false, false, 0, 1, NoAlternateLeft::kGiveUp},
      {"segmented, room for more", false, true, 4, 1, NoAlternateLeft::kBusyWait},
      {"segmented, enough connections", false, true, 10, 1, NoAlternateLeft::kNotNeeded},
      {"segmented, an empty table counts as one address", false, true, 9, 0,
       NoAlternateLeft::kBusyWait},
      {"segmented, room on three addresses", false, true, 29, 3, NoAlternateLeft::kBusyWait},
      {"segmented, three addresses full", false, true, 30, 3, NoAlternateLeft::kNotNeeded},
      {"torrent item", true, true, 0, 1, NoAlternateLeft::kNotNeeded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AlternateTable::WhenNoneLeft(c.torrent, c.segmented, c.planned, c.used), c.expected);
  }
}

TEST(AlternateTable, ANewConnectionSpreadsOverTheMirrors) {
  struct Case {
    const char* name;
    int mirrors;                  // slots filled (0: none)
    std::vector<int> siblingsOn;  // siblings per slot
    int32_t expected;             // -1: none
  };
  // The choice has two passes. Siblings {1, 0, 1} leave slot 1 unused, so it wins at once. With
  // {10, 4, 1} none is unused, so the lowest slot below ten is taken: slot 1 with 4, although slot
  // 2 has fewer.
  const Case cases[] = {
      {"the lowest unused", 3, {1, 0, 1}, 1},
      {"all used: the lowest with room", 3, {10, 4, 1}, 1},
      {"every mirror full", 2, {10, 10}, -1},
      {"no mirrors", 0, {}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AlternateEntries slots = filled(c.mirrors);
    std::vector<AlternateSibling> siblings;
    for (size_t slot = 0; slot < c.siblingsOn.size(); ++slot)
      for (const AlternateSibling& s : crowd(slots[slot].address, c.siblingsOn[slot]))
        siblings.push_back(s);
    EXPECT_EQ(AlternateTable(slots, siblings).ForNewConnection(), c.expected);
  }

  // A ".torrent" address is not handed out as an unused one, but takes a connection with room.
  AlternateEntries torrentFirst = filled(2);
  torrentFirst[0].address = "http://h/x.torrent";
  EXPECT_EQ(AlternateTable(torrentFirst).ForNewConnection(), 1);
  // The sibling on slot 1 leaves only the .torrent address unused, so the second pass decides and
  // finds room in slot 0.
  EXPECT_EQ(AlternateTable(torrentFirst, crowd(mirror(1), 1)).ForNewConnection(), 0);

  struct Own {
    bool segmented, hasAlternates;
    int32_t planned;
    bool carries;
  };
  // The item's own address serves only a segmented item without alternates, and for up to ten
  // planned connections inclusive.
  const Own own[] = {
      {true, false, 10, true},
      {true, false, 11, false},
      {true, true, 2, false},
      {false, false, 1, false},
  };
  for (const Own& c : own) {
    SCOPED_TRACE(c.planned);
    EXPECT_EQ(AlternateTable::OwnAddressCarries(c.segmented, c.hasAlternates, c.planned),
              c.carries);
  }
}

TEST(AlternateTable, BestMoveOnlyWhenClearlyFarther) {
  struct Case {
    const char* name;
    int32_t here;   // latency of the connection's slot (1)
    int32_t best;   // latency of slot 0, the nearest after sorting
    int bestCrowd;  // siblings already on slot 0
    int32_t current;
    int32_t expected;
  };
  // A move needs both a latency of at least 100 ms and at least 5/4 of the best: 250 * 4 equals
  // 200 * 5 and moves, 230 * 4 = 920 stays below 1000. With current -1 there is nothing to
  // compare, so the first slot with room is taken.
  const Case cases[] = {
      {"30 ms slower than the best stays", 230, 200, 0, 1, -1},
      {"60 ms slower moves", 260, 200, 0, 1, 0},
      {"5/4 exactly moves", 250, 200, 0, 1, 0},
      {"under 100 ms stays", 90, 5, 0, 1, -1},
      {"the best is full: the next with room is its own", 900, 100, 10, 1, -1},
      {"in no slot: the nearest with room", 900, 100, 0, -1, 0},
      {"in no slot, the nearest full: the next", 900, 100, 10, -1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // BestMove goes through the slots in order and expects them sorted nearest first, so slot 0
    // gets the best latency by hand.
    AlternateEntries slots = filled(2);
    slots[0].latencyMs = c.best;
    slots[1].latencyMs = c.here;
    const AlternateTable table(slots, crowd(kOwn, c.bestCrowd));
    EXPECT_EQ(table.BestMove(c.current), c.expected);
  }
}

TEST(AlternateTable, FasterOnlyForHalfAsFastAgain) {
  struct Case {
    const char* name;
    int32_t current, other, third;  // KB/s of slots 0 (in use), 1 and 2
    std::string address;            // the connection's
    int32_t expected;
  };
  // The threshold is strict, unlike the inclusive 5/4 for latency: 151 * 2 = 302 exceeds 100 * 3,
  // while 150 * 2 = 300 only equals it. The same strictness keeps a table of zeros from causing a
  // move.
  const Case cases[] = {
      {"half as fast again moves", 100, 151, 0, kOwn, 1},
      {"exactly 3/2 stays", 100, 150, 0, kOwn, -1},
      {"the fastest of several", 100, 200, 400, kOwn, 2},
      {"the first of two equally fast", 100, 400, 400, kOwn, 1},
      {"nothing measured stays", 0, 0, 0, kOwn, -1},
      {"measured against its own slot's speed", 100, 400, 0, mirror(1), -1},
      {"an address in no slot compares with slot 0", 100, 151, 0, mirror(9), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AlternateEntries slots = filled(3);
    slots[0].speedKBs = c.current;
    slots[1].speedKBs = c.other;
    slots[2].speedKBs = c.third;
    // Ignoring this figure matters in every case: at 9999 it would beat all the others and send
    // the connection to a slot with no address.
    slots[5].speedKBs = 9999;  // an empty slot's stale figure
    EXPECT_EQ(AlternateTable(slots).Faster(c.address), c.expected);
  }

  // The fastest slot holds the connection's own address again: there is nowhere to move.
  AlternateEntries twice = filled(3);
  twice[1].speedKBs = 10;
  // mirror(1) is now in slot 1 at 10 KB/s and in slot 6 at 400. From mirror(1) the speed to beat
  // is 10 and slot 6 wins, but it is the same address, so the answer is -1; from kOwn the same
  // slot is a real move.
  twice[6] = {mirror(1), 20, 400, 0};
  EXPECT_EQ(AlternateTable(twice).Faster(mirror(1)), -1);
  EXPECT_EQ(AlternateTable(twice).Faster(kOwn), 6);
}

TEST(AlternateTable, SlotsAndSiblingsByAddress) {
  AlternateEntries slots = filled(3);
  slots[6].address = mirror(1);
  // SiblingsOn counts connected and receiving siblings alike, hence 2 for mirror(1). UsedSlots
  // counts slots and not distinct addresses, so the repeat in slot 6 makes it 4.
  const AlternateTable table(slots, {{mirror(1), false}, {mirror(1), true}, {kOwn, false}});
  EXPECT_EQ(table.SlotOf(mirror(1)), 1);
  EXPECT_EQ(table.SlotOf(mirror(4)), -1);
  EXPECT_EQ(table.SlotOf(""), -1);  // an empty slot is not an address
  EXPECT_EQ(table.SiblingsOn(mirror(1)), 2);
  EXPECT_EQ(table.SiblingsOn(kOwn), 1);
  EXPECT_EQ(table.SiblingsOn(mirror(2)), 0);
  EXPECT_EQ(table.UsedSlots(), 4);
}

}  // namespace
