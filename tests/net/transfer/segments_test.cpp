// Segmented transfers on real connections: which segment a connection takes, the time a sibling
// needs for its segment, a stream that runs on into the next segment or leaves it to the
// sibling receiving on it, and whole downloads over several connections against a loopback
// server with piece checksums: a corrupted piece is fetched again from its start, and five bad
// pieces drop the checksums with the message. The rules themselves are tested from plain figures
// in segment_map_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "app/store/settings.h"
#include "app/store/sha1.h"
#include "tests/net/transfer/connection_harness.h"
#include "tests/peers/fault_server.h"

namespace {

using testing_support::ReadFile;
using transfer::CHMInternet;
using transfer_test::ConnectionHarness;
using Behaviour = peers::FaultServer::Behaviour;

constexpr int64_t kSegment = 200'000;

std::string bytes(size_t n) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i)
    out[i] = static_cast<char>((i * 31 + i / 997) & 0xFF);
  return out;
}

size_t countOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

// An item cut into `count` segments of kSegment bytes, with connections created in the given
// slots, every one knowing the others.
struct Rig {
  // count 0: the caller makes the item.
  explicit Rig(int32_t count) {
    if (count == 0) return;
    item = h.addItem(0, "http://127.0.0.1:1/f.bin", "f.bin", std::max(count, 10) * kSegment);
    EXPECT_EQ(item->MakeSegments(), 0);
    // An item is never cut into fewer than 10 segments: a shorter map is the front of one
    // whose tail is done.
    for (int32_t n = count; n < item->SegmentCount(); ++n)
      item->MarkSegmentDone(n, 1);
  }
  CHMInternet* add(int32_t slot, int32_t segment) {
    CHMInternet* c = h.connect(0, slot, segment);
    all.push_back(c);
    for (CHMInternet* one : all) {
      std::array<CHMInternet*, transfer::kMaxSiblings> others{};
      size_t k = 0;
      for (CHMInternet* other : all)
        if (other != one) others[k++] = other;
      one->SetSiblings(others);
    }
    return c;
  }
  void touch(int32_t n, int64_t deep) { item->SetSegmentPosition(n, n * kSegment + deep); }

  ConnectionHarness h;
  items::DownloadItem* item = nullptr;
  std::vector<CHMInternet*> all;
};

// Sibling speeds: 200,000 bytes at 10 KB/s take 19 s (runs on soon); at 1 KB/s 195 s.
constexpr double kFast = 10.0;
constexpr double kSlow = 1.0;

