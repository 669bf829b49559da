// The transfer connection's own state machine against servers on loopback: reconnecting after a
// cut with the resume point rolled back, the rollback repeated after a request that failed
// before any data, the resume point taken from the recorded progress and the file on disk, the
// data and connect time-outs with their busy waits and give-up, the reconnect limit, a server
// error that ends the item, an item that is already complete, a disk that fills up, and the
// transfer log's masking, trimming and debug header files.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/store/dev_log.h"
#include "app/store/settings.h"
#include "items/slot_errors.h"
#include "net/output/output_file_setup.h"
#include "resources/strings.h"
#include "tests/net/transfer/connection_harness.h"
#include "tests/peers/fault_server.h"

namespace {

using testing_support::ReadFile;
using testing_support::WriteFile;
using transfer::CHMInternet;
using transfer_test::ConnectionHarness;
using Behaviour = peers::FaultServer::Behaviour;

std::string bytes(size_t n, unsigned seed = 1) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i)
    out[i] = static_cast<char>((i * 37 + seed * 11 + i / 251) & 0xFF);
  return out;
}

void setShared(std::string_view name, int32_t value) {
  SetSetting(settings::kSharedConfig, name, value);
}

// The first byte asked for by a request's Range header, or -1 without one.
int64_t rangeStart(const std::string& request) {
  const size_t at = request.find("Range: bytes=");
  if (at == std::string::npos) return -1;
  return std::stoll(request.substr(at + 13));
}

