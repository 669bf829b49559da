// FTP replies as servers really word them: multi-line assembly, passive addresses, sizes,
// dates, the system type, features, and the classes of a refusal.
#include "net/ftp/ftp_reply.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace net::ftp;

// The defaulted comparison lets whole lists of replies be compared with EXPECT_EQ.
struct Reply {
  int code;
  std::string text;
  bool operator==(const Reply&) const = default;
};

// Feeds the pieces in order, calling Feed until each piece is used up, and collects every
// completed reply; stops at an error (its text goes into *error).
std::vector<Reply> readAll(ReplyReader& r, const std::vector<std::string_view>& pieces,
                           std::string* error = nullptr, size_t* taken = nullptr) {
  std::vector<Reply> out;
  size_t total = 0;
  for (std::string_view piece : pieces) {
    while (!piece.empty()) {
      // Feed may stop inside a piece once a reply is complete, so the rest is offered again. The
      // single piece "220 Go\n331 pw\n" thus yields two replies.
      const ReplyStep step = r.Feed(piece);
      // More than the piece's size would make remove_prefix below undefined.
      EXPECT_LE(step.consumed, piece.size());
      total += step.consumed;
      if (step.verdict == ReplyVerdict::kError) {
        if (error) *error = r.Error();
        if (taken) *taken = total;
        return out;
      }
      // Code and text are copied at once, before the next Feed can begin another reply.
      if (step.verdict == ReplyVerdict::kDone) out.push_back({r.Code(), r.Text()});
      if (step.consumed == 0) ADD_FAILURE() << "no progress";
      piece.remove_prefix(step.consumed);
    }
  }
  if (taken) *taken = total;
  return out;
}

