#include "control/item_owner_table.h"

namespace control {

ItemOwnerTable& ItemOwnerTable::Process() {
  static ItemOwnerTable table;
  return table;
}

void ItemOwnerTable::Set(int32_t item, const CHaulmarkDlg* owner) {
  if (inList(item)) owners_[static_cast<size_t>(item)] = owner;
}

void ItemOwnerTable::Move(int32_t from, int32_t to, const CHaulmarkDlg* owner) {
  Set(from, nullptr);
  Set(to, owner);
}

void ItemOwnerTable::ReleaseAll(const CHaulmarkDlg* owner) {
  for (const CHaulmarkDlg*& held : owners_)
    if (held == owner) held = nullptr;
}

const CHaulmarkDlg* ItemOwnerTable::OwnerOf(int32_t item) const {
  return inList(item) ? owners_[static_cast<size_t>(item)] : nullptr;
}

bool ItemOwnerTable::FreeFor(int32_t item, const CHaulmarkDlg* owner) const {
  const CHaulmarkDlg* held = OwnerOf(item);
  return held == nullptr || held == owner;
}

}  // namespace control
