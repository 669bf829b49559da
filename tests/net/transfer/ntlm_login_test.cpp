// An NTLM server login end to end, against a loopback server of our own that checks the
// NTLMv2 proof independently (OpenSSL's MD4 and HMAC-MD5 from the known user and password).
#include <gtest/gtest.h>

#include <string>

#include "tests/net/transfer/connection_harness.h"
#include "tests/peers/ntlm_server.h"
#include "tests/support/pattern_bytes.h"

namespace {

using testing_support::ReadFile;
using transfer::CHMInternet;
using transfer_test::ConnectionHarness;

TEST(NtlmLogin, TheServerVerifiesTheProofAndTheFileArrives) {
  peers::NtlmServer::Options options;
  options.body = testing_support::PatternBytes(200 * 1000, 9);
  peers::NtlmServer server(options);
  ASSERT_TRUE(server.started());
  ConnectionHarness h;
  items::DownloadItem* item = h.addItem(0, server.url("/n.bin"), "n.bin");
  item->SetUser("TESTDOM\\alice");
  item->SetPassword(options.password);
  CHMInternet* conn = h.connect(0);
  ASSERT_NE(conn, nullptr);
  conn->StartRequest();
  ASSERT_TRUE(h.runUntilEvent(transfer::kEvNoMoreWork, 10000)) << conn->LogText();
  EXPECT_EQ(server.accepted(), 1);
  EXPECT_EQ(server.refused(), 0);
  EXPECT_EQ(server.lastUser(), "alice");
  EXPECT_EQ(server.lastDomain(), "TESTDOM");
  EXPECT_TRUE(ReadFile(h.file("n.bin")) == options.body);
  EXPECT_FALSE(conn->Failed());
  // No request answering in NTLM also hands the password over in Basic.
  const std::string log = conn->LogText();
  int ntlmRequests = 0;
  for (size_t at = log.find("Header Sent"); at != std::string::npos;) {
    const size_t next = log.find("Header Sent", at + 1);
    const std::string request = log.substr(at, next == std::string::npos ? next : next - at);
    if (request.find("Authorization: NTLM") != std::string::npos) {
      ++ntlmRequests;
      EXPECT_EQ(request.find("Authorization: Basic"), std::string::npos) << request;
    }
    at = next;
  }
  EXPECT_EQ(ntlmRequests, 2);
}

TEST(NtlmLogin, AWrongPasswordIsRefusedByTheServer) {
  peers::NtlmServer::Options options;
  options.body = "never sent";
  peers::NtlmServer server(options);
  ASSERT_TRUE(server.started());
  ConnectionHarness h;
  items::DownloadItem* item = h.addItem(0, server.url("/n.bin"), "n.bin");
  item->SetUser("TESTDOM\\alice");
  item->SetPassword("not the password");
  CHMInternet* conn = h.connect(0);
  ASSERT_NE(conn, nullptr);
  conn->StartRequest();
  // A few rounds at most, then the item fails with the server's refusal instead of going on.
  ASSERT_TRUE(h.runUntilEvent(transfer::kEvFailureShown, 10000)) << conn->LogText();
  h.runUntil([] { return false; }, 300);
  EXPECT_EQ(server.accepted(), 0);
  EXPECT_GE(server.refused(), 1);
  EXPECT_LE(server.refused(), 4);
  EXPECT_TRUE(conn->Failed());
  EXPECT_FALSE(conn->IsBusy());
  EXPECT_NE(ReadFile(h.file("n.bin")), options.body);
  ASSERT_EQ(h.boxes.shown.size(), 1u);
  EXPECT_NE(h.boxes.shown[0].text.find("401"), std::string::npos) << h.boxes.shown[0].text;
}

}  // namespace
