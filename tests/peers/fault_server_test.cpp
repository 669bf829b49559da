// The fault server answers as told: well-behaved file service, and each misbehaviour exactly.
#include "tests/peers/fault_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

namespace {

using peers::FaultServer;
using Clock = std::chrono::steady_clock;

// Byte i is i * 7 mod 251, so byte 36 is 252 mod 251 = 1. The pattern repeats only every 251
// bytes, so a slice sent from a slightly wrong offset compares unequal, which a constant fill
// would hide.
std::string testFile() {
  std::string bytes(1000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = char(i * 7 % 251);
  return bytes;
}

// A connected client socket that gives up reading after 5 s, so a server fault cannot hang us.
int connectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  // The socket is closed here on failure, so a caller that gets -1 has nothing to release;
  // otherwise the caller owns the descriptor.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// raw is filled whatever comes back. head and body stay empty when no blank line was received, so
// tests of headerless or missing answers compare raw instead.
struct Answer {
  std::string raw;
  std::string head;  // status line and header, with the blank line
  std::string body;
  bool reset = false;  // the read ended with a connection reset
};

// Everything read until the server closes.
Answer readAll(int fd) {
  Answer answer;
  char buf[65536];
  ssize_t n;
  // Ends on a clean close (0) or on an error (-1). The receive timeout is an error too, but it
  // leaves reset false, so what was read before a hang is still returned.
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0)
    answer.raw.append(buf, size_t(n));
  // errno is read before any other call can change it, and it means something only when recv
  // failed.
  answer.reset = n < 0 && errno == ECONNRESET;
  const size_t end = answer.raw.find("\r\n\r\n");
  if (end != std::string::npos) {
    answer.head = answer.raw.substr(0, end + 4);
    answer.body = answer.raw.substr(end + 4);
  }
  return answer;
}

// extra holds complete header lines, each with its own line end, because the text added after it
// is the blank line that ends the header. A request body can simply be appended to the result.
std::string request(const std::string& method, const std::string& path,
                    const std::string& extra = "") {
  return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

// Returns the open socket for the caller to read and close, or -1 when the connection failed.
// MSG_NOSIGNAL keeps a server that has already hung up from ending the test process with SIGPIPE.
int sendRequest(int port, const std::string& text) {
  const int fd = connectTo(port);
  if (fd >= 0) ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  return fd;
}

// One request on its own connection, read until the server closes. A failed connection gives the
// same empty Answer as a server that closes without a word, so tests check started() first.
Answer fetch(int port, const std::string& path, const std::string& extra = "",
             const std::string& method = "GET") {
  const int fd = sendRequest(port, request(method, path, extra));
  if (fd < 0) return {};
  Answer answer = readAll(fd);
  ::close(fd);
  return answer;
}

// args passes through the shell, so options and URL go in one string. The time limit stops a
// server fault from hanging the test, and fread with explicit lengths keeps zero bytes in the
// output.
std::string curl(const std::string& args) {
  std::string out;
  FILE* pipe = ::popen(("curl -s --max-time 5 " + args).c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;)
    out.append(buf, n);
  ::pclose(pipe);
  return out;
}

int64_t msSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// One server holds all the paths, and each row of the table is a separate connection. The range
// rows cover both ends of a 1000-byte file: 990-5000 is clipped to 990-999, the suffix -10 means
// the same ten bytes, and 1000- starts just past the end and gets 416.
TEST(FaultServerTest, AnswersFilesRangesAndFixedAnswers) {
  FaultServer server;
  ASSERT_TRUE(server.started()) << server.error();
  const std::string file = testFile();
  server.addFile("/f.bin", file);
  server.addFile("/ignore.bin", file, {.ignoreRange = true});
  server.addFile("/nolength.bin", file, {.noContentLength = true});
  // The answer announces 5000 bytes but holds 1000. The client here reads to the close and ignores
  // Content-Length, so it still gets the whole file.
  server.addFile("/lie.bin", file, {.lieContentLength = 5000});
  server.addFile("/moved", "", {.status = 302, .extraHeaders = {"Location: /f.bin"}});
  server.addFile("/login", "",
                 {.status = 401, .extraHeaders = {"WWW-Authenticate: Basic realm=\"x\""}});
  server.addFile("/closed", file, {.closeWithoutResponse = true});

  // An empty status means that no byte may arrive, and an empty absent skips that check.
  struct Case {
    std::string path, method, extra, status, present, absent;
    // nullopt leaves the body unchecked, while an empty string demands an empty body, as for HEAD
    // and the redirect.
    std::optional<std::string> body;
  } cases[] = {
      {"/f.bin", "GET", "", "HTTP/1.1 200 ", "Content-Length: 1000\r\n", "Content-Range", file},
      {"/f.bin?x=1", "GET", "", "HTTP/1.1 200 ", "Accept-Ranges: bytes", "", file},
      {"/f.bin", "GET", "Range: bytes=100-199\r\n", "HTTP/1.1 206 ",
       "Content-Range: bytes 100-199/1000\r\nContent-Length: 100\r\n", "", file.substr(100, 100)},
      {"/f.bin", "GET", "Range: bytes=900-\r\n", "HTTP/1.1 206 ", "bytes 900-999/1000", "",
       file.substr(900)},
      {"/f.bin", "GET", "Range: bytes=990-5000\r\n", "HTTP/1.1 206 ", "bytes 990-999/1000", "",
       file.substr(990)},
      {"/f.bin", "GET", "Range: bytes=-10\r\n", "HTTP/1.1 206 ", "bytes 990-999/1000", "",
       file.substr(990)},
      {"/f.bin", "GET", "Range: bytes=1000-\r\n", "HTTP/1.1 416 ", "Content-Range: bytes */1000",
       "", std::nullopt},
      {"/f.bin", "HEAD", "", "HTTP/1.1 200 ", "Content-Length: 1000\r\n", "", ""},
      {"/missing", "GET", "", "HTTP/1.1 404 ", "Content-Type: text/html", "", std::nullopt},
      {"/ignore.bin", "GET", "Range: bytes=100-\r\n", "HTTP/1.1 200 ", "Content-Length: 1000",
       "Accept-Ranges", file},
      {"/nolength.bin", "GET", "", "HTTP/1.1 200 ", "Connection: close", "Content-Length", file},
      {"/lie.bin", "GET", "", "HTTP/1.1 200 ", "Content-Length: 5000\r\n", "", file},
      {"/moved", "GET", "", "HTTP/1.1 302 ", "Location: /f.bin\r\n", "", ""},
      {"/login", "GET", "", "HTTP/1.1 401 ", "WWW-Authenticate: Basic realm=\"x\"\r\n", "", ""},
      {"/closed", "GET", "", "", "", "", std::nullopt},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, since all rows share the same expectations.
    SCOPED_TRACE(c.method + " " + c.path + " " + c.extra);
    const Answer answer = fetch(server.port(), c.path, c.extra, c.method);
    if (c.status.empty()) {  // no answer at all
      EXPECT_EQ(answer.raw, "");
      continue;
    }
    EXPECT_TRUE(answer.raw.starts_with(c.status)) << answer.raw.substr(0, 200);
    EXPECT_NE(answer.head.find(c.present), std::string::npos) << answer.head;
    if (!c.absent.empty()) {
      EXPECT_EQ(answer.head.find(c.absent), std::string::npos) << answer.head;
    }
    if (c.body) {
      EXPECT_EQ(answer.body, *c.body);
    }
  }
}

// Checks the cut point, how often a cut happens, and the difference between a clean close and a
// reset. Fields left out keep their defaults, so /reset.bin and /chunked.bin, with cutTimes at -1,
// are cut in every answer that gets that far.
TEST(FaultServerTest, CutsAfterExactlyNBodyBytesOnlyAsOftenAsTold) {
  FaultServer server;
  ASSERT_TRUE(server.started()) << server.error();
  const std::string file = testFile();
  server.addFile("/once.bin", file, {.cutAfterBytes = 300, .cutTimes = 1});
  server.addFile("/reset.bin", file, {.cutAfterBytes = 300, .resetOnCut = true});
  server.addFile("/chunked.bin", file, {.chunked = true, .chunkSize = 256, .cutAfterBytes = 300});

  Answer first = fetch(server.port(), "/once.bin");
  // The header still promises the full 1000 bytes, which is how a client can tell that the 300 it
  // got are not all.
  EXPECT_NE(first.head.find("Content-Length: 1000\r\n"), std::string::npos) << first.head;
  EXPECT_EQ(first.body, file.substr(0, 300));
  EXPECT_FALSE(first.reset);
  // cutTimes was 1 and the first answer used it, so this one is complete.
  EXPECT_EQ(fetch(server.port(), "/once.bin").body, file);
  // A range that ends before the cut point does not use up the cut.
  server.addFile("/once.bin", file, {.cutAfterBytes = 300, .cutTimes = 1});
  EXPECT_EQ(fetch(server.port(), "/once.bin", "Range: bytes=0-99\r\n").body, file.substr(0, 100));
  // The cut is still unused after the 100-byte range, and adding the path again had restarted its
  // count, so this full answer stops at 300.
  EXPECT_EQ(fetch(server.port(), "/once.bin").body.size(), 300u);

  // Twice, to show that a cut without a limit does not wear off.
  for (int i = 0; i < 2; ++i) {
    const Answer reset = fetch(server.port(), "/reset.bin");
    EXPECT_TRUE(reset.reset);
    // A reset can discard bytes that arrived but were not yet read, so the length may be anything
    // up to 300. What did arrive must still be the start of the file.
    EXPECT_LE(reset.body.size(), 300u);
    EXPECT_EQ(reset.body, file.substr(0, reset.body.size()));
  }
  // Chunk framing is not counted: the cut falls 44 bytes into the second chunk.
  EXPECT_EQ(fetch(server.port(), "/chunked.bin").body,
            "100\r\n" + file.substr(0, 256) + "\r\n100\r\n" + file.substr(256, 44));
}

TEST(FaultServerTest, FailsTheFirstRequestsThenServes) {
  FaultServer server;
  ASSERT_TRUE(server.started()) << server.error();
  server.addFile("/busy.bin", "payload",
                 {.failFirstRequests = 2, .failStatus = 503, .failHeaders = {"Retry-After: 1"}});
  // Both failing answers come from the same path that serves the file afterwards, so the switch
  // depends on the number of requests alone.
  for (int i = 0; i < 2; ++i) {
    const Answer busy = fetch(server.port(), "/busy.bin");
    EXPECT_TRUE(busy.raw.starts_with("HTTP/1.1 503 ")) << busy.raw;
    EXPECT_NE(busy.head.find("Retry-After: 1\r\n"), std::string::npos) << busy.head;
  }
  const Answer ok = fetch(server.port(), "/busy.bin");
  EXPECT_TRUE(ok.raw.starts_with("HTTP/1.1 200 ")) << ok.raw;
  EXPECT_EQ(ok.body, "payload");
  // The two failed requests count as well: 2 + 1 = 3.
  EXPECT_EQ(server.requestCount("/busy.bin"), 3);
}

TEST(FaultServerTest, FlipsOneByteInTheFirstAnswerThatSendsIt) {
  FaultServer server;
  ASSERT_TRUE(server.started()) << server.error();
  const std::string file = testFile();
  // flipTimes keeps its default of 1, so one answer is corrupted.
  server.addFile("/flip.bin", file, {.flipByteAt = 500});

  // Bytes 0-99 do not include offset 500, so this answer is intact and leaves the flip for the
  // next one.
  EXPECT_EQ(fetch(server.port(), "/flip.bin", "Range: bytes=0-99\r\n").body, file.substr(0, 100));
  std::string expected = file;
  // Offset 500 holds 3500 mod 251 = 237 (0xED), which the flip turns into 18 (0x12).
  expected[500] = char(expected[500] ^ 0xFF);
  EXPECT_EQ(fetch(server.port(), "/flip.bin").body, expected);
  // The flip is used up, so a client that downloads again gets the true bytes.
  EXPECT_EQ(fetch(server.port(), "/flip.bin").body, file);
}

TEST(FaultServerTest, SendsRawBytesAndChunkedFraming) {
  FaultServer server;
  ASSERT_TRUE(server.started()) << server.error();
  const std::string file = testFile();
  server.addFile("/raw.bin", file, {.noHeader = true});
  server.addFile("/chunked.bin", file, {.chunked = true, .chunkSize = 300});

  // raw is compared, not body: without a header the very first byte received belongs to the file.
  EXPECT_EQ(fetch(server.port(), "/raw.bin").raw, file);
  const Answer chunked = fetch(server.port(), "/chunked.bin");
  EXPECT_NE(chunked.head.find("Transfer-Encoding: chunked\r\n"), std::string::npos);
  EXPECT_EQ(chunked.head.find("Content-Length"), std::string::npos);
  // Chunk sizes are hexadecimal: 1000 bytes in chunks of 300 make three of 300 (12c) and a last
  // one of 100 (64), followed by the empty chunk.
  EXPECT_TRUE(chunked.body.starts_with("12c\r\n")) << chunked.body.substr(0, 10);
  EXPECT_TRUE(chunked.body.ends_with("\r\n64\r\n" + file.substr(900) + "\r\n0\r\n\r\n"));
}

// The other tests look at bytes through a hand-written client; here curl has to accept the answers
// by its own HTTP rules.
TEST(FaultServerTest, RealClientDecodesChunksFollowsRedirectsAndTakesRanges) {
  FaultServer server;
  ASSERT_TRUE(server.started()) << server.error();
  const std::string file = testFile();
  server.addFile("/f.bin", file);
  // 77 does not divide 1000, so the last chunk is a short one of 76 bytes after twelve full ones.
  server.addFile("/chunked.bin", file, {.chunked = true, .chunkSize = 77});
  server.addFile("/moved", "", {.status = 301, .extraHeaders = {"Location: /f.bin"}});
  // The path has no leading slash here, so url() has to supply it for the request to match the
  // file.
  EXPECT_EQ(curl(server.url("chunked.bin")), file);
  EXPECT_EQ(curl("-L " + server.url("/moved")), file);
  EXPECT_EQ(curl("-r 100-199 " + server.url("/f.bin")), file.substr(100, 100));
}

TEST(FaultServerTest, StallsAndRateLimitsDeliverEverythingLate) {
  FaultServer server;
  ASSERT_TRUE(server.started()) << server.error();
  const std::string file = testFile();
  server.addFile("/stall.bin", file, {.stallAfterBytes = 200, .stallMs = 300});
  server.addFile("/slow.bin", file, {.bytesPerSecond = 4000});  // 1000 bytes: 250 ms
  for (const char* path : {"/stall.bin", "/slow.bin"}) {
    SCOPED_TRACE(path);
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(fetch(server.port(), path).body, file);
    // 200 ms lies below both expected delays, 300 ms for the stall and 250 ms for the rate, which
    // leaves room for timer differences. There is no upper limit, as a busy machine may take
    // longer.
    EXPECT_GE(msSince(start), 200);
  }
}

TEST(FaultServerTest, HoldsOnlyTheRangeThatStartsAtTheGivenOffset) {
  FaultServer server;
  ASSERT_TRUE(server.started()) << server.error();
  const std::string file = testFile();
  // The hold is 400 ms and the check below splits at 350, so a held answer must exceed it and the
  // others must finish sooner.
  server.addFile("/held.bin", file, {.holdRangeFrom = 500, .holdMs = 400});
  struct Case {
    const char* range;
    size_t from;
    // The range from 400 also covers byte 500 but does not start there, so it must not wait;
    // neither must the request without a range.
    bool held;
  } const cases[] = {
      {"Range: bytes=500-\r\n", 500, true}, {"Range: bytes=400-\r\n", 400, false}, {"", 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    const Clock::time_point start = Clock::now();
    const Answer answer = fetch(server.port(), "/held.bin", c.range);
    EXPECT_EQ(answer.body, file.substr(c.from));
    EXPECT_EQ(msSince(start) >= 350, c.held);
  }
}

TEST(FaultServerTest, RecordsRequestsAndServesAReplacedFile) {
  FaultServer server;
  ASSERT_TRUE(server.started()) << server.error();
  server.addFile("/f.bin", "old");
  EXPECT_EQ(fetch(server.port(), "/f.bin").body, "old");
  // Replaces /f.bin although the slash is missing: both spellings name the same path.
  server.addFile("f.bin", "new bytes");
  // The query is ignored when looking up the file, and offset 4 of "new bytes" is where "bytes"
  // begins.
  EXPECT_EQ(fetch(server.port(), "/f.bin?v=2", "Range: bytes=4-\r\n").body, "bytes");
  fetch(server.port(), "/nothing");

  // The fetches ran one after another, each to its end, so the order of arrival is known and the
  // indexes below are fixed.
  const std::vector<std::string> requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_TRUE(requests[0].starts_with("GET /f.bin HTTP/1.1\r\n"));
  EXPECT_TRUE(requests[2].starts_with("GET /nothing "));
  // Counted per path, across the replacement of the file and with the query string left out.
  EXPECT_EQ(server.requestCount("/f.bin"), 2);
  EXPECT_EQ(server.requestCount("/nothing"), 1);
  EXPECT_EQ(server.requestCount("/other"), 0);
  EXPECT_EQ(server.lastRequest("/f.bin"), requests[1]);
  EXPECT_NE(requests[1].find("Range: bytes=4-\r\n"), std::string::npos);

  // A request body is read past, so the answer is not lost to a reset.
  const int fd =
      sendRequest(server.port(), request("POST", "/f.bin", "Content-Length: 300000\r\n") +
                                     std::string(300000, 'x'));
  const Answer posted = readAll(fd);
  ::close(fd);
  EXPECT_FALSE(posted.reset);
  // The server answers a POST to a file path with the file, as it does a GET.
  EXPECT_EQ(posted.body, "new bytes");
}

// Clients that hold connections open neither block other clients nor the server's shutdown.
TEST(FaultServerTest, ServesConcurrentlyAndStopsPromptlyWhileClientsHoldConnections) {
  const Clock::time_point start = Clock::now();
  const std::string file = testFile();
  // Declared outside the block so that the sockets outlive the server, and what its shutdown did
  // to them can be read afterwards.
  int silent = -1, waiting = -1, stalled = -1;
  std::string stalledPart;
  {
    FaultServer server;
    ASSERT_TRUE(server.started()) << server.error();
    server.addFile("/never", file, {.neverAnswer = true});
    // A stall of 60 s is far longer than the test may take, so a shutdown that waited for it would
    // fail the time check.
    server.addFile("/stall.bin", file, {.stallAfterBytes = 10, .stallMs = 60000});
    server.addFile("/f.bin", file);
    silent = connectTo(server.port());  // sends no request at all
    waiting = sendRequest(server.port(), request("GET", "/never"));
    stalled = sendRequest(server.port(), request("GET", "/stall.bin"));
    // Completes while three other connections are open, which a server that handled one client at
    // a time could not do.
    EXPECT_EQ(fetch(server.port(), "/f.bin").body, file);
    // The stalled answer has come as far as its stall: header and 10 bytes.
    const auto reachedStall = [&] {
      const size_t end = stalledPart.find("\r\n\r\n");
      // 4 bytes for the blank line and 10 of body. The header may arrive in pieces, so its end is
      // searched for again after every read.
      return end != std::string::npos && stalledPart.size() >= end + 4 + 10;
    };
    char buf[4096];
    ssize_t n;
    while (!reachedStall() && (n = ::recv(stalled, buf, sizeof buf, 0)) > 0)
      stalledPart.append(buf, size_t(n));
    // A successful send only hands the bytes to the system, so the server may not have read the
    // request yet. Waiting for its record makes sure that shutdown meets a connection which is
    // really held.
    while (server.requestCount("/never") == 0 && msSince(start) < 5000)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(server.requestCount("/never"), 1);
  }
  // The server's destructor ran at the end of the block, so this time includes joining its
  // threads.
  EXPECT_LT(msSince(start), 3000);
  EXPECT_EQ(readAll(silent).raw, "");
  EXPECT_EQ(readAll(waiting).raw, "");
  EXPECT_TRUE(stalledPart.ends_with("\r\n\r\n" + file.substr(0, 10)));
  // The stall ended by closing the connection, not by sending the other 990 bytes.
  EXPECT_EQ(readAll(stalled).raw, "");
  for (int fd : {silent, waiting, stalled})
    ::close(fd);
}

}  // namespace
