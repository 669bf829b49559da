/*
 * Exercises the saved download list against real files in a temporary folder, comparing the bytes
 * on disk with what the items themselves serialize. A test fills a list, runs a full save, an
 * in-place update, a release or a load, and often reads the file back through a second list. Time
 * is the fixture's counter, so the wait between full saves is crossed by adding milliseconds to
 * it. Saves started by RequestSave, FlushItem or ReleaseItem run on a worker, so WaitForWorker
 * must come before the file or the flags are checked; SaveListNow returns its result directly.
 */
#include "items/download_list.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/store/safe_single_lock.h"
#include "platform/file.h"
#include "tests/items/download_list_fixture.h"
#include "tests/support/recording_boxes.h"
#include "tests/support/temp_dir.h"
#include "ui/model/message_box.h"

namespace {

using items::DownloadItem;
using items::DownloadList;
using items_testing::DownloadListTest;
using items_testing::kPadding;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

TEST_F(DownloadListTest, FullSaveWritesOnlyItemSectionsEachFollowedByPadding) {
  auto list = newList();
  for (int32_t slot : {0, 1, 5})
    add(*list, slot, 1000 * slot);
  list->EnsureItem(2);  // an object without an address writes nothing
  add(*list, 100, 7);   // slot 100 is never written
  ASSERT_TRUE(list->SaveListNow());

  // The expected bytes come from the live items after the save, so this holds only while saving
  // leaves an item's serialized text unchanged.
  const std::string expected =
      section(*list->Item(0)) + section(*list->Item(1)) + section(*list->Item(5));
  EXPECT_EQ(ReadFile(path()), expected);
  EXPECT_EQ(list->RecordOffset(0), 0);
  // Sections follow one another without a gap, so record 1 begins where section 0 ends.
  EXPECT_EQ(list->RecordOffset(1), static_cast<int64_t>(section(*list->Item(0)).size()));
  const std::string text5 = list->Item(5)->Serialize() + list->Item(5)->SerializeSegments();
  // The room is the item's text plus the 230 blanks behind it; the 8-byte header and the closing
  // CR LF are not counted. A text of 300 bytes would have a room of 530.
  EXPECT_EQ(list->RecordRoom(5), static_cast<int64_t>(text5.size() + 230));
  // -1 means that the last full save wrote no record: slot 2 has an object without an address,
  // slot 100 is skipped by saving, and the others hold nothing.
  for (int32_t slot : {2, 3, 4, 6, 99, 100}) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(list->RecordOffset(slot), -1);
    EXPECT_EQ(list->RecordRoom(slot), -1);
  }
  EXPECT_FALSE(list->Item(0)->IsDirty());
  EXPECT_FALSE(list->Flags().listDirty.load());
  // A backup must not outlive a successful save, because the next reader would take it for the
  // sign of a save that was cut off.
  EXPECT_FALSE(platform::FileExists(list->BackupPath()));
  EXPECT_EQ(list->CutOffPath(), dir_.file("demo.d001"));

  auto again = newList();
  ASSERT_TRUE(again->LoadList());
  for (int32_t slot : {0, 1, 5}) {
    SCOPED_TRACE(slot);
    ASSERT_NE(again->Item(slot), nullptr);
    EXPECT_EQ(again->Item(slot)->Serialize(), list->Item(slot)->Serialize());
    EXPECT_FALSE(again->Item(slot)->IsDirty());
  }
  // The object in slot 2 was never written, so loading does not recreate it.
  EXPECT_EQ(again->Item(2), nullptr);
  EXPECT_EQ(again->HighestSlot(), 5);
}

