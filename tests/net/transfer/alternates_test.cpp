// The alternate address table of an item as a connection works it: announced mirrors taken in,
// failed ones dropped, and the connection moved on to the next usable one.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "app/store/settings.h"
#include "tests/net/transfer/connection_harness.h"
#include "tests/peers/fault_server.h"

namespace transfer {

class AlternatesTestAccess {
 public:
  static void add(CHMInternet& c, std::string_view a) { c.addAlternate(a); }
  static void remove(CHMInternet& c, std::string_view a) { c.removeAlternate(a); }
  static bool switchNext(CHMInternet& c) { return c.switchToNextAlternate(); }
  static bool has(const CHMInternet& c) { return c.hasAlternates(); }
  static void setTransferring(CHMInternet& c, int64_t received) {
    c.transferring_ = true;
    c.received_ = received;
  }
};

}  // namespace transfer

namespace {

using transfer::AlternatesTestAccess;
using transfer::CHMInternet;
using transfer_test::ConnectionHarness;

constexpr const char* kOwn = "http://127.0.0.1:1/own.bin";

std::string mirror(int n) {
  return "http://127.0.0.1:1/m" + std::to_string(n) + ".bin";
}

void runPosted() {
  platform::EventLoop::Current()->RunUntilIdle();
}

std::vector<std::string> table(items::DownloadItem* item) {
  std::vector<std::string> slots;
  for (int32_t n = 0; n < items::kAlternateCount; ++n)
    slots.push_back(item->GetAlternate(n));
  return slots;
}

// Slots 0..n-1 hold the item's own address and mirrors 1..n-1.
void fillTable(items::DownloadItem* item, int n) {
  for (int i = 0; i < n; ++i)
    item->SetAlternate(i, i == 0 ? std::string(kOwn) : mirror(i));
  item->SetHasAlternates(1);
}

std::array<CHMInternet*, transfer::kMaxSiblings> siblingTable(std::vector<CHMInternet*> others) {
  std::array<CHMInternet*, transfer::kMaxSiblings> t{};
  for (size_t i = 0; i < others.size(); ++i)
    t[i] = others[i];
  return t;
}

TEST(AddAlternate, OwnAddressFirstThenFromTheEndUntilFull) {
  ConnectionHarness h;
  items::DownloadItem* item = h.addItem(0, kOwn, "own.bin");
  item->SetUser("ann");
  item->SetPassword("pw");
  CHMInternet* conn = h.connect(0);
  ASSERT_TRUE(conn);
  EXPECT_FALSE(AlternatesTestAccess::has(*conn));

  AlternatesTestAccess::add(*conn, mirror(1));
  EXPECT_EQ(item->GetAlternate(0), kOwn);
  EXPECT_EQ(item->GetAlternateUser(0), "ann");
  EXPECT_EQ(item->GetAlternatePassword(0), "pw");
  EXPECT_EQ(item->GetAlternate(1), mirror(1));
  EXPECT_EQ(item->GetHasAlternates(), 1);
  EXPECT_TRUE(AlternatesTestAccess::has(*conn));

  AlternatesTestAccess::add(*conn, mirror(2));
  EXPECT_EQ(item->GetAlternate(15), mirror(2));
  AlternatesTestAccess::add(*conn, mirror(3));
  EXPECT_EQ(item->GetAlternate(14), mirror(3));

  // Known addresses and empty text change nothing.
  const std::vector<std::string> before = table(item);
  for (std::string known : {std::string(kOwn), mirror(1), mirror(3), std::string()})
    AlternatesTestAccess::add(*conn, known);
  EXPECT_EQ(table(item), before);

  for (int n = 4; n <= 15; ++n)
    AlternatesTestAccess::add(*conn, mirror(n));
  EXPECT_EQ(item->GetAlternate(2), mirror(15));
  // All 16 slots are in use: further addresses are dropped.
  AlternatesTestAccess::add(*conn, mirror(16));
  AlternatesTestAccess::add(*conn, mirror(17));
  const std::vector<std::string> full = table(item);
  EXPECT_EQ(std::count(full.begin(), full.end(), mirror(16)), 0);
  EXPECT_EQ(std::count(full.begin(), full.end(), mirror(17)), 0);
  EXPECT_EQ(std::count(full.begin(), full.end(), std::string()), 0);

  runPosted();
  std::vector<intptr_t> announced;
  for (const transfer_test::Event& e : h.owner.events)
    if (e.msg == transfer::kEvNewAlternate) announced.push_back(e.lParam);
  ASSERT_EQ(announced.size(), 15u);
  EXPECT_EQ(announced[0], 1);
  EXPECT_EQ(announced[1], 15);
  EXPECT_EQ(announced.back(), 2);
}

TEST(RemoveAlternate, EmptiesTheSlotsAndClearsTheMarkWhenNoneIsLeft) {
  ConnectionHarness h;
  items::DownloadItem* item = h.addItem(0, kOwn, "own.bin");
  fillTable(item, 3);
  item->SetAlternate(5, mirror(1));  // the same address twice
  item->SetAlternateUser(1, "u");
  item->GetAlternateStats(1)->latencyMs = 40;
  item->GetAlternateStats(1)->speedKBs = 300;
  CHMInternet* conn = h.connect(0);
  ASSERT_TRUE(conn);
  runPosted();
  const int before = h.owner.count(transfer::kEvAddressPrepared);

  AlternatesTestAccess::remove(*conn, mirror(1));
  EXPECT_EQ(item->GetAlternate(1), "");
  EXPECT_EQ(item->GetAlternate(5), "");
  EXPECT_EQ(item->GetAlternateUser(1), "");
  EXPECT_EQ(item->GetAlternateStats(1)->latencyMs, 10000);
  EXPECT_EQ(item->GetAlternateStats(1)->speedKBs, 0);
  EXPECT_EQ(item->GetAlternate(2), mirror(2));
  EXPECT_EQ(item->GetHasAlternates(), 1);

  AlternatesTestAccess::remove(*conn, kOwn);
  AlternatesTestAccess::remove(*conn, mirror(2));
  EXPECT_EQ(item->GetHasAlternates(), 0);
  runPosted();
  EXPECT_EQ(h.owner.count(transfer::kEvAddressPrepared) - before, 3);
}

TEST(RemoveAlternate, SegmentedItemKeepsAMirrorThatStillDelivers) {
  struct Case {
    const char* name;
    bool segmented;
    int64_t siblingReceived;
    bool kept;
  };
  const Case cases[] = {
      {"segmented, sibling receiving", true, 100, true},
      {"segmented, sibling connected but no bytes yet", true, 0, false},
      {"whole file", false, 100, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionHarness h;
    items::DownloadItem* item = h.addItem(0, kOwn, "own.bin", 10'000'000);
    fillTable(item, 3);
    if (c.segmented) item->MakeSegments();
    CHMInternet* conn = h.connect(0, 0);
    CHMInternet* sibling = h.connect(0, 1);
    ASSERT_TRUE(conn && sibling);
    conn->SetSiblings(siblingTable({sibling}));
    sibling->SetAddress(mirror(1));
    AlternatesTestAccess::setTransferring(*sibling, c.siblingReceived);

    AlternatesTestAccess::remove(*conn, mirror(1));
    EXPECT_EQ(item->GetAlternate(1).empty(), !c.kept);
    // A sibling left on a removed address is moved on.
    EXPECT_EQ(sibling->Address() == mirror(1), c.kept);
  }
}

TEST(SwitchToNextAlternate, WalksTheTableAndWrapsToTheLowestSlot) {
  ConnectionHarness h;
  SetSetting(settings::kSharedConfig, "FMLFindFastest", 0);
  items::DownloadItem* item = h.addItem(0, kOwn, "own.bin");
  fillTable(item, 3);
  item->SetAlternateUser(1, "mirror-user");
  item->SetAlternatePassword(1, "mirror-pw");
  item->SetAlternate(3, "http://127.0.0.1:1/skip.torrent");
  CHMInternet* conn = h.connect(0);
  ASSERT_TRUE(conn);
  conn->SetAddress(kOwn);

  ASSERT_TRUE(AlternatesTestAccess::switchNext(*conn));
  EXPECT_EQ(conn->Address(), mirror(1));
  EXPECT_EQ(item->GetAddress(), mirror(1));
  EXPECT_EQ(item->GetUser(), "mirror-user");
  EXPECT_EQ(item->GetPassword(), "mirror-pw");
  EXPECT_TRUE(conn->IsBusy());  // restarts shortly
  EXPECT_NE(conn->LogText().find("Switching to Alternate"), std::string::npos);
  EXPECT_EQ(item->GetAlternateStats(1)->switchCount, 1);

  ASSERT_TRUE(AlternatesTestAccess::switchNext(*conn));
  EXPECT_EQ(conn->Address(), mirror(2));
  ASSERT_TRUE(AlternatesTestAccess::switchNext(*conn));  // past the .torrent to slot 0
  EXPECT_EQ(conn->Address(), kOwn);
  runPosted();
  EXPECT_FALSE(h.owner.saw(transfer::kEvBusyReport));

  // Slot 1 was switched to moments ago: the round is too fast, so the connection rests.
  ASSERT_TRUE(AlternatesTestAccess::switchNext(*conn));
  runPosted();
  EXPECT_TRUE(h.owner.saw(transfer::kEvBusyReport));
  for (int32_t n = 0; n < items::kAlternateCount; ++n)
    EXPECT_EQ(item->GetAlternateStats(n)->lastSwitchTick, 0) << n;
}

TEST(SwitchToNextAlternate, SkipsAnAddressWithTenConnections) {
  ConnectionHarness h;
  items::DownloadItem* item = h.addItem(0, kOwn, "own.bin");
  fillTable(item, 3);
  CHMInternet* conn = h.connect(0, 0);
  ASSERT_TRUE(conn);
  std::vector<CHMInternet*> others;
  for (int i = 1; i <= 10; ++i) {
    others.push_back(h.connect(0, i));
    ASSERT_TRUE(others.back());
    others.back()->SetAddress(mirror(1));
  }
  conn->SetSiblings(siblingTable(others));
  conn->SetAddress(kOwn);
  ASSERT_TRUE(AlternatesTestAccess::switchNext(*conn));
  EXPECT_EQ(conn->Address(), mirror(2));
}

TEST(SwitchToNextAlternate, StopsAfterTheSwitchLimit) {
  ConnectionHarness h;
  items::DownloadItem* item = h.addItem(0, kOwn, "own.bin");
  fillTable(item, 4);
  CHMInternet* conn = h.connect(0);
  ASSERT_TRUE(conn);
  conn->SetAddress(kOwn);
  conn->SetAlternateSwitchLimit(1);
  EXPECT_TRUE(AlternatesTestAccess::switchNext(*conn));
  EXPECT_TRUE(AlternatesTestAccess::switchNext(*conn));
  const std::string where = conn->Address();
  EXPECT_FALSE(AlternatesTestAccess::switchNext(*conn));
  EXPECT_EQ(conn->Address(), where);
}

TEST(SwitchToNextAlternate, WithNothingUsableLeft) {
  struct Case {
    const char* name;
    bool torrentItem;
    int32_t segmentConnections;  // 0: not segmented
    bool result;
    bool notNeeded;
    bool busyWait;
  };
  const Case cases[] = {
      {"whole file", false, 0, false, false, false},
      {"segmented, room for more", false, 4, true, false, true},
      {"segmented, enough connections", false, 10, false, true, false},
      {"torrent item", true, 0, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionHarness h;
    items::DownloadItem* item = h.addItem(0, kOwn, "own.bin", 10'000'000);
    item->SetAlternate(0, "http://127.0.0.1:1/only.torrent");
    item->SetHasAlternates(1);
    if (c.torrentItem) item->SetTorrentFile(h.file("t.torrent"));
    if (c.segmentConnections > 0) {
      item->MakeSegments();
      item->SetSegmentConnections(c.segmentConnections);
    }
    CHMInternet* conn = h.connect(0);
    ASSERT_TRUE(conn);
    conn->SetAddress(kOwn);
    EXPECT_EQ(AlternatesTestAccess::switchNext(*conn), c.result);
    EXPECT_EQ(conn->Address(), kOwn);
    runPosted();
    EXPECT_EQ(h.owner.saw(transfer::kEvNotNeeded), c.notNeeded);
    EXPECT_EQ(h.owner.saw(transfer::kEvBusyReport), c.busyWait);
  }
}

TEST(SwitchToNextAlternate, WithoutAlternatesNothingMoves) {
  ConnectionHarness h;
  h.addItem(0, kOwn, "own.bin");
  CHMInternet* conn = h.connect(0);
  ASSERT_TRUE(conn);
  EXPECT_FALSE(AlternatesTestAccess::switchNext(*conn));
  EXPECT_EQ(conn->Address(), kOwn);
}

// ---- Against a real server ----

std::string pattern(size_t n) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i)
    out[i] = static_cast<char>((i * 29 + i / 97) & 0xFF);
  return out;
}

TEST(AlternatesEndToEnd, MissingFileMovesTheDownloadToTheMirror) {
  peers::FaultServer server;
  ASSERT_TRUE(server.started()) << server.error();
  const std::string content = pattern(40'000);
  peers::FaultServer::Behaviour gone;
  gone.status = 404;
  server.addFile("/gone.bin", "", gone);
  server.addFile("/ok.bin", content);
  ConnectionHarness h;
  items::DownloadItem* item = h.addItem(0, server.url("/gone.bin"), "f.bin");
  item->SetAlternate(0, server.url("/gone.bin"));
  item->SetAlternate(1, server.url("/ok.bin"));
  item->SetHasAlternates(1);
  CHMInternet* conn = h.connect(0);
  ASSERT_TRUE(conn);
  conn->StartRequest();

  ASSERT_TRUE(h.runUntilEvent(transfer::kEvNoMoreWork)) << conn->LogText();
  EXPECT_EQ(testing_support::ReadFile(h.file("f.bin")), content);
  EXPECT_EQ(item->GetAddress(), server.url("/ok.bin"));
  EXPECT_EQ(item->GetAlternate(0), "");
  EXPECT_EQ(item->GetAlternate(1), server.url("/ok.bin"));
  EXPECT_TRUE(AlternatesTestAccess::has(*conn));
  EXPECT_NE(conn->LogText().find("Switching to Alternate"), std::string::npos);
  EXPECT_FALSE(h.owner.saw(transfer::kEvNotFound));
}

TEST(AlternatesEndToEnd, AnnouncedMirrorIsKeptWithTheItem) {
  peers::FaultServer server;
  ASSERT_TRUE(server.started()) << server.error();
  const std::string content = pattern(10'000);
  peers::FaultServer::Behaviour announce;
  announce.extraHeaders = {"X-Mirror-URL: http://mirror.invalid/f.bin"};
  server.addFile("/f.bin", content, announce);
  ConnectionHarness h;
  items::DownloadItem* item = h.addItem(0, server.url("/f.bin"), "f.bin");
  CHMInternet* conn = h.connect(0);
  ASSERT_TRUE(conn);
  conn->StartRequest();

  ASSERT_TRUE(h.runUntilEvent(transfer::kEvNoMoreWork)) << conn->LogText();
  EXPECT_EQ(testing_support::ReadFile(h.file("f.bin")), content);
  EXPECT_EQ(item->GetAlternate(0), server.url("/f.bin"));
  EXPECT_EQ(item->GetAlternate(1), "http://mirror.invalid/f.bin");
  EXPECT_EQ(item->GetHasAlternates(), 1);
  EXPECT_EQ(h.owner.last(transfer::kEvNewAlternate), 1);
}

}  // namespace
