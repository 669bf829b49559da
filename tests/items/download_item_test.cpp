/*
 * Checks the DownloadItem as a store of fields: its text record, the rules applied to single
 * values, the change marks, clearing and removal, and saving while another thread writes. Values
 * go in through setters or by key through SetFromKey, and come out through getters or through
 * Serialize and SerializeSegments. Items report changes to the fixture's shared flags_ as well as
 * to themselves, so a test that checks for marks has to clear them first.
 */
#include "items/download_item.h"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/store/placeholders.h"
#include "platform/file.h"
#include "tests/items/download_item_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using items::DownloadItem;
using items_testing::DownloadItemTest;
using items_testing::readRecord;
using items_testing::splitRecord;
using items_testing::valueOf;
using testing_support::WriteFile;

// ---- Text form ----

TEST_F(DownloadItemTest, FullyPopulatedRecordRoundTrips) {
  const std::string file = files_.file("movie.avi");
  WriteFile(file, std::string(9000, 'x'));  // longer than Start: no rollback

  DownloadItem item(&flags_);
  item.SetSlot(7);
  item.SetFromKey("TIME", "Tue 12:00");
  item.SetAddress("http://host.test/dir/movie.avi");
  item.SetSavedUrl("http://first.test/movie.avi");
  item.SetFile(file);
  item.SetStart(8192);
  item.SetSize(123456789);
  item.SetSent(77);
  item.SetSourceUrl("http://host.test/page.html");
  item.SetReferer("http://host.test/");
  item.SetLastModified("Mon, 01 Jan 2024 00:00:00 GMT");
  item.SetDescription("A movie, XHaulmarkX edition");
  item.SetPercentText("42%");
  item.SetEstimateText("3 min");
  item.SetUser("joe");
  // The byte above 127, the space and the '=' must survive the trip, although a record line is
  // itself split at its first '='.
  item.SetPassword("p\xE4ss w0rd=");
  item.SetResumeAnswer("Yes");
  item.SetAddedAt("2024/01/02 03:04:05");
  item.SetFolder("Videos");
  item.SetPlaylist("list1");
  item.SetPostData("a=1&b=2");
  item.SetMimeType("video/x-msvideo");
  item.SetServerDate("Tue, 02 Jan 2024 00:00:00 GMT");
  item.SetDigest("0123456789abcdef0123456789abcdef01234567");
  item.SetExtraFlags("flag text");
  item.AddExtraInfo(items::kNoStat);
  item.AddExtraInfo(items::kFormatWarned);
  item.SetCustom("custom");
  item.SetCondition("1 == 1");
  item.SetTorrentFile(files_.file("t.torrent"));
  item.SetTorrentAnnounceFile(files_.file("a.torrent"));
  item.SetTorrentInfoHash("ABCDEF");
  item.SetTorrentAssistFile("assist");
  item.SetTorrentBitfield("ffff");
  item.SetTorrentPieceLength(262144);
  item.SetFml(1);
  item.SetResumes(1);
  item.SetMirrorChecked(1);
  item.SetRolledBack(1);
  item.SetIsHtml(1);
  item.SetFtpSearch(1);
  item.SetRunWhenDone(1);
  item.SetExtraNotify(1);
  item.SetResumeNumber(4);
  item.SetPriority(5);
  item.SetOrder(2);
  item.SetElapsed(321);
  item.SetAutoSegment(1);
  item.SetFmid(9);
  item.SetUpload(1);
  item.SetWindowRect({10, 20, 300, 200});
  item.SetHasAlternates(1);
  item.SetAlternate(0, "http://m0.test/movie.avi");
  item.SetAlternateUser(0, "u0");
  item.SetAlternatePassword(0, "pw0");
  item.SetAlternate(15, "ftp://m15.test/movie.avi");
  item.SetStupid(1);  // after the address, which clears it
  item.SetSegmented(1);
  item.SetSegmentMap("0n1nnnnnnn");
  item.SetSegmentConnections(4);
  item.SetSegmentSize(12345678);
  // The extra 0, 100 or 200 bytes set these starts apart from an even layout. Segment 4 starts at
  // 4 * 12345678 + 100, and a rebuild from the segment size would lose the 100.
  for (int32_t i = 0; i < 10; ++i)
    item.SetSegmentPosition(i, i * 12345678 + (i % 3) * 100);
  item.SetPieceChecksum(2, "0123456789");
  // A value that starts with '!' is base64 and is kept as upper-case hex, as the check of piece 9
  // below shows.
  item.SetPieceChecksum(9, "!ASNFZ4mrze8BIw==");

  const std::string record = item.Serialize();
  const std::string segments = item.SerializeSegments();

  DownloadItem copy(&flags_);
  copy.SetSlot(7);
  // The segment block follows the record directly; the empty line that closes it is skipped by
  // splitRecord.
  readRecord(copy, record + segments);
  EXPECT_FALSE(copy.IsDirty());

  // The window placement is written but not read back: every run places the window afresh.
  std::string expected;
  for (const auto& [key, value] : splitRecord(record))
    if (key.rfind("Win", 0) != 0) expected += key + "=" + value + "\r\n";
  // Comparing the whole text also covers the written fields that have no getter check below.
  EXPECT_EQ(copy.Serialize(), expected);
  EXPECT_EQ(copy.SerializeSegments(), segments);

  EXPECT_EQ(copy.GetTime(), "Tue 12:00");
  EXPECT_EQ(copy.GetAddress(), "http://host.test/dir/movie.avi");
  EXPECT_EQ(copy.GetSavedUrl(), "http://first.test/movie.avi");
  EXPECT_EQ(copy.GetFile(), file);
  EXPECT_EQ(copy.GetStart(), 8192);
  EXPECT_EQ(copy.GetSize(), 123456789);
  EXPECT_EQ(copy.GetSent(), 77);
  EXPECT_EQ(copy.GetPassword(), "p\xE4ss w0rd=");
  EXPECT_EQ(copy.GetExtraFlags(), "flag text");
  EXPECT_EQ(copy.GetExtraInfo(), "NOSTAT, FMTWARN");
  EXPECT_EQ(copy.GetDigest(), "0123456789abcdef0123456789abcdef01234567");
  EXPECT_EQ(copy.GetTorrentPieceLength(), 262144);
  EXPECT_EQ(copy.GetStupid(), 1);
  EXPECT_EQ(copy.GetPriority(), 5);
  EXPECT_EQ(copy.GetOrder(), 2);
  EXPECT_EQ(copy.GetElapsed(), 321);
  EXPECT_EQ(copy.GetFmid(), 9);
  EXPECT_EQ(copy.GetUpload(), 1);
  EXPECT_EQ(copy.GetWindowRect().x, -1);
  EXPECT_EQ(copy.GetAlternate(0), "http://m0.test/movie.avi");
  EXPECT_EQ(copy.GetAlternateUser(0), "u0");
  EXPECT_EQ(copy.GetAlternatePassword(0), "pw0");
  EXPECT_EQ(copy.GetAlternate(15), "ftp://m15.test/movie.avi");
  EXPECT_EQ(copy.GetSegmentMap(), "0n1nnnnnnn");
  EXPECT_EQ(copy.GetSegmentConnections(), 4);
  EXPECT_EQ(copy.GetSegmentSize(), 12345678);
  EXPECT_EQ(copy.StoredSegmentPosition(4), 4 * 12345678 + 100);
  EXPECT_EQ(copy.GetPieceChecksum(2), "0123456789");
  EXPECT_EQ(copy.GetPieceChecksum(9), "0123456789ABCDEF0123");

  // Secrets never appear in the clear.
  EXPECT_EQ(record.find("w0rd"), std::string::npos);
  EXPECT_EQ(record.find("flag text"), std::string::npos);
  EXPECT_EQ(record.find("pw0"), std::string::npos);
}

