// The window's table of connections: finding a connection by id, closing the gap a removed one
// leaves (slot numbers and the ids that follow them move along), the pairs on one segment, and
// the siblings each connection is given. The connections are real but never started.
#include "control/connection_slots.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "tests/support/program_run.h"

namespace {

using control::ConnectionId;
using control::ConnectionSlots;
using control::SlotNumber;
using transfer::CHMInternet;

// One connection per slot from 0 on, carrying the id given (nullopt: the slot stays empty).
using Layout = std::vector<std::optional<intptr_t>>;

// The table owns the connections, while placed_ keeps plain pointers to them, so a test can check
// that the very same object ended up in a slot and not just one with an equal id.
class ConnectionSlotsTest : public ::testing::Test {
 protected:
  // Fills the table and remembers which connection went where.
  void fill(const Layout& layout) {
    // Just placed_ is reset here, not the table. A test that fills more than once assigns a fresh
    // ConnectionSlots first, or connections from the previous case would stay in slots the new
    // layout leaves empty.
    placed_.assign(ConnectionSlots::kCount, nullptr);
    for (size_t n = 0; n < layout.size(); ++n) {
      if (!layout[n]) continue;
      auto conn = std::make_unique<CHMInternet>();
      conn->SetSlot(static_cast<int32_t>(n));
      conn->SetSegment(static_cast<int32_t>(*layout[n]));
      // The pointer has to be noted before the move into Put, which leaves conn null.
      placed_[n] = conn.get();
      slots_.Put(SlotNumber{static_cast<int32_t>(n)}, std::move(conn));
    }
  }
  // The ids slot by slot up to the last connection.
  Layout ids() const {
    Layout out;
    for (int32_t n = 0; n < ConnectionSlots::kCount; ++n) {
      const CHMInternet* conn = slots_.At(SlotNumber{n});
      out.push_back(conn ? std::optional<intptr_t>(conn->SegmentNumber()) : std::nullopt);
    }
    // Trailing empty slots are dropped so that the result compares equal to a short layout such as
    // {0, 25}. Gaps between connections stay as nullopt, so a hole that was not closed still
    // shows.
    while (!out.empty() && !out.back())
      out.pop_back();
    return out;
  }