// The connection reads the item and its siblings (segment, speed) into the rules and takes what
// they choose. The siblings are not transferring here, which only counts for a choice made with
// post (segment_map_test.cpp has those cases, and a stream below meets a receiving sibling).
TEST(Segments, PickSegmentChoosesByTheRules) {
  struct Sibling {
    int32_t segment;
    double speed;
  };
  struct Case {
    const char* name;
    int32_t count;
    std::vector<int32_t> done;
    std::vector<std::pair<int32_t, int64_t>> touched;
    std::vector<Sibling> siblings;
    int32_t slot;
    bool post;
    int32_t expected;  // -1: nothing taken
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"primary on a fresh map takes 0", 100, {}, {}, {}, 0, false, 0},
      {"another on a fresh map takes the middle", 100, {}, {}, {}, 1, false, 50},
      {"partly fetched 5000 deep comes first", 100, {}, {{30, 5000}}, {}, 1, false, 30},
      {"3000 deep is untouched", 100, {}, {{30, 3000}}, {}, 1, false, 50},
      {"partly fetched but claimed is skipped", 100, {}, {{30, 5000}}, {{30, 1}}, 1, false, 66},
      {"longest run, first on a tie", 100, {}, {}, {{0, 1}, {50, 1}}, 1, false, 26},
      {"a run of three takes its second", 5, {0, 1}, {}, {}, 1, false, 3},
      {"a run of one", 5, {0, 1, 3, 4}, {}, {}, 1, false, 2},
      {"two left, the sibling before runs on soon", 5, {0, 1}, {}, {{2, kFast}}, 1, false, -1},
      {"two left, the sibling before is slow", 5, {0, 1}, {}, {{2, kSlow}}, 1, false, 4},
      {"run of two without a sibling before", 5, {0, 1, 2}, {}, {}, 1, false, 3},
      {"two undone, partly fetched, sibling soon",
       5, {0, 1, 2}, {{4, 9000}}, {{3, kFast}}, 1, false, -1},
      {"two undone, partly fetched, sibling slow",
       5, {0, 1, 2}, {{4, 9000}}, {{3, kSlow}}, 1, false, 4},
      {"every segment done or claimed", 3, {0}, {}, {{1, 1}, {2, 1}}, 1, false, -1},
      {"without post an idle sibling holds it", 3, {0}, {}, {{1, 0}, {2, 1}}, 1, false, -1},
      {"with post idle siblings hold nothing", 3, {0}, {}, {{1, 0}, {2, 1}}, 1, true, 1},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.count);
    for (int32_t d : c.done)
      rig.item->MarkSegmentDone(d, 1);
    for (const auto& [n, deep] : c.touched)
      rig.touch(n, deep);
    for (size_t i = 0; i < c.siblings.size(); ++i) {
      CHMInternet* s = rig.add(static_cast<int32_t>(i) + 2, c.siblings[i].segment);
      s->SetSpeed(c.siblings[i].speed);
    }
    CHMInternet* me = rig.add(c.slot, -1);
    const bool took = me->PickSegment(c.post);
    EXPECT_EQ(took, c.expected >= 0);
    EXPECT_EQ(me->SegmentNumber(), c.expected);
    if (c.expected >= 0) {
      EXPECT_TRUE(rig.h.runUntilEvent(transfer::kEvTookSegment, 2000));
    }
  }
}

TEST(Segments, SegmentTimeLeftFromTheSiblingsSpeed) {
  Rig rig(10);
  CHMInternet* me = rig.add(1, 0);
  EXPECT_EQ(me->SegmentTimeLeft(4), 999);  // nobody on it
  CHMInternet* sibling = rig.add(2, 4);
  EXPECT_EQ(me->SegmentTimeLeft(4), 999);  // no speed yet
  sibling->SetSpeed(5.0);
  rig.touch(4, 200'000 - 51'200);  // 51,200 bytes left at 5 KB/s
  EXPECT_EQ(me->SegmentTimeLeft(4), 10);
  EXPECT_EQ(sibling->SegmentTimeLeft(4), 999);  // a connection is not its own sibling
  EXPECT_TRUE(me->SegmentClaimed(4, false));
  EXPECT_FALSE(me->SegmentClaimed(4, true));  // it receives nothing
  EXPECT_FALSE(me->SegmentClaimed(5, false));
}

// ---- Whole downloads ----

std::string pieceSum(const std::string& content, int32_t n, int64_t size, size_t digits) {
  CSHA1 sha;
  sha.Update(content.data() + n * size, static_cast<size_t>(size));
  sha.Final();
  return sha.DigestHex().substr(0, digits);
}

struct Download {
  Download(const std::string& content, Behaviour behaviour, int32_t connections,
           bool wrongSums = false)
      : item(nullptr) {
    SetSetting(settings::kSharedConfig, "BusyPause", 1);
    server.addFile("/seg.bin", content, behaviour);
    item =
        rig.h.addItem(0, server.url("/seg.bin"), "seg.bin", static_cast<int64_t>(content.size()));
    rig.item = item;
    EXPECT_EQ(item->MakeSegments(), 0);
    const int64_t size = item->GetSegmentSize();
    for (int32_t n = 0; n < item->SegmentCount(); ++n)
      item->SetPieceChecksum(
          n, wrongSums ? std::string("0123456789") : pieceSum(content, n, size, 10));
    for (int32_t i = 0; i < connections; ++i)
      rig.add(i, item->SegmentCount() * i / connections);
  }
  bool run(uint32_t until = transfer::kEvAllSegmentsDone) {
    for (CHMInternet* c : rig.all)
      c->StartRequest();
    return rig.h.runUntilEvent(until, 20000);
  }
  std::string log() const {
    std::string out;
    for (CHMInternet* c : rig.all)
      out += c->LogText();
    return out;
  }
  int32_t failures() const {
    int32_t n = 0;
    for (CHMInternet* c : rig.all)
      n += c->PieceFailures();
    return n;
  }

