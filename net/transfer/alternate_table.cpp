// The alternate addresses of an item and their rules, from plain figures (see
// alternate_table.h).
#include "net/transfer/alternate_table.h"

#include <algorithm>
#include <utility>

#include "app/store/no_case.h"

namespace transfer {
namespace {

bool endsWithTorrent(std::string_view address) {
  // The size test comes first because the subtraction would wrap around on a shorter address. Case
  // is ignored, so "a.TORRENT" matches too.
  constexpr std::string_view kSuffix = ".torrent";
  return address.size() >= kSuffix.size() &&
         EqualsNoCase(address.substr(address.size() - kSuffix.size()), kSuffix);
}

}  // namespace

AlternateTable::AlternateTable(AlternateEntries slots, std::vector<AlternateSibling> siblings)
    : slots_(std::move(slots)), siblings_(std::move(siblings)) {}

int32_t AlternateTable::UsedSlots() const {
  int32_t used = 0;
  for (const AlternateEntry& slot : slots_)
    used += slot.address.empty() ? 0 : 1;
  return used;
}

int32_t AlternateTable::SlotOf(std::string_view address) const {
  // Free slots hold an empty address, so an empty search text would otherwise match the first free
  // slot.
  if (address.empty()) return -1;
  for (int32_t n = 0; n < kAlternateSlots; ++n)
    if (Slot(n).address == address) return n;
  return -1;
}

// Counts siblings whether or not they are receiving, unlike Keeps.
int32_t AlternateTable::SiblingsOn(std::string_view address) const {
  int32_t count = 0;
  for (const AlternateSibling& sibling : siblings_)
    count += sibling.address == address ? 1 : 0;
  return count;
}

// Empty, duplicate and own addresses leave the table unchanged. Adding B to an empty table of item
// A puts A in slot 0 and B in slot 1; later additions take the highest free slot.
AlternatePlacement AlternateTable::Add(std::string_view address, std::string_view itemAddress) {
  AlternatePlacement placement;
  if (address.empty() || address == itemAddress || SlotOf(address) >= 0) return placement;
  if (UsedSlots() == 0) {
    // The item's own address becomes the first mirror so that it stays in the rotation.
    slots_[0].address = std::string(itemAddress);
    placement.ownAddressFirst = true;
    placement.slot = 1;
  } else {
    // Depends on placement.slot starting out negative, which also marks a full table below.
    for (int32_t n = kAlternateSlots - 1; n >= 0 && placement.slot < 0; --n)
      if (Slot(n).address.empty()) placement.slot = n;
    if (placement.slot < 0) return placement;  // the table is full
  }
  slots_[static_cast<size_t>(placement.slot)].address = std::string(address);
  return placement;
}

// True only while a segmented item has a sibling receiving from this address.
bool AlternateTable::Keeps(std::string_view address, bool segmented) const {
  if (!segmented) return false;
  return std::any_of(siblings_.begin(), siblings_.end(), [&](const AlternateSibling& sibling) {
    return sibling.address == address && sibling.receiving;
  });
}

std::vector<int32_t> AlternateTable::Remove(std::string_view address) {
  const std::string gone(address);  // address may be one of the slots
  std::vector<int32_t> emptied;
  for (int32_t n = 0; n < kAlternateSlots; ++n) {
    AlternateEntry& slot = slots_[static_cast<size_t>(n)];
    if (slot.address != gone) continue;
    // The measurements go with the address, or the next one placed here would inherit them. Other
    // slots do not move up, so slot numbers held elsewhere stay valid and gaps can appear.
    slot.address.clear();
    slot.latencyMs = kUnmeasuredLatency;
    slot.speedKBs = 0;
    emptied.push_back(n);
  }
  return emptied;
}

bool AlternateTable::usable(int32_t n, bool checkLimit) const {
  const std::string& address = Slot(n).address;
  if (address.empty() || endsWithTorrent(address)) return false;
  return !checkLimit || SiblingsOn(address) < kPerAddressLimit;
}

int32_t AlternateTable::ForNewConnection() const {
  // First an address nobody uses yet, so that new connections spread over the mirrors.
  for (int32_t n = 0; n < kAlternateSlots; ++n) {
    const std::string& address = Slot(n).address;
    if (!address.empty() && !endsWithTorrent(address) && SiblingsOn(address) == 0) return n;
  }
  // No unused address was found, so connections now double up on the lowest slot with room under
  // the limit.
  for (int32_t n = 0; n < kAlternateSlots; ++n) {
    const std::string& address = Slot(n).address;
    if (!address.empty() && SiblingsOn(address) < kPerAddressLimit) return n;
  }
  return -1;
}

bool AlternateTable::OwnAddressCarries(bool segmented, bool hasAlternates,
                                       int32_t plannedConnections) {
  return segmented && !hasAlternates && plannedConnections <= kPerAddressLimit;
}

// Finds the slot to try after current, or -1. When seeking the fastest it first walks in the
// wanted direction: from slot 2 downward it tries 1, then 0. If that finds nothing, the common
// search goes on from slot 3 and then starts over at 0. A current of -1 begins at slot 0.
int32_t AlternateTable::PickNext(int32_t current, bool findFastest, bool upward,
                                 bool segmented) const {
  if (findFastest) {
    if (current <= 0 || upward) {
      for (int32_t n = current + 1; n < kAlternateSlots; ++n)
        if (usable(n, true)) return n;
    } else {
      for (int32_t n = current - 1; n >= 0; --n)
        if (usable(n, true)) return n;
    }
  }
  for (int32_t n = current + 1; n < kAlternateSlots; ++n)
    if (usable(n, true)) return n;
  // This pass ignores the limit at first, so an item that is not segmented can be given a full
  // address, or its current one again.
  for (int32_t n = 0; n < kAlternateSlots; ++n) {
    if (!usable(n, false)) continue;
    // Segmented items never crowd more connections onto a full address.
    if (segmented && !usable(n, true)) return -1;
    return n;
  }
  return -1;
}

// A tick of 0 means no switch so far. With a rest of 5 seconds and a switch at 10000, 14000 is too
// soon (4000 < 5000) and 15000 is not.
bool AlternateTable::SwitchedTooRecently(int64_t lastSwitchTick, uint64_t nowMs,
                                         int32_t restSeconds) {
  return lastSwitchTick != 0 &&
         nowMs - static_cast<uint64_t>(lastSwitchTick) < uint64_t(restSeconds) * 1000;
}

NoAlternateLeft AlternateTable::WhenNoneLeft(bool torrent, bool segmented,
                                             int32_t plannedConnections, int32_t usedSlots) {
  if (torrent) return NoAlternateLeft::kNotNeeded;
  if (!segmented) return NoAlternateLeft::kGiveUp;
  // An empty table still counts as one address, the item's own. With two used slots, waiting makes
  // sense while fewer than twice kPerAddressLimit connections are planned.
  const int32_t addresses = std::max<int32_t>(1, usedSlots);
  return plannedConnections < addresses * kPerAddressLimit ? NoAlternateLeft::kBusyWait
                                                           : NoAlternateLeft::kNotNeeded;
}

// Slot order is the order of preference: the lowest slot with room wins, and -1 means stay. From
// slot 2, with slot 0 full and slot 1 open, the answer is 1; if the search reaches slot 2 itself
// first, it is -1.
int32_t AlternateTable::BestMove(int32_t current) const {
  if (current >= 0 && StaysOnAlternate(Slot(current).latencyMs, Slot(0).latencyMs)) return -1;
  for (int32_t n = 0; n < kAlternateSlots; ++n) {
    const std::string& address = Slot(n).address;
    if (address.empty() || SiblingsOn(address) >= kPerAddressLimit) continue;
    return n == current ? -1 : n;
  }
  return -1;
}

int32_t AlternateTable::Faster(std::string_view address) const {
  // An address that is not in the table is measured against slot 0.
  const int32_t current = std::max(0, SlotOf(address));
  // A rival must be more than half as fast again, which keeps small differences from causing a
  // move: at 100 KB/s, 150 is not enough and 151 is. Each hit raises the bar, so the fastest slot
  // wins and a tie goes to the lower one.
  int32_t top = Slot(current).speedKBs * 3 / 2;
  int32_t fastest = -1;
  for (int32_t n = 0; n < kAlternateSlots; ++n) {
    const int32_t speed = Slot(n).speedKBs;
    if (!Slot(n).address.empty() && speed > top) {
      top = speed;
      fastest = n;
    }
  }
  if (fastest < 0 || Slot(fastest).address == address) return -1;
  return fastest;
}

}  // namespace transfer
