// FTP replies as servers really word them: multi-line assembly, passive addresses, sizes,
// dates, the system type, features, and the classes of a refusal.
#include "net/ftp/ftp_reply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace net::ftp;

TEST(FtpReplyReader, AssemblesRepliesLineByLine) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::vector<int> codes;  // what each Feed returns
  };
  const Case cases[] = {
      {"single line", {"220 ready\r\n"}, {220}},
      {"multi-line with a continuation that looks like another code",
       {"211-Features:\r\n", " SIZE\r\n", "230 not the end\r\n", "211-still open\r\n",
        "211 End\r\n"},
       {0, 0, 0, 0, 211}},
      {"a greeting banner, then the next reply",
       {"220-Welcome\n", "220 Go\n", "331 pw\n"},
       {0, 220, 331}},
      {"a line without code outside a reply is not a reply", {"hello\r\n", "200 ok"}, {0, 200}},
      // Reply codes run from 100 to 599: three digits led by a 0 are text (a date, a number).
      {"three digits from 0 are not a code", {"083 20261215\r\n", "000-x\r\n", "200 ok"},
       {0, 0, 200}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReplyReader r;
    for (size_t i = 0; i < c.lines.size(); ++i)
      EXPECT_EQ(r.Feed(c.lines[i]), c.codes[i]) << c.lines[i];
    EXPECT_FALSE(r.Open());
  }
  ReplyReader r;
  r.Feed("230-Hello\r\n");
  r.Feed("230 Done\r\n");
  EXPECT_EQ(r.Text(), "230-Hello\r\n230 Done\r\n");
  EXPECT_EQ(r.LastLine(), "230 Done");
  r.Clear();
  EXPECT_EQ(r.Feed("200 Switching to Binary mode.\r\n"), 200);
  EXPECT_EQ(r.Text(), "200 Switching to Binary mode.\r\n");
}

TEST(FtpReplyValues, PassiveAddressHoweverWorded) {
  struct Case {
    const char* text;
    const char* host;  // nullptr: none found
    int port;
  };
  const Case cases[] = {
      {"227 Entering Passive Mode (127,0,0,1,195,80).", "127.0.0.1", 195 * 256 + 80},
      {"227 Entering Passive Mode 10,1,2,3,4,5", "10.1.2.3", 4 * 256 + 5},
      {"227 =192,168,0,9,0,21", "192.168.0.9", 21},
      {"227 Passive (127, 0, 0, 1, 200, 1)", "127.0.0.1", 200 * 256 + 1},
      {"227 ok (127,0,0,1,300,1)", nullptr, 0},  // 300 is not a byte
      {"227 Entering Passive Mode", nullptr, 0},
      {"227 (1,2,3,4,5)", nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto e = ParsePasvReply(c.text);
    ASSERT_EQ(e.has_value(), c.host != nullptr);
    if (!e) continue;
    EXPECT_EQ(e->host, c.host);
    EXPECT_EQ(e->port, c.port);
  }
  EXPECT_EQ(ParseEpsvReply("229 Entering Extended Passive Mode (|||6446|)"), 6446);
  EXPECT_EQ(ParseEpsvReply("229 ok (!!!21!)"), 21);
  EXPECT_FALSE(ParseEpsvReply("229 ok (|||70000|)").has_value());
  EXPECT_FALSE(ParseEpsvReply("229 ok (||6446|)").has_value());
}

TEST(FtpReplyValues, SizesAndDates) {
  EXPECT_EQ(ParseSizeReply("213 1048576\r\n"), 1048576);
  EXPECT_EQ(ParseSizeReply("213 0"), 0);
  EXPECT_EQ(ParseSizeReply("213 -5"), 0);
  EXPECT_EQ(ParseSizeReply("213 5000000000"), 5000000000);
  EXPECT_EQ(ParseSizeReply("550 x"), -1);
  struct Case {
    const char* text;
    int64_t size;
  };
  const Case announced[] = {
      {"150 Opening BINARY mode data connection for /f.bin (10 bytes).", 10},
      {"150 Opening data connection for f (2 of them) (1048576 BYTES.)", 1048576},
      {"150 Here comes the file (0 bytes)", 1},
      {"150 Opening BINARY mode data connection for f.bin.", -1},
      {"150 (bytes) then (12 bytes)", 12},
  };
  for (const Case& c : announced) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseAnnouncedSize(c.text), c.size);
  }
  EXPECT_EQ(ParseFileDate("213 20261215183005\r\n"), "2026/12/15 18:30:05");
  EXPECT_EQ(ParseFileDate("213 20261215183005.123"), "2026/12/15 18:30:05");
  EXPECT_EQ(ParseFileDate("type=file;size=3;modify=19990102030405; f"), "1999/01/02 03:04:05");
  EXPECT_EQ(ParseFileDate("550 Could not get file modification time."), "");
  EXPECT_EQ(ParseFileDate("213 2026121518"), "");
}

