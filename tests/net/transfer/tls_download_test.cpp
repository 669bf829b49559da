// Secure downloads against a real nginx on loopback with certificates made for the test: a
// trusted certificate gives the file byte for byte; a refused one fails the item at once with
// the reason, sends no request and leaves no file; redirects never step down to clear text.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "app/store/settings.h"

#include "items/slot_errors.h"
#include "tests/net/transfer/connection_harness.h"
#include "tests/net/transfer/tls_test_support.h"
#include "tests/peers/fault_server.h"
#include "tests/support/pattern_bytes.h"

namespace {

using testing_support::ReadFile;
using transfer::CHMInternet;
using transfer_test::ConnectionHarness;
using transfer_test::TestCertificates;
using transfer_test::TlsNginx;

// Hands the connection back through conn even though the transfer has only begun: the caller must
// then pump the harness with runUntil or runUntilEvent, and can read conn->LogText() if that wait
// fails. False means conn is null, so callers assert on the result before touching it.
bool startItem(ConnectionHarness& h, CHMInternet*& conn) {
  conn = h.connect(0);
  if (conn == nullptr) return false;
  conn->StartRequest();
  return true;
}

// Counts directory entries other than list.dat, so a folder holding nothing but that file gives 0.
size_t filesIn(const std::string& folder) {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    n += entry.path().filename() != "list.dat" ? 1 : 0;
  return n;
}

TEST(TlsDownload, TrustedServerGivesTheFileByteForByte) {
  ASSERT_EQ(TestCertificates().error, "");
  transfer_test::TrustTestCa trust;
  peers::NginxPeer nginx(TlsNginx(TestCertificates().server));
  ASSERT_TRUE(nginx.started()) << nginx.error();
  const std::string content = testing_support::PatternBytes(1 << 20, 11);
  nginx.addFile("big.bin", content);
  ConnectionHarness h;
  const std::string address = nginx.url("big.bin");
  // rfind with position 0 can match only at the very start, so this is a prefix test. It makes
  // sure the download really goes over https before anything is concluded from it.
  ASSERT_EQ(address.rfind("https://127.0.0.1:", 0), 0u);
  items::DownloadItem* item = h.addItem(0, address, "big.bin");
  CHMInternet* conn = nullptr;
  ASSERT_TRUE(startItem(h, conn));
  ASSERT_TRUE(h.runUntilEvent(transfer::kEvNoMoreWork, 20000)) << conn->LogText();
  // Compared inside EXPECT_TRUE, so a mismatch does not print a megabyte of binary.
  EXPECT_TRUE(ReadFile(h.file("big.bin")) == content);
  EXPECT_EQ(item->GetSize(), static_cast<int64_t>(content.size()));
  EXPECT_FALSE(conn->Failed());
  // The pattern stops after "20", so an answer of 200 or of 206 to a range request both match.
  EXPECT_NE(nginx.accessLog().find("GET /big.bin HTTP/1.1\" 20"), std::string::npos);
}

// An address in brackets is checked against the certificate's IP entries, as a dotted one is.
TEST(TlsDownload, AnIPv6AddressIsCheckedAgainstTheCertificatesAddresses) {
  ASSERT_EQ(TestCertificates().error, "");
  transfer_test::TrustTestCa trust;
  // The run with the matching certificate shows that IPv6 itself works, so the failure of the
  // second run can be put down to the certificate alone.
  for (const bool forThisAddress : {true, false}) {
    SCOPED_TRACE(forThisAddress ? "certificate for ::1" : "another host's certificate");
    peers::NginxPeer::Options options =
        TlsNginx(forThisAddress ? TestCertificates().server : TestCertificates().otherHost);
    options.listen = peers::NginxPeer::Options::Listen::kIPv6;
    peers::NginxPeer nginx(options);
    ASSERT_TRUE(nginx.started()) << nginx.error();
    nginx.addFile("f.bin", testing_support::PatternBytes(5000, 4));
    ConnectionHarness h;
    ASSERT_EQ(nginx.url("f.bin").rfind("https://[::1]:", 0), 0u);
    h.addItem(0, nginx.url("f.bin"), "f.bin");
    CHMInternet* conn = nullptr;
    ASSERT_TRUE(startItem(h, conn));
    // Waits for either ending, so a wrong outcome shows up in the check below instead of as a
    // timeout.
    ASSERT_TRUE(h.runUntil([&] {
      return h.owner.saw(transfer::kEvNoMoreWork) || h.owner.saw(transfer::kEvGaveUp);
    })) << conn->LogText();
    EXPECT_EQ(h.owner.saw(transfer::kEvNoMoreWork), forThisAddress) << conn->LogText();
    if (forThisAddress) {
      EXPECT_EQ(ReadFile(h.file("f.bin")), testing_support::PatternBytes(5000, 4));
    } else {
      const std::string error = items::SlotErrors::Instance().Get(0);
      EXPECT_EQ(error.rfind("ERR:Secure: certificate is for another host", 0), 0u) << error;
      // The refusal comes during the handshake, before any HTTP request is written, so the access
      // log holds no GET.
      EXPECT_EQ(nginx.accessLog().find("GET"), std::string::npos);
    }
  }
}

TEST(TlsDownload, RefusedCertificateFailsAtOnceWithTheReasonAndNoFile) {
  ASSERT_EQ(TestCertificates().error, "");
  struct Case {
    const char* label;
    peers::TestCertificates::Pair pair;
    const char* error;
  };
  // Each error is compared as a prefix; text after the certificate's subject is allowed.
  const Case cases[] = {
      {"untrusted", TestCertificates().untrusted,
       "ERR:Secure: certificate is not trusted: CN=Untrusted Test Server"},
      {"wrong host", TestCertificates().otherHost,
       "ERR:Secure: certificate is for another host: CN=other.example"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The test CA is trusted in both cases, so the certificate for another host is refused for its
    // name and not for its issuer.
    transfer_test::TrustTestCa trust;
    peers::NginxPeer nginx(TlsNginx(c.pair));
    ASSERT_TRUE(nginx.started()) << nginx.error();
    nginx.addFile("f.bin", testing_support::PatternBytes(5000, 3));
    ConnectionHarness h;
    h.addItem(0, nginx.url("f.bin"), "f.bin");
    CHMInternet* conn = nullptr;
    ASSERT_TRUE(startItem(h, conn));
    ASSERT_TRUE(h.runUntilEvent(transfer::kEvGaveUp, 5000)) << conn->LogText();
    // The predicate stays false, so this runs for the full 1.5 s; the single kEvGaveUp and the
    // idle connection checked below therefore hold after that time too, not just at the moment of
    // failure.
    h.runUntil([] { return false; }, 1500);  // a retry would show up here

    EXPECT_TRUE(conn->Failed());
    const std::string error = items::SlotErrors::Instance().Get(0);
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    EXPECT_EQ(h.owner.count(transfer::kEvGaveUp), 1);
    EXPECT_FALSE(h.owner.saw(transfer::kEvReconnecting) && conn->IsBusy());
    EXPECT_FALSE(conn->IsBusy());
    EXPECT_EQ(nginx.accessLog().find("GET"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(h.file("f.bin")));
    // Also catches a partial file left under some other name, which the check on f.bin would miss.
    EXPECT_EQ(filesIn(h.folder()), 0u);
    ASSERT_EQ(h.boxes.shown.size(), 1u);
    // Pointer arithmetic skips the 12 characters of "ERR:Secure: ", so the box is searched for the
    // bare reason, such as "certificate is not trusted: CN=Untrusted Test Server".
    EXPECT_NE(h.boxes.shown[0].text.find(c.error + std::string("ERR:Secure: ").size()),
              std::string::npos)
        << h.boxes.shown[0].text;
  }
}

TEST(TlsDownload, RedirectToSecureStaysSecureAndNeverStepsDown) {
  ASSERT_EQ(TestCertificates().error, "");
  transfer_test::TrustTestCa trust;
  // The two servers point at each other, so the order matters: the clear one must be up first
  // because its address is written into the nginx configuration, and its own redirect to nginx can
  // be added only once nginx has an address.
  peers::FaultServer clear;
  ASSERT_TRUE(clear.started()) << clear.error();
  peers::NginxPeer nginx(TlsNginx(TestCertificates().server, "location = /to-clear { return 302 " +
                                                                 clear.url("/f.bin") + "; }\n"));
  ASSERT_TRUE(nginx.started()) << nginx.error();
  const std::string content = testing_support::PatternBytes(300 * 1000, 5);
  nginx.addFile("f.bin", content);
  // The clear server really has the file, so a wrongly followed redirect would succeed and be
  // counted instead of failing for another reason.
  clear.addFile("/f.bin", content);
  peers::FaultServer::Behaviour up;
  up.status = 302;
  up.extraHeaders = {"Location: " + nginx.url("f.bin")};
  clear.addFile("/to-secure", "", up);

  {
    SCOPED_TRACE("up from clear");
    ConnectionHarness h;
    items::DownloadItem* item = h.addItem(0, clear.url("/to-secure"), "f.bin");
    CHMInternet* conn = nullptr;
    ASSERT_TRUE(startItem(h, conn));
    ASSERT_TRUE(h.runUntilEvent(transfer::kEvNoMoreWork, 20000)) << conn->LogText();
    // The item takes over the redirect's target as its own address.
    EXPECT_EQ(item->GetAddress(), nginx.url("f.bin"));
    EXPECT_TRUE(ReadFile(h.file("f.bin")) == content);
    EXPECT_EQ(clear.requestCount("/f.bin"), 0);
  }
  {
    SCOPED_TRACE("down from secure");
    ConnectionHarness h;
    h.addItem(0, nginx.url("to-clear"), "f.bin");
    CHMInternet* conn = nullptr;
    ASSERT_TRUE(startItem(h, conn));
    ASSERT_TRUE(h.runUntilEvent(transfer::kEvGaveUp, 10000)) << conn->LogText();
    // The count runs over both blocks, as they share the server.
    EXPECT_EQ(clear.requestCount("/f.bin"), 0);  // never asked in clear
    EXPECT_TRUE(conn->Failed());
    const std::string error = items::SlotErrors::Instance().Get(0);
    EXPECT_EQ(error, "ERR:Secure: redirect to an address in clear refused: " + clear.url("/f.bin"));
    EXPECT_FALSE(std::filesystem::exists(h.file("f.bin")));
  }
}

}  // namespace

namespace {

// A secure server whose answer has no length: the body ends with the connection. With
// closeNotify it ends the session properly first; without, it just closes, as a cut on the
// path would look.
class CloseDelimitedTlsServer {
 public:
  // Binds to port 0, so the system picks a free port, which getsockname reads back for url(). The
  // thread starts last because serve() uses the context and the listening socket.
  CloseDelimitedTlsServer(std::string body, bool closeNotify)
      : body_(std::move(body)), closeNotify_(closeNotify) {
    const auto& pair = TestCertificates().server;
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(ctx_, pair.certificate.c_str());
    SSL_CTX_use_PrivateKey_file(ctx_, pair.key.c_str(), SSL_FILETYPE_PEM);
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    ::bind(listen_, reinterpret_cast<sockaddr*>(&at), size);
    ::listen(listen_, 8);
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&at), &size);
    port_ = ntohs(at.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // Shutting the socket down makes the blocked accept fail, which ends serve(). The context is
  // freed only after the join, since the thread may still be creating sessions from it.
  ~CloseDelimitedTlsServer() {
    ::shutdown(listen_, SHUT_RDWR);
    ::close(listen_);
    thread_.join();
    SSL_CTX_free(ctx_);
  }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/f.bin"; }
  int answers() const { return answers_; }

 private:
  // Serves one connection at a time until accept fails. A connection whose handshake fails is
  // closed and not counted as an answer.
  void serve() {
    for (;;) {
      const int fd = ::accept(listen_, nullptr, nullptr);
      if (fd < 0) return;
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, fd);
      if (SSL_accept(ssl) == 1) {
        char request[4096];
        // The request is read once and not looked at, so a repeated or ranged request also gets a
        // 200 with the whole body from its first byte.
        SSL_read(ssl, request, sizeof request);
        const std::string answer =
            "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n" + body_;
        SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
        ++answers_;
        // One call sends close_notify without waiting for the client's. When it is skipped,
        // SSL_free sends none either, and the client sees just the TCP close.
        if (closeNotify_) SSL_shutdown(ssl);
      }
      SSL_free(ssl);
      ::close(fd);
    }
  }

  std::string body_;
  bool closeNotify_;
  SSL_CTX* ctx_ = nullptr;
  int listen_ = -1;
  int port_ = 0;
  // Raised on the server thread while the test thread reads it.
  std::atomic<int> answers_{0};
  std::thread thread_;
};

// A body of unknown length is whole only when the session ended with close_notify; a bare close
// may be a cut, so the body is fetched again, and a server that never ends properly ends the
// item after the retry limit instead of having a possibly cut file taken for the whole one.
TEST(TlsDownload, ABodyEndedWithoutCloseNotifyIsNeverTakenForWhole) {
  ASSERT_EQ(TestCertificates().error, "");
  transfer_test::TrustTestCa trust;
  const std::string content = testing_support::PatternBytes(50000, 13);
  for (const bool closeNotify : {true, false}) {
    SCOPED_TRACE(closeNotify ? "with close_notify" : "bare close");
    // Declared before the harness and so destroyed after it: the client's side is gone before the
    // destructor joins a thread that might be waiting on that client.
    CloseDelimitedTlsServer server(content, closeNotify);
    ConnectionHarness h;
    SetSetting(settings::kSharedConfig, "BusyPause", 1);
    SetSetting(settings::kSharedConfig, "RetryConnectTimes", 2);
    h.addItem(0, server.url(), "f.bin");
    CHMInternet* conn = nullptr;
    ASSERT_TRUE(startItem(h, conn));
    ASSERT_TRUE(
        h.runUntil([&] { return conn->Failed() || h.owner.saw(transfer::kEvNoMoreWork); }, 30000))
        << conn->LogText();
    if (closeNotify) {
      EXPECT_FALSE(conn->Failed()) << conn->LogText();
      EXPECT_TRUE(ReadFile(h.file("f.bin")) == content);
      // One answer means the body was accepted at the first attempt.
      EXPECT_EQ(server.answers(), 1);
    } else {
      EXPECT_TRUE(conn->Failed()) << conn->LogText();
      EXPECT_NE(items::SlotErrors::Instance().Get(0).find("closing message"), std::string::npos);
      // More than one answer shows the body was fetched again before the item failed; the exact
      // number is left open.
      EXPECT_GT(server.answers(), 1);
    }
  }
}

}  // namespace
