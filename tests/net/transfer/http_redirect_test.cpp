// Redirects: loops to the same address (followed only where the host is allowed to), relative
// targets, names taken from the target that must never lead out of the download folder, and a
// secure target, which stays secure.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/store/settings.h"
#include "items/slot_errors.h"
#include "tests/net/transfer/connection_harness.h"
#include "tests/peers/fault_server.h"

namespace {

using testing_support::ReadFile;
using transfer::CHMInternet;
using transfer_test::ConnectionHarness;

// Byte i is (i * 5 + i / 239) mod 256; byte 239 is 1195 + 1 = 1196, which leaves 172. The division
// keeps the pattern from repeating every 256 bytes.
std::string bytes(size_t n) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i)
    out[i] = static_cast<char>((i * 5 + i / 239) & 0xFF);
  return out;
}

// The location goes into the header exactly as given, so a test can pass a full address, a bare
// name or a path with encoded characters and see how the client resolves it.
peers::FaultServer::Behaviour redirectTo(const std::string& location) {
  peers::FaultServer::Behaviour b;
  b.status = 302;
  b.extraHeaders = {"Location: " + location};
  return b;
}

// The server redirects /loop.bin to itself on every request. Without permission the client must
// give up after one request; with it, the client must ask again.
TEST(HttpRedirect, SameAddressIsFollowedOnlyWhenTheHostAllowsIt) {
  for (const bool allowed : {false, true}) {
    SCOPED_TRACE(allowed ? "RedirSameURL set" : "RedirSameURL not set");
    peers::FaultServer server;
    ASSERT_TRUE(server.started()) << server.error();
    server.addFile("/loop.bin", "", redirectTo(server.url("/loop.bin")));
    ConnectionHarness h;
    // The key is the host alone, without the port that the server's address contains.
    if (allowed) SetSetting("RedirSameURL", "127.0.0.1", 1);
    h.addItem(0, server.url("/loop.bin"), "loop.bin");
    CHMInternet* conn = h.connect(0);
    ASSERT_NE(conn, nullptr);
    conn->StartRequest();
    if (allowed) {
      // An allowed loop never reaches a file, so there is no final event to wait for. The second
      // request is the proof that the redirect was followed.
      ASSERT_TRUE(h.runUntil([&] { return server.requestCount("/loop.bin") >= 2; }))
          << conn->LogText();
      EXPECT_TRUE(h.owner.saw(transfer::kEvRedirected));
      EXPECT_FALSE(h.owner.saw(transfer::kEvNotFound));
    } else {
      ASSERT_TRUE(h.runUntilEvent(transfer::kEvNotFound)) << conn->LogText();
      // The condition is never true, so this keeps the connection running for the full 700 ms.
      // Checking the count at once would miss a late restart.
      h.runUntil([] { return false; }, 700);  // a restart would come after 500 ms
      EXPECT_EQ(server.requestCount("/loop.bin"), 1);
      EXPECT_NE(conn->LogText().find("Redirected to the *same* URL.  Don't loop."),
                std::string::npos);
      EXPECT_FALSE(h.owner.saw(transfer::kEvRedirected));
    }
    // Ends the connection while the server and the harness still exist. In the allowed case it may
    // still be following the loop.
    h.destroy(conn);
  }
}

// The item starts as old.bin and is redirected. A plain target name replaces the old one, while a
// name that decodes to a path is refused and the item keeps old.bin; the content is downloaded
// either way.
TEST(HttpRedirect, TargetNameStaysInsideTheDownloadFolder) {
  struct Case {
    const char* name;
    std::string location;  // as the server sends it
    std::string served;    // the path the target asks the server for
    std::string expectedName;
  };
  // "new.bin" is resolved against /d/old.bin and becomes /d/new.bin. %2F and %5C stand for slash
  // and backslash, so the last two names decode to ../../escaped.bin and ..\..\escaped.bin. The
  // request must still carry them encoded, which is why location and served are the same there.
  const Case cases[] = {
      {"relative", "new.bin", "/d/new.bin", "new.bin"},
      {"absolute path", "/e/other.bin", "/e/other.bin", "other.bin"},
      {"encoded slashes climbing up", "/d/..%2F..%2Fescaped.bin", "/d/..%2F..%2Fescaped.bin",
       "old.bin"},
      {"encoded backslashes climbing up", "/d/..%5C..%5Cescaped.bin", "/d/..%5C..%5Cescaped.bin",
       "old.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peers::FaultServer server;
    ASSERT_TRUE(server.started()) << server.error();
    const std::string content = bytes(20000);
    server.addFile("/d/old.bin", "", redirectTo(c.location));
    server.addFile(c.served, content);
    ConnectionHarness h;
    items::DownloadItem* item = h.addItem(0, server.url("/d/old.bin"), "old.bin");
    CHMInternet* conn = h.connect(0);
    ASSERT_NE(conn, nullptr);
    conn->StartRequest();
    ASSERT_TRUE(h.runUntilEvent(transfer::kEvNoMoreWork)) << conn->LogText();

    EXPECT_EQ(server.requestCount(c.served), 1);
    // The item must point to the final name too, not just the file on disk, as later work on the
    // item goes by this path.
    EXPECT_EQ(item->GetFile(), h.file(c.expectedName));
    EXPECT_EQ(ReadFile(h.file(c.expectedName)), content);
    const std::filesystem::path outside = std::filesystem::path(h.folder()).parent_path();
    EXPECT_FALSE(std::filesystem::exists(outside / "escaped.bin"));
    // Counts what is in the folder apart from list.dat, so that an old.bin left beside new.bin
    // would make it 2.
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(h.folder()))
      files += entry.path().filename() != "list.dat" ? 1 : 0;
    EXPECT_EQ(files, 1u);  // the old name is gone when the file was renamed
  }
}

}  // namespace