// Without an address neither part is written, whatever else is set. SerializeSegments returns
// nothing at all here, while an item with an address and no segments still returns the closing
// empty line.
TEST_F(DownloadItemTest, ItemWithoutAddressWritesNoRecord) {
  DownloadItem item(&flags_);
  item.SetSlot(3);
  item.SetDescription("orphan");
  item.SetSize(1000);
  item.SetSegmented(1);
  item.SetSegmentMap("nnnn");
  EXPECT_EQ(item.Serialize(), "");
  EXPECT_EQ(item.SerializeSegments(), "");
}

TEST_F(DownloadItemTest, LineEndsNeverReachTheRecord) {
  DownloadItem item(&flags_);
  item.SetSlot(0);
  item.SetAddress("CX:687474703A2F2F682E746573742F0D0A782E7A6970");  // http://h.test/\r\nx.zip
  item.SetDescription("two\r\nlines\nSize=1");
  item.SetAlternate(0, "http://m.test/\nAlt1=x");
  const std::string record = item.Serialize();
  // This address goes out in the CR: form, whereas the plain one in the minimal record below is
  // written as it is.
  EXPECT_NE(record.find("\r\nURL=CR:"), std::string::npos);
  // Left in, the line end before "Size=1" would make the rest of the description a line of its
  // own, and the next read would take it for the item's size.
  EXPECT_NE(record.find("\r\nDesc=twolinesSize=1\r\n"), std::string::npos) << record;
  EXPECT_EQ(item.GetAddress(), "http://h.test/x.zip");
  EXPECT_EQ(item.GetAlternate(0), "http://m.test/Alt1=x");
}