  peers::FaultServer server;
  Rig rig{0};
  items::DownloadItem* item;
};

TEST(SegmentedDownload, SeveralConnectionsFetchEveryPieceOnceAndVerified) {
  const std::string content = bytes(3'000'000);  // 15 segments
  Download d(content, Behaviour{}, 3);
  ASSERT_TRUE(d.run()) << d.log();
  EXPECT_EQ(ReadFile(d.rig.h.file("seg.bin")), content);
  EXPECT_TRUE(d.rig.h.owner.saw(transfer::kEvAllSegmentsDone));
  EXPECT_EQ(d.failures(), 0);
  const std::string map = d.item->GetSegmentMap();
  EXPECT_EQ(map.find('n'), std::string::npos) << map;
  // Each piece was marked by the connection that completed it (slots 0..2 give '0'..'2').
  EXPECT_TRUE(std::all_of(map.begin(), map.end(), [](char m) { return m >= '0' && m <= '2'; }))
      << map;
}

TEST(SegmentedDownload, ACorruptedPieceIsFetchedAgainFromItsStart) {
  const std::string content = bytes(2'000'000);  // 10 segments of 200,000
  // In the second piece: the first connection's stream reaches it long before the other
  // connection could be done with its half and take the piece over with a fresh request.
  const int64_t flipped = 1 * 200'000 + 12'345;
  Download d(content, Behaviour{.flipByteAt = flipped, .flipTimes = 1}, 2);
  ASSERT_TRUE(d.run()) << d.log();
  EXPECT_EQ(ReadFile(d.rig.h.file("seg.bin")), content);
  EXPECT_EQ(d.failures(), 1);
  EXPECT_EQ(countOf(d.log(), "Piece 1 Checksum Failed!"), 1u) << d.log();
  // The second request for the piece asks for it from its first byte.
  bool refetched = false;
  for (const std::string& r : d.server.requests())
    refetched = refetched || r.find("Range: bytes=200000-") != std::string::npos;
  EXPECT_TRUE(refetched);
  EXPECT_FALSE(d.item->GetPieceChecksum(0).empty());  // one failure keeps the checksums
  EXPECT_TRUE(d.rig.h.boxes.shown.empty());
}

// Checksums that fail again and again are out of date: they are dropped with the message, and
// since the pieces kept before may be the old file's, the owner is asked to start the file over
// (the controller's side of it is tested with the connection pool).
// The checksums are out of date (the server's file changed): pieces are no longer checked for
// this download, but the publisher's checksums stay and the item is marked unverified, so the
// finished file is never taken for the checked one.
TEST(SegmentedDownload, FiveBadPiecesMarkTheItemUnverifiedWithTheMessageAndStartTheFileOver) {
  const std::string content = bytes(2'000'000);
  Download d(content, Behaviour{}, 1, /*wrongSums=*/true);
  std::vector<std::string> sums;
  for (int32_t n = 0; n < d.item->SegmentCount(); ++n)
    sums.push_back(d.item->GetPieceChecksum(n));
  ASSERT_TRUE(d.run(transfer::kEvFileReplaced)) << d.log();
  EXPECT_FALSE(d.rig.h.owner.saw(transfer::kEvAllSegmentsDone));
  EXPECT_EQ(d.failures(), 5);
  ASSERT_EQ(d.rig.h.boxes.shown.size(), 1u);
  EXPECT_NE(d.rig.h.boxes.shown[0].text.find("5 Checksums have Failed!"), std::string::npos);
  EXPECT_NE(d.rig.h.boxes.shown[0].text.find("will not be opened or run"), std::string::npos);
  EXPECT_TRUE(d.item->HasExtraInfo(items::kUnverified));
  for (int32_t n = 0; n < d.item->SegmentCount(); ++n)
    EXPECT_EQ(d.item->GetPieceChecksum(n), sums[static_cast<size_t>(n)]) << n;
  EXPECT_EQ(countOf(d.log(), "Checksums out of date.  Starting the file over."), 1u) << d.log();
}

