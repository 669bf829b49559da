// The alternate address table of an item as a connection works it: announced mirrors taken in,
// failed ones dropped, and the connection moved on to the next usable one.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/store/settings.h"
#include "net/transfer/alternates_probe.h"
#include "net/url/url.h"
#include "platform/ping.h"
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

// ---- Latency, the probe, and choosing an address ----

TEST(StaysOnAlternate, WithinFiveQuartersOfTheBestOrUnderAHundredMs) {
  struct Case {
    int32_t current, best;
    bool stays;
  };
  const Case cases[] = {
      {230, 200, true},      // 30 ms slower than the best: not worth a move
      {249, 200, true},      // just under 5/4
      {250, 200, false},     // 5/4 exactly moves
      {260, 200, false},     // 60 ms slower
      {99, 10, true},        // near enough anyway
      {100, 10, false},      // 10 times the best and not near
      {10000, 3003, false},  // never measured, and another one answers
      {3003, 3003, true},    // none answered: nowhere better to go
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.current) + " vs " + std::to_string(c.best));
    EXPECT_EQ(transfer::StaysOnAlternate(c.current, c.best), c.stays);
  }
}

TEST(SortAlternatesByLatency, NearestFirstRepeatsDroppedEmptiesLast) {
  ConnectionHarness h;
  items::DownloadItem* item = h.addItem(0, kOwn, "own.bin");
  struct Slot {
    int32_t n;
    std::string address;
    int32_t latency, speed;
  };
  const Slot slots[] = {
      {0, kOwn, 300, 50},      {2, mirror(2), 40, 0}, {5, mirror(5), 10000, 0},
      {7, mirror(2), 5, 900},  // a repeat of slot 2: dropped although it looks nearest
      {9, mirror(9), 120, 70},
  };
  for (const Slot& s : slots) {
    item->SetAlternate(s.n, s.address);
    item->SetAlternateUser(s.n, "user" + std::to_string(s.n));
    item->GetAlternateStats(s.n)->latencyMs = s.latency;
    item->GetAlternateStats(s.n)->speedKBs = s.speed;
  }
  item->GetAlternateStats(12)->latencyMs = 1;  // an empty slot with a stale figure
  item->GetAlternateStats(12)->speedKBs = 1;

  transfer::SortAlternatesByLatency(*item);
  std::vector<std::string> expected = {mirror(2), mirror(9), kOwn, mirror(5)};
  expected.resize(items::kAlternateCount);
  EXPECT_EQ(table(item), expected);
  const std::vector<std::string> users = {"user2", "user9", "user0", "user5"};
  const std::vector<int32_t> latencies = {40, 120, 300, 10000};
  for (int32_t n = 0; n < items::kAlternateCount; ++n) {
    SCOPED_TRACE(n);
    const bool used = n < 4;
    EXPECT_EQ(item->GetAlternateUser(n), used ? users[static_cast<size_t>(n)] : "");
    EXPECT_EQ(item->GetAlternateStats(n)->latencyMs,
              used ? latencies[static_cast<size_t>(n)] : 10000);
    if (!used) {
      EXPECT_EQ(item->GetAlternateStats(n)->speedKBs, 0);
    }
  }
  EXPECT_EQ(item->GetAlternateStats(1)->speedKBs, 70);  // the speed moves with its address
}