TEST_F(DownloadItemTest, MinimalRecordHasTheAlwaysWrittenKeysInOrder) {
  DownloadItem item(&flags_);
  item.SetSlot(0);
  item.SetAddress("http://h.test/f.zip");
  // SetAddress also fills the saved address when there is none yet, hence the same value in
  // URLsav. Start, Size, Priority and Order are at their defaults and are left out.
  EXPECT_EQ(item.Serialize(),
            "TIME=\r\nURL=http://h.test/f.zip\r\nURLsav=http://h.test/f.zip\r\nFile=\r\n"
            "Pct=0%\r\nResumeStr=???\r\nElapsed=0\r\nUpload=0\r\n");
  EXPECT_EQ(item.SerializeSegments(), "\r\n");  // not segmented: the empty line only
}

// Priority 3 and Order -1 are the defaults, so leaving them out loses nothing: a reader that
// doesn't find the key ends up with the same value. Upload is written even when it is 0.
TEST_F(DownloadItemTest, DefaultValuesReadBackAsDefaults) {
  DownloadItem item(&flags_);
  item.SetSlot(1);
  readRecord(item, "URL=http://h.test/f\r\nPriority=3\r\nOrder=-1\r\nUpload=0\r\nElapsed=-1\r\n");
  EXPECT_EQ(item.GetPriority(), 3);
  EXPECT_EQ(item.GetOrder(), -1);
  EXPECT_EQ(item.GetUpload(), 0);
  const std::string record = item.Serialize();
  EXPECT_FALSE(valueOf(record, "Priority"));
  EXPECT_FALSE(valueOf(record, "Order"));
  EXPECT_FALSE(valueOf(record, "Elapsed"));  // -1 is not counted and not written
  EXPECT_EQ(valueOf(record, "Upload"), "0");
}

TEST_F(DownloadItemTest, IntegerValuesAndKeysAreReadLeniently) {
  struct Case {
    const char* key;
    const char* value;
    int64_t size;
  };
  // Case in the key, a leading space or '#', and commas between digits don't matter, and reading
  // stops at the first letter, so "12abc" gives 12. A negative or empty value gives 0.
  const Case cases[] = {
      {"Size", "1234", 1234},  {"SIZE", "#1,234,567", 1234567}, {"size", " 42", 42},
      {"Size", "-5", 0},       {"Size", "12abc", 12},           {"Size", "", 0},
      {"sIzE", "9,876", 9876},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    DownloadItem item(&flags_);
    // Starting from 1 shows that the cases expecting 0 really store it and don't just leave the
    // field alone.
    item.SetSize(1);
    item.SetFromKey(c.key, c.value);
    EXPECT_EQ(item.GetSize(), c.size);
  }
  DownloadItem item(&flags_);
  item.SetFromKey("resumenum", "#3");
  // Unknown keys and bad indexes are passed over without an error. Alternates run from 0 to 15, so
  // Alt16 is the first one outside, and asking for it returns an empty string.
  item.SetFromKey("NoSuchKey", "1");
  item.SetFromKey("Alt16", "http://out.of.range/");
  item.SetFromKey("AltX", "http://not.a.number/");
  EXPECT_EQ(item.GetResumeNumber(), 3);
  EXPECT_EQ(item.GetAlternate(16), "");
}

