// TLS on CMyAsyncSocket against a real nginx on loopback with certificates made for the test:
// the handshake on the loop, certificate and host checks with their error texts, decrypted
// bytes through the readers, the close told only after the last byte was read.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "net/socket/async_socket.h"
#include "tests/net/socket/socket_test_support.h"
#include "tests/peers/fault_server.h"
#include "tests/peers/nginx_peer.h"
#include "tests/support/pattern_bytes.h"

namespace {

// Runs the socket's TLS side end to end: a client object turns socket notices into recorded
// fields, and each test pumps the event loop until one of those fields shows the stage it waits
// for, then checks the rest. The handshake's result comes back through the loop, as a connect
// notice or as a close notice with an error, so it cannot be asserted straight after start().
// Certificates are made once for the suite, while the setting that points at their CA is put in
// place and taken back around each test.
constexpr uint32_t kBase = WM_USER + 10;  // HttpConnection

// Speaks one HTTP request over TLS as the transfer code does: sends at the send notice, reads
// the header block at the first receive notice, then the body readSize bytes per notice.
class TlsClient : public platform::MessageTarget {
 public:
  TlsClient(std::string request, size_t readSize)
      : request_(std::move(request)), readSize_(readSize) {
    Register();
    socket.setKind(SocketKind::HttpConnection);
    socket.setTargetWindow(handle());
  }
  ~TlsClient() override { Unregister(); }

  bool start(int port, const std::string& name, const CMyAsyncSocket* resumeFrom = nullptr) {
    if (!socket.Create()) return false;
    const int rc = socket.ConnectSocket("127.0.0.1", static_cast<uint16_t>(port), URLScheme::kHttp);
    // A connect that has merely not finished must not count as a failure, so the return code is
    // judged together with the socket error.
    if (IsConnectFailure(rc, platform::SocketLastError())) return false;
    return socket.StartTls(name, resumeFrom);
  }

  intptr_t OnMessage(uint32_t msg, uintptr_t wParam, intptr_t) override {
    switch (msg) {
      case kBase + kSocketConnectOffset:
        ++connects;
        connectError = static_cast<int>(wParam);
        break;
      case kBase + kSocketSendOffset:
        // sent lets the request out a single time even if send notices repeat; a SendAll that
        // takes nothing leaves it false, so the next notice tries again.
        if (connects > 0 && !sent) sent = socket.SendAll(request_) > 0;
        break;
      case kBase + kSocketReceiveOffset:
        ++readNotes;
        // One notice does one step: body bytes that came along with the header stay in the socket
        // until a later receive notice.
        if (!headerDone) {
          headerDone = socket.ReadHeaderBlock(header) > 0;
        } else {
          // With readSize 0 the buffer is empty, so the body stays in the socket for a test to
          // read directly.
          std::string buffer(readSize_, '\0');
          const long n = socket.Receive(buffer.data(), buffer.size());
          if (n > 0) body.append(buffer, 0, static_cast<size_t>(n));
        }
        break;
      case kBase + kSocketCloseOffset:
        closeError = static_cast<int>(wParam);
        // Fixes the count at the moment of the close, so that bytes missing by then show even if
        // they were appended afterwards.
        bodyAtClose = body.size();
        break;
      default:
        break;
    }
    return 0;
  }

  CMyAsyncSocket socket;
  int connects = 0;
  int connectError = -1;
  bool sent = false;
  bool headerDone = false;
  std::string header, body;
  int readNotes = 0;
  // Empty until the close notice comes. An orderly close stores 0, so a plain int starting at 0
  // could not tell the two apart.
  std::optional<int> closeError;
  size_t bodyAtClose = 0;

 private:
  std::string request_;
  size_t readSize_;
};

class TlsSocketTest : public socket_test::SocketTestBase {
 protected:
  // The directory must exist before the certificates are written into it; TearDownTestSuite
  // deletes the two in reverse order.
  static void SetUpTestSuite() {
    certDir_ = new testing_support::TempDir();
    certs_ = new peers::TestCertificates(peers::MakeTestCertificates(certDir_->file("certs")));
  }
  static void TearDownTestSuite() {
    delete certs_;
    delete certDir_;
  }
  void SetUp() override {
    SocketTestBase::SetUp();
    // If the certificates could not be made, the test ends here and its body does not run.
    ASSERT_EQ(certs_->error, "");
    socket_test::setEnv("SSL_CERT_FILE", certs_->caFile, &savedCertFile_);
  }
  void TearDown() override {
    socket_test::restoreEnv("SSL_CERT_FILE", savedCertFile_);
    SocketTestBase::TearDown();
  }
  // "Connection: close" makes nginx end the connection after the response, which brings the close
  // notice that tests use as the sign of a complete body.
  static std::string get(const std::string& path) {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  }

