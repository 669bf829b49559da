// The alternate address table of an item as a connection works it: announced mirrors taken in,
// failed ones dropped, and the connection moved on to the next usable one. The rules themselves
// are tested from plain figures in alternate_table_test.cpp; here the connection carries them
// out on the item, through its public operations and against servers on loopback.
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

namespace {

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

// A busy wait that may try an alternate (BusyRetry(true, 0), as the protocols ask for one) moves
// the connection to the next usable address; only when no switch happens does it wait.
bool switchedOrWaited(ConnectionHarness& h, CHMInternet* conn, bool* waited) {
  const int before = h.owner.count(transfer::kEvBusyReport);
  conn->BusyRetry(true, 0);
  runPosted();
  *waited = h.owner.count(transfer::kEvBusyReport) > before;
  return !*waited;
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
  bool waited = false;

  ASSERT_TRUE(switchedOrWaited(h, conn, &waited));
  EXPECT_EQ(conn->Address(), mirror(1));
  EXPECT_EQ(item->GetAddress(), mirror(1));
  EXPECT_EQ(item->GetUser(), "mirror-user");
  EXPECT_EQ(item->GetPassword(), "mirror-pw");
  EXPECT_TRUE(conn->IsBusy());  // restarts shortly
  EXPECT_NE(conn->LogText().find("Switching to Alternate"), std::string::npos);
  EXPECT_EQ(item->GetAlternateStats(1)->switchCount, 1);
  EXPECT_NE(item->GetAlternateStats(1)->lastSwitchTick, 0);

  ASSERT_TRUE(switchedOrWaited(h, conn, &waited));
  EXPECT_EQ(conn->Address(), mirror(2));
  ASSERT_TRUE(switchedOrWaited(h, conn, &waited));  // past the .torrent to slot 0
  EXPECT_EQ(conn->Address(), kOwn);
  EXPECT_FALSE(h.owner.saw(transfer::kEvBusyReport));

  // Slot 1 was switched to moments ago: the round is too fast, so the connection rests.
  switchedOrWaited(h, conn, &waited);
  EXPECT_TRUE(waited);
  EXPECT_EQ(conn->Address(), mirror(1));
  EXPECT_EQ(h.owner.count(transfer::kEvBusyReport), 1);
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
  bool waited = false;
  ASSERT_TRUE(switchedOrWaited(h, conn, &waited));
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
  bool waited = false;
  std::string where = conn->Address();
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(switchedOrWaited(h, conn, &waited));
    EXPECT_NE(conn->Address(), where);
    where = conn->Address();
  }
  EXPECT_FALSE(switchedOrWaited(h, conn, &waited));
  EXPECT_EQ(conn->Address(), where);
}

// Which of these ends in a wait and which stops is a rule of the table (AlternateTable's
// WithNothingUsableLeft); here the connection stays where it is and tells its owner.
TEST(SwitchToNextAlternate, WithNothingUsableLeft) {
  struct Case {
    const char* name;
    bool torrentItem;
    int32_t segmentConnections;  // 0: not segmented
    bool notNeeded;
  };
  const Case cases[] = {
      {"whole file", false, 0, false},
      {"segmented, room for more", false, 4, false},
      {"segmented, enough connections", false, 10, true},
      {"torrent item", true, 0, true},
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
    bool waited = false;
    switchedOrWaited(h, conn, &waited);
    EXPECT_EQ(conn->Address(), kOwn);
    EXPECT_EQ(conn->LogText().find("Switching"), std::string::npos);
    EXPECT_EQ(h.owner.saw(transfer::kEvNotNeeded), c.notNeeded);
  }
}

