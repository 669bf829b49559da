// Secure FTP against a real vsftpd on loopback that refuses logins and data in clear and
// insists that every data connection resumes the control connection's TLS session: TLS from
// the first byte (ftps://) and AUTH TLS (explicit, or after the server asked for it) give the
// file byte for byte in passive and active mode; a refused certificate fails the item at once
// with the certificate's subject, before any login, and never falls back to clear text.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/store/settings.h"
#include "items/slot_errors.h"
#include "tests/net/transfer/connection_harness.h"
#include "tests/net/transfer/tls_test_support.h"
#include "tests/peers/vsftpd_peer.h"
#include "tests/support/pattern_bytes.h"

namespace {

using testing_support::PatternBytes;
using testing_support::ReadFile;
using transfer::CHMInternet;
using transfer_test::ConnectionHarness;
using transfer_test::TestCertificates;

peers::VsftpdPeer::Options secureVsftpd(const peers::TestCertificates::Pair& pair,
                                        bool implicitTls) {
  peers::VsftpdPeer::Options options;
  options.tls = pair;
  options.implicitTls = implicitTls;
  return options;
}

bool run(ConnectionHarness& h, CHMInternet*& conn, int64_t timeoutMs = 20000) {
  conn = h.connect(0);
  if (conn == nullptr) return false;
  conn->StartRequest();
  return h.runUntil(
      [&] { return h.owner.saw(transfer::kEvNoMoreWork) || h.owner.saw(transfer::kEvGaveUp); },
      timeoutMs);
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

TEST(FtpsDownload, SecureLoginsGiveTheFileByteForByte) {
  ASSERT_EQ(TestCertificates().error, "");
  struct Case {
    const char* label;
    bool implicitTls;    // the server's side
    bool secureAddress;  // ftps:// (else ftp://: the server has to ask for TLS)
    bool passive;
  };
  const Case cases[] = {
      {"implicit, passive", true, true, true},
      {"implicit, active", true, true, false},
      {"explicit AUTH TLS, passive", false, true, true},
      {"explicit AUTH TLS, active", false, true, false},
      {"ftp:// that the server sends to AUTH TLS", false, false, true},
  };
  const std::string content = PatternBytes(1 << 20, 29);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    transfer_test::TrustTestCa trust;
    peers::VsftpdPeer vsftpd(secureVsftpd(TestCertificates().server, c.implicitTls));
    ASSERT_TRUE(vsftpd.started()) << vsftpd.error();
    vsftpd.addFile("big.bin", content);
    ConnectionHarness h;
    SetSetting(settings::kSharedConfig, "PasvFTP", c.passive ? 1 : 0);
    // The server's port is not 990: it takes AUTH TLS there unless told otherwise.
    SetSetting(settings::kSharedConfig, "FtpsExplicit", c.implicitTls ? 0 : 1);
    const std::string address =
        c.secureAddress ? vsftpd.secureUrl("big.bin") : vsftpd.url("big.bin");
    items::DownloadItem* item = h.addItem(0, address, "big.bin");
    CHMInternet* conn = nullptr;
    ASSERT_TRUE(run(h, conn)) << conn->LogText();
    const std::string log = conn->LogText();
    EXPECT_TRUE(h.owner.saw(transfer::kEvNoMoreWork)) << log << vsftpd.log();
    EXPECT_FALSE(conn->Failed()) << log;
    EXPECT_TRUE(ReadFile(h.file("big.bin")) == content);
    EXPECT_EQ(item->GetSize(), static_cast<int64_t>(content.size()));
    EXPECT_NE(log.find(">>>> PBSZ 0"), std::string::npos) << log;
    EXPECT_NE(log.find(">>>> PROT P"), std::string::npos) << log;
    EXPECT_NE(log.find(c.passive ? ">>>> EPSV" : ">>>> PORT 127,0,0,1,"), std::string::npos);
    EXPECT_EQ(count(log, ">>>> AUTH TLS"), c.implicitTls ? 0u : 1u) << log;
    // The server lets a login through only inside TLS; a plain ftp:// address gave away no
    // more than the user name before the server sent it to TLS.
    const std::string server = vsftpd.log();
    EXPECT_EQ(count(server, "230 Login successful"), 1u) << server;
    if (!c.secureAddress) {
      EXPECT_NE(log.find("Trying again using AUTH TLS"), std::string::npos) << log;
      EXPECT_NE(server.find("must use encryption"), std::string::npos) << server;
    }
  }
}

TEST(FtpsDownload, RefusedCertificateFailsBeforeTheLoginAndNeverInClear) {
  ASSERT_EQ(TestCertificates().error, "");
  struct Case {
    const char* label;
    peers::TestCertificates::Pair pair;
    bool implicitTls;
    const char* error;
  };
  const Case cases[] = {
      {"wrong host, implicit", TestCertificates().otherHost, true,
       "ERR:Secure: certificate is for another host: CN=other.example"},
      {"wrong host, AUTH TLS", TestCertificates().otherHost, false,
       "ERR:Secure: certificate is for another host: CN=other.example"},
      {"untrusted, AUTH TLS", TestCertificates().untrusted, false,
       "ERR:Secure: certificate is not trusted: CN=Untrusted Test Server"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    transfer_test::TrustTestCa trust;
    peers::VsftpdPeer vsftpd(secureVsftpd(c.pair, c.implicitTls));
    ASSERT_TRUE(vsftpd.started()) << vsftpd.error();
    vsftpd.addFile("f.bin", PatternBytes(5000, 3));
    ConnectionHarness h;
    SetSetting(settings::kSharedConfig, "FtpsExplicit", c.implicitTls ? 0 : 1);
    h.addItem(0, vsftpd.secureUrl("f.bin"), "f.bin");
    CHMInternet* conn = nullptr;
    ASSERT_TRUE(run(h, conn, 10000)) << conn->LogText();
    h.runUntil([] { return false; }, 1500);  // a retry would show up here

    const std::string log = conn->LogText();
    EXPECT_TRUE(h.owner.saw(transfer::kEvGaveUp)) << log;
    EXPECT_EQ(h.owner.count(transfer::kEvGaveUp), 1);
    EXPECT_FALSE(conn->IsBusy());
    EXPECT_TRUE(conn->Failed());
    const std::string error = items::SlotErrors::Instance().Get(0);
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    EXPECT_EQ(log.find(">>>> USER"), std::string::npos) << log;
    EXPECT_EQ(vsftpd.log().find("USER"), std::string::npos) << vsftpd.log();
    EXPECT_FALSE(std::filesystem::exists(h.file("f.bin")));
    ASSERT_EQ(h.boxes.shown.size(), 1u);
    EXPECT_NE(h.boxes.shown[0].text.find(c.error + std::string("ERR:Secure: ").size()),
              std::string::npos)
        << h.boxes.shown[0].text;
  }
}

}  // namespace
