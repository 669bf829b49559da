// HTTP answers that do not fit the request, from a server that lies on purpose: another range,
// another size, an encoding nobody asked for, two lengths, a new version of the file, endless
// redirects and broken bodies. What lands on disk is the right bytes or nothing, and the item
// ends with a clear reason instead of going round for ever.
#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>

#include "app/store/settings.h"
#include "items/slot_errors.h"
#include "tests/net/transfer/connection_harness.h"
#include "tests/peers/fault_server.h"
#include "tests/peers/nginx_peer.h"
#include "tests/support/pattern_bytes.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::WriteFile;
using transfer::CHMInternet;
using transfer_test::ConnectionHarness;

constexpr int64_t kResumeAt = 1000;

void setShared(std::string_view name, int32_t value) {
  SetSetting(settings::kSharedConfig, name, value);
}

std::string answer(std::string_view head, std::string_view body) {
  return std::string(head) + "\r\n" + std::string(body);
}

// A 206 in multipart/byteranges form with one part per range given, boundary "SEP".
std::string partsAnswer(const std::string& content,
                        std::initializer_list<std::pair<int64_t, int64_t>> ranges) {
  std::string body;
  for (const auto& [first, last] : ranges)
    body += "--SEP\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes " +
            std::to_string(first) + "-" + std::to_string(last) + "/" +
            std::to_string(content.size()) + "\r\n\r\n" +
            content.substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1)) +
            "\r\n";
  body += "--SEP--\r\n";
  return answer(
      "HTTP/1.1 206 Partial Content\r\n"
      "Content-Type: multipart/byteranges; boundary=SEP\r\n"
      "Content-Length: " +
          std::to_string(body.size()) + "\r\n",
      body);
}

// The item in slot 0 resumes at kResumeAt: the first bytes of content are on disk.
items::DownloadItem* resumedItem(ConnectionHarness& h, const std::string& url,
                                 const std::string& content) {
  setShared("Rollback", 0);  // resume from the very byte
  WriteFile(h.file("f.bin"), content.substr(0, kResumeAt));
  items::DownloadItem* item = h.addItem(0, url, "f.bin", static_cast<int64_t>(content.size()));
  item->SetStart(kResumeAt);
  return item;
}

CHMInternet* start(ConnectionHarness& h) {
  CHMInternet* conn = h.connect(0);
  if (conn != nullptr) conn->StartRequest();
  return conn;
}