TEST(FtpReplyValues, SystemDirectoryAndFeatures) {
  EXPECT_EQ(ParseSystReply("215 UNIX Type: L8\r\n", false).name, "UNIX Type: L8");
  EXPECT_EQ(ParseSystReply("215 Windows_NT", false).style, 1);
  EXPECT_EQ(ParseSystReply("215 VMS V5.5", false).style, 3);
  EXPECT_EQ(ParseSystReply("215 NETWARE", false).style, 5);
  const SystemType refused = ParseSystReply("500 SYST not understood", true);
  EXPECT_EQ(refused.name, "???");
  EXPECT_EQ(refused.style, 1);

  EXPECT_EQ(ParsePwdReply("257 \"/pub/files\" is the current directory", false), "/pub/files");
  EXPECT_EQ(ParsePwdReply("257 \"DISK$USER:[ME]/sub\"", true), "/sub");
  EXPECT_EQ(ParsePwdReply("257 \"DISK$USER:[ME]\"", true), "");
  EXPECT_EQ(ParsePwdReply("257 no quotes", false), "");

  EXPECT_EQ(FeaturesLine("211-Features:\r\n MDTM\r\n REST STREAM\r\n SIZE\r\n AUTH TLS\r\n211 End"),
            "Features:  REST #; SIZE; MDTM; FTPS; \r\n");
  // Words the client has no use for leave no line.
  EXPECT_EQ(FeaturesLine("211-Features:\r\n MODE Z\r\n XMD5\r\n EPSV\r\n211 End"), "");
}

TEST(FtpRefusal, ClassesAndStatedWaits) {
  struct Case {
    const char* text;
    bool useDelay;
    bool login;
    bool busy;
    int wait;
  };
  const Case cases[] = {
      {"530 Login incorrect.", true, true, false, 0},
      {"530 User joe unknown", true, true, false, 0},
      {"530 Password not accepted", true, true, false, 0},
      {"421 Too many users, sorry", true, false, true, 0},
      {"421 Server busy", true, false, true, 0},
      {"421 Please try again later", true, false, true, 0},
      {"530 Maximum of 5 users already connected", true, false, true, 0},
      {"421 Too many connections (3) from your host", true, false, true, 0},
      {"421 Try again in 2 minutes", true, false, true, 121},
      {"421 Come back in 30 seconds", true, false, true, 31},
      {"421 Come back in 30 seconds", false, false, true, 0},
      {"550 Permission denied", true, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Refusal r = ClassifyRefusal(c.text, c.useDelay);
    EXPECT_EQ(r.loginFailure, c.login);
    EXPECT_EQ(r.busy, c.busy);
    EXPECT_EQ(r.waitSeconds, c.wait);
  }
  EXPECT_TRUE(MissingFileReply("550 /x: No such file or directory"));
  EXPECT_TRUE(MissingFileReply("550 File not found"));
  EXPECT_FALSE(MissingFileReply("550 Failed to open file."));
  EXPECT_TRUE(NeedsCreditsReply("550 Insufficient credits, upload some files"));
  EXPECT_TRUE(NeedsCreditsReply("550 Please upload first"));
  EXPECT_FALSE(NeedsCreditsReply("550 Permission denied"));
  EXPECT_TRUE(AsksForSecurity("530 Non-anonymous sessions must use encryption (SSL)"));
  EXPECT_TRUE(AsksForSecurity("530 This server requires a secure login"));
  EXPECT_TRUE(AsksForSecurity("530 Anonymous sessions must use encryption."));
  EXPECT_TRUE(AsksForSecurity("550 SSL/TLS required on the control channel"));
  EXPECT_FALSE(AsksForSecurity("530 Login incorrect."));
}

}  // namespace