TEST_F(DownloadListTest, ReadingSections) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<int32_t> itemSlots;  // slots that get an item with an address
    bool emptied;                    // the file is truncated to length 0
    std::string firstAddress = {};
  };
  const std::string a = "URL=http://a/x\r\n";
  // The ten-byte case sits exactly on the limit: "[0]" and "U=1" with their line ends are five
  // bytes each. Section 0101 is one past the last slot, while 0100 is accepted on reading although
  // a full save never writes that slot.
  const std::vector<Case> cases = {
      {"named sections only",
       "[Branded]\r\nAppName=Demo\r\nURL=http://b/y\r\n\r\n[Parcel]\r\n" + a,
       {},
       false},
      {"no header at all", a + "Start=5\r\n\r\n", {}, true},
      {"file of ten bytes or less is empty", "[0]\r\nU=1\r\n", {}, true},
      {"numbers outside the table",
       "[0101]\r\n" + a + "[-1]\r\n" + a + "[99999999999]\r\n" + a,
       {},
       false},
      {"hash, commas and case",
       "[#0,003]\r\n" + a + "[0100]\r\n  url=http://c/z  \r\n",
       {3, 100},
       false},
      {"lines of an ignored section do not reach the item before",
       "[0002]\r\n" + a + "[Parcel]\r\nURL=http://other/\r\n",
       {2},
       false,
       "http://a/x"},
      {"padding, stray lines and a NUL",
       "[0000]\r\n" + a + kPadding + "junk\r\n=x\r\n" + std::string(1, '\0') + "\r\n[0001]\r\n" + a,
       {0, 1},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(path(), c.text);
    auto list = newList();
    ASSERT_TRUE(list->LoadList());
    std::vector<int32_t> slots;
    // A slot may hold an object without an address, so both tests are needed before it counts as
    // an item.
    for (int32_t slot = 0; slot < DownloadList::kSlotCount; ++slot)
      if (list->Item(slot) && !list->Item(slot)->IsEmpty()) slots.push_back(slot);
    EXPECT_EQ(slots, c.itemSlots);
    if (!c.firstAddress.empty()) {
      EXPECT_EQ(list->Item(slots.at(0))->GetAddress(), c.firstAddress);
    }
    // Loading either truncates the file or leaves its length alone; foreign sections such as
    // [Parcel] must not cost the file any bytes.
    EXPECT_EQ(platform::FileSize(path()), c.emptied ? 0 : static_cast<int64_t>(c.text.size()));
  }
}

TEST_F(DownloadListTest, SlotNumbers) {
  struct Case {
    std::string_view name;
    int32_t slot;
  } const cases[] = {{"0000", 0},     {"0005", 5}, {"#12", 12},     {"1,00", 100}, {"0101", -1},
                     {"Branded", -1}, {"", -1},    {"Bra0nded", 0}, {"-3", -1},    {"7abc", 7}};
  // The number is the first run of digits, with commas inside it ignored: "1,00" gives 100 and
  // "7abc" gives 7. Letters before it are skipped, so "Bra0nded" gives 0, but a minus sign, a
  // missing digit or a value above 100 gives -1.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(DownloadList::ParseSlotNumber(c.name), c.slot);
  }
}

TEST_F(DownloadListTest, InPlaceUpdateRewritesOneRecordAndNothingElse) {
  auto list = newList();
  for (int32_t slot = 0; slot < 3; ++slot)
    add(*list, slot, 100, "first");
  ASSERT_TRUE(list->SaveListNow());
  const std::string before = ReadFile(path());
  const int64_t offset = list->RecordOffset(1), room = list->RecordRoom(1);
  // The 8 is the length of the "[0001]" header with its CR LF. From this position on, the
  // padding's line end and all of slot 2 must stay as they were.
  const int64_t end = offset + 8 + room;  // where the padding's CR LF stands

  struct Case {
    const char* name;
    std::string desc;
  } const cases[] = {{"grows", "first, now with a longer description"}, {"shrinks", "f"}};
  // The order matters: the short text is written over the long one, so leftovers of the long
  // description would show up if the rest of the room were not blanked.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadItem* item = list->Item(1);
    item->SetStart(123456789);
    item->SetDescription(c.desc);
    // In the second round the start value is the same as before, so it is the description that
    // makes the item dirty again.
    ASSERT_TRUE(item->IsDirty());
    ASSERT_TRUE(list->UpdateInPlace(*item));
    EXPECT_FALSE(item->IsDirty());

    const std::string after = ReadFile(path());
    // An in-place update never changes the file's length, otherwise the remembered offsets of
    // later records would be wrong.
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after.substr(0, offset), before.substr(0, offset));
    EXPECT_EQ(after.substr(end), before.substr(end));
    const std::string text = item->Serialize() + item->SerializeSegments();
    // Whatever the text leaves free is filled with blanks up to the full room, so text and blanks
    // together always have the same length.
    EXPECT_EQ(after.substr(offset, end - offset),
              "[0001]\r\n" + text + std::string(room - text.size(), ' '));
    EXPECT_EQ(list->RecordRoom(1), room);  // the room belongs to the last full save

    // A fresh reader must skip the blanks as padding and find the neighbouring record intact.
    auto again = newList();
    ASSERT_TRUE(again->LoadList());
    EXPECT_EQ(again->Item(1)->GetStart(), 123456789);
    EXPECT_EQ(again->Item(1)->GetDescription(), c.desc);
    EXPECT_EQ(again->Item(2)->Serialize(), list->Item(2)->Serialize());
  }
}