TEST(SwitchToNextAlternate, WithoutAlternatesNothingMoves) {
  ConnectionHarness h;
  h.addItem(0, kOwn, "own.bin");
  CHMInternet* conn = h.connect(0);
  ASSERT_TRUE(conn);
  bool waited = false;
  EXPECT_FALSE(switchedOrWaited(h, conn, &waited));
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
  EXPECT_EQ(item->GetHasAlternates(), 1);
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

// Where announced mirrors go is AlternateTable's rule; here the connection writes them into the
// item with the item's own login, marks it and tells its owner each slot.
TEST(AlternatesEndToEnd, AnnouncedMirrorsFillTheTableOwnAddressFirst) {
  ConnectionHarness h;
  SetSetting(settings::kSharedConfig, "FMLFindFastest", 0);  // no probe to reorder the table
  peers::FaultServer server;
  ASSERT_TRUE(server.started()) << server.error();
  const std::string own = server.url("/f.bin");
  const std::string content = pattern(10'000);
  peers::FaultServer::Behaviour announce;
  // Known addresses change nothing; all 16 slots in use, the last two are dropped.
  for (const std::string& address : {mirror(1), mirror(2), mirror(3), own, mirror(1), mirror(3)})
    announce.extraHeaders.push_back("X-Mirror-URL: " + address);
  for (int n = 4; n <= 17; ++n)
    announce.extraHeaders.push_back("X-Mirror-URL: " + mirror(n));
  server.addFile("/f.bin", content, announce);
  items::DownloadItem* item = h.addItem(0, own, "f.bin");
  item->SetUser("ann");
  item->SetPassword("pw");
  CHMInternet* conn = h.connect(0);
  ASSERT_TRUE(conn);
  conn->StartRequest();

  ASSERT_TRUE(h.runUntilEvent(transfer::kEvNoMoreWork)) << conn->LogText();
  runPosted();
  EXPECT_EQ(testing_support::ReadFile(h.file("f.bin")), content);
  EXPECT_EQ(item->GetAlternate(0), own);
  EXPECT_EQ(item->GetAlternateUser(0), "ann");
  EXPECT_EQ(item->GetAlternatePassword(0), "pw");
  EXPECT_EQ(item->GetAlternate(1), mirror(1));
  EXPECT_EQ(item->GetAlternate(15), mirror(2));
  EXPECT_EQ(item->GetAlternate(14), mirror(3));
  EXPECT_EQ(item->GetAlternate(2), mirror(15));
  EXPECT_EQ(item->GetHasAlternates(), 1);
  const std::vector<std::string> full = table(item);
  EXPECT_EQ(std::count(full.begin(), full.end(), mirror(16)), 0);
  EXPECT_EQ(std::count(full.begin(), full.end(), mirror(17)), 0);
  EXPECT_EQ(std::count(full.begin(), full.end(), std::string()), 0);

  std::vector<intptr_t> announced;
  for (const transfer_test::Event& e : h.owner.events)
    if (e.msg == transfer::kEvNewAlternate) announced.push_back(e.lParam);
  ASSERT_EQ(announced.size(), 15u);
  EXPECT_EQ(announced[0], 1);
  EXPECT_EQ(announced[1], 15);
  EXPECT_EQ(announced.back(), 2);
}

// An address that answers 404 is dropped: every slot holding it is emptied with its login and
// figures, the connection moves on, and the item loses its mark when no address is left. Each
// drop tells the owner (kEvAddressPrepared), as each move to a new address does.
TEST(AlternatesEndToEnd, FailedAddressesLeaveTheTable) {
  struct Case {
    const char* name;
    bool mirrorLeft;  // slot 2 serves the file
  };
  const Case cases[] = {{"a mirror is left", true}, {"nothing is left", false}};
  const std::string content = pattern(20'000);

  // What a request that fails without alternates tells the owner, for comparison.
  int baseline = 0;
  {
    ConnectionHarness h;
    peers::FaultServer server;
    ASSERT_TRUE(server.started()) << server.error();
    server.addFile("/gone.bin", "", peers::FaultServer::Behaviour{.status = 404});
    h.addItem(0, server.url("/gone.bin"), "f.bin");
    CHMInternet* conn = h.connect(0);
    ASSERT_TRUE(conn);
    conn->StartRequest();
    ASSERT_TRUE(h.runUntilEvent(transfer::kEvNotFound)) << conn->LogText();
    runPosted();
    baseline = h.owner.count(transfer::kEvAddressPrepared);
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionHarness h;
    SetSetting(settings::kSharedConfig, "FMLFindFastest", 0);  // up the table in order
    peers::FaultServer server;
    ASSERT_TRUE(server.started()) << server.error();
    server.addFile("/gone.bin", "", peers::FaultServer::Behaviour{.status = 404});
    server.addFile("/gone2.bin", "", peers::FaultServer::Behaviour{.status = 404});
    server.addFile("/ok.bin", content);
    const std::string gone = server.url("/gone.bin"), gone2 = server.url("/gone2.bin");
    const std::string ok = server.url("/ok.bin");
    items::DownloadItem* item = h.addItem(0, gone, "f.bin");
    item->SetAlternate(0, gone);
    item->SetAlternate(1, gone2);
    item->SetAlternate(5, gone2);  // the same address twice
    item->SetAlternateUser(1, "u");
    item->SetAlternatePassword(1, "p");
    item->GetAlternateStats(1)->latencyMs = 40;
    item->GetAlternateStats(1)->speedKBs = 300;
    if (c.mirrorLeft) item->SetAlternate(2, ok);
    item->SetHasAlternates(1);
    CHMInternet* conn = h.connect(0);
    ASSERT_TRUE(conn);
    conn->StartRequest();

    ASSERT_TRUE(h.runUntilEvent(c.mirrorLeft ? transfer::kEvNoMoreWork : transfer::kEvBusyReport))
        << conn->LogText();
    runPosted();
    for (const int32_t n : {0, 1, 5}) {
      SCOPED_TRACE(n);
      EXPECT_EQ(item->GetAlternate(n), "");
      EXPECT_EQ(item->GetAlternateUser(n), "");
      EXPECT_EQ(item->GetAlternatePassword(n), "");
    }
    EXPECT_EQ(item->GetAlternateStats(1)->latencyMs, 10000);
    EXPECT_EQ(item->GetAlternateStats(1)->speedKBs, 0);
    EXPECT_EQ(item->GetHasAlternates(), c.mirrorLeft ? 1 : 0);
    if (c.mirrorLeft) {
      EXPECT_EQ(item->GetAlternate(2), ok);
      EXPECT_EQ(testing_support::ReadFile(h.file("f.bin")), content);
    }
    const std::string& log = conn->LogText();
    const std::vector<std::string> requests = server.requests();
    const int drops =
        static_cast<int>(std::count_if(requests.begin(), requests.end(), [](const std::string& r) {
          return r.find("gone") != std::string::npos;
        }));
    EXPECT_EQ(drops, 2);
    int moves = 0;
    for (size_t at = log.find("Switching to Alternate"); at != std::string::npos;
         at = log.find("Switching to Alternate", at + 1))
      ++moves;
    EXPECT_EQ(moves, c.mirrorLeft ? 2 : 1);
    EXPECT_EQ(h.owner.count(transfer::kEvAddressPrepared), baseline + drops + moves);
  }
}

// A sibling that is on an address when it is dropped moves on with it. (One still receiving
// bytes from it keeps the address for a segmented item: AlternateTable's Keeps.)
TEST(AlternatesEndToEnd, ASiblingOnADroppedAddressIsMovedOn) {
  ConnectionHarness h;
  peers::FaultServer server;
  ASSERT_TRUE(server.started()) << server.error();
  server.addFile("/gone.bin", "", peers::FaultServer::Behaviour{.status = 404});
  server.addFile("/ok.bin", pattern(2'000'000));
  const std::string gone = server.url("/gone.bin"), ok = server.url("/ok.bin");
  items::DownloadItem* item = h.addItem(0, gone, "f.bin", 2'000'000);
  ASSERT_EQ(item->MakeSegments(), 0);
  item->SetAlternate(0, ok);
  item->SetAlternate(1, gone);
  item->SetHasAlternates(1);
  // Both are prepared on the item's address; the sibling is not started, so it has no bytes
  // from it yet.
  CHMInternet* conn = h.connect(0, 0, 0);
  CHMInternet* sibling = h.connect(0, 1, 5);
  ASSERT_TRUE(conn && sibling);
  conn->SetSiblings(siblingTable({sibling}));
  sibling->SetSiblings(siblingTable({conn}));
  ASSERT_EQ(sibling->Address(), gone);
  conn->StartRequest();

  ASSERT_TRUE(h.runUntil([&] { return sibling->Address() != gone; })) << conn->LogText();
  EXPECT_EQ(sibling->Address(), ok);
  EXPECT_EQ(item->GetAlternate(1), "");
  EXPECT_NE(sibling->LogText().find("Switching to Alternate"), std::string::npos);
}

}  // namespace
