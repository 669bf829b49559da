// The login commands sent directly and through each kind of FTP proxy.
#include "net/ftp/ftp_login.h"

#include <gtest/gtest.h>

namespace {

using namespace net::ftp;

TEST(FtpLogin, CommandsForEachProxyKind) {
  LoginNames n;
  n.user = "joe";
  n.password = "pw";
  n.host = "files.example";
  n.port = 2121;
  n.proxyUser = "pu";
  n.proxyPassword = "ppw";
  struct Case {
    const char* setting;
    const char* user;       // the USER step
    const char* proxyUser;  // the proxy's own USER
    const char* proxyPass;
  };
  const Case cases[] = {
      {"CONNECT Address", "CONNECT files.example:2121\r\nUSER joe\r\n", "USER pu\r\n",
       "PASS ppw\r\n"},
      {"OPEN Address", "OPEN files.example:2121\r\n", "USER pu\r\n", "PASS ppw\r\n"},
      {"SITE Address", "SITE files.example:2121\r\n", "USER pu\r\n", "PASS ppw\r\n"},
      {"USER with no login", "USER joe@files.example:2121\r\n", "USER pu\r\n", "PASS ppw\r\n"},
      {"USER after login", "USER joe@files.example:2121\r\n", "USER pu\r\n", "PASS ppw\r\n"},
      {"USER User@ProxyUser@Server", "USER joe\r\n", "USER joe@pu@files.example:2121\r\n",
       "PASS pw@ppw\r\n"},
      {"USER User@Server ProxyUser", "USER joe@files.example:2121 pu\r\n",
       "USER joe@files.example:2121 pu\r\n", "PASS pw\r\n"},
      {"something unknown", "USER joe@files.example:2121\r\n", "USER pu\r\n", "PASS ppw\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    // An unknown text is not an error: it yields the same three commands as "USER with no login".
    const ProxyStyle style = ProxyStyleFromText(c.setting);
    EXPECT_EQ(UserCommand(style, n), c.user);
    EXPECT_EQ(ProxyUserCommand(style, n), c.proxyUser);
    EXPECT_EQ(ProxyPassCommand(style, n), c.proxyPass);
  }
  // OPEN sends only the target in its first step, so the user must follow through UserAfterTarget.
  // CONNECT already has the USER line in the same string.
  EXPECT_TRUE(NamesTargetFirst(ProxyStyleFromText("OPEN Address")));
  EXPECT_FALSE(NamesTargetFirst(ProxyStyleFromText("CONNECT Address")));
  EXPECT_EQ(UserAfterTarget(n), "USER joe\r\n");
}

// An empty user becomes anonymous, for the server and the proxy alike.
TEST(FtpLogin, DefaultsForEmptyNames) {
  LoginNames n;
  n.host = "h";
  EXPECT_EQ(UserCommand(ProxyStyle::kNone, n), "USER anonymous\r\n");
  EXPECT_EQ(UserCommand(ProxyStyle::kUserNoLogin, n), "USER anonymous@h\r\n");  // port 21 unnamed
  EXPECT_EQ(PassCommand(n), "PASS haulmark@\r\n");
  EXPECT_EQ(AcctCommand(n), "ACCT haulmark@\r\n");
  EXPECT_EQ(ProxyUserCommand(ProxyStyle::kOpen, n), "USER anonymous\r\n");
  // Both halves are filled in separately, with a default that differs from the one PassCommand
  // sends.
  EXPECT_EQ(ProxyPassCommand(ProxyStyle::kUserAtProxyUserAtServer, n),
            "PASS haulmarkparcel@haulmarkparcel\r\n");
}

}  // namespace