TEST_F(DownloadListTest, InPlaceUpdateNeedsRoomToSpare) {
  auto list = newList();
  // The empty description matters: no Desc line is saved for it, so the first description set
  // later adds a whole line to the text.
  add(*list, 0, 0, "");
  add(*list, 1);
  ASSERT_TRUE(list->SaveListNow());
  const std::string saved = list->Item(0)->Serialize() + list->Item(0)->SerializeSegments();
  // These seven bytes are the fixed cost of a Desc line. For a growth of 229 the description gets
  // 222 characters, and 222 + 7 = 229.
  const size_t descLine = std::string("Desc=\r\n").size();
  // Growth up to the room less one blank fits; the room exactly, or more, waits for a save.
  struct Case {
    size_t growth;
    bool inPlace;
  } const cases[] = {{229, true}, {230, false}, {231, false}, {500, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.growth);
    // Read again in each round, because the 229 case really rewrites the record and the refused
    // cases must be compared with that result.
    const std::string before = ReadFile(path());
    DownloadItem* item = list->Item(0);
    item->SetDescription(std::string(c.growth - descLine, 'd'));
    const std::string text = item->Serialize() + item->SerializeSegments();
    // Guards the arithmetic: if the Desc line were written differently, the limits tested here
    // would no longer be the ones meant.
    ASSERT_EQ(text.size(), saved.size() + c.growth);
    EXPECT_EQ(list->UpdateInPlace(*item), c.inPlace);
    if (!c.inPlace) {
      EXPECT_EQ(ReadFile(path()), before);
      // A refused update leaves the item dirty, which is what keeps the change waiting for the
      // next full save.
      EXPECT_TRUE(item->IsDirty());
    }
  }
  // The next full save writes the grown record.
  ASSERT_TRUE(list->SaveListNow());
  auto again = newList();
  ASSERT_TRUE(again->LoadList());
  EXPECT_EQ(again->Item(0)->GetDescription(), std::string(500 - descLine, 'd'));
}

TEST_F(DownloadListTest, InPlaceUpdateRefusesARecordThatIsNotWhereItWas) {
  auto list = newList();
  DownloadItem* item = add(*list, 0);
  item->SetStart(5);
  EXPECT_FALSE(list->UpdateInPlace(*item)) << "no full save yet: no record known";
  // A second record gives the first one a neighbour that a wrong write could damage.
  add(*list, 1);
  ASSERT_TRUE(list->SaveListNow());

  // Each change breaks one thing the update relies on. The first replaces the four digits inside
  // the brackets. The second inserts 9 bytes behind the 8-byte header, so the header still matches
  // but the record's end has moved. The third leaves 40 bytes, less than the header and 230 blanks
  // alone.
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> change;
  } const cases[] = {
      {"header changed", [](std::string s) { return s.replace(1, 4, "0007"); }},
      {"record longer than its room", [](std::string s) { return s.insert(20, "Extra=1\r\n"); }},
      {"file shorter", [](std::string s) { return s.substr(0, 40); }},
  };
  const std::string original = ReadFile(path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(path(), c.change(original));
    // A new start value in each round keeps the item dirty, so the refusal cannot come from having
    // nothing to write.
    item->SetStart(item->GetStart() + 1);
    EXPECT_FALSE(list->UpdateInPlace(*item));
    EXPECT_EQ(ReadFile(path()), c.change(original));
  }
  // With the original bytes back, the same item can be updated: a refusal does not make the list
  // forget its record.
  WriteFile(path(), original);
  EXPECT_TRUE(list->UpdateInPlace(*item)) << "header compared without regard to case";
}