// ---- A stream and the sibling on the next segment ----

bool anyRequest(const peers::FaultServer& server, const std::string& part) {
  const std::vector<std::string> requests = server.requests();
  return std::any_of(requests.begin(), requests.end(),
                     [&](const std::string& r) { return r.find(part) != std::string::npos; });
}

TEST(SegmentedDownload, AnIdleSiblingOnTheNextSegmentMakesWayForTheStream) {
  const std::string content = bytes(2'000'000);  // 10 segments of 200,000
  peers::FaultServer server;
  ASSERT_TRUE(server.started()) << server.error();
  server.addFile("/seg.bin", content);
  Rig rig(0);
  rig.item =
      rig.h.addItem(0, server.url("/seg.bin"), "seg.bin", static_cast<int64_t>(content.size()));
  ASSERT_EQ(rig.item->MakeSegments(), 0);
  CHMInternet* stream = rig.add(0, 0);
  CHMInternet* idle = rig.add(1, 1);  // given segment 1, never started
  stream->StartRequest();

  ASSERT_TRUE(rig.h.runUntil([&] { return idle->SegmentNumber() != 1; })) << stream->LogText();
  // The stream ran on into segment 1; the sibling took the middle of the free run 2..9.
  EXPECT_TRUE(rig.item->IsSegmentDone(0));
  EXPECT_EQ(idle->SegmentNumber(), 6);
  EXPECT_GE(stream->SegmentNumber(), 1);
  EXPECT_LT(stream->SegmentNumber(), 6);

  ASSERT_TRUE(rig.h.runUntilEvent(transfer::kEvAllSegmentsDone, 20000)) << stream->LogText();
  EXPECT_EQ(ReadFile(rig.h.file("seg.bin")), content);
  EXPECT_TRUE(anyRequest(server, "Range: bytes=1200000-"));
  EXPECT_FALSE(anyRequest(server, "Range: bytes=200000-"));  // segment 1 came with the stream
}

TEST(SegmentedDownload, AStreamLeavesTheNextSegmentToTheSiblingReceivingOnIt) {
  const std::string content = bytes(2'000'000);
  peers::FaultServer server;
  ASSERT_TRUE(server.started()) << server.error();
  server.addFile("/fast.bin", content);
  server.addFile("/slow.bin", content, Behaviour{.bytesPerSecond = 20'000});
  Rig rig(0);
  // Each connection is prepared on the item's address as it stands when it is made.
  rig.item =
      rig.h.addItem(0, server.url("/slow.bin"), "seg.bin", static_cast<int64_t>(content.size()));
  ASSERT_EQ(rig.item->MakeSegments(), 0);
  CHMInternet* slow = rig.add(1, 1);
  rig.item->SetAddress(server.url("/fast.bin"));
  CHMInternet* fast = rig.add(0, 0);
  slow->StartRequest();
  ASSERT_TRUE(rig.h.runUntil([&] { return slow->Received() > 0; })) << slow->LogText();
  EXPECT_TRUE(fast->SegmentClaimed(1, true));
  fast->StartRequest();

  ASSERT_TRUE(rig.h.runUntil([&] { return fast->SegmentNumber() != 0; })) << fast->LogText();
  EXPECT_TRUE(rig.item->IsSegmentDone(0));
  EXPECT_EQ(slow->SegmentNumber(), 1);
  // Not into segment 1: the middle of the free run 2..9, asked for afresh.
  EXPECT_EQ(fast->SegmentNumber(), 6);
  EXPECT_TRUE(rig.h.runUntil([&] { return anyRequest(server, "Range: bytes=1200000-"); }));
}

}  // namespace
