// Whole FTP downloads against a real vsftpd on loopback: passive (EPSV) and active, files of
// 0 B, 1 B and 1 MiB byte for byte; a missing file ends in the failing path with nothing finished.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/store/settings.h"
#include "tests/net/transfer/connection_harness.h"
#include "tests/peers/vsftpd_peer.h"
#include "tests/support/pattern_bytes.h"

namespace {

using testing_support::PatternBytes;
using testing_support::ReadFile;
using transfer::CHMInternet;
using transfer_test::ConnectionHarness;

void setShared(std::string_view name, int32_t value) {
  SetSetting(settings::kSharedConfig, name, value);
}

bool download(ConnectionHarness& h, CHMInternet*& conn, int64_t timeoutMs = 15000) {
  conn = h.connect(0);
  if (conn == nullptr) return false;
  conn->StartRequest();
  return h.runUntil(
      [&] { return h.owner.saw(transfer::kEvNoMoreWork) || h.owner.saw(transfer::kEvGaveUp); },
      timeoutMs);
}

TEST(FtpDownload, VsftpdFilesArriveByteForBytePassiveAndActive) {
  peers::VsftpdPeer vsftpd;
  ASSERT_TRUE(vsftpd.started()) << vsftpd.error();
  struct Case {
    const char* name;
    size_t size;
    bool passive;
  };
  const Case cases[] = {
      {"0 B passive", 0, true}, {"1 B passive", 1, true}, {"1 MiB passive", 1 << 20, true},
      {"0 B active", 0, false}, {"1 B active", 1, false}, {"1 MiB active", 1 << 20, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::to_string(c.size) + (c.passive ? "p" : "a") + ".bin";
    const std::string content = PatternBytes(c.size, static_cast<uint32_t>(c.size + c.passive));
    vsftpd.addFile(name, content);
    ConnectionHarness h;
    setShared("PasvFTP", c.passive ? 1 : 0);
    items::DownloadItem* item = h.addItem(0, vsftpd.url(name), name);
    CHMInternet* conn = nullptr;
    ASSERT_TRUE(download(h, conn)) << conn->LogText();
    EXPECT_TRUE(h.owner.saw(transfer::kEvNoMoreWork)) << conn->LogText();
    EXPECT_FALSE(conn->Failed()) << conn->LogText();
    ASSERT_TRUE(std::filesystem::exists(h.file(name)));
    EXPECT_EQ(ReadFile(h.file(name)), content);
    EXPECT_EQ(item->GetSize(), static_cast<int64_t>(c.size));
    const std::string log = conn->LogText();
    // Passive goes by EPSV, which a real server takes: no address to doubt, no PASV needed.
    EXPECT_NE(log.find(c.passive ? ">>>> EPSV" : ">>>> PORT 127,0,0,1,"), std::string::npos) << log;
    EXPECT_EQ(log.find(">>>> PASV"), std::string::npos) << log;
    EXPECT_EQ(log.find("PASS anonymous"), std::string::npos) << "the password stays hidden";
  }
}

// In the debug mode every step of the login and the retrieval is traced, in order.
TEST(FtpDownload, TheDebugModeTracesEachStep) {
  peers::VsftpdPeer vsftpd;
  ASSERT_TRUE(vsftpd.started()) << vsftpd.error();
  const std::string content = PatternBytes(5000, 9);
  vsftpd.addFile("traced.bin", content);
  ConnectionHarness h;
  setShared("Debug", 1);
  h.addItem(0, vsftpd.url("traced.bin"), "traced.bin");
  CHMInternet* conn = nullptr;
  ASSERT_TRUE(download(h, conn)) << conn->LogText();
  EXPECT_EQ(ReadFile(h.file("traced.bin")), content);
  const std::string log = conn->LogText();
  size_t at = 0;
  for (const char* change : {"[greeting (0)] -> [USER (2)]", "[USER (2)] -> [USER reply (3)]",
                             "[TYPE (6)] -> [TYPE reply (7)]", "[EPSV (16)] -> [EPSV reply (17)]",
                             "[RETR (20)] -> [RETR reply (21)]"}) {
    SCOPED_TRACE(change);
    at = log.find(change, at);
    ASSERT_NE(at, std::string::npos) << log;
  }
}

TEST(FtpDownload, MissingFileFailsWithTheServersMessageAndFinishesNothing) {
  peers::VsftpdPeer vsftpd;
  ASSERT_TRUE(vsftpd.started()) << vsftpd.error();
  ConnectionHarness h;
  items::DownloadItem* item = h.addItem(0, vsftpd.url("nope.bin"), "nope.bin");
  CHMInternet* conn = nullptr;
  ASSERT_TRUE(download(h, conn)) << conn->LogText();
  EXPECT_TRUE(h.owner.saw(transfer::kEvGaveUp)) << conn->LogText();
  EXPECT_FALSE(h.owner.saw(transfer::kEvNoMoreWork));
  EXPECT_TRUE(conn->Failed());
  // vsftpd words it "Failed to open file": the user sees the server's own words.
  ASSERT_FALSE(h.boxes.shown.empty());
  EXPECT_NE(h.boxes.shown.back().text.find("Message from FTP Server:"), std::string::npos);
  EXPECT_NE(h.boxes.shown.back().text.find("550"), std::string::npos);
  // Tried with and without the leading slash before giving up.
  EXPECT_NE(conn->LogText().find("RETR /nope.bin"), std::string::npos);
  EXPECT_NE(conn->LogText().find("RETR nope.bin"), std::string::npos);
  EXPECT_EQ(item->GetSize(), 0);
  EXPECT_EQ(std::filesystem::exists(h.file("nope.bin")) ? ReadFile(h.file("nope.bin")) : "", "");
}

}  // namespace