TEST_F(DownloadListTest, ReleasedItemSoonAfterASaveLeavesItsHeaderAndBlanks) {
  auto list = newList();
  for (int32_t slot = 0; slot < 3; ++slot)
    add(*list, slot);
  ASSERT_TRUE(list->SaveListNow());
  const std::string before = ReadFile(path());
  const int64_t room = list->RecordRoom(0);

  // Neither name contains a slot number, so nothing may be released and the file must stay as it
  // is.
  list->ReleaseItem("");
  list->ReleaseItem("Parcel");
  EXPECT_EQ(ReadFile(path()), before);
  EXPECT_FALSE(list->Item(0)->IsEmpty());

  clock_ += 5000;
  list->ReleaseItem("#0");
  EXPECT_TRUE(list->Item(0)->IsEmpty());
  EXPECT_EQ(list->WaitForWorker(), 0) << "too soon for a full save";
  const std::string after = ReadFile(path());
  // The header stays and the whole room turns blank, so the records behind it keep their offsets.
  EXPECT_EQ(after.substr(0, 8 + room), "[0000]\r\n" + std::string(room, ' '));
  EXPECT_EQ(after.substr(8 + room), before.substr(8 + room));

  auto again = newList();
  ASSERT_TRUE(again->LoadList());
  // The bare header still creates an object in slot 0, but one without an address, and
  // FirstItemSlot therefore passes over it.
  ASSERT_NE(again->Item(0), nullptr);
  EXPECT_TRUE(again->Item(0)->IsEmpty());
  EXPECT_EQ(again->FirstItemSlot(), 1);

  // Later than 15 seconds, the release is a full save instead.
  clock_ += 15001;
  list->ReleaseItem("1");
  EXPECT_EQ(list->WaitForWorker(), DownloadList::kWorkerSaved);
  // Slots 0 and 1 are both empty by now, so the full save drops their headers too and slot 2
  // becomes the only section.
  EXPECT_EQ(ReadFile(path()), section(*list->Item(2)));
}

TEST_F(DownloadListTest, RequestSaveKeepsFifteenSecondsBetweenFullSaves) {
  auto list = newList();
  DownloadItem* item = add(*list, 0);
  EXPECT_EQ(list->RequestSave(), 1);
  EXPECT_EQ(list->WaitForWorker(), DownloadList::kWorkerSaved) << "no save yet: at once";
  EXPECT_EQ(list->LastSave(), clock_.load());
  const std::string saved = ReadFile(path());

  // The result 1 does not prove that a worker ran; it also comes back when there is nothing to
  // save. Only 0 tells the caller to try again later.
  EXPECT_EQ(list->RequestSave(), 1) << "not dirty: nothing to do";
  item->SetDescription("changed");
  // Exactly 15000 ms is still too soon; the one millisecond added below makes it 15001 and lets
  // the save go.
  clock_ += 15000;
  EXPECT_EQ(list->RequestSave(), 0);
  EXPECT_EQ(ReadFile(path()), saved);
  clock_ += 1;
  EXPECT_EQ(list->RequestSave(), 1);
  EXPECT_EQ(list->WaitForWorker(), DownloadList::kWorkerSaved);
  EXPECT_NE(ReadFile(path()), saved);
  EXPECT_FALSE(list->Flags().listDirty.load());

  // FlushItem: in place when it fits, whatever the time; else a full save once 15 s passed.
  item->SetStart(42);
  list->FlushItem(*item);
  EXPECT_FALSE(item->IsDirty());
  // 400 characters exceed the 230 spare blanks, so the in-place path is closed and only the clock
  // decides.
  item->SetDescription(std::string(400, 'g'));
  list->FlushItem(*item);
  EXPECT_TRUE(item->IsDirty()) << "too big and too soon: waits";
  clock_ += 15001;
  list->FlushItem(*item);
  EXPECT_EQ(list->WaitForWorker(), DownloadList::kWorkerSaved);
  EXPECT_FALSE(item->IsDirty());
}