  static testing_support::TempDir* certDir_;
  static peers::TestCertificates* certs_;
  std::optional<std::string> savedCertFile_;
};

testing_support::TempDir* TlsSocketTest::certDir_ = nullptr;
peers::TestCertificates* TlsSocketTest::certs_ = nullptr;

TEST_F(TlsSocketTest, DecryptedBytesArriveWholeInSmallAndLargeReads) {
  peers::NginxPeer::Options options;
  options.tls = certs_->server;
  peers::NginxPeer nginx(options);
  ASSERT_TRUE(nginx.started()) << nginx.error();
  const std::string bytes = testing_support::PatternBytes(1 << 20, 7);
  nginx.addFile("big.bin", bytes);

  struct Case {
    const char* name;  // the name checked against the certificate
    size_t readSize;   // small reads leave decrypted bytes waiting in the socket
  };
  // A TLS record carries at most 16384 bytes, so reads of 1000 need 17 turns to empty a full one
  // and depend on receive notices that continue without new network data; 65536 is larger than any
  // record. LOCALHOST shows that the host name is matched regardless of case.
  const Case cases[] = {{"127.0.0.1", 32000}, {"localhost", 1000}, {"LOCALHOST", 65536}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.readSize));
    TlsClient client(get("/big.bin"), c.readSize);
    ASSERT_TRUE(client.start(nginx.port(), c.name));
    ASSERT_TRUE(pumpUntil([&] { return client.closeError.has_value(); }, 20000))
        << client.socket.tlsError();
    EXPECT_EQ(client.connects, 1);
    EXPECT_EQ(client.connectError, 0);
    EXPECT_TRUE(client.socket.tlsReady());
    // rfind with position 0 can match only at the very start, which makes this a prefix check.
    EXPECT_EQ(client.header.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << client.header;
    EXPECT_NE(client.header.find("Content-Length: 1048576\r\n"), std::string::npos);
    // The close is told only once every decrypted byte was taken.
    EXPECT_EQ(*client.closeError, 0);
    EXPECT_EQ(client.bodyAtClose, bytes.size());
    // Comparing inside EXPECT_TRUE reports just the size on a mismatch instead of printing two
    // strings of a megabyte.
    EXPECT_TRUE(client.body == bytes) << client.body.size();
    EXPECT_FALSE(client.socket.tlsFailed());
  }
}

TEST_F(TlsSocketTest, ReadersWorkOnDecryptedLines) {
  peers::NginxPeer::Options options;
  options.tls = certs_->server;
  peers::NginxPeer nginx(options);
  ASSERT_TRUE(nginx.started()) << nginx.error();
  nginx.addFile("lines.txt", "first line\nsecond line\nthird");
  TlsClient client(get("/lines.txt"), 0);
  ASSERT_TRUE(client.start(nginx.port(), "127.0.0.1"));
  ASSERT_TRUE(pumpUntil([&] { return client.headerDone; })) << client.socket.tlsError();

  std::string line;
  // The header can be complete before any body byte has arrived, so the body needs its own wait.
  ASSERT_TRUE(pumpUntil([&] { return client.socket.HasPendingData(); }));
  EXPECT_EQ(client.socket.ReadLine(line), 11);
  EXPECT_EQ(line, "first line\n");
  std::string peeked;
  // Peeking consumes nothing: the next read still returns the whole second line, 12 bytes with its
  // newline, and stops there because "third" has none. That leaves 5 bytes for Receive, which
  // returns them without waiting to fill the 16-byte buffer.
  EXPECT_EQ(client.socket.PeekBytes(peeked, 6), 6);
  EXPECT_EQ(peeked, "second");
  EXPECT_EQ(client.socket.ReadToLastNewline(line), 12);
  EXPECT_EQ(line, "second line\n");
  char rest[16];
  EXPECT_EQ(client.socket.Receive(rest, sizeof rest), 5);
  EXPECT_EQ(std::string(rest, 5), "third");
}

