/*
 * Owns the window's connections by slot number and searches them by id or by shared segment. Put
 * and Take move ownership in and out, while Remove also packs the table and renumbers what it
 * moved. ShareSiblings hands out plain pointers to the other connections, which Put, Take and
 * Remove do not refresh.
 */
#include "control/connection_slots.h"

#include <algorithm>
#include <vector>

namespace control {

using transfer::CHMInternet;

namespace {

ConnectionId idOf(const CHMInternet& conn) {
  return IdOf(SegmentNumber{conn.SegmentNumber()});
}

}  // namespace

void ConnectionSlots::Put(SlotNumber slot, std::unique_ptr<CHMInternet> conn) {
  if (inTable(slot)) slots_[index(slot)] = std::move(conn);
}

std::unique_ptr<CHMInternet> ConnectionSlots::Take(SlotNumber slot) {
  // Moving from the unique_ptr leaves it null, which is what marks the slot empty.
  return inTable(slot) ? std::move(slots_[index(slot)]) : nullptr;
}

void ConnectionSlots::SwapWithPrimary(SlotNumber slot) {
  if (inTable(slot)) std::swap(slots_[0], slots_[index(slot)]);
}

// Two connections can be on one segment for a while and so have the same id; a caller that means
// one of the two has to go by its slot.
std::optional<SlotNumber> ConnectionSlots::Find(ConnectionId id) const {
  for (int32_t n = 0; n < kCount; ++n) {
    const CHMInternet* conn = slots_[static_cast<size_t>(n)].get();
    if (conn != nullptr && idOf(*conn) == id) return SlotNumber{n};
  }
  return std::nullopt;
}

CHMInternet* ConnectionSlots::FindConnection(ConnectionId id) const {
  const std::optional<SlotNumber> slot = Find(id);
  return slot ? At(*slot) : nullptr;
}

int32_t ConnectionSlots::OpenCount() const {
  return static_cast<int32_t>(std::ranges::distance(Open()));
}

std::unique_ptr<CHMInternet> ConnectionSlots::Remove(SlotNumber slot) {
  // At also returns null for a number outside the table, so index() below gets a valid slot.
  if (At(slot) == nullptr) return nullptr;
  std::unique_ptr<CHMInternet> gone = std::move(slots_[index(slot)]);
  std::vector<std::unique_ptr<CHMInternet>> left;
  for (auto& conn : slots_)
    if (conn) left.push_back(std::move(conn));
  // With slots 0, 2 and 5 in use and 2 removed, the connection of slot 5 comes to slot 1, and an
  // id of 1005 becomes 1001. All slots are null by now, so no assignment here destroys a
  // connection.
  for (size_t n = 0; n < left.size(); ++n) {
    const SlotNumber now{static_cast<int32_t>(n)};
    left[n]->SetSlot(now.value);
    if (idOf(*left[n]) >= kRenumberedIds)
      left[n]->SetSegment(static_cast<int32_t>(kRenumberedIds.value + now.value));
    slots_[n] = std::move(left[n]);
  }
  return gone;
}

void ConnectionSlots::ShareSiblings() const {
  for (CHMInternet* conn : Open()) {
    // Unused entries stay null. k is not checked, so kMaxSiblings must be at least kCount - 1.
    std::array<CHMInternet*, transfer::kMaxSiblings> others{};
    size_t k = 0;
    for (CHMInternet* other : Open())
      if (other != conn) others[k++] = other;
    conn->SetSiblings(others);
  }
}

std::optional<std::pair<SlotNumber, SlotNumber>> ConnectionSlots::SharedSegment() const {
  for (int32_t i = 0; i < kCount; ++i) {
    const CHMInternet* a = slots_[static_cast<size_t>(i)].get();
    if (a == nullptr || a->SegmentNumber() < 0) continue;
    for (int32_t j = i + 1; j < kCount; ++j) {
      const CHMInternet* b = slots_[static_cast<size_t>(j)].get();
      if (b != nullptr && b->SegmentNumber() == a->SegmentNumber())
        return std::pair{SlotNumber{i}, SlotNumber{j}};
    }
  }
  return std::nullopt;
}

std::array<CHMInternet*, kConnectionSlots> ConnectionSlots::Pointers() const {
  std::array<CHMInternet*, kConnectionSlots> all{};
  for (size_t n = 0; n < all.size(); ++n)
    all[n] = slots_[n].get();
  return all;
}

}  // namespace control