TEST_F(DownloadListTest, NothingIsSavedOrReadWhileAnotherSaverHoldsTheFlushingLock) {
  WriteFile(path(), "[0000]\r\nURL=http://a/x\r\n" + kPadding);
  auto list = newList();
  DownloadItem* item = add(*list, 3);
  {
    // The lock is taken on the test's own thread, so it has to shut out the list even inside one
    // process and one thread.
    CSafeSingleLock other(DownloadList::kFlushingLockName, false);
    ASSERT_TRUE(other.Lock(0));
    EXPECT_FALSE(list->LoadList());
    EXPECT_EQ(list->Item(0), nullptr);
    // Here 1 is returned although item 3 is unsaved: a save already running elsewhere is not
    // reported as a reason to retry. WaitForWorker below shows that no worker started.
    EXPECT_EQ(list->RequestSave(), 1);
    list->FlushItem(*item);
    EXPECT_EQ(list->WaitForWorker(), 0) << "no worker was started";
  }
  EXPECT_EQ(ReadFile(path()), "[0000]\r\nURL=http://a/x\r\n" + kPadding);
  // The other lock ended with its block, so the same list object can now load.
  EXPECT_TRUE(list->LoadList());
  EXPECT_FALSE(list->Item(0)->IsEmpty());
}

TEST_F(DownloadListTest, ReaderRestoresTheBackupOfACutOffSave) {
  std::string complete, newer, partial;
  {
    // The sample texts are made under another file name, so none of its files can be mistaken for
    // those of the list under test.
    auto list = newList(dir_.file("model.data"));
    for (int32_t slot = 0; slot < 3; ++slot)
      add(*list, slot, 1000, "complete");
    ASSERT_TRUE(list->SaveListNow());
    complete = ReadFile(dir_.file("model.data"));
    partial = complete.substr(0, complete.size() / 2);
    list->Item(1)->SetStart(2000);
    ASSERT_TRUE(list->SaveListNow());
    newer = ReadFile(dir_.file("model.data"));
    // Without a difference between the two texts the case with a newer list would prove nothing.
    ASSERT_NE(newer, complete);
  }
  const std::string list = path(), backup = dir_.file("demo.d000"), cutOff = dir_.file("demo.d001");
  // The files as a crash leaves them at each step of a save or of a restore.
  struct Case {
    // C is the complete list, P its first half, N the newer list, and nullptr a file that is
    // missing or must be missing afterwards.
    const char* name;
    const char* listText;  // nullptr: missing
    const char* backupText;
    const char* cutOffText;
    const char* expectList;
    const char* expectCutOff;
  } const cases[] = {
      {"cut off while writing", "P", "C", nullptr, "C", "P"},
      {"after the rename, before the new list", nullptr, "C", nullptr, "C", nullptr},
      {"restore cut between its renames", nullptr, "C", "P", "C", nullptr},
      {"restore cut before its renames", "P", "C", "P", "C", "P"},
      {"new list written, backup not yet gone", "N", "C", nullptr, "C", "N"},
      {"backup truncated", "C", "", nullptr, "C", nullptr},
  };
  auto bytes = [&](const char* t) -> std::string {
    const std::string s(t);
    return s == "C" ? complete : s == "P" ? partial : s == "N" ? newer : s;
  };
  // A backup with content wins in each case, even over a fully written newer list, and a list file
  // found beside it is moved to the cut-off name. With no list file to move, an older cut-off file
  // is removed. An empty backup is ignored and the list stays.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& f : {list, backup, cutOff})
      platform::RemoveFile(f);
    if (c.listText) WriteFile(list, bytes(c.listText));
    if (c.backupText) WriteFile(backup, bytes(c.backupText));
    if (c.cutOffText) WriteFile(cutOff, bytes(c.cutOffText));
    auto loaded = newList();
    ASSERT_TRUE(loaded->LoadList());
    EXPECT_EQ(ReadFile(list), bytes(c.expectList));
    EXPECT_EQ(platform::FileExists(cutOff), c.expectCutOff != nullptr);
    if (c.expectCutOff) {
      EXPECT_EQ(ReadFile(cutOff), bytes(c.expectCutOff));
    }
    EXPECT_FALSE(platform::FileSize(backup) > 0);
    // The newer text has the same descriptions, so it is the byte comparison above that tells the
    // two versions apart.
    for (int32_t slot = 0; slot < 3; ++slot)
      EXPECT_EQ(loaded->Item(slot)->GetDescription(), "complete");
  }
}