// Range starts of every request the server received, in order.
std::vector<int64_t> rangeStarts(const peers::FaultServer& server) {
  std::vector<int64_t> out;
  for (const std::string& r : server.requests())
    out.push_back(rangeStart(r));
  return out;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

size_t countOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

// Quick retries for every test: one-second busy pauses.
void quickRetries() {
  setShared("BusyPause", 1);
  items::SlotErrors::Instance().Clear(0);
}

TEST(ConnectionCore, CutMidBodyReconnectsFromTheRolledBackCutPoint) {
  peers::FaultServer server;
  ASSERT_TRUE(server.started()) << server.error();
  const std::string content = bytes(300 * 1000);
  server.addFile("/cut.bin", content, Behaviour{.cutAfterBytes = 100000, .cutTimes = 1});
  ConnectionHarness h;
  quickRetries();
  items::DownloadItem* item = h.addItem(0, server.url("/cut.bin"), "cut.bin");
  CHMInternet* conn = h.connect(0);
  ASSERT_NE(conn, nullptr);
  conn->StartRequest();
  ASSERT_TRUE(h.runUntilEvent(transfer::kEvNoMoreWork)) << conn->LogText();

  EXPECT_EQ(ReadFile(h.file("cut.bin")), content);
  EXPECT_TRUE(contains(conn->LogText(), "Disconnected...Retrying")) << conn->LogText();
  // Every byte before the cut reached the file; the second request re-fetches 4 KiB of it.
  ASSERT_EQ(server.requestCount("/cut.bin"), 2);
  EXPECT_EQ(rangeStart(server.lastRequest("/cut.bin")), 100000 - 4096);
  EXPECT_EQ(h.owner.last(transfer::kEvReconnecting), 1);
  EXPECT_EQ(item->GetSize(), static_cast<int64_t>(content.size()));
  EXPECT_FALSE(conn->Failed());
  EXPECT_EQ(items::SlotErrors::Instance().Get(0), "");
}

TEST(ConnectionCore, RecordedProgressRollsBackAgainAfterARequestWithoutData) {
  peers::FaultServer server;
  ASSERT_TRUE(server.started()) << server.error();
  const std::string content = bytes(1100 * 1000, 2);
  server.addFile("/big.bin", content, Behaviour{.closeWithoutResponse = true});
  ConnectionHarness h;
  quickRetries();
  // An earlier run got 1,000,000 bytes into the file and recorded that.
  WriteFile(h.file("big.bin"), content.substr(0, 1000000));
  items::DownloadItem* item =
      h.addItem(0, server.url("/big.bin"), "big.bin", static_cast<int64_t>(content.size()));
  item->SetStart(1000000);
  CHMInternet* conn = h.connect(0);
  ASSERT_NE(conn, nullptr);
  conn->StartRequest();
  ASSERT_TRUE(h.runUntil([&] { return server.requestCount("/big.bin") >= 2; })) << conn->LogText();
  // From now on the server answers: the third request completes the file.
  server.addFile("/big.bin", content);
  ASSERT_TRUE(h.runUntilEvent(transfer::kEvNoMoreWork)) << conn->LogText();

  EXPECT_EQ(rangeStarts(server), (std::vector<int64_t>{995904, 991808, 987712}));
  EXPECT_EQ(ReadFile(h.file("big.bin")), content);
  // Each lost request waited as for a busy server before the next.
  EXPECT_GE(h.owner.count(transfer::kEvBusyReport), 2);
  EXPECT_TRUE(contains(conn->LogText(), "Disconnected...Retrying"));
  EXPECT_FALSE(conn->Failed());
}

TEST(ConnectionCore, ResumePointFollowsTheRecordedProgressAndTheFileOnDisk) {
  struct Case {
    const char* name;
    int32_t rollbackKb;
    size_t onDisk;
    int64_t firstRange;  // -1: the item's own crash rule decides, then the rollback applies
  };
  const Case cases[] = {
      {"file as long as recorded", 4, 600000, 600000 - 4096},
      {"larger rollback", 8, 600000, 600000 - 8192},
      {"file shorter than recorded", 4, 300000, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peers::FaultServer server;
    ASSERT_TRUE(server.started()) << server.error();
    const std::string content = bytes(700 * 1000, 8);
    server.addFile("/res.bin", content);
    ConnectionHarness h;
    quickRetries();
    setShared("Rollback", c.rollbackKb);
    WriteFile(h.file("res.bin"), content.substr(0, c.onDisk));
    items::DownloadItem* item = h.addItem(0, server.url("/res.bin"), "res.bin");
    item->SetStart(600000);
    CHMInternet* conn = h.connect(0);
    ASSERT_NE(conn, nullptr);
    const int64_t rollback = int64_t{c.rollbackKb} * 1024;
    const int64_t expected = c.firstRange >= 0 ? c.firstRange : item->GetStart() - rollback;
    conn->StartRequest();
    ASSERT_TRUE(h.runUntilEvent(transfer::kEvNoMoreWork)) << conn->LogText();
    EXPECT_EQ(rangeStarts(server), std::vector<int64_t>{expected});
    // Never past what the disk holds, less the rollback.
    EXPECT_LE(expected, static_cast<int64_t>(c.onDisk) - rollback);
    EXPECT_EQ(ReadFile(h.file("res.bin")), content);
    EXPECT_EQ(item->GetResumeNumber(), 1);
  }
}

TEST(ConnectionCore, SilenceAfterDataRestartsOnlyPastItsTimeOutInSeconds) {
  struct Case {
    const char* name;
    int32_t dataTimeoutSec;
    int stallMs;
    bool timesOut;
  };
  // Up to 10 the seconds setting is ignored (minutes apply), so a 3.5 s silence is waited out;
  // 11 seconds of silence end the request, and the file resumes from the rolled-back point.
  const Case cases[] = {
      {"2 s is ignored", 2, 3500, false},
      {"11 s restarts", 11, 60000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peers::FaultServer server;
    ASSERT_TRUE(server.started()) << server.error();
    // The resumed answer holds fewer than 100,000 bytes, so only the first one stalls.
    const std::string content = bytes(190 * 1000, 3);
    server.addFile("/slow.bin", content,
                   Behaviour{.stallAfterBytes = 100000, .stallMs = c.stallMs});
    ConnectionHarness h;
    quickRetries();
    setShared("DataTimeoutSEC", c.dataTimeoutSec);
    h.addItem(0, server.url("/slow.bin"), "slow.bin");
    CHMInternet* conn = h.connect(0);
    ASSERT_NE(conn, nullptr);
    conn->StartRequest();
    ASSERT_TRUE(h.runUntilEvent(transfer::kEvNoMoreWork, 20000)) << conn->LogText();

    EXPECT_EQ(ReadFile(h.file("slow.bin")), content);
    const std::string line =
        "Data Timeout (" + std::to_string(c.dataTimeoutSec) + " seconds since got data)";
    EXPECT_EQ(contains(conn->LogText(), line), c.timesOut) << conn->LogText();
    if (c.timesOut) {
      ASSERT_EQ(server.requestCount("/slow.bin"), 2);
      EXPECT_EQ(rangeStart(server.lastRequest("/slow.bin")), 100000 - 4096);
    } else {
      EXPECT_EQ(server.requestCount("/slow.bin"), 1);
    }
    EXPECT_FALSE(conn->Failed());
  }
}

TEST(ConnectionCore, ConnectTimeOutWaitsAsBusyThenGivesUp) {
  struct Case {
    const char* name;
    int32_t busyRetryTimes;
    bool quiet;
    int requests;  // one per time-out
    int busyWaits;
  };
  const Case cases[] = {
      {"no retries, a box", 0, false, 1, 0},
      {"one busy wait, quiet", 1, true, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peers::FaultServer server;
    ASSERT_TRUE(server.started()) << server.error();
    server.addFile("/mute.bin", bytes(1000), Behaviour{.neverAnswer = true});
    ConnectionHarness h;
    quickRetries();
    // Two seconds: the request is surely sent before the countdown runs out.
    setShared("ConnectTimeout", 2);
    setShared("BusyRetryTimes", c.busyRetryTimes);
    transfer::Context().autoClose = c.quiet;
    h.addItem(0, server.url("/mute.bin"), "mute.bin");
    CHMInternet* conn = h.connect(0);
    ASSERT_NE(conn, nullptr);
    int busyStages = 0;
    std::string busyText;
    h.owner.onEvent = [&](uint32_t msg, intptr_t lParam) {
      if (msg == transfer::kEvStage && lParam == transfer::kStageBusyWait) ++busyStages;
      if (msg == transfer::kEvBusyReport) busyText = conn->BusyText();
    };
    conn->StartRequest();
    ASSERT_TRUE(h.runUntil([&] { return h.owner.last(transfer::kEvFailureShown) == 1; }, 15000))
        << conn->LogText();
    transfer::Context().autoClose = false;

    EXPECT_EQ(server.requestCount("/mute.bin"), c.requests);
    EXPECT_EQ(busyStages, c.busyWaits);
    EXPECT_EQ(h.owner.count(transfer::kEvBusyReport), c.busyWaits);
    if (c.busyWaits > 0) {
      EXPECT_EQ(busyText, "127.0.0.1 busy (tried 0 times)");
    }
    EXPECT_EQ(countOf(conn->LogText(), "Connect Timeout (2 seconds)"),
              static_cast<size_t>(c.requests))
        << conn->LogText();
    ASSERT_EQ(h.boxes.shown.size(), c.quiet ? 0u : 1u);
    if (!c.quiet) {
      EXPECT_EQ(h.boxes.shown[0].text, resources::LoadString(150));
    }
    // Stopped for good: nothing is open and no countdown is left to restart it.
    EXPECT_FALSE(conn->IsBusy());
    EXPECT_FALSE(h.owner.saw(transfer::kEvNoMoreWork));
  }
}

TEST(ConnectionCore, BusyAnswersAreWaitedOutOnlyWhenTheServerSaysWhen) {
  // Without another address, a 503 that names its wait is a busy server (tried again after
  // the wait); one that does not, like any other 5xx, ends the item.
  struct Case {
    const char* name;
    std::vector<std::string> headers;
    bool completes;
  } cases[] = {
      {"Retry-After in seconds", {"Retry-After: 1"}, true},
      {"no Retry-After", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peers::FaultServer server;
    ASSERT_TRUE(server.started()) << server.error();
    const std::string file = bytes(5000, 4);
    server.addFile("/busy.bin", file, Behaviour{.failFirstRequests = 2, .failHeaders = c.headers});
    ConnectionHarness h;
    quickRetries();
    transfer::Context().autoClose = true;
    h.addItem(0, server.url("/busy.bin"), "busy.bin");
    CHMInternet* conn = h.connect(0);
    ASSERT_NE(conn, nullptr);
    conn->StartRequest();
    const bool ended = h.runUntil(
        [&] { return h.owner.saw(transfer::kEvGaveUp) || h.owner.saw(transfer::kEvNoMoreWork); },
        15000);
    transfer::Context().autoClose = false;
    ASSERT_TRUE(ended) << conn->LogText();
    if (c.completes) {
      EXPECT_TRUE(h.owner.saw(transfer::kEvNoMoreWork)) << conn->LogText();
      EXPECT_EQ(server.requestCount("/busy.bin"), 3);
      EXPECT_EQ(ReadFile(h.file("busy.bin")), file);
    } else {
      EXPECT_TRUE(conn->Failed());
      EXPECT_EQ(server.requestCount("/busy.bin"), 1);
      EXPECT_EQ(items::SlotErrors::Instance().Get(0), resources::LoadString(1059));
      EXPECT_FALSE(h.owner.saw(transfer::kEvNoMoreWork));
    }
  }
}

TEST(ConnectionCore, LostConnectionsAreRetriedUpToTheLimitThenTheItemEnds) {
  // Reconnects are counted until data flows again; the count is compared before it is raised,
  // so a limit of 1 allows two reconnects: three requests in all.
  peers::FaultServer server;
  ASSERT_TRUE(server.started()) << server.error();
  server.addFile("/lost.bin", bytes(5000, 7), Behaviour{.closeWithoutResponse = true});
  ConnectionHarness h;
  quickRetries();
  setShared("RetryConnectTimes", 1);
  transfer::Context().autoClose = true;
  h.addItem(0, server.url("/lost.bin"), "lost.bin");
  CHMInternet* conn = h.connect(0);
  ASSERT_NE(conn, nullptr);
  conn->StartRequest();
  const bool gaveUp = h.runUntilEvent(transfer::kEvGaveUp);
  transfer::Context().autoClose = false;
  ASSERT_TRUE(gaveUp) << conn->LogText();

  EXPECT_EQ(server.requestCount("/lost.bin"), 3);
  EXPECT_EQ(countOf(conn->LogText(), "Disconnected...Retrying"), 2u);
  EXPECT_FALSE(h.owner.saw(transfer::kEvNoMoreWork));
}

TEST(ConnectionCore, CompleteItemFinishesWithoutConnecting) {
  peers::FaultServer server;
  ASSERT_TRUE(server.started()) << server.error();
  const std::string content = bytes(20000, 5);
  server.addFile("/done.bin", content);
  ConnectionHarness h;
  quickRetries();
  WriteFile(h.file("done.bin"), content);
  items::DownloadItem* item = h.addItem(0, server.url("/done.bin"), "done.bin", 20000);
  item->SetStart(20000);
  CHMInternet* conn = h.connect(0);
  ASSERT_NE(conn, nullptr);
  conn->StartRequest();
  ASSERT_TRUE(h.runUntilEvent(transfer::kEvNoMoreWork)) << conn->LogText();

  EXPECT_EQ(server.requestCount("/done.bin"), 0);
  EXPECT_EQ(h.owner.last(transfer::kEvStage), transfer::kStageFinishedNoData);
  EXPECT_EQ(ReadFile(h.file("done.bin")), content);
  EXPECT_FALSE(conn->Failed());
}

// A disk of 64 KiB of its own for the output file (a tmpfs; only where this process may mount
// one): the file is opened as ever, and its writes run out of room.
class TinyDisk {
 public:
  explicit TinyDisk(const std::string& folder) : folder_(folder) {
    std::filesystem::create_directories(folder_);
    mounted_ = ::geteuid() == 0 && ::mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=65536") == 0;
  }
  ~TinyDisk() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  std::string folder_;
  bool mounted_ = false;
};

TEST(ConnectionCore, FullDiskStopsTheConnectionAndEndsTheItem) {
  peers::FaultServer server;
  ASSERT_TRUE(server.started()) << server.error();
  server.addFile("/full.bin", bytes(400000, 6));
  ConnectionHarness h;
  TinyDisk disk(h.file("tiny"));
  if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
  quickRetries();
  // Quiet, the item ends whether the first write or a later one meets the full disk (shown to
  // the user, a later one leaves the connection stopped with its message).
  transfer::Context().autoClose = true;
  h.addItem(0, server.url("/full.bin"), "tiny/full.bin");
  CHMInternet* conn = h.connect(0);
  ASSERT_NE(conn, nullptr);
  conn->StartRequest();
  ASSERT_TRUE(h.runUntilEvent(transfer::kEvGaveUp)) << conn->LogText();

  EXPECT_TRUE(conn->Failed());
  EXPECT_FALSE(conn->IsBusy());
  EXPECT_TRUE(contains(
      conn->LogText(),
      output::WriteFailureText(output::WriteFailurePath::kMainReceive, h.file("tiny/full.bin"))))
      << conn->LogText();
  EXPECT_EQ(server.requestCount("/full.bin"), 1);
  EXPECT_FALSE(h.owner.saw(transfer::kEvNoMoreWork));
}

TEST(ConnectionCore, TransferLogMasksPasswordsAndKeepsItsLastPart) {
  ConnectionHarness h;
  h.addItem(0, "http://127.0.0.1:9/log", "log.bin");
  CHMInternet* conn = h.connect(0);
  ASSERT_NE(conn, nullptr);

  conn->TransferLog("PASS hunter2", true, false);
  conn->TransferLog("USER someone", true, false);
  EXPECT_TRUE(contains(conn->LogText(), ">>>> PASS ********\r\n>>>> USER someone\r\n"))
      << conn->LogText();
  EXPECT_FALSE(contains(conn->LogText(), "hunter2"));

  // Bring the log to exactly 8000 characters, then add a line of 1000.
  const size_t now = conn->LogText().size();
  ASSERT_LT(now, 8000u);
  conn->TransferLog(std::string(8000 - now - 2, 'a') + "\r\n", false, false);
  ASSERT_EQ(conn->LogText().size(), 8000u);
  const std::string line = std::string(998, 'b') + "\r\n";
  conn->TransferLog(line, false, false);
  EXPECT_EQ(conn->LogText().size(), 4904u);
  EXPECT_EQ(conn->LogText().substr(4904 - 1000), line);
  // Growing to exactly 8192 characters cuts nothing.
  conn->TransferLog(std::string(8192 - 4904 - 2, 'c') + "\r\n", false, false);
  EXPECT_EQ(conn->LogText().size(), 8192u);
}

TEST(ConnectionCore, DebugHeaderFileGetsTheMaskedLinesPerSlot) {
  struct Case {
    int32_t slot;
    const char* suffix;
  };
  const Case cases[] = {{0, ".hdr"}, {1, ".seg2.hdr"}, {2, ".seg3.hdr"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suffix);
    ConnectionHarness h;
    setShared("DebugDotHDRFile", 1);
    h.addItem(0, "http://127.0.0.1:9/dbg", "dbg.bin");
    CHMInternet* conn = h.connect(0, c.slot);
    ASSERT_NE(conn, nullptr);
    conn->TransferLog("GET /dbg HTTP/1.1", true, false);
    conn->TransferLog("PASS hunter2\r\n", true, false);
    EXPECT_EQ(ReadFile(h.file("dbg.bin") + c.suffix),
              ">>>> GET /dbg HTTP/1.1\r\n>>>> PASS ********\r\n");
  }
}

// In the debug mode every change of the request's phase is traced, in order; otherwise none.
TEST(ConnectionCore, TheDebugModeTracesEachPhaseChangeOfARequest) {
  for (const bool debug : {true, false}) {
    SCOPED_TRACE(debug ? "debug" : "plain");
    peers::FaultServer server;
    ASSERT_TRUE(server.started()) << server.error();
    server.addFile("/p.bin", bytes(3000));
    ConnectionHarness h;
    setShared("Debug", debug ? 1 : 0);
    h.addItem(0, server.url("/p.bin"), "p.bin");
    CHMInternet* conn = h.connect(0);
    ASSERT_NE(conn, nullptr);
    conn->StartRequest();
    ASSERT_TRUE(h.runUntilEvent(transfer::kEvNoMoreWork)) << conn->LogText();
    const std::string log = conn->LogText();
    const size_t sent = log.find("[request] -> [status line]");
    const size_t fields = log.find("[status line] -> [fields]");
    const size_t body = log.find("[fields] -> [body]");
    if (debug) {
      ASSERT_NE(body, std::string::npos) << log;
      EXPECT_LT(sent, fields) << log;
      EXPECT_LT(fields, body) << log;
    } else {
      EXPECT_EQ(log.find("] -> ["), std::string::npos) << log;
    }
  }
}

// The developers' log names the item and the slot of every line, whatever the debug mode.
TEST(ConnectionCore, TheDevelopersLogNamesItemAndSlot) {
  std::vector<std::string> lines;
  devlog::SetSink([&](std::string_view line) { lines.emplace_back(line); });
  devlog::SetLevel(devlog::Level::kDebug);
  peers::FaultServer server;
  ASSERT_TRUE(server.started()) << server.error();
  server.addFile("/d.bin", bytes(2000));
  ConnectionHarness h;
  h.addItem(0, server.url("/d.bin"), "d.bin");
  CHMInternet* conn = h.connect(0);
  ASSERT_NE(conn, nullptr);
  conn->StartRequest();
  const bool done = h.runUntilEvent(transfer::kEvNoMoreWork);
  devlog::SetLevel(devlog::Level::kOff);
  devlog::SetSink(nullptr);
  ASSERT_TRUE(done) << conn->LogText();
  bool body = false;
  for (const std::string& line : lines)
    body = body || line.find(" debug item 0 slot 0: http [fields] -> [body]") != std::string::npos;
  EXPECT_TRUE(body) << testing::PrintToString(lines);
  EXPECT_EQ(conn->LogText().find("] -> ["), std::string::npos);
}

}  // namespace
