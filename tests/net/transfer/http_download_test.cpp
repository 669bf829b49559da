// Whole downloads over HTTP against real servers on loopback: nginx byte for byte, a resume
// after a cut connection, a chunked body, a file handed over without any header, and a Basic
// login without and with credentials.
#include <gtest/gtest.h>

#include <string>

#include "app/store/settings.h"
#include "tests/net/transfer/connection_harness.h"
#include "tests/peers/fault_server.h"
#include "tests/peers/nginx_peer.h"

namespace {

using testing_support::ReadFile;
using transfer::CHMInternet;
using transfer_test::ConnectionHarness;

// Byte i is (i * 31 + seed * 17 + i / 253) mod 256, so with seed 1 byte 0 is 17 and byte 1 is 48.
// Without the i / 253 term the pattern would repeat every 256 bytes, and a block written 256 or
// 4096 bytes off could still compare equal. The seed gives each test its own content.
std::string bytes(size_t n, unsigned seed = 1) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i)
    out[i] = static_cast<char>((i * 31 + seed * 17 + i / 253) & 0xFF);
  return out;
}

// Call this after the ConnectionHarness is built, because the settings live in the harness's home,
// and before the connection starts.
void setShared(std::string_view name, int32_t value) {
  SetSetting(settings::kSharedConfig, name, value);
}

// Starts the item in slot 0 and runs until its connection has no more work.
bool download(ConnectionHarness& h, CHMInternet*& conn, int64_t timeoutMs = 10000) {
  // The connection goes back through the reference, so the caller can still read its log and its
  // Failed() state after the run.
  conn = h.connect(0);
  if (conn == nullptr) return false;
  conn->StartRequest();
  return h.runUntilEvent(transfer::kEvNoMoreWork, timeoutMs);
}

// The item is added without a size, so the 700,000 checked at the end must have been set during
// the download.
TEST(HttpDownload, NginxFileArrivesByteForByte) {
  peers::NginxPeer nginx;
  ASSERT_TRUE(nginx.started()) << nginx.error();
  const std::string content = bytes(700 * 1000);
  nginx.addFile("big.bin", content);
  ConnectionHarness h;
  items::DownloadItem* item = h.addItem(0, nginx.url("big.bin"), "big.bin");
  CHMInternet* conn = nullptr;
  ASSERT_TRUE(download(h, conn)) << conn->LogText();
  EXPECT_EQ(ReadFile(h.file("big.bin")), content);
  EXPECT_EQ(item->GetSize(), static_cast<int64_t>(content.size()));
  EXPECT_FALSE(conn->Failed());
}

// The first answer stops after 60,000 of 200,000 bytes and the second runs to its end. Exactly two
// requests are therefore expected: the cut one and the one that resumes.
TEST(HttpDownload, CutConnectionResumesWithRange) {
  peers::FaultServer server;
  ASSERT_TRUE(server.started()) << server.error();
  const std::string content = bytes(200 * 1000, 2);
  peers::FaultServer::Behaviour cut;
  cut.cutAfterBytes = 60000;
  cut.cutTimes = 1;
  server.addFile("/r.bin", content, cut);
  // The server is declared before the harness in this test, so it is destroyed after it and is
  // still there while the harness shuts down.
  ConnectionHarness h;  // settings live in its private home
  setShared("BusyPause", 1);
  setShared("Rollback", 0);
  h.addItem(0, server.url("/r.bin"), "r.bin");
  CHMInternet* conn = nullptr;
  ASSERT_TRUE(download(h, conn)) << conn->LogText();

  EXPECT_EQ(ReadFile(h.file("r.bin")), content);
  ASSERT_EQ(server.requestCount("/r.bin"), 2);
  const std::string again = server.lastRequest("/r.bin");
  // The text searched for is 13 characters long, so at + 13 is the first digit of the offset.
  // stoll stops at the dash: "Range: bytes=60000-" gives 60000.
  const size_t at = again.find("Range: bytes=");
  ASSERT_NE(at, std::string::npos) << again;
  const long long from = std::stoll(again.substr(at + 13));
  // An offset of 0 would mean starting over instead of resuming. One above 60000 would leave a
  // hole in the file, since the server had sent no more than that before the cut.
  EXPECT_GT(from, 0);
  EXPECT_LE(from, 60000);
  EXPECT_NE(conn->LogText().find("Disconnected...Retrying"), std::string::npos);
}

