/*
 * Keeps one owner pointer per list index, so a claim is a single array write and releasing a
 * window is a sweep over the whole array; the pointers are compared here, not followed.
 */
#include "control/item_owner_table.h"

namespace control {

ItemOwnerTable& ItemOwnerTable::Process() {
  static ItemOwnerTable table;
  return table;
}

void ItemOwnerTable::Set(ItemNumber item, const CHaulmarkDlg* owner) {
  if (inList(item)) owners_[static_cast<size_t>(item.value)] = owner;
}

void ItemOwnerTable::Move(ItemNumber from, ItemNumber to, const CHaulmarkDlg* owner) {
  // Clearing before claiming matters when both numbers are equal: owner still ends up holding it.
  Set(from, nullptr);
  Set(to, owner);
}

void ItemOwnerTable::ReleaseAll(const CHaulmarkDlg* owner) {
  for (const CHaulmarkDlg*& held : owners_)
    if (held == owner) held = nullptr;
}

const CHaulmarkDlg* ItemOwnerTable::OwnerOf(ItemNumber item) const {
  return inList(item) ? owners_[static_cast<size_t>(item.value)] : nullptr;
}

bool ItemOwnerTable::FreeFor(ItemNumber item, const CHaulmarkDlg* owner) const {
  const CHaulmarkDlg* held = OwnerOf(item);
  return held == nullptr || held == owner;
}

}  // namespace control
