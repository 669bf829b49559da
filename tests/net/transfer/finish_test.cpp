// Finishing an item: one finisher per item, statistics, the file's last touches (closing line,
// run when done, proxy auto-config), and moving on to the next item of the list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/store/ini_data.h"
#include "app/store/settings.h"
#include "tests/net/transfer/connection_harness.h"
#include "tests/peers/fault_server.h"
#include "tests/peers/nginx_peer.h"

namespace {

using testing_support::ReadFile;
using testing_support::WriteFile;
using transfer::CHMInternet;
using transfer::Context;
using transfer::ProtocolCode;
using transfer_test::ConnectionHarness;

// Drains the current event loop so that posted events reach the recording owner before a test
// counts them. Some tests check state straight after FinishTransfer without calling this (the
// statistics, the proxy settings, the item number after a move), so those effects have to be in
// place when FinishTransfer returns.
void runPosted() {
  platform::EventLoop::Current()->RunUntilIdle();
}

void setShared(std::string_view name, int32_t value) {
  SetSetting(settings::kSharedConfig, name, value);
}

// Both connections work on item 0. The first finish claims the item; the second must leave its own
// finishing mark unset and add no events, which is why each event is counted as exactly one and
// not merely seen.
TEST(FinishTransfer, OnlyTheFirstOfTwoConnectionsFinishesTheItem) {
  ConnectionHarness h;
  h.addItem(0, "http://127.0.0.1:1/a.bin", "a.bin", 10);
  CHMInternet* first = h.connect(0, 0);
  CHMInternet* second = h.connect(0, 1);
  ASSERT_TRUE(first && second);

  first->FinishTransfer(ProtocolCode::kHttp);
  second->FinishTransfer(ProtocolCode::kHttp);
  // The loop runs only after both calls, so the second finish must be turned away by what the
  // first call has already recorded, not by a posted event handled in between.
  runPosted();

  EXPECT_TRUE(first->IsFinishing());
  EXPECT_FALSE(second->IsFinishing());
  EXPECT_EQ(h.owner.count(transfer::kEvStage), 1);
  EXPECT_EQ(h.owner.count(transfer::kEvNoMoreWork), 1);
  EXPECT_EQ(h.owner.count(transfer::kEvItemCompleteStay), 1);
  EXPECT_EQ(h.owner.count(transfer::kEvVerifyWholeFile), 1);
}

// For a torrent item one finish speaks for the whole group: the sibling gets its mark without a
// call of its own. The item also shows 100% and no time left, although no request was started
// here.
TEST(FinishTransfer, TorrentItemMarksEverySiblingFinishing) {
  ConnectionHarness h;
  items::DownloadItem* item = h.addItem(0, "http://127.0.0.1:1/t.bin", "t.bin", 10);
  item->SetTorrentFile(h.file("t.torrent"));
  CHMInternet* first = h.connect(0, 0);
  CHMInternet* second = h.connect(0, 1);
  ASSERT_TRUE(first && second);
  // The braces set every slot to null, and only slot 0 is filled, so FinishTransfer has to cope
  // with empty slots while walking the siblings.
  std::array<CHMInternet*, transfer::kMaxSiblings> siblings{};
  siblings[0] = second;
  first->SetSiblings(siblings);

  first->FinishTransfer(ProtocolCode::kNone);
  runPosted();

  EXPECT_TRUE(first->IsFinishing());
  EXPECT_TRUE(second->IsFinishing());
  EXPECT_TRUE(h.owner.saw(transfer::kEvFinishingTorrent));
  // A torrent item counts as finished with data whatever this connection received.
  EXPECT_EQ(h.owner.last(transfer::kEvStage), transfer::kStageFinishedWithData);
  EXPECT_EQ(item->GetPercentText(), "100%");
  EXPECT_EQ(item->GetEstimateText(), "0:00:00");
}

TEST(FinishTransfer, StageTellsWhetherThisConnectionBroughtData) {
  for (const bool brought : {false, true}) {
    SCOPED_TRACE(brought);
    ConnectionHarness h;
    peers::FaultServer server;
    ASSERT_TRUE(server.started()) << server.error();
    server.addFile("/a.bin", "12345");
    // Size 5 matches the served "12345", so that run ends with a complete item. The other run
    // never starts a request, so its 10 bytes stay outstanding and the percent text must not read
    // 100%.
    items::DownloadItem* item = h.addItem(0, server.url("/a.bin"), "a.bin", brought ? 5 : 10);
    CHMInternet* conn = h.connect(0);
    ASSERT_TRUE(conn);
    if (brought) {
      // Finished by the end of its own request, which received the five bytes.
      conn->StartRequest();
      ASSERT_TRUE(h.runUntilEvent(transfer::kEvNoMoreWork)) << conn->LogText();
      EXPECT_EQ(ReadFile(h.file("a.bin")), "12345");
    } else {
      conn->FinishTransfer(ProtocolCode::kHttp);
    }
    runPosted();
    EXPECT_EQ(h.owner.last(transfer::kEvStage),
              brought ? transfer::kStageFinishedWithData : transfer::kStageFinishedNoData);
    EXPECT_EQ(item->GetPercentText() == "100%", brought);
  }
}

// Any one of three conditions is enough for the closing event: the owner answers that it is
// hidden, closeWhenDone is set, or the run is quiet. The item-complete event is sent only when
// none of them holds.
TEST(FinishTransfer, ClosingEventFollowsTheOwnersWish) {
  struct Case {
    const char* name;
    intptr_t hiddenAnswer;
    bool closeWhenDone;
    bool quiet;
    uint32_t expected;
  };
  const Case cases[] = {
      {"owner stays", 0, false, false, transfer::kEvItemCompleteStay},
      {"owner hidden", 1, false, false, transfer::kEvRunOver},
      {"build says close", 0, true, false, transfer::kEvRunOver},
      {"quiet", 0, false, true, transfer::kEvRunOver},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionHarness h;
    h.addItem(0, "http://127.0.0.1:1/a.bin", "a.bin", 10);
    CHMInternet* conn = h.connect(0);
    ASSERT_TRUE(conn);
    h.owner.answers[transfer::kEvOwnerHidden] = c.hiddenAnswer;
    Context().closeWhenDone = c.closeWhenDone;
    Context().autoClose = c.quiet;
    conn->FinishTransfer(ProtocolCode::kHttp);
    runPosted();
    EXPECT_TRUE(h.owner.saw(transfer::kEvNoMoreWork));
    EXPECT_TRUE(h.owner.saw(c.expected));
    // The two endings exclude each other. With the expected one already seen, a sum of 1 proves
    // that the other was not sent and that neither was sent twice.
    EXPECT_EQ(h.owner.count(transfer::kEvRunOver) + h.owner.count(transfer::kEvItemCompleteStay),
              1);
  }
}

// While segments are left, a connection that holds one must not declare the item done, as the
// others still have data to fetch. Segment -1 stands for a connection without a segment, which may
// finish the item.
TEST(FinishTransfer, SegmentedItemWithSegmentsLeftIsFinishedOnlyByAWholeFileConnection) {
  struct Case {
    const char* name;
    int32_t segment;
    bool finishes;
  };
  const Case cases[] = {
      {"connection on a segment", 3, false},
      {"connection without a segment", -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionHarness h;
    items::DownloadItem* item = h.addItem(0, "http://127.0.0.1:1/a.bin", "a.bin", 10'000'000);
    item->MakeSegments();
    CHMInternet* conn = h.connect(0, 0, c.segment);
    ASSERT_TRUE(conn);
    conn->FinishTransfer(ProtocolCode::kHttp);
    runPosted();
    EXPECT_EQ(conn->IsFinishing(), c.finishes);
    EXPECT_EQ(h.owner.saw(transfer::kEvNoMoreWork), c.finishes);
  }
}

TEST(FinishTransfer, EmptyFilePathWhileQuietGivesUp) {
  ConnectionHarness h;
  items::DownloadItem* item = h.addItem(0, "http://127.0.0.1:1/a.bin", "a.bin", 10);
  CHMInternet* conn = h.connect(0);
  ASSERT_TRUE(conn);
  // Emptied only after connect(), so the connection is set up with a usable path and
  // FinishTransfer is what meets the empty one. In a quiet run this ends in the give-up event, and
  // the normal end-of-work event must not follow.
  item->SetFile("");
  Context().autoClose = true;
  conn->FinishTransfer(ProtocolCode::kHttp);
  runPosted();
  EXPECT_TRUE(h.owner.saw(transfer::kEvGaveUp));
  EXPECT_FALSE(h.owner.saw(transfer::kEvNoMoreWork));
}

// Totals are added to what the store already holds: 1000 + 5'000'000'000 = 5'000'001'000, which
// needs 64 bits. Elapsed time goes from 3 to 10 with 7 seconds, while -1 adds nothing and leaves
// 3. The store is saved once per finish.
TEST(FinishTransfer, BooksTotalsInTheBuildStatistics) {
  struct Case {
    int32_t elapsed;
    int64_t expectedElapsed;
  };
  for (const Case& c : {Case{7, 10}, Case{-1, 3}}) {
    SCOPED_TRACE(c.elapsed);
    ConnectionHarness h;
    items::DownloadItem* item = h.addItem(0, "http://127.0.0.1:1/a.bin", "a.bin", 5'000'000'000);
    item->SetElapsed(c.elapsed);
    CIniData store;
    store.SetInt64("Stats", "TotalDone", 1000);
    store.SetInt64("Stats", "TotalElapsed", 3);
    int saves = 0;
    Context().buildData = &store;
    Context().saveBuildData = [&] { ++saves; };
    CHMInternet* conn = h.connect(0);
    ASSERT_TRUE(conn);
    conn->FinishTransfer(ProtocolCode::kHttp);
    EXPECT_EQ(store.GetInt64("Stats", "TotalDone"), 5'000'001'000);
    EXPECT_EQ(store.GetInt64("Stats", "TotalElapsed"), c.expectedElapsed);
    EXPECT_EQ(saves, 1);
    // The store is declared after the harness and so is destroyed before it. Clearing the pointer
    // keeps the context from pointing at a dead store while the harness is torn down.
    Context().buildData = nullptr;
  }
}

// The owner's whole-file check decides: what fails it (or was never checked) is never run.
TEST(FinishTransfer, RunWhenDoneOpensTheFileUnlessItIsATorrentTheProgramFetches) {
  // Running the file and moving on are separate decisions. A file that fails its check is not run,
  // yet the connection still takes the next item; only a torrent that the program fetches itself
  // keeps the connection on item 0. verifyAnswer is the owner's reply to the whole-file check,
  // where 0 means failed.
  struct Case {
    const char* name;
    const char* file;
    int32_t doDLTorrents;
    const char* digest;
    intptr_t verifyAnswer;
    bool run;
    bool movesOn;
  };
  const Case cases[] = {
      {"plain file", "a.bin", 1, "", 1, true, true},
      {"plain file failing its piece checks", "a.bin", 1, "", 0, false, true},
      {"torrent fetched here", "a.torrent", 1, "", 0, false, false},
      {"torrent left to others", "a.torrent", 0, "", 1, true, true},
      {"digest checked", "a.bin", 1, "0123456789ABCDEF0123456789ABCDEF", 1, true, true},
      {"digest failed", "a.bin", 1, "0123456789ABCDEF0123456789ABCDEF", 0, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionHarness h;
    setShared("DoDLTorrents", c.doDLTorrents);
    items::DownloadItem* item = h.addItem(0, "http://127.0.0.1:1/x", c.file, 3);
    item->SetRunWhenDone(1);
    item->SetDigest(c.digest);
    h.addItem(1, "http://127.0.0.1:1/next.bin", "next.bin");
    std::vector<std::string> ran;
    // Records the path instead of launching anything, so the test can compare exactly which files
    // would have been run.
    Context().runFile = [&](const std::string& path) { ran.push_back(path); };
    Context().nextItemIndex = [](int32_t current) { return current == 0 ? 1 : -1; };
    h.owner.answers[transfer::kEvVerifyWholeFile] = c.verifyAnswer;
    // The owner agrees to the move in every case, so a connection that stays on item 0 does so
    // because of the torrent rule and not because it was refused.
    h.owner.answers[transfer::kEvAcceptNextItem] = 1;
    CHMInternet* conn = h.connect(0);
    ASSERT_TRUE(conn);

    conn->FinishTransfer(ProtocolCode::kHttp);
    runPosted();

    EXPECT_EQ(ran, c.run ? std::vector<std::string>{h.file(c.file)} : std::vector<std::string>{});
    EXPECT_EQ(conn->ItemNumber(), c.movesOn ? 1 : 0);
    // The whole-file check is asked once, before the file is run or the next item taken.
    EXPECT_EQ(h.owner.count(transfer::kEvVerifyWholeFile), 1);
    if (!c.movesOn) {
      // A torrent file left for the program to open closes nothing.
      EXPECT_FALSE(h.owner.saw(transfer::kEvRunOver));
      EXPECT_FALSE(h.owner.saw(transfer::kEvItemCompleteStay));
    }
  }
}

TEST(FinishTransfer, ProxyAutoConfigChangesTheSharedProxyOnlyForTheBuildsFileWithAYes) {
  // The address the build gave decides whether the question is asked, with the case of ".pac"
  // ignored. An item listed as setup.exe and redirected to proxy.PAC is not asked about, even
  // though its local file is named proxy.PAC. A listed .pac that was redirected to a mirror still
  // is.
  struct Case {
    const char* name;
    const char* firstAddress;  // what the build gave
    const char* redirectedTo;  // where a server sent the item, or nullptr
    bool quiet;
    int answer;  // the user's answer to the question, when one is shown
    bool asked;
    std::string proxy;           // "" when the settings must stay as they were
    bool failsItsCheck = false;  // the owner's whole-file check refuses the file
  };
  // The script offers a proxy and then DIRECT. Only the host and port of the PROXY entry,
  // "cache.example:3128", may end up in the setting.
  const std::string script =
      "function FindProxyForURL(url, host) {\n"
      "  return \"PROXY cache.example:3128; DIRECT\";\n}\n";
  const Case cases[] = {
      {"listed and agreed", "http://127.0.0.1:1/proxy.PAC", nullptr, false, ui::IDYES, true,
       "cache.example:3128"},
      {"listed, redirected to a mirror, agreed", "http://127.0.0.1:1/proxy.pac",
       "http://127.0.0.1:2/mirror/proxy.pac", false, ui::IDYES, true, "cache.example:3128"},
      {"a redirect chose the .pac name", "http://127.0.0.1:1/setup.exe",
       "http://127.0.0.1:2/proxy.PAC", false, ui::IDYES, false, ""},
      {"refused", "http://127.0.0.1:1/proxy.PAC", nullptr, false, ui::IDNO, true, ""},
      {"nobody answers", "http://127.0.0.1:1/proxy.PAC", nullptr, false, ui::IDCANCEL, true, ""},
      {"quiet run", "http://127.0.0.1:1/proxy.PAC", nullptr, true, ui::IDYES, false, ""},
      {"failed its check", "http://127.0.0.1:1/proxy.PAC", nullptr, false, ui::IDYES, false, "",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionHarness h;
    items::DownloadItem* item = h.addItem(0, c.firstAddress, "proxy.PAC", script.size());
    // Replaces the current address after the item was added with its first one, as a redirect
    // would. The item then has two different addresses, and the test shows which of them counts.
    if (c.redirectedTo != nullptr) item->SetAddress(c.redirectedTo);
    WriteFile(h.file("proxy.PAC"), script);
    Context().autoClose = c.quiet;
    // The answer is queued even where no question is expected. A Yes waiting in the quiet and
    // failed-check cases shows that the settings stay unchanged because nothing was asked, not
    // because the answer was No.
    h.boxes.answers.push_back(c.answer);
    h.owner.answers[transfer::kEvVerifyWholeFile] = c.failsItsCheck ? 0 : 1;
    CHMInternet* conn = h.connect(0);
    ASSERT_TRUE(conn);
    conn->FinishTransfer(ProtocolCode::kHttp);
    // An empty default makes an unset proxy compare equal to "". UseProxy has to agree with it: 1
    // only when a proxy was written, otherwise still 0.
    EXPECT_EQ(GetSetting(settings::kSharedConfig, "Proxy", ""), c.proxy) << conn->LogText();
    EXPECT_EQ(GetSetting(settings::kSharedConfig, "UseProxy", 0), c.proxy.empty() ? 0 : 1);
    ASSERT_EQ(h.boxes.shown.size(), c.asked ? 1u : 0u);
    if (c.asked) {
      // A box left alone answers No.
      const ui::MessageBoxRequest& box = h.boxes.shown.front();
      EXPECT_NE(box.text.find("cache.example:3128"), std::string::npos);
      EXPECT_GT(box.timeoutSeconds, 0);
      EXPECT_EQ(ui::DefaultAnswer(box, true), ui::IDNO);
      EXPECT_EQ(ui::DefaultAnswer(box, false), ui::IDNO);
    }
  }
}

// ---- Taking over the next item ----

struct TakeOverSetup {
  // Sets up a list of two where item 1 follows item 0 and -1 means that nothing follows. The move
  // callback stores through this, so the object must stay where it is for as long as a connection
  // can still move.
  explicit TakeOverSetup(ConnectionHarness& h) {
    h.addItem(0, "http://127.0.0.1:1/first.bin", "first.bin", 3);
    h.addItem(1, "http://127.0.0.1:1/second.bin", "second.bin");
    Context().nextItemIndex = [](int32_t current) { return current == 0 ? 1 : -1; };
    Context().moveItemOwner = [this](CHMInternet* conn, int32_t from, int32_t to) {
      moves.push_back({conn, from, to});
    };
  }
  struct Move {
    CHMInternet* conn;
    int32_t from, to;
  };
  std::vector<Move> moves;
};

TEST(TakeOverItem, AcceptedConnectionMovesToTheNextItem) {
  ConnectionHarness h;
  TakeOverSetup s(h);
  h.owner.answers[transfer::kEvAcceptNextItem] = 1;
  CHMInternet* conn = h.connect(0);
  ASSERT_TRUE(conn);

  conn->FinishTransfer(ProtocolCode::kHttp);
  runPosted();

  EXPECT_EQ(conn->ItemNumber(), 1);
  EXPECT_EQ(conn->Item(), h.list().Item(1));
  EXPECT_EQ(conn->Address(), "http://127.0.0.1:1/second.bin");
  EXPECT_EQ(conn->LocalPath(), h.file("second.bin"));
  EXPECT_FALSE(conn->IsFinishing());
  // The new item's request starts straight after the move.
  const std::string& log = conn->LogText();
  // The search for the request starts at the position of the "Re-Used Window." line, so an earlier
  // request in the log cannot satisfy it. If that line is missing, the inner find gives npos, the
  // outer one finds nothing from there, and the check fails.
  EXPECT_NE(log.find("-----StartRequest", log.find("Re-Used Window.")), std::string::npos);
  // Two numbers travel in one value: 1 in the upper 16 bits and 0 in the lower 16, which makes
  // 65536.
  EXPECT_EQ(h.owner.last(transfer::kEvMovedItem), 1 * 65536 + 0);
  EXPECT_EQ(h.owner.last(transfer::kEvReconnecting), 2);
  // Asserted rather than expected because the lines below read moves[0], which must exist.
  ASSERT_EQ(s.moves.size(), 1u);
  EXPECT_EQ(s.moves[0].conn, conn);
  EXPECT_EQ(s.moves[0].from, 0);
  EXPECT_EQ(s.moves[0].to, 1);
  EXPECT_NE(conn->LogText().find("Re-Used Window."), std::string::npos);
  // Nothing tells the owner that this connection is done.
  EXPECT_FALSE(h.owner.saw(transfer::kEvNoMoreWork));
  EXPECT_FALSE(h.owner.saw(transfer::kEvItemCompleteStay));
}

// A refusal must leave no trace of the attempt: item, address and finishing mark stay as they
// were, no move is reported, and the connection then ends with the usual closing events.
TEST(TakeOverItem, RefusedConnectionStaysAndCloses) {
  ConnectionHarness h;
  TakeOverSetup s(h);
  h.owner.answers[transfer::kEvAcceptNextItem] = 0;
  CHMInternet* conn = h.connect(0);
  ASSERT_TRUE(conn);

  conn->FinishTransfer(ProtocolCode::kHttp);
  runPosted();

  EXPECT_EQ(conn->ItemNumber(), 0);
  EXPECT_EQ(conn->Item(), h.list().Item(0));
  EXPECT_EQ(conn->Address(), "http://127.0.0.1:1/first.bin");
  EXPECT_TRUE(conn->IsFinishing());
  EXPECT_TRUE(s.moves.empty());
  EXPECT_FALSE(h.owner.saw(transfer::kEvMovedItem));
  // Asked again before the last event: once after finishing, once before closing.
  EXPECT_EQ(h.owner.count(transfer::kEvAcceptNextItem), 2);
  EXPECT_TRUE(h.owner.saw(transfer::kEvNoMoreWork));
  EXPECT_TRUE(h.owner.saw(transfer::kEvItemCompleteStay));
}

// In a quiet run ResumeCount limits the moves. With the limit at 2, two open windows still allow
// one and three do not. Above the limit the owner is not even asked, and the run ends with the
// closing event instead.
TEST(TakeOverItem, QuietRunMovesOnOnlyWhileFewWindowsAreOpen) {
  struct Case {
    int windows;
    bool moves;
  };
  for (const Case& c : {Case{2, true}, Case{3, false}}) {
    SCOPED_TRACE(c.windows);
    ConnectionHarness h;
    TakeOverSetup s(h);
    setShared("ResumeCount", 2);
    Context().autoClose = true;
    Context().openDownloadWindows = [&] { return c.windows; };
    h.owner.answers[transfer::kEvAcceptNextItem] = 1;
    CHMInternet* conn = h.connect(0);
    ASSERT_TRUE(conn);
    conn->FinishTransfer(ProtocolCode::kHttp);
    runPosted();
    EXPECT_EQ(conn->ItemNumber(), c.moves ? 1 : 0);
    EXPECT_EQ(h.owner.saw(transfer::kEvAcceptNextItem), c.moves);
    EXPECT_EQ(h.owner.saw(transfer::kEvRunOver), !c.moves);
  }
}

// 0 is the connection's own item, -1 is negative and 7 is not in the list of two. Each must be
// turned down before the owner is asked, and must leave the connection able to take item 1
// afterwards.
TEST(TakeOverItem, RefusesItsOwnItemNegativeAndMissingNumbers) {
  ConnectionHarness h;
  TakeOverSetup s(h);
  h.owner.answers[transfer::kEvAcceptNextItem] = 1;
  CHMInternet* conn = h.connect(0);
  ASSERT_TRUE(conn);
  for (int32_t number : {0, -1, 7}) {
    SCOPED_TRACE(number);
    EXPECT_FALSE(conn->TakeOverItem(number));
    EXPECT_EQ(conn->ItemNumber(), 0);
  }
  runPosted();
  EXPECT_FALSE(h.owner.saw(transfer::kEvAcceptNextItem));
  EXPECT_TRUE(conn->TakeOverNextItem());
  EXPECT_EQ(conn->ItemNumber(), 1);
  EXPECT_FALSE(conn->TakeOverNextItem());  // nothing follows item 1
}

TEST(TakeOverItem, NewItemWhoseFileCannotOpenLeavesTheConnectionWhereItWas) {
  // Item 1's folder is a plain file. Opening it fails inside the takeover, and that failure
  // must not carry the connection on to item 2 behind the takeover's back.
  ConnectionHarness h;
  TakeOverSetup s(h);
  WriteFile(h.file("plain"), "x");
  h.list().Item(1)->SetFile(h.file("plain") + "/second.bin");
  h.addItem(2, "http://127.0.0.1:1/third.bin", "third.bin");
  // Item 2 is reachable and the owner accepts every move, so a failure inside the takeover that
  // wrongly carried on would show up as item number 2 instead of 0.
  Context().nextItemIndex = [](int32_t current) { return current < 2 ? current + 1 : -1; };
  Context().autoClose = true;  // no message box for the file
  h.owner.answers[transfer::kEvAcceptNextItem] = 1;
  CHMInternet* conn = h.connect(0);
  ASSERT_TRUE(conn);

  EXPECT_FALSE(conn->TakeOverItem(1));
  runPosted();
  EXPECT_EQ(conn->ItemNumber(), 0);
  EXPECT_EQ(conn->Address(), "http://127.0.0.1:1/first.bin");
  EXPECT_FALSE(h.owner.saw(transfer::kEvMovedItem));
  EXPECT_TRUE(s.moves.empty());
}

TEST(TakeOverItem, NextFinishOfTheSameObjectWorksOnTheNewItem) {
  // After moving on, the new item can be finished by the same connection: the first item's
  // finishing mark does not hold it back.
  ConnectionHarness h;
  TakeOverSetup s(h);
  h.owner.answers[transfer::kEvAcceptNextItem] = 1;
  CHMInternet* conn = h.connect(0);
  ASSERT_TRUE(conn);
  conn->FinishTransfer(ProtocolCode::kHttp);
  // Checked without draining the loop: the move happens inside the first FinishTransfer, so the
  // second call already works on item 1. Nothing follows that item, so this finish ends in the
  // end-of-work event.
  ASSERT_EQ(conn->ItemNumber(), 1);
  conn->FinishTransfer(ProtocolCode::kHttp);
  runPosted();
  EXPECT_TRUE(conn->IsFinishing());
  EXPECT_TRUE(h.owner.saw(transfer::kEvNoMoreWork));
}

// ---- Against real servers ----

std::string pattern(size_t n, unsigned seed) {
  std::string out(n, '\0');
  // Without i / 101 the bytes would repeat every 256 positions, and a block written at the wrong
  // offset could go unnoticed. The seed shifts the whole sequence, so the two files differ from
  // the first byte: 7 for seed 1, 14 for seed 2. At i = 101 with seed 1 the sum is 1313 + 7 + 1 =
  // 1321, stored as 41.
  for (size_t i = 0; i < n; ++i)
    out[i] = static_cast<char>((i * 13 + seed * 7 + i / 101) & 0xFF);
  return out;
}

TEST(FinishEndToEnd, ConnectionFinishingOneItemDownloadsTheNextToo) {
  peers::NginxPeer nginx;
  ASSERT_TRUE(nginx.started()) << nginx.error();
  const std::string first = pattern(150'000, 1);
  const std::string second = pattern(90'000, 2);
  nginx.addFile("first.bin", first);
  nginx.addFile("second.bin", second);
  ConnectionHarness h;
  // Neither item is given a size here, so the size checked at the end has to come from the
  // download itself.
  h.addItem(0, nginx.url("first.bin"), "first.bin");
  h.addItem(1, nginx.url("second.bin"), "second.bin");
  Context().nextItemIndex = [](int32_t current) { return current == 0 ? 1 : -1; };
  h.owner.answers[transfer::kEvAcceptNextItem] = 1;
  CHMInternet* conn = h.connect(0);
  ASSERT_TRUE(conn);
  // The only request the test starts. The one for second.bin must come from the takeover when the
  // first item finishes.
  conn->StartRequest();

  // A move to the next item does not send this event, so waiting for it covers both downloads and
  // not just the first.
  ASSERT_TRUE(h.runUntilEvent(transfer::kEvNoMoreWork)) << conn->LogText();
  EXPECT_EQ(ReadFile(h.file("first.bin")), first);
  EXPECT_EQ(ReadFile(h.file("second.bin")), second);
  EXPECT_EQ(conn->ItemNumber(), 1);
  EXPECT_EQ(h.owner.count(transfer::kEvMovedItem), 1);
  int finishedWithData = 0;
  // Each matching event adds 1, since the condition converts to 0 or 1. The total of 2 means that
  // both items finished with data, including the one the connection moved on from.
  for (const transfer_test::Event& e : h.owner.events)
    finishedWithData += e.msg == transfer::kEvStage && e.lParam == transfer::kStageFinishedWithData;
  EXPECT_EQ(finishedWithData, 2);
  EXPECT_EQ(h.list().Item(1)->GetSize(), static_cast<int64_t>(second.size()));
}

}  // namespace
