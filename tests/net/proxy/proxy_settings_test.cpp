#include "net/proxy/proxy_settings.h"

#include <gtest/gtest.h>

#include "app/store/settings.h"
#include "net/proxy/proxy_password.h"
#include "tests/net/proxy/proxy_test_support.h"

namespace proxy {
namespace {

using settings::kSharedConfig;

TEST(ProxyAddress, SplitAndJoin) {
  struct Case {
    const char* text;
    const char* defaultPort;
    const char* host;
    const char* port;
  };
  const Case cases[] = {
      {"proxy.test:8080", "80", "proxy.test", "8080"},
      {"proxy.test", "80", "proxy.test", "80"},
      {"proxy.test:", "80", "proxy.test", "80"},
      {" proxy.test : 3128 ", "80", "proxy.test", "3128"},
      {"proxy.test:1234567", "80", "proxy.test", "12345"},  // cut to 5 characters
      {"", "80", "", "80"},
      {"socks.test", "1080", "socks.test", "1080"},
      // An IPv6 proxy stands in brackets; its colons are its own.
      {"[::1]:3128", "80", "[::1]", "3128"},
      {"[2001:DB8::0001]", "80", "[2001:db8::1]", "80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const HostPort hp = SplitProxyAddress(c.text, c.defaultPort);
    EXPECT_EQ(hp.host, c.host);
    EXPECT_EQ(hp.port, c.port);
  }
  EXPECT_EQ(JoinProxyAddress("proxy.test", "8080"), "proxy.test:8080");
  EXPECT_EQ(JoinProxyAddress("", "8080"), "");
  EXPECT_EQ(JoinProxyAddress("::1", "3128"), "[::1]:3128");
}

TEST(ProxyPassword, RoundTripsAndIsNotStoredPlain) {
  const std::string passwords[] = {
      "a", "ab", "abc", "secret", "p@ss:w/rd;", "\xC3\xA9t\xC3\xA9", std::string(100, 'x')};
  for (const std::string& pw : passwords) {
    SCOPED_TRACE(pw.size());
    const std::string stored = ScrambleProxyPassword(pw);
    EXPECT_NE(stored, pw);
    EXPECT_EQ(stored.find('='), std::string::npos);  // no padding in the stored form
    EXPECT_EQ(UnscrambleProxyPassword(stored), pw);
  }
  EXPECT_EQ(ScrambleProxyPassword(""), "");
  EXPECT_EQ(UnscrambleProxyPassword(""), "");
}

TEST(ProxySettings, DefaultsWhenNothingIsStored) {
  proxy_testing::TempStore store;
  const ProxySettings s = LoadProxySettings();
  EXPECT_FALSE(s.useProxy);
  EXPECT_FALSE(ProxyInUse());
  EXPECT_EQ(s.httpProxy, "");
  EXPECT_FALSE(s.httpForFtp);
  EXPECT_TRUE(s.httpNoCache);
  EXPECT_TRUE(s.httpSavePassword);
  EXPECT_EQ(s.ftpType, "USER with no login");
  EXPECT_TRUE(s.ftpSavePassword);
  EXPECT_EQ(s.socksType, SocksType::Socks4);
  EXPECT_TRUE(s.socksForFtp);
  EXPECT_TRUE(s.socksForHttp);
  EXPECT_TRUE(s.historyLists);
  EXPECT_FALSE(s.noDialup);
  EXPECT_EQ(s.skipServers, "");
}

TEST(ProxySettings, SaveAndLoadRoundTripWithScrambledPasswords) {
  proxy_testing::TempStore store;
  ProxySettings s;
  s.useProxy = true;
  s.httpProxy = "http.test:3128";
  s.httpNoCache = false;
  s.httpNeedToLogin = true;
  s.httpUser = "hu";
  s.httpPassword = "http-secret";
  s.ftpProxy = "ftp.test:21";
  s.ftpType = "SITE Address";
  s.ftpNeedToLogin = true;
  s.ftpUser = "fu";
  s.ftpPassword = "ftp-secret";
  s.socksHost = "socks.test";
  s.socksPort = "1081";
  s.socksType = SocksType::Socks5;
  s.socksLogin = true;
  s.socksUser = "su";
  s.socksPassword = "socks-secret";
  s.socksForFtp = false;
  s.skipServers = "*.lan;10.#.#.#";
  SaveProxySettings(s);

  EXPECT_TRUE(ProxyInUse());
  EXPECT_EQ(GetSetting(kSharedConfig, "ProxySOCKSType", -1), 1);
  for (const char* key : {"ProxyHttpLoginPass", "ProxyLoginPass", "ProxySOCKSPass"}) {
    SCOPED_TRACE(key);
    const std::string stored = GetSetting(kSharedConfig, key, "");
    EXPECT_FALSE(stored.empty());
    EXPECT_EQ(stored.find("secret"), std::string::npos);
  }
  EXPECT_EQ(UnscrambleProxyPassword(GetSetting(kSharedConfig, "ProxySOCKSPass", "")),
            "socks-secret");

  const ProxySettings back = LoadProxySettings();
  EXPECT_EQ(back.httpProxy, "http.test:3128");
  EXPECT_FALSE(back.httpNoCache);
  EXPECT_EQ(back.httpPassword, "http-secret");
  EXPECT_EQ(back.ftpType, "SITE Address");
  EXPECT_EQ(back.ftpPassword, "ftp-secret");
  EXPECT_EQ(back.socksType, SocksType::Socks5);
  EXPECT_EQ(back.socksPort, "1081");
  EXPECT_EQ(back.socksPassword, "socks-secret");
  EXPECT_FALSE(back.socksForFtp);
  EXPECT_TRUE(back.socksForHttp);
  EXPECT_EQ(back.skipServers, "*.lan;10.#.#.#");
}

TEST(ProxySettings, PasswordsNotKeptAreStoredEmptyButSocksAlwaysIs) {
  proxy_testing::TempStore store;
  ProxySettings s;
  s.httpPassword = "a";
  s.httpSavePassword = false;
  s.ftpPassword = "b";
  s.ftpSavePassword = false;
  s.ftpType.clear();
  s.socksPassword = "c";
  SaveProxySettings(s);
  EXPECT_EQ(GetSetting(kSharedConfig, "ProxyHttpLoginPass", "x"), "");
  EXPECT_EQ(GetSetting(kSharedConfig, "ProxyLoginPass", "x"), "");
  EXPECT_EQ(GetSetting(kSharedConfig, "ProxyFtpType", ""), "USER with no login");
  const ProxySettings back = LoadProxySettings();
  EXPECT_EQ(back.httpPassword, "");
  EXPECT_FALSE(back.httpSavePassword);
  EXPECT_EQ(back.socksPassword, "c");
}

}  // namespace
}  // namespace proxy
