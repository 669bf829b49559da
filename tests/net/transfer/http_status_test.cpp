// What the status and size of an HTTP answer decide: a missing file, a server that refuses the
// range it was asked for (remembered per host), and an error page posing as a large file.
#include <gtest/gtest.h>

#include <string>

#include "app/store/settings.h"
#include "items/slot_errors.h"
#include "tests/net/transfer/connection_harness.h"
#include "tests/peers/fault_server.h"

namespace {

using testing_support::ReadFile;
using testing_support::WriteFile;
using transfer::CHMInternet;
using transfer_test::ConnectionHarness;

std::string bytes(size_t n) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i)
    out[i] = static_cast<char>((i * 13 + i / 241) & 0xFF);
  return out;
}

// Two different answers must end the same way: a plain 404, and a successful answer of 3000 bytes
// where the item expects 5,000,000, which is taken for an error page.
TEST(HttpStatus, MissingFileAndTooSmallFileEndAsNotFound) {
  struct Case {
    const char* name;
    bool served;       // the path exists on the server (3000 bytes)
    int64_t itemSize;  // size recorded in the item
    const char* logged;
  };
  const Case cases[] = {
      {"404", false, 0, "404"},
      {"3000 bytes for an item of 5,000,000", true, 5000000,
       "Changed to far too small file.  Likely error page."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peers::FaultServer server;
    ASSERT_TRUE(server.started()) << server.error();
    // In the 404 case the path is simply not registered with the server.
    if (c.served) server.addFile("/s.bin", bytes(3000));
    ConnectionHarness h;
    h.addItem(0, server.url("/s.bin"), "s.bin", c.itemSize);
    CHMInternet* conn = h.connect(0);
    ASSERT_NE(conn, nullptr);
    conn->StartRequest();
    ASSERT_TRUE(h.runUntilEvent(transfer::kEvNotFound)) << conn->LogText();
    EXPECT_EQ(h.owner.last(transfer::kEvNotFound), 0);
    EXPECT_EQ(items::SlotErrors::Instance().Get(0), "ERR:NotFound: ");
    EXPECT_TRUE(conn->Failed());
    // Event and error text are the same in both cases, so only the log tells which check ended the
    // download.
    EXPECT_NE(conn->LogText().find(c.logged), std::string::npos) << conn->LogText();
    EXPECT_TRUE(h.owner.saw(transfer::kEvFailureShown));
    EXPECT_EQ(server.requestCount("/s.bin"), 1);
    EXPECT_EQ(ReadFile(h.file("s.bin")), "");  // the error page is not the file
  }
}

// The server refuses the first request with 416 and serves the second. The client must note the
// refusal for the host, ask again without a range and still end up with the whole file.
TEST(HttpStatus, RangeNotSatisfiableIsRememberedForTheHost) {
  struct Case {
    const char* name;
    int64_t resumeAt;
    const char* written;  // the section that gets 1 for the host
    const char* notWritten;
  };
  // A refusal at byte 0 and one further into the file are kept in separate sections, so each case
  // also checks that the other section stays untouched.
  const Case cases[] = {
      {"at byte 0", 0, "NoRange-0", "NoRange-X"},
      {"at byte 10240", 10240, "NoRange-X", "NoRange-0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peers::FaultServer server;
    ASSERT_TRUE(server.started()) << server.error();
    const std::string content = bytes(40000);
    peers::FaultServer::Behaviour refuse;
    refuse.failFirstRequests = 1;
    refuse.failStatus = 416;
    server.addFile("/n.bin", content, refuse);
    ConnectionHarness h;
    SetSetting(settings::kSharedConfig, "Rollback", 0);
    items::DownloadItem* item = h.addItem(0, server.url("/n.bin"), "n.bin", 40000);
    if (c.resumeAt > 0) {
      // The partial file holds the true first 10240 bytes, as a real interrupted download would.
      WriteFile(h.file("n.bin"), content.substr(0, static_cast<size_t>(c.resumeAt)));
      item->SetStart(c.resumeAt);
    }
    CHMInternet* conn = h.connect(0);
    ASSERT_NE(conn, nullptr);
    conn->StartRequest();
    ASSERT_TRUE(h.runUntilEvent(transfer::kEvNoMoreWork)) << conn->LogText();

    EXPECT_EQ(GetSetting(c.written, "127.0.0.1", 0), 1);
    EXPECT_EQ(GetSetting(c.notWritten, "127.0.0.1", 0), 0);
    const std::vector<std::string> requests = server.requests();
    // This must stop the test on failure, because the lines below read both elements.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].find("Range: bytes=" + std::to_string(c.resumeAt) + "-"),
              std::string::npos);
    // Without a range the answer is the whole file. It has to replace the 10240 bytes on disk;
    // appended to them it would give 50,240 bytes instead of 40,000.
    EXPECT_EQ(requests[1].find("Range:"), std::string::npos) << requests[1];
    EXPECT_EQ(ReadFile(h.file("n.bin")), content);
  }
}

}  // namespace

namespace {

// Each status must leave its own error text in slot 0 and fail the connection. The 4xx cases also
// show one message box, while 500 shows none.
TEST(HttpStatus, RefusalsFailTheItemWithTheirErrorText) {
  struct Case {
    int status;
    int requests;  // a first 403 is asked once more
    const char* error;
    bool box;  // client errors say so in a message box
  };
  const Case cases[] = {
      {400, 1, "ERR:#400: ", true},
      {401, 1, "ERR:NotAllowedAccess: ", true},  // without any challenge
      {403, 2, "ERR:NotAllowedAccess: ", true},
      {407, 1, "ERR:#407: ", true},  // no proxy login to offer
      {500, 1, "ERR:ServerProblem(?): ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    peers::FaultServer server;
    ASSERT_TRUE(server.started()) << server.error();
    peers::FaultServer::Behaviour refuse;
    // Unlike failStatus with failFirstRequests, this applies to every request, so the second try
    // after a 403 is refused as well and the item fails for good.
    refuse.status = c.status;
    // The refusal comes with a page so that the last check means something: none of this text may
    // land in x.bin.
    refuse.body = "<html>no</html>";
    server.addFile("/x.bin", "", refuse);
    ConnectionHarness h;
    h.addItem(0, server.url("/x.bin"), "x.bin");
    CHMInternet* conn = h.connect(0);
    ASSERT_NE(conn, nullptr);
    conn->StartRequest();
    ASSERT_TRUE(h.runUntilEvent(transfer::kEvFailureShown)) << conn->LogText();
    // Runs on for the full 700 ms after the failure, as the request count is final only when no
    // retry is still to come.
    h.runUntil([] { return false; }, 700);  // no restart may follow
    EXPECT_EQ(server.requestCount("/x.bin"), c.requests);
    EXPECT_EQ(items::SlotErrors::Instance().Get(0), c.error);
    EXPECT_TRUE(conn->Failed());
    // The size is asserted, not just expected, because the first box is read right after. Its text
    // must contain the number followed by an equals sign, such as "403 = ".
    ASSERT_EQ(h.boxes.shown.size(), c.box ? 1u : 0u);
    if (c.box) {
      EXPECT_NE(h.boxes.shown[0].text.find(std::to_string(c.status) + " = "), std::string::npos);
    }
    EXPECT_EQ(ReadFile(h.file("x.bin")), "");
  }
}

}  // namespace
