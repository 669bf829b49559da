#pragma once
// Which download window holds which item of the list. An item is downloaded by one window at a
// time: a window takes the next item only when no other window holds it, and a connection that
// moves on to the next item moves its window's claim with it. Callers that change the table
// hold the "HM_Updating" lock, which also guards the list.
#include <array>
#include <cstdint>

#include "control/ids.h"
#include "items/download_item.h"

namespace control {

class CHaulmarkDlg;

class ItemOwnerTable {
 public:
  // The table every download window of the process shares.
  static ItemOwnerTable& Process();

  // The item is held by owner (nullptr: by nobody). An index outside the list is ignored.
  void Set(ItemNumber item, const CHaulmarkDlg* owner);
  // owner lets go of from and holds to.
  void Move(ItemNumber from, ItemNumber to, const CHaulmarkDlg* owner);
  // Every item owner held is nobody's (its window closes).
  void ReleaseAll(const CHaulmarkDlg* owner);

  // nullptr for an item nobody holds, or an index outside the list.
  const CHaulmarkDlg* OwnerOf(ItemNumber item) const;
  // Whether owner may take the item: nobody holds it, or owner does.
  bool FreeFor(ItemNumber item, const CHaulmarkDlg* owner) const;

 private:
  static bool inList(ItemNumber item) { return item.value >= 0 && item.value < items::kSlotCount; }

  std::array<const CHaulmarkDlg*, items::kSlotCount> owners_{};
};

}  // namespace control