// ---- Field rules ----

TEST_F(DownloadItemTest, SegmentConnectionsAreClampedToTheMap) {
  struct Case {
    std::string lines;
    int32_t connections;
  };
  const std::string map40(40, 'n');
  // The lower limit is 1; the upper one is the number of segments, or 500 while there is no map.
  // SegNum may come before or after SegDone in a record, and both orders have to end at 40, so the
  // limit can't be applied only at the moment SegNum is read.
  const Case cases[] = {
      {"SegNum=0\r\n", 1},
      {"SegNum=-3\r\n", 1},
      {"SegNum=900\r\n", 500},  // no map yet: only the upper limit
      {"SegDone=" + map40 + "\r\nSegNum=900\r\n", 40},
      {"SegNum=900\r\nSegDone=" + map40 + "\r\n", 40},
      {"SegNum=12\r\nSegDone=" + map40 + "\r\n", 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines.substr(0, 20));
    DownloadItem item(&flags_);
    readRecord(item, "URL=http://h.test/f\r\nSeg=1\r\n" + c.lines);
    EXPECT_EQ(item.GetSegmentConnections(), c.connections);
  }
}

TEST_F(DownloadItemTest, PieceChecksumsOnlyWithinTheMap) {
  DownloadItem item(&flags_);
  item.SetSegmentMap("nnnnnnnnnn");
  // The map has ten segments, so piece 12 is dropped and piece 9 is the last one accepted. SegCHK,
  // CS and segsha are three spellings of the same field. Plain hex keeps its case, while the '!'
  // form becomes upper-case hex.
  item.SetFromKey("SegCHK12", "0123456789");
  item.SetFromKey("SegCHK9", "abcdefabcd");
  item.SetFromKey("CS3", "1111111111");
  item.SetFromKey("segsha4", "!1B2M2Y8AsgTpgAmY7PhCfg==");
  EXPECT_EQ(item.GetPieceChecksum(12), "");
  EXPECT_EQ(item.GetPieceChecksum(9), "abcdefabcd");
  EXPECT_EQ(item.GetPieceChecksum(3), "1111111111");
  EXPECT_EQ(item.GetPieceChecksum(4), "D41D8CD98F00B204E9800998ECF8427E");

  DownloadItem unmapped(&flags_);  // any index below 500 while the map is empty
  unmapped.SetPieceChecksum(499, "0123456789");
  unmapped.SetPieceChecksum(500, "0123456789");
  EXPECT_EQ(unmapped.GetPieceChecksum(499), "0123456789");
  EXPECT_EQ(unmapped.GetPieceChecksum(500), "");
}