// In each case the body must reach the disk without its framing: chunk sizes and line ends may not
// appear in the file, and a body that comes without a header may not lose its first bytes.
TEST(HttpDownload, OddlyFramedBodiesAreWrittenWhole) {
  struct Case {
    const char* name;
    std::string content;
    peers::FaultServer::Behaviour behaviour;
    int screwedUpCount;  // responses counted as coming without a header
  };
  peers::FaultServer::Behaviour chunked;
  chunked.chunked = true;
  peers::FaultServer::Behaviour bare;
  bare.noHeader = true;
  // The last body begins with "MZ", the first two bytes of a DOS or Windows program, and is 50,002
  // bytes long. With no status line before it, the content is all the client has to go by, and
  // this case alone raises ScrewedUpHeader to 1.
  const Case cases[] = {
      {"one chunk of 5 bytes", "hello", chunked, 0},
      {"chunks of 4096 over 3 reads", bytes(70000, 3), chunked, 0},
      {"program file without a header", "MZ" + bytes(50000, 4), bare, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Server and harness are new for each case, so the request count and ScrewedUpHeader start
    // from zero and the cases can't influence each other.
    peers::FaultServer server;
    ASSERT_TRUE(server.started()) << server.error();
    server.addFile("/o.bin", c.content, c.behaviour);
    ConnectionHarness h;
    h.addItem(0, server.url("/o.bin"), "o.bin");
    CHMInternet* conn = nullptr;
    ASSERT_TRUE(download(h, conn)) << conn->LogText();
    EXPECT_EQ(ReadFile(h.file("o.bin")), c.content);
    EXPECT_EQ(GetSetting(settings::kSharedConfig, "ScrewedUpHeader", 0), c.screwedUpCount);
    // One request means the odd answer was accepted as it came, not thrown away and asked for
    // again.
    EXPECT_EQ(server.requestCount("/o.bin"), 1);
  }
}

TEST(HttpDownload, BasicLoginAsksWithoutCredentialsAndDownloadsWithThem) {
  peers::NginxPeer nginx;
  ASSERT_TRUE(nginx.started()) << nginx.error();
  const std::string content = bytes(30000, 5);
  nginx.addFile("private/p.bin", content);
  {
    // This half doesn't use download(), because that waits for the end of the work, while here the
    // connection is expected to stop and ask for a login.
    ConnectionHarness h;
    h.addItem(0, nginx.url("private/p.bin"), "p.bin");
    CHMInternet* conn = h.connect(0);
    ASSERT_NE(conn, nullptr);
    conn->StartRequest();
    ASSERT_TRUE(h.runUntilEvent(transfer::kEvLoginNeeded)) << conn->LogText();
    EXPECT_EQ(h.owner.last(transfer::kEvLoginNeeded), 0);  // HTTP
    // The page that comes with the refusal must not be taken for the file.
    EXPECT_NE(ReadFile(h.file("p.bin")), content);
  }
  {
    ConnectionHarness h;
    items::DownloadItem* item = h.addItem(0, nginx.url("private/p.bin"), "p.bin");
    // User and password must be in the item before download(), which connects and sends the
    // request at once. They have to match the login the peer accepts for private/.
    item->SetUser("user");
    item->SetPassword("secret");
    CHMInternet* conn = nullptr;
    ASSERT_TRUE(download(h, conn)) << conn->LogText();
    EXPECT_EQ(ReadFile(h.file("p.bin")), content);
    // With credentials in the item the whole exchange runs without asking for a login at any
    // point.
    EXPECT_FALSE(h.owner.saw(transfer::kEvLoginNeeded));
  }
}

}  // namespace

namespace {

// The server answers a request for byte 20480 onwards with all 50,000 bytes. Appending them to
// what is on disk would give 70,480 bytes beginning with 'x', so the client has to notice that the
// range was ignored and write from byte 0.
TEST(HttpDownload, ServerIgnoringTheRangeStartsOverAtZero) {
  peers::FaultServer server;
  ASSERT_TRUE(server.started()) << server.error();
  const std::string content = bytes(50000, 6);
  peers::FaultServer::Behaviour whole;
  whole.ignoreRange = true;
  server.addFile("/w.bin", content, whole);
  ConnectionHarness h;
  setShared("Rollback", 0);
  items::DownloadItem* item = h.addItem(0, server.url("/w.bin"), "w.bin", 50000);
  // What is on disk is wrong: the whole file must replace it from byte 0.
  testing_support::WriteFile(h.file("w.bin"), std::string(20480, 'x'));
  // The request takes its offset from the item's start, which is set to the length of the partial
  // file, 20480.
  item->SetStart(20480);
  CHMInternet* conn = nullptr;
  ASSERT_TRUE(download(h, conn)) << conn->LogText();
  // The last request still carries the range, so starting over happened within this answer and not
  // by asking again without one.
  EXPECT_NE(server.lastRequest("/w.bin").find("Range: bytes=20480-"), std::string::npos);
  EXPECT_EQ(ReadFile(h.file("w.bin")), content);
  EXPECT_EQ(item->GetSize(), 50000);
  bool startedOver = false;
  // Other resume events may carry other values; a single one with lParam 0 is enough to show the
  // restart.
  for (const transfer_test::Event& e : h.owner.events)
    startedOver |= e.msg == transfer::kEvResumeState && e.lParam == 0;
  EXPECT_TRUE(startedOver);
}

}  // namespace

namespace {

TEST(HttpDownload, HeaderFieldsAreKeptWithTheItem) {
  peers::FaultServer server;
  ASSERT_TRUE(server.started()) << server.error();
  // The digest is sent as Base64 and must be kept as 32 uppercase hex digits, two for each of its
  // 16 bytes. The dates must be kept word for word.
  peers::FaultServer::Behaviour fields;
  fields.extraHeaders = {
      "Content-MD5: AAECAwQFBgcICQoLDA0ODw==", "Accelerate:no",  // no blank after the colon
      "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT"};
  server.addFile("/h.bin", bytes(1000, 7), fields);
  ConnectionHarness h;
  setShared("SetToServerDate", 1);
  items::DownloadItem* item = h.addItem(0, server.url("/h.bin"), "h.bin");
  // Switched on beforehand so that the 0 checked below can only come from the Accelerate:no field,
  // not from a default.
  item->SetAutoSegment(1);
  CHMInternet* conn = nullptr;
  ASSERT_TRUE(download(h, conn)) << conn->LogText();
  EXPECT_EQ(item->GetDigest(), "000102030405060708090A0B0C0D0E0F");
  EXPECT_TRUE(item->HasExtraInfo(items::kNoAccelerate));
  EXPECT_EQ(item->GetAutoSegment(), 0);
  EXPECT_EQ(item->GetLastModified(), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(item->GetServerDate(), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(item->GetResumeAnswer(), "Yes");  // 206 to the range from byte 0
}

}  // namespace