  // Declared ahead of slots_, so it is set up before any connection exists and torn down after the
  // last one in the table is gone.
  testing_support::TempHome home_;  // the connections read their settings
  ConnectionSlots slots_;
  std::vector<CHMInternet*> placed_;  // by the slot each was put in
};

// An id of 1000 plus the slot number follows its connection down; smaller ids are segment numbers
// and stay. With slot 4 removed from {0, -, 1002, -, 30, 1005}, the empty slots 1 and 3 close as
// well: 1002 goes from slot 2 to 1 and becomes 1001, and 1005 goes from slot 5 to 2 and becomes
// 1002.
TEST_F(ConnectionSlotsTest, RemovingASlotMovesTheLaterOnesDownWithTheirIds) {
  struct Case {
    const char* name;
    Layout before;
    int32_t removed;
    Layout after;
    // Its length also serves as the expected number of open connections.
    std::vector<int32_t> from;  // the slot each connection of after was in before
  };
  const std::vector<Case> cases = {
      {"slot 3 of 5: 1004 and 1005 become 1003 and 1004",
       {0, 1001, 1002, 1003, 1004, 1005},
       3,
       {0, 1001, 1002, 1003, 1004},
       {0, 1, 2, 4, 5}},
      {"segment numbers stay as they are", {0, 25, 50, 75}, 1, {0, 50, 75}, {0, 2, 3}},
      {"slot 0 goes: the next one becomes the primary", {1000, 40, 1002}, 0, {40, 1001}, {1, 2}},
      {"gaps before it close too",
       {0, std::nullopt, 1002, std::nullopt, 30, 1005},
       4,
       {0, 1001, 1002},
       {0, 2, 5}},
      {"an empty slot changes nothing", {0, 25}, 7, {0, 25}, {0, 1}},
      {"no slot -1", {0, 25}, -1, {0, 25}, {0, 1}},
      {"no slot 40", {0, 25}, 40, {0, 25}, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    slots_ = ConnectionSlots();
    fill(c.before);
    // The range is checked before the cast, since -1 as a size_t would index far outside the
    // layout.
    const bool occupied = c.removed >= 0 && c.removed < static_cast<int32_t>(c.before.size()) &&
                          c.before[static_cast<size_t>(c.removed)].has_value();
    CHMInternet* const expectedGone = occupied ? placed_[static_cast<size_t>(c.removed)] : nullptr;

    // Holding the removed connection until the end of the pass keeps its address from being reused
    // while pointers are compared.
    const std::unique_ptr<CHMInternet> gone = slots_.Remove(SlotNumber{c.removed});
    EXPECT_EQ(gone.get(), expectedGone);
    EXPECT_EQ(ids(), c.after);
    EXPECT_EQ(slots_.OpenCount(), static_cast<int32_t>(c.from.size()));
    for (size_t n = 0; n < c.from.size(); ++n) {
      const CHMInternet* conn = slots_.At(SlotNumber{static_cast<int32_t>(n)});
      EXPECT_EQ(conn, placed_[static_cast<size_t>(c.from[n])]) << "slot " << n;
      // Stops the test here, because the next lines dereference conn.
      ASSERT_NE(conn, nullptr);
      EXPECT_EQ(conn->SlotNumber(), static_cast<int32_t>(n)) << "told its new slot";
      EXPECT_EQ(slots_.Find(ConnectionId{conn->SegmentNumber()}), SlotNumber{int32_t(n)});
    }
  }
}

// Id 12 sits in slots 1 and 4, and slot 1 must win. The id -1 is looked up like any other and
// finds slot 0.
TEST_F(ConnectionSlotsTest, AConnectionIsFoundByIdTheFirstMatchWinning) {
  fill({-1, 12, std::nullopt, 30, 12});
  struct Case {
    intptr_t id;
    std::optional<int32_t> slot;
  };
  const Case cases[] = {{-1, 0}, {12, 1}, {30, 3}, {13, std::nullopt}, {-99, std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const std::optional<SlotNumber> found = slots_.Find(ConnectionId{c.id});
    ASSERT_EQ(found.has_value(), c.slot.has_value());
    if (!c.slot) {
      EXPECT_EQ(slots_.FindConnection(ConnectionId{c.id}), nullptr);
      continue;
    }
    EXPECT_EQ(*found, SlotNumber{*c.slot});
    EXPECT_EQ(slots_.FindConnection(ConnectionId{c.id}), placed_[static_cast<size_t>(*c.slot)]);
  }
  EXPECT_EQ(slots_.Primary(), placed_[0]);
  EXPECT_EQ(slots_.At(SlotNumber{2}), nullptr);
  EXPECT_EQ(slots_.At(SlotNumber{40}), nullptr);
  EXPECT_EQ(slots_.OpenCount(), 4);
}

// In {7, 3, -, 3, 7} both 3 and 7 are shared. The pair (0, 4) is expected although (1, 3) is
// complete sooner in a scan, because the lower first slot decides.
TEST_F(ConnectionSlotsTest, TheFirstTwoConnectionsOnOneSegmentAreFound) {
  struct Case {
    const char* name;
    Layout layout;
    std::optional<std::pair<int32_t, int32_t>> pair;
  };
  const std::vector<Case> cases = {
      {"none shared", {0, 25, 50}, std::nullopt},
      {"the lower slots first", {7, 3, std::nullopt, 3, 7}, std::pair{0, 4}},
      {"past an empty slot", {1, std::nullopt, 4, 4}, std::pair{2, 3}},
      {"connections without a segment share nothing", {-1, -1, 8}, std::nullopt},
      {"an empty table", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    slots_ = ConnectionSlots();
    fill(c.layout);
    const auto pair = slots_.SharedSegment();
    ASSERT_EQ(pair.has_value(), c.pair.has_value());
    if (!pair) continue;
    EXPECT_EQ(pair->first, SlotNumber{c.pair->first});
    EXPECT_EQ(pair->second, SlotNumber{c.pair->second});
  }
}

TEST_F(ConnectionSlotsTest, EachConnectionIsGivenTheOthersAsSiblings) {
  fill({3, 7, std::nullopt, 9});
  slots_.ShareSiblings();
  struct Case {
    int32_t slot;
    std::vector<int32_t> claimed;  // the segments it sees others on
  };
  const Case cases[] = {{0, {7, 9}}, {1, {3, 9}}, {3, {3, 7}}};
  auto seen = [](const CHMInternet& conn) {
    std::vector<int32_t> out;
    // No connection is on segment 5, so it would expose a claim reported without cause. The
    // ascending order here is the order the expected lists must have.
    for (const int32_t segment : {3, 5, 7, 9})
      if (conn.SegmentClaimed(segment, false)) out.push_back(segment);
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slot);
    EXPECT_EQ(seen(*slots_.At(SlotNumber{c.slot})), c.claimed);
  }
  // One gone: the others no longer see its segment once they are told again.
  const auto gone = slots_.Remove(SlotNumber{1});
  // Removal also closed the empty slot 2, so the connection on segment 9 is now in slot 1. The one
  // on segment 7 is still alive in gone, so its segment disappears through the new sharing and not
  // through its destruction.
  slots_.ShareSiblings();
  EXPECT_EQ(seen(*slots_.At(SlotNumber{0})), (std::vector<int32_t>{9}));
  EXPECT_EQ(seen(*slots_.At(SlotNumber{1})), (std::vector<int32_t>{3}));
}

// Unlike Remove, Take leaves a hole: slot 1 becomes empty and the connection in slot 2 stays put.
TEST_F(ConnectionSlotsTest, TakingAndSwappingMoveNoOtherSlot) {
  fill({0, 1001, 1002});
  slots_.SwapWithPrimary(SlotNumber{2});
  EXPECT_EQ(slots_.Primary(), placed_[2]);
  EXPECT_EQ(slots_.At(SlotNumber{2}), placed_[0]);
  const auto taken = slots_.Take(SlotNumber{1});
  EXPECT_EQ(taken.get(), placed_[1]);
  EXPECT_EQ(slots_.At(SlotNumber{1}), nullptr);
  EXPECT_EQ(slots_.At(SlotNumber{2}), placed_[0]) << "no slot moves";
  // Taking from a slot already emptied yields null and leaves the count at 2.
  EXPECT_EQ(slots_.Take(SlotNumber{1}), nullptr);
  EXPECT_EQ(slots_.OpenCount(), 2);
}

}  // namespace
