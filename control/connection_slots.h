#pragma once
// ConnectionSlots: the download window's table of its transfer connections. Slot 0 holds the
// primary connection; slots 1..39 the extra connections of a segmented download; an empty slot
// is null. Each connection knows its slot number and its ConnectionId (its segment number); a
// connection is found by id with a search of the slots in order, the first match winning.
// Removing a connection closes the gap: the later connections move down with their slot numbers,
// and an id of 1000 or more, which follows its slot, moves along.
//
// The table only places connections: starting, stopping and destroying them is the window's.
#include <array>
#include <memory>
#include <optional>
#include <ranges>
#include <utility>

#include "control/ids.h"
#include "control/progress.h"
#include "net/transfer/hm_internet.h"

namespace control {

class ConnectionSlots {
 public:
  static constexpr int32_t kCount = kConnectionSlots;

  // The connection in slot; nullptr for an empty slot or a number outside 0..39.
  transfer::CHMInternet* At(SlotNumber slot) const {
    return inTable(slot) ? slots_[index(slot)].get() : nullptr;
  }
  transfer::CHMInternet* Primary() const { return slots_[0].get(); }
  // Puts conn in slot (a number outside the table: conn is dropped). What was there goes.
  void Put(SlotNumber slot, std::unique_ptr<transfer::CHMInternet> conn);
  // Empties slot and hands its connection over (nullptr when it was empty).
  std::unique_ptr<transfer::CHMInternet> Take(SlotNumber slot);
  // The connection in slot becomes the primary and the primary goes to slot; neither is told.
  void SwapWithPrimary(SlotNumber slot);

  // The slot of the first connection with that id.
  std::optional<SlotNumber> Find(ConnectionId id) const;
  transfer::CHMInternet* FindConnection(ConnectionId id) const;
  int32_t OpenCount() const;

  // Takes the connection in slot out and closes the gap: every connection after it moves down
  // (gaps before it close too), each told its new slot, and an id of 1000 or more becomes 1000
  // + the new slot. Returns the connection taken out; nothing changes for an empty slot.
  std::unique_ptr<transfer::CHMInternet> Remove(SlotNumber slot);

  // Gives every connection the others of the table, in slot order (the caller holds the item's
  // "HM_OtherHMI" lock).
  void ShareSiblings() const;

  // The first two connections (by slot) on one segment: the lower slot first; none when no two
  // share one. Connections without a segment share nothing.
  std::optional<std::pair<SlotNumber, SlotNumber>> SharedSegment() const;

  // Every slot, empty ones as nullptr, for the figures.
  std::array<transfer::CHMInternet*, kConnectionSlots> Pointers() const;
  // The connections in slot order, empty slots left out.
  auto Open() const {
    return slots_ | std::views::filter([](const auto& conn) { return conn != nullptr; }) |
           std::views::transform([](const auto& conn) { return conn.get(); });
  }
  // The slot numbers of the extra connections, 1..39.
  static auto ExtraSlots() {
    return std::views::iota(int32_t{1}, kCount) |
           std::views::transform([](int32_t n) { return SlotNumber{n}; });
  }

 private:
  static bool inTable(SlotNumber slot) { return slot.value >= 0 && slot.value < kCount; }
  static size_t index(SlotNumber slot) { return static_cast<size_t>(slot.value); }

  std::array<std::unique_ptr<transfer::CHMInternet>, kConnectionSlots> slots_;
};

}  // namespace control
