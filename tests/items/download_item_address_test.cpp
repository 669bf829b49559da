/*
 * Checks how a DownloadItem accepts, replaces, saves and reloads its addresses. Each test gives an
 * item its slot before any address, because the first address acts on that slot: it resets the
 * slot's stored error and raises the highest slot in the flags. The slot also chooses the seed for
 * encoded addresses. Items built on the same ListFlags affect one another: one prefixed address
 * read by one item changes how another is saved. Records go in through readRecord and come back
 * out through Serialize, whose values are compared key by key.
 */
#include <gtest/gtest.h>

#include <string>

#include "items/address_encoding.h"
#include "items/download_item.h"
#include "items/slot_errors.h"
#include "tests/items/download_item_fixture.h"

namespace {

using items::DownloadItem;
using items::ListFlags;
using items_testing::DownloadItemTest;
using items_testing::readRecord;
using items_testing::valueOf;

// ---- Addresses ----

TEST_F(DownloadItemTest, AddressSetterRules) {
  DownloadItem item(&flags_);
  item.SetSlot(4);
  EXPECT_TRUE(item.IsEmpty());
  EXPECT_EQ(item.GetAddress(), "");
  // Both values are set to 1 before any address exists, so the zeros expected below can only come
  // from SetAddress.
  item.SetUpload(1);
  item.SetStupid(1);
  item.SetAddress("  http://h.test/dir/f.zip \t");
  EXPECT_EQ(item.GetAddress(), "http://h.test/dir/f.zip");
  EXPECT_EQ(item.GetUrlFileName(), "f.zip");
  EXPECT_FALSE(item.IsEmpty());
  EXPECT_TRUE(item.HasUrl());
  EXPECT_EQ(item.GetUpload(), 0);  // cleared by the first address
  EXPECT_EQ(item.GetStupid(), 0);

  item.SetUpload(1);
  item.SetStupid(1);
  // An empty text, a leading # and a torrpeer address each leave the address in use alone, even
  // when they arrive through the URL key.
  for (const char* ignored : {"", "#http://other.test/g.zip", "torrpeer://peer.test/x"}) {
    SCOPED_TRACE(ignored);
    item.SetFromKey("URL", ignored);
    EXPECT_EQ(item.GetAddress(), "http://h.test/dir/f.zip");
  }
  EXPECT_EQ(item.GetUpload(), 1);  // only the first address clears it
  EXPECT_EQ(item.GetStupid(), 1);  // an ignored address is no new address

  item.SetAddress("http://h.test/other.zip");
  EXPECT_EQ(item.GetStupid(), 0);
  EXPECT_EQ(item.GetUpload(), 1);
  // The first address outlives the switch (a redirect, an alternate), and is saved with it.
  item.SetAddress("http://third.test/again.zip");
  EXPECT_EQ(item.GetUrl(), "http://third.test/again.zip");
  EXPECT_EQ(item.GetFirstAddress(), "http://h.test/dir/f.zip");
  EXPECT_EQ(valueOf(item.Serialize(), "URLsav"), "http://h.test/dir/f.zip");
  // Puts other.zip back as the item's own address, so that the checks below can tell it from the
  // redirect: GetAddress gives the redirect, GetUrl still this one.
  item.SetAddress("http://h.test/other.zip");

  // The address in use wins while there is one.
  item.SetCurrentUrl("http://redirect.test/other.zip");
  EXPECT_EQ(item.GetAddress(), "http://redirect.test/other.zip");
  EXPECT_EQ(item.GetUrl(), "http://h.test/other.zip");
}

TEST_F(DownloadItemTest, FirstAddressOfASlotResetsItsRunTimeState) {
  // Static, so that the lambda can write to it without a capture.
  static int32_t hookedSlot = -1;
  items::SetFirstAddressHook([](int32_t slot) { hookedSlot = slot; });
  items::SlotErrors::Instance().Set(9, "404 Not Found");
  DownloadItem item(&flags_);
  item.SetSlot(9);
  item.SetRunCounter(5);
  item.SetAddress("http://h.test/f");
  EXPECT_EQ(hookedSlot, 9);
  EXPECT_EQ(item.GetRunCounter(), 0);
  EXPECT_EQ(items::SlotErrors::Instance().Get(9), "");
  EXPECT_EQ(flags_.highestSlot.load(), 9);

  // A later address of the same item is no first address.
  items::SlotErrors::Instance().Set(9, "timeout");
  item.SetAddress("http://h.test/g");
  EXPECT_EQ(items::SlotErrors::Instance().Get(9), "timeout");

  DownloadItem lower(&flags_);
  lower.SetSlot(2);
  lower.SetAddress("http://h.test/f");
  EXPECT_EQ(flags_.highestSlot.load(), 9);  // raised, never lowered
  // The hook and the slot errors outlive this test, so both are put back. A failed EXPECT does not
  // leave the function, so these lines still run after one.
  items::SetFirstAddressHook(nullptr);
  items::SlotErrors::Instance().Clear(9);
}

TEST_F(DownloadItemTest, PlainAddressesStayPlainWhileNothingWasEncoded) {
  DownloadItem item(&flags_);
  item.SetSlot(2);
  readRecord(item,
             "URL=http://h.test/f\r\nURLsav=http://s.test/f\r\nHasAlts=1\r\n"
             "Alt3=http://m.test/f\r\n");
  EXPECT_FALSE(flags_.encodeUrls.load());
  const std::string record = item.Serialize();
  EXPECT_EQ(valueOf(record, "URL"), "http://h.test/f");
  EXPECT_EQ(valueOf(record, "URLsav"), "http://s.test/f");
  EXPECT_EQ(valueOf(record, "Alt3"), "http://m.test/f");
}

TEST_F(DownloadItemTest, OnePrefixedAddressMakesEveryAddressEncoded) {
  // Read while the flag is still down and saved only after the other item has raised it, which
  // shows that the form is chosen when saving, not when reading.
  DownloadItem plain(&flags_);
  plain.SetSlot(1);
  readRecord(plain, "URL=http://plain.test/a\r\n");

  DownloadItem item(&flags_);
  item.SetSlot(6);
  // Only the alternate comes encoded (standard base64 of "http://a.test/x").
  readRecord(item,
             "URL=http://h.test/f\r\nHasAlts=1\r\nAlt2=CB:aHR0cDovL2EudGVzdC94\r\n"
             "AltP2=" +
                 items::encodePassword("secret") + "\r\n");
  EXPECT_TRUE(flags_.encodeUrls.load());
  EXPECT_EQ(item.GetAlternate(2), "http://a.test/x");
  EXPECT_EQ(item.GetAlternatePassword(2), "secret");

  const std::string record = item.Serialize();
  EXPECT_EQ(valueOf(record, "URL"), items::encodeAddress("http://h.test/f", items::addressSeed(6)));
  // The record had no URLsav: the first address fills it, under the same slot seed as URL.
  EXPECT_EQ(valueOf(record, "URLsav"),
            items::encodeAddress("http://h.test/f", items::addressSeed(6)));
  // Alt2 came in as CB: and goes out as CR:, under a seed made from slot 6 and alternate number 2.
  EXPECT_EQ(valueOf(record, "Alt2"),
            items::encodeAddress("http://a.test/x", items::alternateSeed(6, 2)));
  // Items read before the flag was raised follow it too, and everything reads back.
  EXPECT_EQ(valueOf(plain.Serialize(), "URL"),
            items::encodeAddress("http://plain.test/a", items::addressSeed(1)));

  // Separate flags, still down, so that the last check proves the saved record alone raises them.
  // The copy must sit in slot 6 too, since another slot's seed would not give the addresses back.
  ListFlags freshFlags;
  DownloadItem copy(&freshFlags);
  copy.SetSlot(6);
  readRecord(copy, record);
  EXPECT_EQ(copy.GetAddress(), "http://h.test/f");
  EXPECT_EQ(copy.GetSavedUrl(), "http://h.test/f");
  EXPECT_EQ(copy.GetAlternate(2), "http://a.test/x");
  EXPECT_TRUE(freshFlags.encodeUrls.load());
}

}  // namespace