TEST_F(DownloadListTest, FailedSaveKeepsTheBackupAndWarnsOnce) {
  {
    auto old = newList();
    add(*old, 0, 0, "old");
    ASSERT_TRUE(old->SaveListNow());
  }
  // The old list is moved aside; the list's name is then taken by something that cannot be
  // written, as a full disk or a lost folder would do.
  ASSERT_TRUE(platform::RenameFile(path(), dir_.file("demo.d000")));
  // A folder with something in it takes the list's name, so a file can be neither created there
  // nor renamed over it.
  std::filesystem::create_directories(path() + "/busy");

  auto list = newList();
  add(*list, 0, 0, "new");
  EXPECT_FALSE(list->SaveListNow());
  EXPECT_TRUE(list->Flags().listDirty.load()) << "still to be saved";
  EXPECT_EQ(list->RecordOffset(0), -1);
  EXPECT_FALSE(list->SaveListNow());
  // Both saves failed but only the first showed a box. The fixture clears that memory before each
  // test, so the count does not depend on the order of tests.
  ASSERT_EQ(host_.shown.size(), 1u);
  EXPECT_NE(host_.shown[0].text.find(path()), std::string::npos);
  EXPECT_EQ(host_.shown[0].text.find("Error saving the Haulmark download list!!!\r\n "), 0u);
  EXPECT_EQ(host_.shown[0].timeoutSeconds, 180);
  EXPECT_GT(platform::FileSize(dir_.file("demo.d000")), 0) << "the complete list is kept";

  std::filesystem::remove_all(path());
  // Once the name is free again, a new reader falls back to the backup and finds the old item.
  auto reader = newList();
  ASSERT_TRUE(reader->LoadList());
  EXPECT_EQ(reader->Item(0)->GetDescription(), "old");
}

TEST_F(DownloadListTest, TableMovesKeepSlotNumbersInStep) {
  auto list = newList();
  // Fills the whole table first, so that slot 100 has an object whose move can be followed.
  ASSERT_TRUE(list->CreateItems());
  for (int32_t slot = 0; slot < 4; ++slot)
    add(*list, slot);
  DownloadItem* second = list->Item(1);
  DownloadItem* last = list->Item(100);
  second->Remove();
  // The emptied object goes to the end and the ones behind the gap move down by one: 2 to 1, 3 to
  // 2, 100 to 99. Comparing pointers shows that the objects themselves move, not copies of their
  // contents.
  list->CloseGap(1);
  EXPECT_EQ(list->Item(100), second);
  EXPECT_EQ(second->Slot(), 100);
  EXPECT_EQ(list->Item(1)->GetAddress(), "http://example.com/file2.bin");
  EXPECT_EQ(list->Item(1)->Slot(), 1);
  EXPECT_EQ(list->Item(99), last);
  // After the gap closed, slot 2 holds file3, so the exchange brings file3 to slot 0, and its
  // section name has to follow.
  list->ExchangeSlots(0, 2);
  EXPECT_EQ(list->Item(0)->GetAddress(), "http://example.com/file3.bin");
  EXPECT_EQ(list->Item(0)->SectionName(), "0000");
  // The last slot's object, here the empty one, is reused at the front and the rest move up by
  // one.
  list->MakeRoomAtFront();
  EXPECT_EQ(list->Item(0), second);
  EXPECT_EQ(second->Slot(), 0);
  EXPECT_EQ(list->FirstItemSlot(), 1);
  EXPECT_EQ(list->Item(101), nullptr);
  EXPECT_EQ(list->EnsureItem(-1), nullptr);
}

TEST_F(DownloadListTest, ItemsChangeWhileAWorkerSaves) {
  auto list = newList();
  for (int32_t slot = 0; slot < 20; ++slot)
    add(*list, slot);
  ASSERT_TRUE(list->SaveListNow());
  // More than 15 seconds must have passed, or the first RequestSave would be put off and no worker
  // would run beside the changes.
  clock_ += 20000;
  for (int round = 0; round < 200; ++round) {
    DownloadItem* item = list->Item(round % 20);
    // The value differs in every round, so each flush has something to write. Slot 0 is last
    // changed in round 180 and ends with 181.
    item->SetStart(round + 1);
    list->FlushItem(*item);
    if (round % 50 == 0) {
      clock_ += 20000;
      list->RequestSave();
    }
  }
  // The worker has to be finished before the last save, whose result is then compared item by
  // item.
  list->WaitForWorker();
  ASSERT_TRUE(list->SaveListNow());
  auto again = newList();
  ASSERT_TRUE(again->LoadList());
  for (int32_t slot = 0; slot < 20; ++slot)
    EXPECT_EQ(again->Item(slot)->Serialize(), list->Item(slot)->Serialize());
}

}  // namespace