// A reply opened by a code and a hyphen ends only at a line with the same code and a space. After
// "211-Features:" neither "230 not the end" nor "211-still open" closes it. Whatever ended a line
// in the input, the text holds CR LF.
TEST(FtpReplyReader, AssemblesReplies) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<Reply> replies;
  };
  // In the NUL row the length 6 is given explicitly; without it the string would stop before the
  // NUL and the case would test nothing.
  const Case cases[] = {
      {"single line", "220 ready\r\n", {{220, "220 ready\r\n"}}},
      {"multi-line with a continuation that looks like another code",
       "211-Features:\r\n SIZE\r\n230 not the end\r\n211-still open\r\n211 End\r\n",
       {{211, "211-Features:\r\n SIZE\r\n230 not the end\r\n211-still open\r\n211 End\r\n"}}},
      {"a greeting banner, then the next reply, bare LF",
       "220-Welcome\n220 Go\n331 pw\n",
       {{220, "220-Welcome\r\n220 Go\r\n"}, {331, "331 pw\r\n"}}},
      {"a line without code outside a reply stays with the next reply",
       "hello\r\n200 ok\r\n",
       {{200, "hello\r\n200 ok\r\n"}}},
      // Reply codes run from 100 to 599: three digits led by a 0 are text (a date, a number).
      {"three digits from 0 are not a code",
       "083 20261215\r\n000-x\r\n200 ok\r\n",
       {{200, "083 20261215\r\n000-x\r\n200 ok\r\n"}}},
      {"an unfinished last line is no reply yet", "150 here\r\n226 do", {{150, "150 here\r\n"}}},
      {"a NUL ends a line",
       std::string("200 a\0", 6) + "201 b\n",
       {{200, "200 a\r\n"}, {201, "201 b\r\n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReplyReader whole;
    EXPECT_EQ(readAll(whole, {c.bytes}), c.replies);
    // However the bytes are cut, the same replies come out.
    for (size_t cut = 0; cut <= c.bytes.size(); ++cut) {
      // Cuts run from 0 to the full size, so they also fall inside codes and line ends: cut 10 of
      // "220 ready\r\n" separates the CR from the LF. The empty piece at either extreme is skipped
      // by readAll.
      SCOPED_TRACE(cut);
      const std::string_view bytes(c.bytes);
      ReplyReader r;
      EXPECT_EQ(readAll(r, {bytes.substr(0, cut), bytes.substr(cut)}), c.replies);
    }
  }
  // Clear before a command: a line taken before it is not part of the reply to the command.
  ReplyReader r;
  readAll(r, {"230-Hello\r\n"});
  EXPECT_TRUE(r.Open());
  EXPECT_EQ(r.LastLine(), "230-Hello");
  // Without this the open 230 reply would take the 200 line as one more line of its text and never
  // complete.
  r.Clear();
  EXPECT_EQ(readAll(r, {"200 Switching to Binary mode.\r\n"}),
            (std::vector<Reply>{{200, "200 Switching to Binary mode.\r\n"}}));
}

TEST(FtpReplyReader, AReplyThatNeverEndsIsCutOff) {
  struct Case {
    const char* name;
    std::string unit;  // repeated without end after "220-x\r\n"
    const char* error;
  };
  // Each unit reaches a limit in its own way. Long lines use up the bytes, "a\n" uses up the line
  // count first, and the run of b never ends a line, so the bytes of an unfinished line must count
  // as well.
  const Case cases[] = {
      {"endless continuation lines", "220-" + std::string(200, 'a') + "\r\n", "bytes"},
      {"endless short lines", "a\n", "lines"},
      {"one endless line", std::string(4096, 'b'), "bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReplyReader r;
    std::string error;
    // fed counts the bytes offered and taken those the reader accepted; the limit applies to the
    // second.
    size_t fed = 0;
    size_t taken = 0;
    readAll(r, {"220-x\r\n"});
    // The bound on fed ends the loop, and lets the check below fail, if the reader never reports
    // an error.
    while (error.empty() && fed < 4 * kMaxReplyBytes) {
      size_t now = 0;
      readAll(r, {c.unit}, &error, &now);
      fed += c.unit.size();
      taken += now;
    }
    ASSERT_FALSE(error.empty()) << "still reading after " << fed << " bytes";
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_LE(taken, kMaxReplyBytes);
    // Checked apart from the bytes taken, because a bare LF is stored as CR LF and the text can
    // outgrow its input.
    EXPECT_LE(r.Text().size(), kMaxReplyBytes);
    // The reader stays stopped: nothing more is taken until the next command.
    const ReplyStep after = r.Feed("220 end\r\n");
    EXPECT_EQ(after.verdict, ReplyVerdict::kError);
    EXPECT_EQ(after.consumed, 0u);
    r.Clear();
    EXPECT_EQ(readAll(r, {"200 ok\r\n"}), (std::vector<Reply>{{200, "200 ok\r\n"}}));
  }
  // A long reply within the bounds is read whole.
  std::string big = "211-Features:\r\n";
  // Each line adds 1 + 98 + 2 = 101 bytes, so the loop ends at most at kMaxReplyBytes - 100. The 9
  // bytes of the last line still fit.
  while (big.size() < kMaxReplyBytes - 200)
    big += " " + std::string(98, 'f') + "\r\n";
  big += "211 End\r\n";
  ReplyReader r;
  const std::vector<Reply> got = readAll(r, {big});
  ASSERT_EQ(got.size(), 1u) << r.Error();
  EXPECT_EQ(got[0].text, big);
}

TEST(FtpReplyValues, PassiveAddressHoweverWorded) {
  struct Case {
    const char* text;
    const char* host;  // nullptr: none found
    int port;
  };
  // Six numbers are needed: four for the address and two for the port, high byte first, so 195,80
  // means 195 * 256 + 80 = 50000. Parentheses and the wording around them are optional, and spaces
  // after the commas are accepted.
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
  // The delimiter may be any repeated character, as "!" shows, but three must come before the
  // port. 70000 is refused because a port ends at 65535.
  EXPECT_EQ(ParseEpsvReply("229 Entering Extended Passive Mode (|||6446|)"), 6446);
  EXPECT_EQ(ParseEpsvReply("229 ok (!!!21!)"), 21);
  EXPECT_FALSE(ParseEpsvReply("229 ok (|||70000|)").has_value());
  EXPECT_FALSE(ParseEpsvReply("229 ok (||6446|)").has_value());
}

TEST(FtpReplyValues, SizesAndDates) {
  EXPECT_EQ(ParseSizeReply("213 1048576\r\n"), 1048576);
  EXPECT_EQ(ParseSizeReply("213 0"), 0);
  // A negative size counts as 0, while a reply that is no size reply gives -1, so callers can tell
  // the two apart.
  EXPECT_EQ(ParseSizeReply("213 -5"), 0);
  // Too large for 32 bits, so the size must be held in 64.
  EXPECT_EQ(ParseSizeReply("213 5000000000"), 5000000000);
  EXPECT_EQ(ParseSizeReply("550 x"), -1);
  struct Case {
    const char* text;
    int64_t size;
  };
  // The count comes from the parentheses that hold a number followed by "bytes" in any case, so
  // "(2 of them)" and "(bytes)" are passed over. An announced 0 is returned as 1, and -1 means
  // that none was announced.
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
  // Fractions of a second are dropped.
  EXPECT_EQ(ParseFileDate("213 20261215183005.123"), "2026/12/15 18:30:05");
  EXPECT_EQ(ParseFileDate("type=file;size=3;modify=19990102030405; f"), "1999/01/02 03:04:05");
  EXPECT_EQ(ParseFileDate("550 Could not get file modification time."), "");
  // Only ten digits, with no minutes or seconds: an incomplete date gives an empty string, not a
  // partial one.
  EXPECT_EQ(ParseFileDate("213 2026121518"), "");
}

TEST(FtpReplyValues, SystemDirectoryAndFeatures) {
  EXPECT_EQ(ParseSystReply("215 UNIX Type: L8\r\n", false).name, "UNIX Type: L8");
  EXPECT_EQ(ParseSystReply("215 Windows_NT", false).style, 1);
  EXPECT_EQ(ParseSystReply("215 VMS V5.5", false).style, 3);
  EXPECT_EQ(ParseSystReply("215 NETWARE", false).style, 5);
  // With the flag set and the command refused, a placeholder name is returned with style 1, the
  // same style as Windows_NT.
  const SystemType refused = ParseSystReply("500 SYST not understood", true);
  EXPECT_EQ(refused.name, "???");
  EXPECT_EQ(refused.style, 1);

  EXPECT_EQ(ParsePwdReply("257 \"/pub/files\" is the current directory", false), "/pub/files");
  // With the flag set, everything up to the closing bracket is dropped, so a path without a part
  // after it comes out empty.
  EXPECT_EQ(ParsePwdReply("257 \"DISK$USER:[ME]/sub\"", true), "/sub");
  EXPECT_EQ(ParsePwdReply("257 \"DISK$USER:[ME]\"", true), "");
  EXPECT_EQ(ParsePwdReply("257 no quotes", false), "");

  // Words come out in the client's order, not the server's, and AUTH TLS is shown as FTPS.
  EXPECT_EQ(FeaturesLine("211-Features:\r\n MDTM\r\n REST STREAM\r\n SIZE\r\n AUTH TLS\r\n211 End"),
            "Features:  REST #; SIZE; MDTM; FTPS; \r\n");
  // Words the client has no use for leave no line.
  EXPECT_EQ(FeaturesLine("211-Features:\r\n MODE Z\r\n XMD5\r\n EPSV\r\n211 End"), "");
}

// The wording decides, not the code alone: "530 Login incorrect." is a login failure, but 530 with
// a maximum of users means busy. A stated wait gets one second added, so 2 minutes become 2 * 60 +
// 1 = 121.
TEST(FtpRefusal, ClassesAndStatedWaits) {
  struct Case {
    const char* text;
    // When false, a wait stated by the server is ignored and 0 is returned, though the reply still
    // counts as busy.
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
      // A server cannot park the download: its wait is cut to the longest allowed.
      {"421 Try again in 600 minutes", true, false, true, kMaxServerWaitSeconds},
      {"421 Wait 999999999 seconds", true, false, true, kMaxServerWaitSeconds},
      {"550 Permission denied", true, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Refusal r = ClassifyRefusal(c.text, c.useDelay);
    EXPECT_EQ(r.loginFailure, c.login);
    EXPECT_EQ(r.busy, c.busy);
    EXPECT_EQ(r.waitSeconds, c.wait);
  }
  // A 550 by itself does not mean a missing file; the text must say so, and "Failed to open file."
  // leaves the cause open.
  EXPECT_TRUE(MissingFileReply("550 /x: No such file or directory"));
  EXPECT_TRUE(MissingFileReply("550 File not found"));
  EXPECT_FALSE(MissingFileReply("550 Failed to open file."));
  EXPECT_TRUE(NeedsCreditsReply("550 Insufficient credits, upload some files"));
  EXPECT_TRUE(NeedsCreditsReply("550 Please upload first"));
  EXPECT_FALSE(NeedsCreditsReply("550 Permission denied"));
  EXPECT_TRUE(AsksForSecurity("530 Non-anonymous sessions must use encryption (SSL)"));
  EXPECT_TRUE(AsksForSecurity("530 This server requires a secure login"));
  // Asking for encryption is enough; SSL or TLS need not be named.
  EXPECT_TRUE(AsksForSecurity("530 Anonymous sessions must use encryption."));
  EXPECT_TRUE(AsksForSecurity("550 SSL/TLS required on the control channel"));
  EXPECT_FALSE(AsksForSecurity("530 Login incorrect."));
}

}  // namespace
