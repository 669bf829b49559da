// The connection pool: when an item is accelerated, how many connections it gets and where
// they start, and whole accelerated downloads through the download window against nginx (a
// rate-limited location, so one connection would need more than a minute) and against the
// fault server corrupting one byte of one piece.
#include "control/connection_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "app/store/ini_data.h"
#include "app/store/settings.h"
#include "app/store/sha1.h"
#include "control/download_controller.h"
#include "items/download_item.h"
#include "items/download_list.h"
#include "net/transfer/transfer_context.h"
#include "platform/event_loop.h"
#include "tests/control/recording_face.h"
#include "tests/peers/fault_server.h"
#include "tests/peers/nginx_peer.h"
#include "tests/support/pattern_bytes.h"
#include "tests/support/program_run.h"
#include "tests/support/recording_boxes.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::ReadFile;

TEST(ConnectionPoolRules, AccelerationNeedsASizeAndAMinuteLeft) {
  struct Case {
    bool accelerate;
    int64_t size;
    int32_t seconds;
    bool expected;
  };
  const std::vector<Case> cases = {
      {true, 4'999'999, 10'000, false},  // small files never
      {true, 5'000'000, 60, true},       // 5,000,000 bytes, not 5 MiB
      {true, 5'000'000, 59, false},      // a fast download ends within a minute anyway
      {false, 900'000'000, 10'000, false}, {true, 900'000'000, 0, false},  // no estimate yet
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.accelerate << " " << c.size << " " << c.seconds);
    EXPECT_EQ(control::ShouldAccelerate(c.accelerate, c.size, c.seconds), c.expected);
  }
}

TEST(ConnectionPoolRules, ConnectionCountLimits) {
  struct Case {
    const char* name;
    int32_t wanted, alternates, undone, open, others;
    int32_t expected;
  };
  const std::vector<Case> cases = {
      {"as asked", 8, 0, 100, 1, 0, 8},
      {"ten per address", 50, 0, 100, 1, 0, 10},
      {"ten per alternate, with the first ten open", 50, 3, 100, 10, 0, 30},
      {"the process budget of 20", 50, 3, 100, 1, 15, 6},
      {"never more than undone segments", 8, 0, 3, 1, 0, 3},
      {"at least one", 0, 0, 100, 0, 20, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(control::ConnectionTarget(c.wanted, c.alternates, c.undone, c.open, c.others),
              c.expected);
  }
}

TEST(ConnectionPoolRules, ServersTakeTwentyConnectionsEachOverTheProcess) {
  struct Case {
    const char* name;
    std::vector<int32_t> openPerAddress;
    int32_t room;
    int32_t wanted, open;  // then the count for an item wanting this many with open already
    int32_t expected;
  };
  const std::vector<Case> cases = {
      {"a server nobody uses", {0}, 20, 8, 1, 8},
      {"another window holds 16 on the same server", {16}, 4, 8, 0, 4},
      {"16 of them are this window's own", {16}, 4, 10, 9, 10},
      {"a full server still leaves the one connection", {20}, 0, 8, 0, 1},
      {"over-full counts as full", {25}, 0, 8, 0, 1},
      {"mirrors add their room, at most 20", {15, 12, 0}, 20, 30, 0, 20},
      {"two busy mirrors", {15, 12}, 13, 30, 0, 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t room = control::ServerRoom(c.openPerAddress);
    EXPECT_EQ(room, c.room);
    const auto mirrors = static_cast<int32_t>(c.openPerAddress.size());
    EXPECT_EQ(control::ConnectionTarget(c.wanted, mirrors > 1 ? mirrors : 0, 400, c.open, 0, room),
              c.expected);
  }
}

TEST(ConnectionPoolRules, SegmentCountsFollowTheSize) {
  struct Case {
    int64_t size;
    int32_t segments;
    int64_t each;
  };
  const std::vector<Case> cases = {
      {1'000'000, 10, 100'000},     // never fewer than 10
      {3'000'000, 15, 200'000},     // one per 200,000 bytes
      {150'000'000, 499, 300'601},  // 750 would be too many: at most 499
      {1'073'741'824, 499, 2'151'787},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    items::DownloadItem item;
    item.SetSize(c.size);
    ASSERT_EQ(item.MakeSegments(), 0);
    EXPECT_EQ(item.SegmentCount(), c.segments);
    EXPECT_EQ(item.GetSegmentSize(), c.each);
  }
}

TEST(ConnectionPoolRules, ConnectionsStartSpreadOverWhatIsLeft) {
  std::vector<int32_t> starts;
  for (int32_t i = 0; i < 4; ++i)
    starts.push_back(control::SpreadStart(control::SegmentNumber{0}, 100, i, 4).value);
  EXPECT_EQ(starts, (std::vector<int32_t>{0, 25, 50, 75}));
  starts.clear();
  for (int32_t i = 0; i < 3; ++i)
    starts.push_back(control::SpreadStart(control::SegmentNumber{10}, 40, i, 3).value);
  EXPECT_EQ(starts, (std::vector<int32_t>{10, 20, 30}));
}

// ---- Whole downloads through the window ----

std::string pattern(size_t n, uint32_t seed) {
  return testing_support::PatternBytes(n, seed);
}

// The piece checksums the build tool writes: SHA-1 of each segment, first 10 hex digits.
void setPieceChecksums(items::DownloadItem& item, const std::string& content) {
  const int64_t size = static_cast<int64_t>(content.size());
  const int64_t count = std::clamp<int64_t>(size / 200'000, 10, 499);
  const int64_t each = size / count;
  for (int64_t n = 0; n < count; ++n) {
    CSHA1 sha;
    sha.Update(content.data() + n * each, static_cast<size_t>(each));
    sha.Final();
    item.SetPieceChecksum(static_cast<int32_t>(n), sha.DigestHex().substr(0, 10));
  }
}

class AcceleratedRun : public ::testing::Test {
 protected:
  AcceleratedRun() : loop_(platform::EventLoop::Create()), list_(dir_.file("list.dat")) {
    list_.CreateItems();
    transfer::Context().autoClose = false;
    transfer::Context().speedLimitBytes = 0;
    store_.SetString("Parcel", "Accelerate", "1");
    store_.SetString("Parcel", "Connections", "8");
  }
  items::DownloadItem* add(const std::string& url, const std::string& content,
                           bool pieceSums = true) {
    items::DownloadItem* item = list_.EnsureItem(0);
    item->SetAddress(url);
    item->SetFile(dir_.file("out/file.bin"));
    if (pieceSums) setPieceChecksums(*item, content);
    return item;
  }
  // Runs the window until it closes; the seconds it took, or -1 when the time ran out.
  double run(control::CHaulmarkDlg& window, int64_t timeoutMs) {
    const auto begin = std::chrono::steady_clock::now();
    int most = 0;
    dispatched_ = 0;
    const bool closed = loop_->PumpUntil(
        [&] {
          ++dispatched_;
          int open = 0;
          for (int i = 0; i < control::kConnectionSlots; ++i)
            open += window.Connection(control::SlotNumber{i}) != nullptr ? 1 : 0;
          most = std::max(most, open);
          return window.Closed();
        },
        timeoutMs);
    mostConnections_ = most;
    if (!closed) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  }

  testing_support::TempHome home_;
  testing_support::TempDir dir_;
  testing_support::RecordingBoxes boxes_;
  std::unique_ptr<platform::EventLoop> loop_;
  items::DownloadList list_;
  CIniData store_;
  testing_support::RecordingFace face_;
  int mostConnections_ = 0;
  int dispatched_ = 0;  // messages handled during run(), give or take the idle wake-ups
};

TEST_F(AcceleratedRun, ASlowBigFileIsFetchedOverEightConnectionsByteIdentical) {
  // 200,000 bytes a second per connection: one connection would need about 84 seconds.
  peers::NginxPeer nginx;
  ASSERT_TRUE(nginx.started()) << nginx.error();
  const std::string content = pattern(16 << 20, 7);
  nginx.addFile("limited/file.bin", content);
  items::DownloadItem* item = add(nginx.url("limited/file.bin"), content);

  control::CHaulmarkDlg window(list_, store_, face_);
  ASSERT_TRUE(window.Start(control::ItemNumber{0}, "Test"));
  const double seconds = run(window, 40000);
  ASSERT_GT(seconds, 0) << "not finished in time";
  EXPECT_TRUE(window.Finished());
  EXPECT_EQ(ReadFile(dir_.file("out/file.bin")), content);
  EXPECT_EQ(mostConnections_, 8);
  EXPECT_TRUE(boxes_.shown.empty());
  (void)item;
  const double single = static_cast<double>(content.size()) / 200'000.0;
  std::cout << "16 MiB at 200 KB/s per connection: " << seconds << " s over 8 connections, "
            << single << " s for one (x" << single / seconds << ")\n";
  EXPECT_LT(seconds, single / 3);
}

TEST_F(AcceleratedRun, ACorruptedPieceIsFetchedAgainAndTheFileEndsIdentical) {
  peers::FaultServer server;
  ASSERT_TRUE(server.started()) << server.error();
  const std::string content = pattern(4 << 20, 9);  // 20 segments of 209,715 bytes
  const int64_t each = static_cast<int64_t>(content.size()) / 20;
  const int64_t flipped = 15 * each + 777;
  server.addFile("/file.bin", content,
                 peers::FaultServer::Behaviour{
                     .flipByteAt = flipped, .flipTimes = 1, .bytesPerSecond = 400'000});
  add(server.url("/file.bin"), content);

  control::CHaulmarkDlg window(list_, store_, face_);
  ASSERT_TRUE(window.Start(control::ItemNumber{0}, "Test"));
  // Segmented at once, while the primary's request is still being set up.
  ASSERT_TRUE(loop_->PumpUntil(
      [&] { return window.Connection(control::kPrimarySlot)->Received() > 0; }, 5000));
  window.OpenConnections(6);
  ASSERT_GT(run(window, 20000), 0) << "not finished in time";
  EXPECT_EQ(mostConnections_, 6);
  EXPECT_TRUE(window.Finished());
  // Bad bytes kept would show here: the piece was fetched again from its first byte.
  EXPECT_EQ(ReadFile(dir_.file("out/file.bin")), content);
  int refetches = 0;
  for (const std::string& r : server.requests())
    refetches += r.find("Range: bytes=" + std::to_string(15 * each) + "-") != std::string::npos;
  EXPECT_GE(refetches, 1);
  EXPECT_TRUE(boxes_.shown.empty());  // one failure is no reason to drop the checksums
}

TEST_F(AcceleratedRun, AnItemAlreadyInSegmentsFetchesOnlyWhatIsUndone) {
  peers::NginxPeer nginx;
  ASSERT_TRUE(nginx.started()) << nginx.error();
  const std::string content = pattern(3'000'000, 11);  // 15 segments of 200,000
  nginx.addFile("file.bin", content);
  // Without piece checksums: the end of the run would check the marked pieces too.
  items::DownloadItem* item = add(nginx.url("file.bin"), content, false);
  item->SetSize(static_cast<int64_t>(content.size()));
  ASSERT_EQ(item->MakeSegments(), 0);
  // The first five pieces count as done from an earlier run; their bytes on disk are marked so
  // that fetching them again would show.
  std::string earlier(content.size(), '\0');
  earlier.replace(0, 1'000'000, std::string(1'000'000, 'x'));
  std::filesystem::create_directories(dir_.file("out"));
  testing_support::WriteFile(dir_.file("out/file.bin"), earlier);
  for (int32_t n = 0; n < 5; ++n)
    item->MarkSegmentDone(n, 1);
  store_.SetString("Parcel", "Accelerate", "0");

  control::CHaulmarkDlg window(list_, store_, face_);
  ASSERT_TRUE(window.Start(control::ItemNumber{0}, "Test"));
  ASSERT_GT(run(window, 20000), 0) << "not finished in time";
  EXPECT_TRUE(window.Finished());
  const std::string got = ReadFile(dir_.file("out/file.bin"));
  ASSERT_EQ(got.size(), content.size());
  EXPECT_EQ(got.substr(0, 1'000'000), std::string(1'000'000, 'x'));
  EXPECT_TRUE(got.substr(1'000'000) == content.substr(1'000'000));
  EXPECT_EQ(mostConnections_, 1);
}

// The last two undone segments are both partly fetched, so a connection that ends the one
// cannot run on into the other. The other's own connection is still waiting for its answer
// (the server holds it), so the other looks free and the finished connection takes it too. Of
// the two on one segment the one with fewer bytes must go; were it to take the same segment
// again, the pair would hand it to each other without end, reconnecting all the while.
TEST_F(AcceleratedRun, TwoConnectionsOnTheLastSegmentDoNotTakeItFromEachOtherWithoutEnd) {
  peers::FaultServer server;
  ASSERT_TRUE(server.started()) << server.error();
  const std::string content = pattern(3'000'000, 13);  // 15 segments of 200,000
  const int64_t lastFrom = 14 * 200'000 + 10'000;
  server.addFile("/file.bin", content, {.holdRangeFrom = lastFrom, .holdMs = 1500});
  items::DownloadItem* item = add(server.url("/file.bin"), content, false);
  item->SetSize(static_cast<int64_t>(content.size()));
  ASSERT_EQ(item->MakeSegments(), 0);
  ASSERT_EQ(item->SegmentCount(), 15);
  for (int32_t n = 0; n < 13; ++n)
    item->MarkSegmentDone(n, 1);
  item->SetSegmentPosition(13, 13 * 200'000 + 199'000);
  item->SetSegmentPosition(14, lastFrom);
  std::filesystem::create_directories(dir_.file("out"));
  std::string earlier = content;
  std::fill(earlier.begin() + 13 * 200'000 + 199'000, earlier.begin() + 14 * 200'000, '\0');
  std::fill(earlier.begin() + lastFrom, earlier.end(), '\0');
  testing_support::WriteFile(dir_.file("out/file.bin"), earlier);
  store_.SetString("Parcel", "Accelerate", "0");

  control::CHaulmarkDlg window(list_, store_, face_);
  ASSERT_TRUE(window.Start(control::ItemNumber{0}, "Test"));
  window.OpenConnections(2);
  ASSERT_GT(run(window, 15000), 0) << "not finished in time";
  EXPECT_TRUE(window.Finished());
  EXPECT_EQ(ReadFile(dir_.file("out/file.bin")), content);
  int lastAsked = 0;
  for (const std::string& r : server.requests())
    lastAsked += r.find("Range: bytes=" + std::to_string(lastFrom) + "-") != std::string::npos;
  // Its own connection and at most the one that came over from the segment before.
  EXPECT_GE(lastAsked, 1);
  EXPECT_LE(lastAsked, 3);
  EXPECT_EQ(mostConnections_, 2);
  // A pair handing the segment back and forth keeps the loop busy for the whole hold: about
  // 90,000 messages against fewer than 200 for the plain run.
  EXPECT_LT(dispatched_, 3000);
}

// An item already in segments (a measured file is, from the build) meets a server that answers
// every range with the whole file. Asking for the segment again brings the same answer: the run
// used to do that thousands of times and never end.
class RangeIgnoringServer : public AcceleratedRun {
 protected:
  void fetch(bool withLength) {
    const std::string content = pattern(3'000'000, 17);
    peers::FaultServer server;
    ASSERT_TRUE(server.started()) << server.error();
    server.addFile("/file.bin", content, {.ignoreRange = true, .noContentLength = !withLength});
    items::DownloadItem* item = add(server.url("/file.bin"), content);
    item->SetSize(static_cast<int64_t>(content.size()));
    ASSERT_EQ(item->MakeSegments(), 0);
    store_.SetString("Parcel", "Accelerate", "0");

    control::CHaulmarkDlg window(list_, store_, face_);
    ASSERT_TRUE(window.Start(control::ItemNumber{0}, "Test"));
    ASSERT_GT(run(window, 15000), 0)
        << "not finished; requests: " << server.requestCount("/file.bin");
    EXPECT_TRUE(window.Finished());
    EXPECT_EQ(ReadFile(dir_.file("out/file.bin")), content);
    EXPECT_EQ(server.requestCount("/file.bin"), 2);  // the segment's, then the whole file's
    EXPECT_TRUE(boxes_.shown.empty());               // the piece checksums held
  }
};

TEST_F(RangeIgnoringServer, WithALengthTheItemInSegmentsIsFetchedWhole) {
  fetch(true);
}
TEST_F(RangeIgnoringServer, WithoutALengthTheItemInSegmentsIsFetchedWhole) {
  fetch(false);
}

// The publisher puts a new file up while a run fetches the old one: every checksum now
// describes bytes no longer served. The running stream goes on with the old file (nginx holds
// it open); new requests get the new one.
class ReplacedServerFile : public AcceleratedRun {
 protected:
  // sameValidator: the new file keeps the old one's size and time, so its ETag is the old one
  // and If-Range lets ranges of it through. Otherwise its time differs and nginx answers
  // If-Range with the whole new file. (Left to the clock, the two cases took turns by whether
  // the rename crossed a second.)
  void replaceMidRun(bool sameValidator) {
    // Each connection's exchanges go to a .hdr file beside the download, for the failure text.
    SetSetting(settings::kSharedConfig, "DebugDotHDRFile", 1);
    SetSetting(settings::kSharedConfig, "Debug", 1);
    peers::NginxPeer::Options options;
    options.limitedRate = "1m";
    peers::NginxPeer nginx(options);
    ASSERT_TRUE(nginx.started()) << nginx.error();
    nginx.addFile("limited/file.bin", before_);
    item_ = add(nginx.url("limited/file.bin"), before_);

    control::CHaulmarkDlg window(list_, store_, face_);
    ASSERT_TRUE(window.Start(control::ItemNumber{0}, "Test"));
    ASSERT_TRUE(loop_->PumpUntil(
        [&] { return window.Connection(control::kPrimarySlot)->Received() > 0; }, 5000))
        << exchanges();
    const std::string served = nginx.root() + "/limited/file.bin";
    const std::string fresh = served + ".new";
    testing_support::WriteFile(fresh, after_);
    const auto oldTime = std::filesystem::last_write_time(served);
    std::filesystem::last_write_time(fresh,
                                     sameValidator ? oldTime : oldTime + std::chrono::hours(1));
    std::filesystem::rename(fresh, served);
    window.OpenConnections(8);
    // A ceiling for loaded machines.
    ASSERT_GT(run(window, 150000), 0) << "not finished in time" << exchanges();
    EXPECT_TRUE(window.Finished());
    unverified_ = window.Unverified();
    for (const auto& box : boxes_.shown)
      shown_ += "[" + box.text + "] ";
  }
  std::string exchanges() {
    std::string text;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.file("out")))
      if (entry.path().extension() == ".hdr")
        text +=
            "\n---- " + entry.path().filename().string() + "\n" + ReadFile(entry.path().string());
    return text;
  }
  // The file started over and finished as the new one, unverified, the user told twice, the
  // publisher's checksums kept.
  void expectNewFileUnverified() {
    ASSERT_EQ(boxes_.shown.size(), 2u) << shown_ << exchanges();
    EXPECT_NE(boxes_.shown[0].text.find("5 Checksums have Failed!"), std::string::npos);
    EXPECT_NE(boxes_.shown[1].text.find("could not be verified"), std::string::npos);
    EXPECT_TRUE(unverified_);
    for (int32_t n = 0; n < item_->SegmentCount(); ++n)
      EXPECT_NE(item_->GetPieceChecksum(n), "") << n;
    // The pieces kept before the checksums failed were the old file's.
    const std::string got = ReadFile(dir_.file("out/file.bin"));
    ASSERT_EQ(got.size(), after_.size());
    EXPECT_TRUE(got == after_) << "the old file's bytes are mixed into the new one";
  }

  const std::string before_ = pattern(6 << 20, 21);  // 30 pieces of 209,715 bytes
  const std::string after_ = pattern(6 << 20, 22);
  items::DownloadItem* item_ = nullptr;
  bool unverified_ = false;
  std::string shown_;
};

// The checksums are out of date: the file starts over and finishes, but only as an unverified
// one.
TEST_F(ReplacedServerFile, WithTheOldValidatorTheFileStartsOverAndEndsUnverified) {
  replaceMidRun(true);
  if (HasFatalFailure()) return;
  expectNewFileUnverified();
}

// If-Range keeps the new bytes out of the old file's segments. Which file the run ends with
// depends on whether the stream of the old one lasts; either way it is whole and never mixed.
TEST_F(ReplacedServerFile, WithANewValidatorTheFilesAreNeverMixed) {
  replaceMidRun(false);
  if (HasFatalFailure()) return;
  if (boxes_.shown.empty()) {
    EXPECT_FALSE(unverified_);
    EXPECT_TRUE(ReadFile(dir_.file("out/file.bin")) == before_)
        << "finished verified but is not the old file" << exchanges();
  } else {
    expectNewFileUnverified();
  }
}

}  // namespace
