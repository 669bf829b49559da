/*
 * Drives CMyAsyncSocket over real loopback TCP connections and checks both what its calls return
 * and which messages reach its target window. The fixture connects a client to a fresh listener
 * and hands back the server's descriptor, so a test can send exact byte sequences or close its
 * side at a chosen moment. Notifications show up in owner_.posted while pumpUntil runs, numbered
 * as the block base of the socket's kind plus an offset for the event. Reads are preceded by
 * waitForBytes or by a receive notification, so that the intended split between packets is what
 * the client sees.
 */
#include "net/socket/async_socket.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/socket/data_listener.h"
#include "tests/net/socket/socket_test_support.h"

namespace {

using socket_test::Posted;
using socket_test::sendText;

class AsyncSocketTest : public socket_test::SocketTestBase {
 protected:
  // A test that closes a tracked descriptor itself must also take it out of fds_; otherwise this
  // loop closes the same number a second time, when it may already belong to something else.
  void TearDown() override {
    for (int fd : fds_)
      close(fd);
    socket_test::SocketTestBase::TearDown();
  }
  // Returns the descriptor so that calls can be wrapped in place. A failed one is reported but
  // still recorded and returned, since EXPECT_GE does not stop the test.
  int track(int fd) {
    EXPECT_GE(fd, 0);
    fds_.push_back(fd);
    return fd;
  }
  // A CMyAsyncSocket of the kind connected to a fresh loopback server; returns the server's end.
  int connectPair(CMyAsyncSocket& client, SocketKind kind = SocketKind::HttpConnection) {
    uint16_t port;
    const int listener = track(socket_test::listenLoopback(&port));
    // Kind and target window are set before the connect, because together they decide the number
    // and the receiver of the connect message awaited below.
    client.setKind(kind);
    client.setTargetWindow(owner_.handle());
    EXPECT_TRUE(client.Create());
    const int rc = client.ConnectSocket("127.0.0.1", port, URLScheme::kHttp);
    // The connect may still be in progress here, so the result and the last error are judged
    // together; a zero result alone does not mean failure.
    EXPECT_FALSE(IsConnectFailure(rc, platform::SocketLastError()));
    // The kernel completes the handshake through the listen backlog, so the connection can be
    // accepted before the client's loop has run. Without SOCK_NONBLOCK the server's end is a
    // blocking socket.
    const int server = track(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    const uint32_t connectMsg = SocketMessageBase(kind) + kSocketConnectOffset;
    EXPECT_TRUE(pumpUntil([&] { return owner_.count(connectMsg) > 0; }));
    return server;
  }

  std::vector<int> fds_;
};

// Runs one connection per kind through connect, send, receive and close. The bases are written out
// as numbers, so renumbering a block fails here even if the code stays consistent with itself.
TEST_F(AsyncSocketTest, NotificationsArriveInTheKindsBlock) {
  struct Case {
    SocketKind kind;
    uint32_t base;
  };
  const Case cases[] = {
      {SocketKind::HttpConnection, WM_USER + 10},  {SocketKind::FtpControl, WM_USER + 20},
      {SocketKind::FtpDataAccepted, WM_USER + 30}, {SocketKind::FtpDataConnected, WM_USER + 40},
      {SocketKind::PeerConnection, WM_USER + 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    // Messages of the previous kind would otherwise fail the range check at the end of the loop
    // body.
    owner_.posted.clear();
    ASSERT_EQ(SocketMessageBase(c.kind), c.base);
    CMyAsyncSocket client;
    const int server = connectPair(client, c.kind);
    ASSERT_TRUE(pumpUntil([&] { return owner_.count(c.base + kSocketSendOffset) > 0; }));
    EXPECT_EQ(owner_.first(c.base + kSocketConnectOffset)->wParam, 0u);
    EXPECT_FALSE(client.dataArrived());

    // Taken before the bytes leave the server, which makes it a lower bound for lastReadTick. The
    // tick and dataArrived are both checked before Receive is called: the arrival sets them, not
    // the read.
    const uint64_t before = loop_->NowMs();
    sendText(server, "hi");
    ASSERT_TRUE(pumpUntil([&] { return owner_.count(c.base + kSocketReceiveOffset) > 0; }));
    EXPECT_TRUE(client.dataArrived());
    EXPECT_GE(client.lastReadTick(), before);
    char buf[8];
    EXPECT_EQ(client.Receive(buf, sizeof buf), 2);

    EXPECT_FALSE(client.closed());
    // Ending just the sending direction gives the client its end of stream while the descriptor
    // stays open for TearDown.
    shutdown(server, SHUT_WR);
    ASSERT_TRUE(pumpUntil([&] { return owner_.count(c.base + kSocketCloseOffset) > 0; }));
    EXPECT_TRUE(client.closed());
    for (const Posted& p : owner_.posted) {
      EXPECT_GE(p.msg, c.base);
      EXPECT_LE(p.msg, c.base + kSocketSendOffset);
      EXPECT_EQ(p.lParam, 0);
    }
  }
}

TEST_F(AsyncSocketTest, RefusedConnectCarriesTheErrorAndAGoneOwnerGetsNothing) {
  uint16_t port;
  // The listener is there to obtain a free port number; once it is closed, a connect to that port
  // is refused.
  close(socket_test::listenLoopback(&port));  // nobody listens there any more
  CMyAsyncSocket client;
  client.setKind(SocketKind::FtpControl);
  client.setTargetWindow(owner_.handle());
  ASSERT_TRUE(client.Create());
  const int rc = client.ConnectSocket("127.0.0.1", port, URLScheme::kFtp);
  // The refusal is not known yet when the call returns. It comes later as the wParam of the
  // connect message, which is zero for a successful connect.
  ASSERT_FALSE(IsConnectFailure(rc, platform::SocketLastError()));
  ASSERT_TRUE(pumpUntil([&] { return owner_.count(WM_USER + 22) > 0; }));
  EXPECT_EQ(owner_.first(WM_USER + 22)->wParam, static_cast<uintptr_t>(platform::kSockRefused));

  // An owner that has gone: the notification is dropped, not delivered to a reused handle.
  socket_test::Owner gone;
  // Registered just long enough to obtain a real handle, which is then stale by the time the
  // orphan connects.
  gone.Register(*loop_);
  CMyAsyncSocket orphan;
  orphan.setKind(SocketKind::FtpControl);
  orphan.setTargetWindow(gone.handle());
  gone.Unregister();
  ASSERT_TRUE(orphan.Create());
  orphan.ConnectSocket("127.0.0.1", port, URLScheme::kFtp);
  settle();
  EXPECT_TRUE(gone.posted.empty());
  // Still the one refusal from the first client: the orphan's failure did not end up with another
  // owner either.
  EXPECT_EQ(owner_.count(WM_USER + 22), 1u);

  // A name nobody knows fails at once.
  CMyAsyncSocket unknown;
  ASSERT_TRUE(unknown.Create());
  // The .invalid domain is reserved and never resolves. The failed lookup is reported by the call
  // itself, with a zero result and an error that counts as failure, rather than by a later
  // message.
  EXPECT_EQ(unknown.ConnectSocket("no-such-host.invalid", 80, URLScheme::kHttp), 0);
  EXPECT_TRUE(IsConnectFailure(0, platform::SocketLastError()));
}

TEST_F(AsyncSocketTest, ConnectResultsThatCountAsFailure) {
  // A non-zero result is success whatever error is left over; the error decides only when the
  // result is zero.
  EXPECT_FALSE(IsConnectFailure(1, 10061));
  for (int error : {0, 87, 10035, 0xFFFF})
    EXPECT_FALSE(IsConnectFailure(0, error)) << error;
  for (int error : {10061, 10060, 11001, 10022})
    EXPECT_TRUE(IsConnectFailure(0, error)) << error;
}

// ReadLine gives the length of a finished line including its line end, 0 when it stored an
// unfinished piece, and -1 when nothing is waiting. In the first case the first packet yields "220
// Hello\r\n" (11), then 0 with "230 " kept, then -1; the second packet completes "230 OK\r\n" (8).
TEST_F(AsyncSocketTest, ReadLineJoinsLinesSplitAcrossPackets) {
  struct Case {
    const char* name;
    std::vector<std::string> packets;
    std::vector<std::string> lines;  // what successive non-zero reads give
  };
  const Case cases[] = {
      {"CR LF across packets", {"220 Hello\r\n230 ", "OK\r\n"}, {"220 Hello\r\n", "230 OK\r\n"}},
      {"LF only", {"a\nb", "\n"}, {"a\n", "b\n"}},
      {"line end split from CR", {"331 Pass\r", "\n"}, {"331 Pass\r\n"}},
      {"three lines in one packet", {"1\n2\r\n3\n"}, {"1\n", "2\r\n", "3\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMyAsyncSocket client;
    const int server = connectPair(client, SocketKind::FtpControl);
    std::vector<std::string> got;
    std::string out;
    size_t sentBytes = 0;
    for (const std::string& packet : c.packets) {
      sendText(server, packet);
      sentBytes += packet.size();
      ASSERT_TRUE(socket_test::waitForBytes(client.socketHandle(), 1));
      long n;
      // Zero must not end the loop: it means a piece was moved into the partial line, and the
      // following call reports -1.
      while ((n = client.ReadLine(out)) != -1) {
        if (n > 0) {
          EXPECT_EQ(n, static_cast<long>(out.size()));
          got.push_back(out);
        }
      }
      EXPECT_TRUE(out.empty()) << "-1 leaves the text empty";
    }
    EXPECT_EQ(got, c.lines);
    EXPECT_TRUE(client.partialLine().empty());
  }
}

// Limits how long an unfinished line is held back. Ten one-byte reads return 0 and raise
// partialCount to 10; the next read that finds data returns the stored text plus the new bytes, 10
// + 2 = 12, although no line end has come.
TEST_F(AsyncSocketTest, TheEleventhPartialReadTakesWhatHasArrived) {
  CMyAsyncSocket client;
  const int server = connectPair(client, SocketKind::FtpControl);
  std::string out;
  const std::string text = "0123456789AB";
  for (size_t i = 0; i < 10; ++i) {
    sendText(server, text.substr(i, 1));
    ASSERT_TRUE(socket_test::waitForBytes(client.socketHandle(), 1));
    EXPECT_EQ(client.ReadLine(out), 0) << i;
    EXPECT_EQ(client.partialCount(), static_cast<int>(i + 1));
  }
  // A read that finds nothing leaves the ten stored characters in place.
  EXPECT_EQ(client.ReadLine(out), -1);
  EXPECT_EQ(client.partialLine(), "0123456789");
  sendText(server, "AB");
  ASSERT_TRUE(socket_test::waitForBytes(client.socketHandle(), 2));
  EXPECT_EQ(client.ReadLine(out), 12);
  EXPECT_EQ(out, text);
  EXPECT_EQ(client.partialCount(), 0);
  EXPECT_TRUE(client.partialLine().empty());
}

// One read looks at no more than 4096 of the 5000 bytes. ReadLine moves them into the partial line
// and returns 0, while ReadLineLong hands them out as a line and stores nothing.
TEST_F(AsyncSocketTest, ReadLineLongTakesAFullPeekWithoutLineEnd) {
  for (bool takeLong : {false, true}) {
    SCOPED_TRACE(takeLong ? "ReadLineLong" : "ReadLine");
    CMyAsyncSocket client;
    const int server = connectPair(client);
    sendText(server, std::string(5000, 'x'));
    ASSERT_TRUE(socket_test::waitForBytes(client.socketHandle(), 5000));
    std::string out;
    const long n = takeLong ? client.ReadLineLong(out) : client.ReadLine(out);
    EXPECT_EQ(n, takeLong ? 4096 : 0);
    EXPECT_EQ(out.size(), takeLong ? 4096u : 0u);
    EXPECT_EQ(client.partialLine().size(), takeLong ? 0u : 4096u);
  }
}

TEST_F(AsyncSocketTest, HeaderBlockSplitAtEveryOffset) {
  struct Case {
    const char* name;
    std::string header;
  };
  const Case cases[] = {
      {"CR LF", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n"},
      {"LF only", "HTTP/1.0 302 Found\nLocation: /x\n\n"},
      {"CR LF blank line wins over an earlier LF LF", "HTTP/1.1 200 OK\nX: 1\n\nY: 2\r\n\r\n"},
  };
  for (const Case& c : cases) {
    // Follows the header directly, so a read that went past the blank line would show up as extra
    // text in the result.
    const std::string body = "BODY";
    const std::string stream = c.header + body;
    // Starting at 1 and stopping before the full size keeps both parts non-empty.
    for (size_t split = 1; split < stream.size(); ++split) {
      SCOPED_TRACE(std::string(c.name) + " split at " + std::to_string(split));
      CMyAsyncSocket client;
      const int server = connectPair(client);
      sendText(server, stream.substr(0, split));
      ASSERT_TRUE(socket_test::waitForBytes(client.socketHandle(), split));
      std::string out;
      long n = client.ReadHeaderBlock(out);
      const std::string arrived = stream.substr(0, split);
      // What a complete terminator among the arrived bytes gives: CR LF CR LF first, else LF LF.
      std::string expected;
      // The search order matters in the third case, whose LF LF ends at byte 22 and whose CR LF CR
      // LF ends at byte 30. Splits 22 to 29 yield the 22-byte block; from 30 on the whole header
      // is returned.
      if (size_t at = arrived.find("\r\n\r\n"); at != std::string::npos) {
        expected = arrived.substr(0, at + 4);
      } else if (size_t lf = arrived.find("\n\n"); lf != std::string::npos) {
        expected = arrived.substr(0, lf + 2);
      }
      if (expected.empty()) {
        EXPECT_EQ(n, 0);
        EXPECT_TRUE(out.empty());
        std::string peeked;
        EXPECT_EQ(client.PeekBytes(peeked, 100), static_cast<long>(split)) << "nothing consumed";
        sendText(server, stream.substr(split));
        // Waits for the size of the whole stream, not of the second part, because the first part
        // is still in the socket.
        ASSERT_TRUE(socket_test::waitForBytes(client.socketHandle(), stream.size()));
        n = client.ReadHeaderBlock(out);
        expected = c.header;
      }
      EXPECT_EQ(out, expected);
      EXPECT_EQ(n, static_cast<long>(out.size()));
    }
  }
}

// A header longer than one peek comes in whole lines, the rest left for the next read; a peek
// that holds no line end at all is no header line.
TEST_F(AsyncSocketTest, ALongHeaderComesInWholeLinesAndAnEndlessLineIsRefused) {
  CMyAsyncSocket client;
  const int server = connectPair(client);
  std::string lines = "HTTP/1.1 200 OK\r\n";
  // A filler line is 10 + 90 + 2 = 102 bytes. Going 500 past the peek size guarantees that the
  // header cannot fit into one peek.
  while (lines.size() < CMyAsyncSocket::kHeaderPeek + 500)
    lines += "X-Filler: " + std::string(90, 'f') + "\r\n";
  sendText(server, lines);
  ASSERT_TRUE(socket_test::waitForBytes(client.socketHandle(), CMyAsyncSocket::kHeaderPeek));
  std::string out;
  const long n = client.ReadHeaderBlock(out);
  ASSERT_GT(n, 0);
  EXPECT_TRUE(out.ends_with("\r\n"));
  // Whatever the cut, the result must be an unaltered beginning of what was sent, ending at a line
  // end.
  EXPECT_EQ(out, lines.substr(0, out.size()));
  EXPECT_LE(out.size(), CMyAsyncSocket::kHeaderPeek);

  CMyAsyncSocket other;
  const int endless = connectPair(other);
  // The line end is missing from the entire peek, so waiting for more could not help; the read
  // answers with its own error value instead of 0.
  sendText(endless, "HTTP/1.1 200 OK" + std::string(CMyAsyncSocket::kHeaderPeek + 10, 'x'));
  ASSERT_TRUE(socket_test::waitForBytes(other.socketHandle(), CMyAsyncSocket::kHeaderPeek));
  EXPECT_EQ(other.ReadHeaderBlock(out), CMyAsyncSocket::kHeaderLineTooLong);
}

TEST_F(AsyncSocketTest, ReadToLastNewlineAndPeeks) {
  CMyAsyncSocket client;
  const int server = connectPair(client);
  std::string out;
  EXPECT_FALSE(client.HasPendingData());
  // On an empty socket these calls give -1, which differs from the 0 below, where data is waiting
  // but no line feed is among it.
  EXPECT_EQ(client.PeekBytes(out, 10), -1);
  EXPECT_EQ(client.ReadToLastNewline(out), -1);
  EXPECT_EQ(client.ReadHeaderBlock(out), -1);

  sendText(server, "abc");
  ASSERT_TRUE(socket_test::waitForBytes(client.socketHandle(), 3));
  EXPECT_TRUE(client.HasPendingData());
  EXPECT_EQ(client.ReadToLastNewline(out), 0) << "no line feed: nothing taken";
  sendText(server, "\ndef\nghi");
  ASSERT_TRUE(socket_test::waitForBytes(client.socketHandle(), 11));
  // The socket now holds "abc\ndef\nghi", 11 bytes. The last line feed is the 8th, so 8 bytes are
  // taken and "ghi" stays for the peeks, which consume nothing: the second one starts at "g"
  // again.
  EXPECT_EQ(client.ReadToLastNewline(out), 8);
  EXPECT_EQ(out, "abc\ndef\n");
  EXPECT_EQ(client.PeekBytes(out, 2), 2);
  EXPECT_EQ(out, "gh");
  EXPECT_EQ(client.PeekBytes(out, 10), 3);
  EXPECT_EQ(out, "ghi");
}

// A reader that leaves an incomplete header behind still hears about the rest when it comes.
TEST_F(AsyncSocketTest, ReadNotificationsResumeAfterAPeekThatTookNothing) {
  CMyAsyncSocket client;
  const int server = connectPair(client);
  const uint32_t receiveMsg = WM_USER + 14;
  sendText(server, "HTTP/1.1 200 OK\r\n");
  ASSERT_TRUE(pumpUntil([&] { return owner_.count(receiveMsg) == 1; }));
  std::string out;
  // The 17 bytes stay in the socket, so it remains readable. The notification must neither stay
  // silent until a read takes them nor repeat without pause.
  ASSERT_EQ(client.ReadHeaderBlock(out), 0);
  sendText(server, "\r\n");
  ASSERT_TRUE(pumpUntil([&] { return owner_.count(receiveMsg) >= 2; }));
  // Both parts in one block: 17 bytes of status line plus the 2 of the blank line.
  EXPECT_EQ(client.ReadHeaderBlock(out), 19);
  // Between the two reads the loop was not spinning on the waiting bytes.
  EXPECT_LE(owner_.count(receiveMsg), 10u);
}

TEST_F(AsyncSocketTest, SendAllStopsAtAFullBufferAndTheSendNotificationFollows) {
  CMyAsyncSocket client;
  const int server = connectPair(client);
  const uint32_t sendMsg = WM_USER + 15;
  ASSERT_TRUE(pumpUntil([&] { return owner_.count(sendMsg) == 1; }));

  // 16 MiB is more than the socket buffers take while the server reads nothing, so the send has to
  // stop partway.
  const std::string big(16 << 20, 'z');
  size_t sent = 0;
  // The -1 does not mean that nothing went out: sent holds the number of bytes accepted, and a
  // caller has to continue from there.
  EXPECT_EQ(client.SendAll(big, &sent), -1);
  EXPECT_EQ(platform::SocketLastError(), platform::kSockWouldBlock);
  EXPECT_GT(sent, 0u);
  EXPECT_LT(sent, big.size());
  settle();
  EXPECT_EQ(owner_.count(sendMsg), 1u) << "no room yet";

  // Reading exactly sent bytes makes room for the second notification. It also proves the count,
  // since the next 18 bytes read must be the request with no leftover filler before it.
  EXPECT_EQ(socket_test::readExact(server, sent).size(), sent);
  ASSERT_TRUE(pumpUntil([&] { return owner_.count(sendMsg) == 2; }));
  EXPECT_EQ(client.SendAll("GET / HTTP/1.0\r\n\r\n"), 18);
  EXPECT_EQ(socket_test::readExact(server, 18), "GET / HTTP/1.0\r\n\r\n");
}

// Follows a data connection from the listener's accept message (WM_USER + 30) through connect,
// send, receive and close, all in the same block of numbers.
TEST_F(AsyncSocketTest, ListenerAcceptsTheDataConnection) {
  ListenerResult listener =
      CreateListener(owner_.handle(), platform::NetAddress::IPv4(socket_test::loopback()));
  ASSERT_TRUE(listener.socket) << listener.error;
  uint32_t address;
  uint16_t port;
  ASSERT_TRUE(platform::LocalAddress(listener.socket->socketHandle(), &address, &port));
  EXPECT_EQ(address, socket_test::loopback());
  EXPECT_NE(port, 0);

  const int peer = track(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(platform::ConnectTo(peer, address, port));
  ASSERT_TRUE(pumpUntil([&] { return owner_.count(WM_USER + 30) == 1; }));

  int error = -1;
  // The accepted socket has its own kind and takes over the listener's target window, so the owner
  // hears from it without further setup.
  std::unique_ptr<CMyAsyncSocket> data = AcceptDataConnection(*listener.socket, &error);
  ASSERT_TRUE(data);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(data->kind(), SocketKind::FtpDataAccepted);
  EXPECT_EQ(data->targetWindow(), owner_.handle());
  // The connection already exists at this point, yet the new socket still announces connect and
  // send like one that connected itself.
  ASSERT_TRUE(pumpUntil([&] { return owner_.count(WM_USER + 35) == 1; }));
  EXPECT_EQ(owner_.count(WM_USER + 32), 1u);
  // The accepted socket must keep working once its listener is gone.
  listener.socket.reset();

  sendText(peer, "listing\r\n");
  ASSERT_TRUE(pumpUntil([&] { return owner_.count(WM_USER + 34) == 1; }));
  std::string out;
  EXPECT_EQ(data->ReadLine(out), 9);
  close(peer);
  // The peer was the last descriptor tracked, so this removes the one just closed.
  fds_.pop_back();
  ASSERT_TRUE(pumpUntil([&] { return owner_.count(WM_USER + 31) == 1; }));
  EXPECT_TRUE(data->closed());

  // Nothing waiting on a listener: accept fails and says why.
  ListenerResult idle = CreateListener(owner_.handle());
  ASSERT_TRUE(idle.socket);
  // Accepting does not block: with no connection waiting it returns null at once and puts the
  // reason into error.
  EXPECT_FALSE(AcceptDataConnection(*idle.socket, &error));
  EXPECT_EQ(error, platform::kSockWouldBlock);
}

}  // namespace