TEST(HostileAnswers, AnAnswerThatDoesNotFitTheResumedRequestIsNeverWritten) {
  const std::string content = testing_support::PatternBytes(5000, 1);
  const std::string junk(5000, 'X');
  const std::string rest = content.substr(kResumeAt);
  struct Case {
    const char* name;
    std::string raw;
    bool withDigest;  // the build gives a whole-file digest
    const char* reason;
  };
  const Case cases[] = {
      {"a range from another byte",
       answer("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-4999/5000\r\n"
              "Content-Length: 5000\r\n",
              junk),
       false, "from byte 0 where byte 1000 was asked"},
      {"a partial answer naming no range",
       answer("HTTP/1.1 206 Partial Content\r\nContent-Length: 4000\r\n", junk.substr(0, 4000)),
       false, "without a Content-Range"},
      {"a range of another file, with the build's checks",
       answer("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 1000-5999/6000\r\n"
              "Content-Length: 5000\r\n",
              junk),
       true, "Does Not Match"},
      {"a body encoded though no encoding was asked for",
       answer("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 1000-4999/5000\r\n"
              "Content-Encoding: gzip\r\nContent-Length: 4000\r\n",
              junk.substr(0, 4000)),
       false, "encoded (gzip)"},
      {"a header that does not end",
       "HTTP/1.1 206 Partial Content\r\n" +
           [] {
             std::string lines;
             for (int i = 0; i < 3000; ++i)
               lines += "X-Filler-" + std::to_string(i) + ": 0123456789\r\n";
             return lines;
           }(),
       false, "larger than 64 KiB"},
      {"a header line longer than any header",
       "HTTP/1.1 206 Partial Content\r\nX-Long: " + std::string(20000, 'L'), false,
       "longer than 16 KB"},
      {"two lengths for one body",
       answer("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 1000-4999/5000\r\n"
              "Content-Length: 4000\r\nContent-Length: 100\r\n",
              rest),
       false, "Conflicting Content-Length"},
      {"a field line that is no field",
       answer("HTTP/1.1 206 Partial Content\r\nContent-Range bytes 1000-4999/5000\r\n"
              "Content-Length: 4000\r\n",
              rest),
       false, "cannot be read (bad header line)"},
      {"a status line without a status",
       answer("HTTP/1.1 2O6 Partial Content\r\nContent-Range: bytes 1000-4999/5000\r\n", rest),
       false, "cannot be read (bad status line)"},
      {"parts from another byte", partsAnswer(content, {{0, 4999}}), false,
       "from byte 0 where byte 1000 was asked"},
      {"parts of another file, with the build's checks",
       partsAnswer(content + "more", {{1000, 5003}}), true, "Does Not Match"},
      {"a part that names no range",
       answer("HTTP/1.1 206 Partial Content\r\nContent-Type: multipart/byteranges; boundary=S\r\n",
              "--S\r\nContent-Type: text/plain\r\n\r\n" + rest + "\r\n--S--\r\n"),
       false, "parts cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peers::FaultServer server;
    ASSERT_TRUE(server.started()) << server.error();
    server.addFile("/f.bin", content, {.raw = {c.raw}});
    ConnectionHarness h;
    items::DownloadItem* item = resumedItem(h, server.url("/f.bin"), content);
    if (c.withDigest) item->SetDigest("0123456789abcdef0123456789abcdef");
    CHMInternet* conn = start(h);
    ASSERT_NE(conn, nullptr);
    ASSERT_TRUE(h.runUntilEvent(transfer::kEvFailureShown)) << conn->LogText();

    EXPECT_EQ(ReadFile(h.file("f.bin")), content.substr(0, kResumeAt)) << conn->LogText();
    EXPECT_TRUE(conn->Failed());
    const std::string error = items::SlotErrors::Instance().Get(0);
    EXPECT_EQ(error.rfind("ERR:Answer: ", 0), 0u) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    ASSERT_EQ(h.boxes.shown.size(), 1u);
    EXPECT_NE(h.boxes.shown[0].text.find(c.reason), std::string::npos);
    if (c.withDigest) {
      EXPECT_EQ(item->GetDigest(), "0123456789abcdef0123456789abcdef");
    }
  }
}

// A whole answer to a resumed request is the file from byte 0, whatever range line it carries:
// the bytes on disk (here of an older version) are replaced, never spliced.
TEST(HostileAnswers, AWholeAnswerToAResumedRequestStartsTheFileOver) {
  const std::string content = testing_support::PatternBytes(5000, 2);
  peers::FaultServer server;
  ASSERT_TRUE(server.started()) << server.error();
  const std::string whole =
      answer("HTTP/1.1 200 OK\r\nContent-Range: bytes 1000-4999/5000\r\nContent-Length: 5000\r\n",
             content);
  server.addFile("/f.bin", content, {.raw = {whole}});
  ConnectionHarness h;
  resumedItem(h, server.url("/f.bin"), std::string(5000, 'o'));
  CHMInternet* conn = start(h);
  ASSERT_NE(conn, nullptr);
  ASSERT_TRUE(h.runUntilEvent(transfer::kEvNoMoreWork)) << conn->LogText();
  EXPECT_EQ(ReadFile(h.file("f.bin")), content) << conn->LogText();
  EXPECT_FALSE(conn->Failed());
}

// Only the parts' data reaches the file: the boundary, which the file itself may well hold,
// is never looked for in its bytes.
TEST(HostileAnswers, AnAnswerInPartsWritesTheirDataAndNothingElse) {
  std::string content = testing_support::PatternBytes(5000, 8);
  content.replace(4980, 11, "\r\n--SEP--\r\n");
  peers::FaultServer server;
  ASSERT_TRUE(server.started()) << server.error();
  server.addFile("/f.bin", content,
                 {.raw = {partsAnswer(content, {{kResumeAt, 2999}, {3000, 4999}})}});
  ConnectionHarness h;
  resumedItem(h, server.url("/f.bin"), content);
  CHMInternet* conn = start(h);
  ASSERT_NE(conn, nullptr);
  ASSERT_TRUE(h.runUntilEvent(transfer::kEvNoMoreWork)) << conn->LogText();
  EXPECT_EQ(ReadFile(h.file("f.bin")), content) << conn->LogText();
  EXPECT_FALSE(conn->Failed());
}

// A file replaced on the server between two runs, with the same size: the resumed request
// names the version the bytes on disk came from, and a new version starts the file over.
TEST(HostileAnswers, AResumedRequestOfAReplacedFileStartsOverInsteadOfSplicing) {
  const std::string old = testing_support::PatternBytes(300000, 3);
  const std::string now = testing_support::PatternBytes(300000, 4);
  {
    SCOPED_TRACE("nginx answers If-Range with the whole new version");
    peers::NginxPeer nginx;
    ASSERT_TRUE(nginx.started()) << nginx.error();
    nginx.addFile("f.bin", now);
    ConnectionHarness h;
    items::DownloadItem* item = resumedItem(h, nginx.url("f.bin"), old);
    item->SetETag("\"5f00aa-493e0\"");
    CHMInternet* conn = start(h);
    ASSERT_NE(conn, nullptr);
    ASSERT_TRUE(h.runUntilEvent(transfer::kEvNoMoreWork)) << conn->LogText();
    EXPECT_NE(conn->LogText().find("If-Range: \"5f00aa-493e0\""), std::string::npos);
    EXPECT_EQ(ReadFile(h.file("f.bin")), now);
    EXPECT_NE(item->GetETag(), "\"5f00aa-493e0\"");
  }
  {
    SCOPED_TRACE("a server that ignores If-Range but names the new version");
    peers::FaultServer server;
    ASSERT_TRUE(server.started()) << server.error();
    server.addFile("/f.bin", now, {.extraHeaders = {"ETag: \"v2\""}});
    ConnectionHarness h;
    items::DownloadItem* item = resumedItem(h, server.url("/f.bin"), old);
    item->SetETag("\"v1\"");
    CHMInternet* conn = start(h);
    ASSERT_NE(conn, nullptr);
    ASSERT_TRUE(h.runUntilEvent(transfer::kEvNoMoreWork)) << conn->LogText();
    EXPECT_EQ(ReadFile(h.file("f.bin")), now);
    EXPECT_EQ(item->GetETag(), "\"v2\"");
    EXPECT_EQ(server.requestCount("/f.bin"), 2);
  }
}

// A server that never sends a usable answer ends the item with a clear reason after the
// retry limits, instead of holding the run for ever.
TEST(HostileAnswers, EndlessRedirectsAndBrokenBodiesEndTheItem) {
  struct Case {
    const char* name;
    std::vector<std::string> raw;
    int mostRequests;
  };
  const std::string broken =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\nZZ";
  const Case cases[] = {
      {"a redirect to itself by another spelling, without end",
       {"HTTP/1.1 302 Found\r\nLocation: /f.bin?again\r\nContent-Length: 0\r\n\r\n",
        "HTTP/1.1 302 Found\r\nLocation: /f.bin\r\nContent-Length: 0\r\n\r\n"},
       22},
      {"broken chunk framing in every answer", {broken}, 4},
      {"a header the close cuts short in every answer",
       {"HTTP/1.1 200 OK\r\nContent-Length: 5000\r\nX-More: "},
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peers::FaultServer server;
    ASSERT_TRUE(server.started()) << server.error();
    server.addFile("/f.bin", "", {.raw = c.raw});
    ConnectionHarness h;
    setShared("BusyPause", 1);
    setShared("RetryConnectTimes", 2);
    h.addItem(0, server.url("/f.bin"), "f.bin");
    CHMInternet* conn = start(h);
    ASSERT_NE(conn, nullptr);
    ASSERT_TRUE(h.runUntil([&] { return conn->Failed(); }, 60000)) << conn->LogText();
    EXPECT_LE(server.requestCount("/f.bin"), c.mostRequests);
    EXPECT_FALSE(items::SlotErrors::Instance().Get(0).empty());
  }
}

// A redirect chooses a new name: it never opens a file that is there, nor removes one the
// item did not make; the download lands beside them under a name of its own.
TEST(HostileAnswers, ARedirectNameNeverReplacesOrRemovesAFileThatWasThere) {
  const std::string content = testing_support::PatternBytes(40000, 5);
  peers::FaultServer server;
  ASSERT_TRUE(server.started()) << server.error();
  server.addFile("/go", "", {.status = 302, .extraHeaders = {"Location: /notes.txt"}});
  server.addFile("/notes.txt", content);
  ConnectionHarness h;
  WriteFile(h.file("go.bin"), "the user's own go.bin");
  WriteFile(h.file("notes.txt"), "the user's own notes");
  h.addItem(0, server.url("/go"), "go.bin");
  CHMInternet* conn = start(h);
  ASSERT_NE(conn, nullptr);
  ASSERT_TRUE(h.runUntilEvent(transfer::kEvNoMoreWork)) << conn->LogText();

  EXPECT_EQ(ReadFile(h.file("go.bin")), "the user's own go.bin");
  EXPECT_EQ(ReadFile(h.file("notes.txt")), "the user's own notes");
  EXPECT_EQ(ReadFile(h.file("notes (1).txt")), content);
}

TEST(HostileAnswers, AnOutputNameThatIsASymbolicLinkIsNotFollowed) {
  const std::string content = testing_support::PatternBytes(20000, 6);
  peers::FaultServer server;
  ASSERT_TRUE(server.started()) << server.error();
  server.addFile("/f.bin", content);
  ConnectionHarness h;
  const std::string outside = h.file("outside.txt");
  WriteFile(outside, "not to be written");
  fs::create_symlink(outside, h.file("f.bin"));
  h.addItem(0, server.url("/f.bin"), "f.bin");
  CHMInternet* conn = start(h);
  ASSERT_NE(conn, nullptr);
  ASSERT_TRUE(h.runUntilEvent(transfer::kEvGaveUp, 20000)) << conn->LogText();
  EXPECT_EQ(ReadFile(outside), "not to be written");
  EXPECT_TRUE(fs::is_symlink(h.file("f.bin")));
  EXPECT_EQ(server.requestCount("/f.bin"), 0);
}

// A login is for the scheme, host and port it was given for; mirrors a server names are taken
// only in the scheme it is spoken to in.
TEST(HostileAnswers, ARedirectToAnotherPortCarriesNoLoginAndForeignMirrorsAreIgnored) {
  const std::string content = testing_support::PatternBytes(30000, 7);
  peers::FaultServer other;
  ASSERT_TRUE(other.started()) << other.error();
  other.addFile("/f.bin", content);
  peers::FaultServer first;
  ASSERT_TRUE(first.started()) << first.error();
  first.addFile(
      "/f.bin", "",
      {.status = 302,
       .extraHeaders = {"Location: " + other.url("/f.bin"), "X-Mirror-URL: ftp://127.0.0.1:1/f.bin",
                        "X-Mirror-URL: http://127.0.0.1:1/mirror.bin"}});
  ConnectionHarness h;
  items::DownloadItem* item = h.addItem(0, first.url("/f.bin"), "f.bin");
  item->SetUser("alice");
  item->SetPassword("secret-2718");
  CHMInternet* conn = start(h);
  ASSERT_NE(conn, nullptr);
  ASSERT_TRUE(h.runUntilEvent(transfer::kEvNoMoreWork, 20000)) << conn->LogText();

  EXPECT_NE(first.lastRequest("/f.bin").find("Authorization: Basic"), std::string::npos);
  EXPECT_EQ(other.lastRequest("/f.bin").find("Authorization"), std::string::npos)
      << other.lastRequest("/f.bin");
  EXPECT_EQ(ReadFile(h.file("f.bin")), content);
  bool ftpMirror = false;
  for (int32_t n = 0; n < items::kAlternateCount; ++n)
    ftpMirror = ftpMirror || item->GetAlternate(n).rfind("ftp:", 0) == 0;
  EXPECT_FALSE(ftpMirror);
}

}  // namespace
