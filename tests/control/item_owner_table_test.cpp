// The table of which window holds which item: one holder per item, a move hands the claim on,
// a closing window lets go of everything, and indexes outside the list change nothing.
#include "control/item_owner_table.h"

#include <gtest/gtest.h>

namespace {

using control::CHaulmarkDlg;
using control::ItemOwnerTable;

// Two windows, only ever compared by address.
const auto* const kFirst = reinterpret_cast<const CHaulmarkDlg*>(0x1000);
const auto* const kSecond = reinterpret_cast<const CHaulmarkDlg*>(0x2000);

TEST(ItemOwnerTable, OneWindowHoldsAnItemAndMovesItsClaimOn) {
  ItemOwnerTable table;
  table.Set(3, kFirst);
  table.Set(4, kSecond);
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
    EXPECT_EQ(table.FreeFor(c.item, c.asking), c.free) << c.item;

  table.Move(3, 5, kFirst);  // the first window's connection finished item 3 and takes item 5
  EXPECT_EQ(table.OwnerOf(3), nullptr);
  EXPECT_EQ(table.OwnerOf(5), kFirst);
  EXPECT_FALSE(table.FreeFor(5, kSecond));
  EXPECT_TRUE(table.FreeFor(3, kSecond));

  table.ReleaseAll(kFirst);
  EXPECT_EQ(table.OwnerOf(5), nullptr);
  EXPECT_EQ(table.OwnerOf(4), kSecond) << "another window's claim stays";
}

TEST(ItemOwnerTable, IndexesOutsideTheListChangeNothing) {
  ItemOwnerTable table;
  for (const int32_t item : {-1, items::kSlotCount, 1000}) {
    table.Set(item, kFirst);
    EXPECT_EQ(table.OwnerOf(item), nullptr) << item;
    EXPECT_TRUE(table.FreeFor(item, kSecond)) << item;
  }
  table.Move(-1, items::kSlotCount - 1, kFirst);
  EXPECT_EQ(table.OwnerOf(items::kSlotCount - 1), kFirst);
}

}  // namespace
