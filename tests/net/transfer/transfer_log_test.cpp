// The transfer log never keeps a login, whichever way it reaches it.
#include <gtest/gtest.h>

#include "tests/net/transfer/connection_harness.h"

namespace {

TEST(TransferLog, CredentialsAreMaskedInEveryForm) {
  transfer_test::ConnectionHarness harness;
  harness.addItem(0, "http://127.0.0.1:1/file.bin", "file.bin");
  transfer::CHMInternet* conn = harness.connect(0);
  ASSERT_NE(conn, nullptr);
  conn->TransferLog(
      "GET /file.bin HTTP/1.1\r\nHost: example\r\nAuthorization: Basic dXNlcjpzZWNyZXQ=\r\n"
      "Proxy-Authorization: NTLM TlRMTVNTUAADAAAA\r\n\r\n",
      true, false);
  conn->TransferLog("Authorization: Basic c2VjcmV0", true, false);
  conn->TransferLog("PASS hunter2", true, false);
  conn->TransferLog("GET ftp://joe:s3cr%40t@ftp.example:21/pub/f.bin HTTP/1.1", true, false);
  conn->TransferLog("Location: http://ann:Tr0ub4dor@mirror.example/x?a=b@c", false, false);
  const std::string& log = conn->LogText();
  for (const char* secret :
       {"dXNlcjpzZWNyZXQ=", "TlRMTVNTUAADAAAA", "c2VjcmV0", "hunter2", "s3cr", "Tr0ub4dor"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in:\n" << log;
  EXPECT_NE(log.find("Authorization: Basic ********"), std::string::npos);
  EXPECT_NE(log.find("Proxy-Authorization: NTLM ********"), std::string::npos);
  EXPECT_NE(log.find(">>>> PASS ********\r\n"), std::string::npos);
  EXPECT_NE(log.find("Host: example"), std::string::npos) << "other lines stay";
  EXPECT_NE(log.find("ftp://joe:********@ftp.example:21/pub/f.bin"), std::string::npos) << log;
  EXPECT_NE(log.find("http://ann:********@mirror.example/x?a=b@c"), std::string::npos) << log;
}

}  // namespace