// As an FTP data connection resumes its control connection's session.
TEST_F(TlsSocketTest, ASecondConnectionResumesTheSessionItIsGiven) {
  peers::NginxPeer::Options options;
  options.tls = certs_->server;
  peers::NginxPeer nginx(options);
  ASSERT_TRUE(nginx.started()) << nginx.error();
  nginx.addFile("f.txt", "some bytes");
  auto fetch = [&](TlsClient& client, const CMyAsyncSocket* resumeFrom) {
    ASSERT_TRUE(client.start(nginx.port(), "127.0.0.1", resumeFrom));
    ASSERT_TRUE(pumpUntil([&] { return client.closeError.has_value(); }))
        << client.socket.tlsError();
    EXPECT_EQ(client.body, "some bytes");
  };
  TlsClient first(get("/f.txt"), 1000);
  fetch(first, nullptr);
  EXPECT_FALSE(first.socket.tlsResumed());
  TlsClient again(get("/f.txt"), 1000);
  // first has to stay alive up to here, because its socket supplies the session. Its fetch waited
  // for the close, so a session ticket sent after the handshake, as in TLS 1.3, had time to
  // arrive.
  fetch(again, &first.socket);
  EXPECT_TRUE(again.socket.tlsResumed());
  // A session is resumed only when handed over: without resumeFrom, a third connection to the same
  // server makes a full handshake.
  TlsClient fresh(get("/f.txt"), 1000);
  fetch(fresh, nullptr);
  EXPECT_FALSE(fresh.socket.tlsResumed());
}

TEST_F(TlsSocketTest, RefusedCertificatesFailWithTheReasonAndSendNothing) {
  struct Case {
    const char* label;
    // A pointer to member, so that the table can choose which certificate pair of the shared set
    // nginx presents.
    peers::TestCertificates::Pair peers::TestCertificates::*pair;
    const char* name;
    const char* error;
  };
  const Case cases[] = {
      {"self-signed", &peers::TestCertificates::untrusted, "127.0.0.1",
       "certificate is not trusted: CN=Untrusted Test Server"},
      {"no such address in it", &peers::TestCertificates::otherHost, "127.0.0.1",
       "certificate is for another host: CN=other.example"},
      {"no such name in it", &peers::TestCertificates::server, "www.example.org",
       "certificate is for another host: CN=Haulmark Test Server"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    peers::NginxPeer::Options options;
    options.tls = (*certs_).*(c.pair);
    peers::NginxPeer nginx(options);
    ASSERT_TRUE(nginx.started()) << nginx.error();
    nginx.addFile("f.bin", "secret bytes");
    TlsClient client(get("/f.bin"), 1000);
    // start() still succeeds, as the certificate is judged later in the handshake; the refusal
    // shows as a close with a nonzero error.
    ASSERT_TRUE(client.start(nginx.port(), c.name));
    ASSERT_TRUE(pumpUntil([&] { return client.closeError.has_value(); }));
    EXPECT_EQ(client.connects, 0);  // never told connected, so the owner never sent
    EXPECT_NE(*client.closeError, 0);
    EXPECT_TRUE(client.socket.tlsFailed());
    EXPECT_EQ(client.socket.tlsError().rfind(c.error, 0), 0u) << client.socket.tlsError();
    char buf[8];
    EXPECT_EQ(client.socket.Send("GET", 3), -1);
    EXPECT_EQ(client.socket.Receive(buf, sizeof buf), -1);
    // The log is read only after settling, so that a request sent by mistake has a chance to
    // appear in it.
    settle();
    EXPECT_EQ(nginx.accessLog().find("GET"), std::string::npos);
  }
}

TEST_F(TlsSocketTest, AServerThatSpeaksNoTlsEndsTheHandshakeWithAClearError) {
  struct Case {
    const char* label;
    std::string reply;
    const char* error;
  };
  // The second error is checked only up to its common prefix; the reason that follows it is left
  // open.
  const Case cases[] = {
      {"closes after the hello", "", "secure handshake failed: the server closed the connection"},
      {"answers in clear", "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n",
       "secure handshake failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    uint16_t port = 0;
    const int listener = socket_test::listenLoopback(&port);
    TlsClient client(get("/"), 1000);
    ASSERT_TRUE(client.start(port, "127.0.0.1"));
    // The kernel completes a loopback connection from the listen backlog, so accepting needs no
    // turn of the client's loop.
    const int server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(server, 0);
    // The hello is written by the client on this same thread's loop, so the loop must be pumped
    // before the read below, which would otherwise wait for bytes nobody sends.
    ASSERT_TRUE(pumpUntil([&] { return socket_test::readable(server, 0); }));
    const std::string hello = socket_test::readExact(server, 5);
    ASSERT_EQ(hello.size(), 5u);
    EXPECT_EQ(hello[0], '\x16');  // a handshake record, never the request in clear
    if (!c.reply.empty()) socket_test::sendText(server, c.reply);
    close(server);
    close(listener);
    ASSERT_TRUE(pumpUntil([&] { return client.closeError.has_value(); }));
    EXPECT_EQ(client.connects, 0);
    EXPECT_NE(*client.closeError, 0);
    EXPECT_EQ(client.socket.tlsError().rfind(c.error, 0), 0u) << client.socket.tlsError();
  }
}

}  // namespace
