// The table of which window holds which item: one holder per item, a move hands the claim on,
// a closing window lets go of everything, and indexes outside the list change nothing.
#include "control/item_owner_table.h"

#include <gtest/gtest.h>

namespace {

using control::CHaulmarkDlg;
using control::ItemNumber;
using control::ItemOwnerTable;

// Two windows, only ever compared by address.
const auto* const kFirst = reinterpret_cast<const CHaulmarkDlg*>(0x1000);
const auto* const kSecond = reinterpret_cast<const CHaulmarkDlg*>(0x2000);

TEST(ItemOwnerTable, OneWindowHoldsAnItemAndMovesItsClaimOn) {
  ItemOwnerTable table;
  table.Set(ItemNumber{3}, kFirst);
  table.Set(ItemNumber{4}, kSecond);
  struct Case {
    int32_t item;
    const CHaulmarkDlg* asking;
    bool free;
  };
  const Case before[] = {
      {3, kFirst, true}, {3, kSecond, false}, {4, kFirst, false},
      {5, kFirst, true}, {5, kSecond, true},
  };
  for (const Case& c : before)
    EXPECT_EQ(table.FreeFor(ItemNumber{c.item}, c.asking), c.free) << c.item;

  // The first window's connection finished item 3 and takes item 5.
  table.Move(ItemNumber{3}, ItemNumber{5}, kFirst);
  EXPECT_EQ(table.OwnerOf(ItemNumber{3}), nullptr);
  EXPECT_EQ(table.OwnerOf(ItemNumber{5}), kFirst);
  EXPECT_FALSE(table.FreeFor(ItemNumber{5}, kSecond));
  EXPECT_TRUE(table.FreeFor(ItemNumber{3}, kSecond));

  table.ReleaseAll(kFirst);
  EXPECT_EQ(table.OwnerOf(ItemNumber{5}), nullptr);
  EXPECT_EQ(table.OwnerOf(ItemNumber{4}), kSecond) << "another window's claim stays";
}

TEST(ItemOwnerTable, IndexesOutsideTheListChangeNothing) {
  ItemOwnerTable table;
  for (const int32_t index : {-1, items::kSlotCount, 1000}) {
    const ItemNumber item{index};
    table.Set(item, kFirst);
    EXPECT_EQ(table.OwnerOf(item), nullptr) << index;
    EXPECT_TRUE(table.FreeFor(item, kSecond)) << index;
  }
  const ItemNumber last{items::kSlotCount - 1};
  table.Move(control::kNoItem, last, kFirst);
  EXPECT_EQ(table.OwnerOf(last), kFirst);
}

}  // namespace