TEST(SwitchToBestAlternate, MovesOnlyWhenClearlyFarther) {
  struct Case {
    const char* name;
    int32_t here;   // latency of the connection's address (slot 1)
    int32_t best;   // latency of the other (slot 0)
    int bestCrowd;  // siblings already on the best address
    bool moves;
  };
  const Case cases[] = {
      {"30 ms slower than the best stays", 230, 200, 0, false},
      {"60 ms slower moves", 260, 200, 0, true},
      {"under 100 ms stays", 90, 5, 0, false},
      {"the best is full: nowhere better with room", 900, 100, 10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionHarness h;
    items::DownloadItem* item = h.addItem(0, mirror(1), "own.bin");
    item->SetAlternate(0, mirror(1));
    item->SetAlternate(1, mirror(2));
    item->SetAlternateUser(1, "far-user");
    item->SetHasAlternates(1);
    item->GetAlternateStats(0)->latencyMs = c.here;
    item->GetAlternateStats(1)->latencyMs = c.best;
    CHMInternet* conn = h.connect(0);
    ASSERT_TRUE(conn);
    std::vector<CHMInternet*> crowd;
    for (int i = 0; i < c.bestCrowd; ++i) {
      crowd.push_back(h.connect(0, i + 1));
      crowd.back()->SetAddress(mirror(2));
    }
    conn->SetSiblings(siblingTable(crowd));
    conn->SetAddress(mirror(1));

    EXPECT_EQ(conn->SwitchToBestAlternate(), c.moves);
    EXPECT_EQ(conn->Address(), c.moves ? mirror(2) : mirror(1));
    EXPECT_EQ(item->GetAddress(), c.moves ? mirror(2) : mirror(1));
    if (c.moves) {
      EXPECT_EQ(item->GetUser(), "far-user");
    }
    // Sorted either way: the nearest first.
    EXPECT_EQ(item->GetAlternate(0), c.best < c.here ? mirror(2) : mirror(1));
    EXPECT_EQ(table(item)[static_cast<size_t>(conn->AlternateSlot())], conn->Address());
  }
}

TEST(SwitchToFasterAlternate, OnlyForHalfAsFastAgain) {
  struct Case {
    const char* name;
    int32_t current, other, third;  // KB/s of slots 0 (in use), 1 and 2
    std::string expected;
  };
  const Case cases[] = {
      {"half as fast again moves", 100, 151, 0, mirror(1)},
      {"exactly 3/2 stays", 100, 150, 0, kOwn},
      {"the fastest of several", 100, 200, 400, mirror(2)},
      {"nothing measured stays", 0, 0, 0, kOwn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionHarness h;
    items::DownloadItem* item = h.addItem(0, kOwn, "own.bin");
    fillTable(item, 3);
    item->GetAlternateStats(0)->speedKBs = c.current;
    item->GetAlternateStats(1)->speedKBs = c.other;
    item->GetAlternateStats(2)->speedKBs = c.third;
    CHMInternet* conn = h.connect(0);
    ASSERT_TRUE(conn);
    conn->SetAddress(kOwn);
    conn->SwitchToFasterAlternate(true);
    EXPECT_EQ(conn->Address(), c.expected);
    EXPECT_EQ(item->GetAddress(), c.expected);
    const bool moved = c.expected != kOwn;
    EXPECT_EQ(conn->LogText().find("Switching to Fastest Alternate") != std::string::npos, moved);
    EXPECT_EQ(conn->IsBusy(), moved);  // restarting on the new address
  }
}

TEST(ChooseAlternateForConnection, SpreadsNewConnectionsOverTheMirrors) {
  struct Case {
    const char* name;
    int mirrors;                  // 0: none
    std::vector<int> siblingsOn;  // siblings per slot
    int32_t planned;              // connections planned (segmented items)
    std::string expected;         // "" refused
  };
  const Case cases[] = {
      {"the lowest unused", 3, {1, 0, 1}, 6, mirror(1)},
      {"all used: the lowest with room", 3, {10, 4, 1}, 20, mirror(1)},
      {"every mirror full: refused", 2, {10, 10}, 20, ""},
      {"no mirrors: its own address up to ten", 0, {}, 10, kOwn},
      {"no mirrors and more than ten planned: refused", 0, {}, 11, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionHarness h;
    items::DownloadItem* item = h.addItem(0, kOwn, "own.bin", 10'000'000);
    if (c.mirrors > 0) fillTable(item, c.mirrors);
    item->MakeSegments();
    item->SetSegmentConnections(c.planned);
    std::vector<CHMInternet*> others;
    for (size_t slot = 0; slot < c.siblingsOn.size(); ++slot)
      for (int k = 0; k < c.siblingsOn[slot]; ++k) {
        others.push_back(h.connect(0, static_cast<int32_t>(others.size()) + 1));
        others.back()->SetAddress(item->GetAlternate(static_cast<int32_t>(slot)));
      }
    CHMInternet* conn = h.connect(0, 0, 3);  // a segment's connection keeps its own address
    ASSERT_TRUE(conn);
    conn->SetSiblings(siblingTable(others));
    conn->SetAddress("");
    EXPECT_EQ(conn->ChooseAlternateForConnection(), !c.expected.empty());
    if (!c.expected.empty()) {
      EXPECT_EQ(conn->Address(), c.expected);
    }
  }
}

// The probe's measurements: a latency for each host, by name.
int32_t fakeLatency(const std::string& host) {
  if (host == "near.test") return 20;
  if (host == "far.test") return 400;
  return platform::kPingNoReply;
}

bool waitForIdleProbe() {
  for (int i = 0; i < 500 && transfer::ProbeRunning(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return !transfer::ProbeRunning();
}

TEST(AlternatesProbe, MeasuresEveryAddressAndReportsBackThroughTheLoop) {
  struct Case {
    const char* name;
    std::vector<std::string> addresses;  // slots from 0
    std::vector<int32_t> latencies;      // expected afterwards, per slot
    bool measured;
  };
  const Case cases[] = {
      {"three mirrors",
       {"http://far.test/f.bin", "", "http://near.test/f.bin", "http://gone.test/f.bin"},
       {400, 10000, 20, platform::kPingNoReply},
       true},
      {"one mirror is nothing to compare", {"http://near.test/f.bin"}, {10000}, false},
  };
  ASSERT_TRUE(waitForIdleProbe());
  transfer::SetProbeMeasure(fakeLatency);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionHarness h;
    items::DownloadItem* item = h.addItem(0, c.addresses[0], "f.bin");
    for (size_t n = 0; n < c.addresses.size(); ++n)
      item->SetAlternate(static_cast<int32_t>(n), c.addresses[n]);
    item->SetHasAlternates(1);
    CHMInternet* conn = h.connect(0);
    ASSERT_TRUE(conn);
    std::vector<std::string> shown;
    h.owner.onEvent = [&](uint32_t msg, intptr_t) {
      if (msg == transfer::kEvStatusChanged && !conn->StatusText().empty())
        shown.push_back(conn->StatusText());
    };
    conn->StartAlternatesProbe();
    ASSERT_TRUE(h.runUntil([&] { return conn->ProbeDone(); }, 5000));
    h.runUntil([] { return false; }, 50);  // the events it posted
    EXPECT_EQ(h.owner.last(transfer::kEvStage), transfer::kStageProbeDone);
    for (size_t n = 0; n < c.latencies.size(); ++n)
      EXPECT_EQ(item->GetAlternateStats(static_cast<int32_t>(n))->latencyMs, c.latencies[n]) << n;
    // While measuring, the connection says which host it is timing.
    EXPECT_EQ(shown.empty(), !c.measured);
    for (const std::string& text : shown)
      EXPECT_TRUE(text == "Finding Speed:  far.test..." || text == "Finding Speed:  near.test..." ||
                  text == "Finding Speed:  gone.test...")
          << text;
    ASSERT_TRUE(waitForIdleProbe());
  }
  transfer::SetProbeMeasure(nullptr);
}

TEST(AlternatesProbe, AConnectionDestroyedMeanwhileEndsTheProbe) {
  ASSERT_TRUE(waitForIdleProbe());
  transfer::SetProbeMeasure(fakeLatency);
  {
    ConnectionHarness h;
    items::DownloadItem* item = h.addItem(0, "http://far.test/f.bin", "f.bin");
    fillTable(item, 5);
    CHMInternet* conn = h.connect(0);
    ASSERT_TRUE(conn);
    conn->StartAlternatesProbe();
    h.destroy(conn);
  }
  EXPECT_TRUE(waitForIdleProbe());
  transfer::SetProbeMeasure(nullptr);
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
  // The missing address is gone; the mirror is all that is left (the probe that follows the
  // start of the data may have moved it up to slot 0).
  const std::vector<std::string> left = table(item);
  EXPECT_EQ(std::count(left.begin(), left.end(), server.url("/gone.bin")), 0);
  EXPECT_EQ(std::count(left.begin(), left.end(), server.url("/ok.bin")), 1);
  EXPECT_EQ(std::count(left.begin(), left.end(), std::string()), items::kAlternateCount - 1);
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
