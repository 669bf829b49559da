#pragma once
// The numbers the controller passes around that are integers underneath and easy to mix up: a
// connection's id (the wParam of its events), its slot in the window's table, a segment of the
// item's map, and an item's index in the list. Each is its own type, built explicitly and
// compared only with its own kind, so a slot cannot go where an id is asked for. The
// connections, the list and the figures take plain integers: the controller converts where it
// calls them (`.value`).
#include <compare>
#include <cstdint>

namespace control {

template <typename Tag, typename Int>
struct Number {
  Int value;
  constexpr explicit Number(Int v) : value(v) {}
  friend constexpr auto operator<=>(Number, Number) = default;
};

// What a connection's events carry as wParam: the first segment it works on for a segmented
// item (or 1000 + its slot once renumbered), -1 without one; a few negative ids are the
// window's own notices.
using ConnectionId = Number<struct ConnectionIdTag, intptr_t>;
// A connection's place in the window's table: 0 the primary, 1..39 the extra connections.
using SlotNumber = Number<struct SlotNumberTag, int32_t>;
// A segment of the item's map (-1: none, the whole file).
using SegmentNumber = Number<struct SegmentNumberTag, int32_t>;
// An item's index in the list (-1: none).
using ItemNumber = Number<struct ItemNumberTag, int32_t>;

inline constexpr ConnectionId kNoConnection{-1};     // a connection without a segment
inline constexpr ConnectionId kWindowId{-99};        // the window itself in a state-code message
inline constexpr ConnectionId kRenumberedIds{1000};  // ids from here on follow their slot
inline constexpr SlotNumber kPrimarySlot{0};
inline constexpr SegmentNumber kNoSegment{-1};
inline constexpr ItemNumber kNoItem{-1};

// The id a connection on that segment carries, and back.
constexpr ConnectionId IdOf(SegmentNumber segment) {
  return ConnectionId{segment.value};
}
constexpr SegmentNumber SegmentOf(ConnectionId id) {
  return SegmentNumber{static_cast<int32_t>(id.value)};
}
// Ids below -1 are the window's own notices, not a connection's (-99 the window itself).
constexpr bool FromConnection(ConnectionId id) {
  return id >= kNoConnection;
}

}  // namespace control