TEST_F(DownloadItemTest, DigestCuttingAndAcceptedLengths) {
  const std::string md5 = "d41d8cd98f00b204e9800998ecf8427e";
  const std::string sha1 = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
  struct Case {
    std::string value;
    std::string stored;  // "keep" when the previous value must stay
  };
  // Lengths of 10, 32 and 40 are accepted, and so is an empty value, which clears the digest. A
  // label up to '=' or ':' and the blanks around the value are cut before the length is checked.
  // The '!' form has to be recognised first, since its own '=' padding would otherwise pass for
  // the end of a label.
  const Case cases[] = {
      {md5, md5},
      {sha1, sha1},
      {"0123456789", "0123456789"},
      {md5.substr(1), "keep"},  // 31 characters
      {"12345", "keep"},
      {"MD5=" + md5, md5},
      {"md5 checksum = " + md5, md5},
      {"sha1: " + sha1 + "  ", sha1},
      {"label=" + md5 + "x", "keep"},  // 33 characters left
      {"!1B2M2Y8AsgTpgAmY7PhCfg==", "D41D8CD98F00B204E9800998ECF8427E"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    DownloadItem item(&flags_);
    // Ten characters, so this is an accepted length itself; otherwise it would not be stored and
    // "keep" would prove nothing.
    item.SetDigest("previous00");
    item.SetFromKey("MD5", c.value);
    EXPECT_EQ(item.GetDigest(), c.stored == "keep" ? "previous00" : c.stored);
  }
}

TEST_F(DownloadItemTest, AddedAtNowBecomesTheLocalTime) {
  for (const char* now : {"now", "NOW", "Now"}) {
    DownloadItem item(&flags_);
    item.SetFromKey("AddedAt", now);
    // Only the shape of the time is compared, so the test doesn't depend on the clock.
    EXPECT_TRUE(
        std::regex_match(item.GetAddedAt(), std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2})")))
        << item.GetAddedAt();
  }
  DownloadItem item(&flags_);
  // The word has to be the whole value; text that merely begins with it is kept as it is.
  item.SetAddedAt("nowhere");
  EXPECT_EQ(item.GetAddedAt(), "nowhere");
}

TEST_F(DownloadItemTest, ExtraInfoWordsAreAddedOnce) {
  DownloadItem item(&flags_);
  item.SetFromKey("ExtraInfo", "NOSTAT, FMTWARN");
  item.AddExtraInfo(items::kNoStat);
  item.AddExtraInfo(items::kNoAccelerate);
  // Reading the key adds to the words already there instead of replacing them: NOSTAT and FMTWARN
  // stay, and NOACCELERATE, present already, is not repeated.
  item.SetFromKey("ExtraInfo", "NOACCELERATE");
  EXPECT_EQ(item.GetExtraInfo(), "NOSTAT, FMTWARN, NOACCELERATE");
  EXPECT_TRUE(item.HasExtraInfo(items::kFormatWarned));
  EXPECT_FALSE(item.HasExtraInfo(items::kUserFileName));
}

TEST_F(DownloadItemTest, SizeAndDoneTexts) {
  struct Case {
    int64_t size;
    int64_t start;
    const char* percent;
    const char* sizeText;
    const char* doneText;
  };
  const Case cases[] = {
      {0, 0, "", "???", "0%"},
      {999, 0, "", "999 bytes", "0%"},
      {1000, 500, "", "0k", "50%"},
      {10'000'000, 2'500'000, "", "9765k", "25%"},
      {10'000'001, 0, "", "9.54MB", "0%"},
      {3LL << 32, 3LL << 31, "", "12288.00MB", "50%"},
      {1000, 500, "17%", "0k", "17%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sizeText);
    DownloadItem item(&flags_);
    item.SetSegmented(1);  // keeps the resume point away from the disk
    item.SetSize(c.size);
    item.SetStart(c.start);
    // With an empty text GetDoneText works out the percentage from start and size; a stored text
    // wins, as in the last case, where 17% is shown although half is done.
    item.SetPercentText(c.percent);
    EXPECT_EQ(item.GetSizeText(), c.sizeText);
    EXPECT_EQ(item.GetDoneText(), c.doneText);
  }
}

TEST_F(DownloadItemTest, FolderPathIsCompletedFromTheAddress) {
  DownloadItem item(&flags_);
  item.SetFile("/downloads/");  // no address yet: left as it is
  EXPECT_EQ(item.GetFile(), "/downloads/");
  // The name is the last part of the address path, without the query and with %20 decoded. It is
  // added when the path is set, so the address has to be there first.
  item.SetAddress("http://h.test/pub/my%20file.zip?x=1");
  item.SetFile("/downloads/");
  EXPECT_EQ(item.GetFile(), "/downloads/my file.zip");
  item.SetFile("C:\\Downloads\\");
  EXPECT_EQ(item.GetFile(), "C:\\Downloads\\my file.zip");
  item.SetFile("/downloads/named.bin");
  EXPECT_EQ(item.GetFile(), "/downloads/named.bin");
  item.SetAddress("http://h.test/a%2F..%2Fb");  // a decoded name never climbs out
  item.SetFile("/downloads/");
  // "/downloads/" is 11 characters long, so the search covers just the added name. "a%2F..%2Fb"
  // decodes to "a/../b", whose slashes must not get into the path.
  EXPECT_EQ(item.GetFile().find("/", 11), std::string::npos) << item.GetFile();
}

TEST_F(DownloadItemTest, StringGettersReplaceNamePlaceholdersRecordsKeepThem) {
  SetPlaceholderNames("Fetcher", "");
  DownloadItem item(&flags_);
  // The lower-case placeholder is replaced by the name in lower case, so an address gets "fetcher"
  // where the description gets "Fetcher".
  item.SetAddress("http://h.test/xhaulmarkx.zip");
  item.SetDescription("XHaulmarkX download");
  EXPECT_EQ(item.GetDescription(), "Fetcher download");
  EXPECT_EQ(item.GetAddress(), "http://h.test/fetcher.zip");
  // Taken while the replacement names are in force. Had the record used the getters, the file
  // would hold "Fetcher", and a later change of name could no longer reach it.
  const std::string record = item.Serialize();
  SetPlaceholderNames("", "");
  EXPECT_EQ(valueOf(record, "Desc"), "XHaulmarkX download");
  EXPECT_EQ(valueOf(record, "URL"), "http://h.test/xhaulmarkx.zip");
}

// ---- Dirty tracking, clearing, removing ----

TEST_F(DownloadItemTest, SettersMarkTheItemAndTheList) {
  DownloadItem item(&flags_);
  item.SetDescription("d");
  EXPECT_TRUE(item.IsDirty());
  EXPECT_TRUE(flags_.listDirty.load());
  EXPECT_TRUE(flags_.listChanged.load());

  // These compare first: setting the same value again changes nothing.
  item.SetStart(10);
  item.SetSize(20);
  item.SetPercentText("5%");
  item.SetEstimateText("1 min");
  item.SetResumeAnswer("Yes");
  item.SetAddedAt("2024/01/01 00:00:00");
  item.SetTorrentInfoHash("AB");
  item.SetSegmentSize(4);
  item.SetSegmentMap("nn");
  item.SetSegmentPosition(1, 7);
  item.ClearDirty();
  item.SetSegmented(1);  // keep the resume point away from the disk
  // SetSegmented has just marked the item, so the marks are cleared once more before the repeated
  // calls.
  item.ClearDirty();
  item.SetStart(10);
  item.SetSize(20);
  item.SetPercentText("5%");
  item.SetEstimateText("1 min");
  item.SetResumeAnswer("Yes");
  item.SetAddedAt("2024/01/01 00:00:00");
  item.SetTorrentInfoHash("AB");
  item.SetSegmentSize(4);
  item.SetSegmentPosition(1, 7);
  EXPECT_FALSE(item.IsDirty());
  item.SetDescription("d");  // others always mark
  EXPECT_TRUE(item.IsDirty());

  // A freshly read item is clean.
  DownloadItem read(&flags_);
  // Reading fills the fields by key like any other change, yet has to end clean, or merely loading
  // a list would make its items look changed.
  readRecord(read, "URL=http://h.test/f\r\nDesc=x\r\n");
  EXPECT_FALSE(read.IsDirty());
}

TEST_F(DownloadItemTest, ClearResetsEveryFieldButTheSlot) {
  DownloadItem item(&flags_);
  item.SetSlot(12);
  item.SetAddress("http://h.test/f");
  item.SetDescription("d");
  item.SetPriority(9);
  item.SetSize(5000);
  item.SetSegmented(1);
  item.SetSegmentMap("nnn");
  item.SetPieceChecksum(1, "0123456789");
  item.SetHasAlternates(1);
  item.SetAlternate(1, "http://m.test/f");
  item.GetAlternateStats(1)->latencyMs = 20;
  item.SetWindowRect({1, 2, 3, 4});
  item.Clear();

  EXPECT_EQ(item.Slot(), 12);
  // The section name is the slot padded with zeros to four digits.
  EXPECT_EQ(item.SectionName(), "0012");
  EXPECT_TRUE(item.IsEmpty());
  EXPECT_FALSE(item.HasUrl());
  EXPECT_EQ(item.GetDescription(), "");
  EXPECT_EQ(item.GetPercentText(), "0%");
  EXPECT_EQ(item.GetResumeAnswer(), "???");
  EXPECT_EQ(item.GetPriority(), 3);
  EXPECT_EQ(item.GetOrder(), -1);
  EXPECT_EQ(item.GetSize(), 0);
  EXPECT_EQ(item.GetSizeText(), "???");
  EXPECT_FALSE(item.IsSegmented());
  EXPECT_EQ(item.SegmentCount(), 0);
  EXPECT_EQ(item.GetSegmentConnections(), 1);
  EXPECT_EQ(item.GetPieceChecksum(1), "");
  EXPECT_EQ(item.GetWindowRect().height, -1);
  // Clear resets the measured statistics of an alternate too; 10000 is the latency of one that has
  // no measurement.
  EXPECT_EQ(item.GetAlternateStats(1)->latencyMs.get(), 10000);
  // Gives the emptied item a new address, as when a slot is used again: the alternate of the
  // previous download must not come back with it.
  item.SetAddress("http://h.test/g");
  EXPECT_EQ(item.GetAlternate(1), "");
}

TEST_F(DownloadItemTest, RemoveDeletesTheTorrentFilesAndEmptiesTheItem) {
  const std::string torrent = files_.file("x.torrent");
  const std::string announce = files_.file("x.announce");
  WriteFile(torrent, "d8:announce...");
  WriteFile(announce, "list");
  DownloadItem item(&flags_);
  item.SetSlot(3);
  item.SetAddress("http://h.test/f");
  item.SetSavedUrl("http://s.test/f");
  item.SetTorrentFile(torrent);
  item.SetTorrentAnnounceFile(announce);
  // Both marks are cleared so that the checks below can only be met by Remove itself. It has to
  // set them, because the removed item writes an empty record and the list must be saved for the
  // old one to disappear.
  item.ClearDirty();
  flags_.listDirty = false;

  item.Remove();
  EXPECT_FALSE(platform::FileExists(torrent));
  EXPECT_FALSE(platform::FileExists(announce));
  EXPECT_TRUE(item.IsEmpty());
  EXPECT_TRUE(item.IsDirty());
  EXPECT_TRUE(flags_.listDirty.load());
  EXPECT_EQ(item.Serialize(), "");
  EXPECT_EQ(item.Slot(), 3);

  DownloadItem missing(&flags_);  // files already gone: nothing to complain about
  missing.SetAddress("http://h.test/f");
  missing.SetTorrentFile(files_.file("never.torrent"));
  missing.Remove();
  EXPECT_TRUE(missing.IsEmpty());
}

// ---- Threads ----

TEST_F(DownloadItemTest, SavingWhileTheItemChangesSeesWholeStrings) {
  DownloadItem item(&flags_);
  item.SetSlot(5);
  item.SetAddress("http://h.test/f");
  item.SetSegmentMap(std::string(100, 'n'));
  // The two texts differ in letter and in length, so a copy taken halfway through a change would
  // equal neither.
  const std::string a(300, 'a');
  const std::string b(700, 'b');
  std::thread saver([&] {
    for (int i = 0; i < 200; ++i) {
      const auto desc = valueOf(item.Serialize(), "Desc");
      // There is no Desc line until the first description is set. A failed ASSERT leaves only this
      // lambda, so the thread ends early and can still be joined.
      ASSERT_TRUE(!desc || *desc == a || *desc == b);
      // The result isn't looked at; the call is there to read the map and the positions while the
      // other thread changes them.
      item.SerializeSegments();
    }
  });
  for (int i = 0; i < 200; ++i) {
    item.SetDescription(i % 2 ? a : b);
    // From i = 100 on the segments are done already and the mark is refused, while the positions
    // go on changing.
    item.MarkSegmentDone(i % 100, 1);
    item.SetSegmentPosition(i % 100, i);
  }
  // The thread holds references to the item and both strings, so it has to end before they go out
  // of scope.
  saver.join();
}

}  // namespace
