/*
 * Checks that a proxy given for one run overrides the saved proxy settings without being stored.
 * ApplyCommandLineProxy takes the URL and login, LoadProxySettings shows the combined result, and
 * ClearRunSettings uncovers the saved values again. The run's values stay in force between calls,
 * so they have to be cleared after each use.
 */
#include "net/proxy/command_line_proxy.h"

#include <gtest/gtest.h>

#include "app/store/settings.h"
#include "net/proxy/proxy_settings.h"
#include "tests/net/proxy/proxy_test_support.h"

namespace proxy {
namespace {

using settings::kSharedConfig;

// Saves settings that differ from what the runs should give, so a saved value showing through is
// noticed. TearDown also runs after a failed ASSERT, so no run's proxy reaches the next test.
class CommandLineProxyTest : public testing::Test {
 protected:
  void SetUp() override {
    // What the user saved earlier: the run's proxy shadows it and leaves it as it was.
    ProxySettings saved;
    saved.useProxy = false;
    saved.httpProxy = "saved.test:8080";
    saved.socksHost = "saved-socks.test";
    saved.skipServers = "*.intra.test";
    SaveProxySettings(saved);
  }
  void TearDown() override { ClearRunSettings(); }
  proxy_testing::TempStore store_;
};

TEST_F(CommandLineProxyTest, EachKindBecomesTheRunsOnlyProxyWithItsLogin) {
  struct Case {
    const char* url;
    const char* user;
    std::string http;
    std::string socksHost, socksPort;
    SocksType socksType;
  };
  const Case cases[] = {
      {"http://127.0.0.1:3128", "joe", "127.0.0.1:3128", "", "", SocksType::Socks4},
      {"HTTP://proxy.test:8080/", "", "proxy.test:8080", "", "", SocksType::Socks4},
      {"socks5://127.0.0.1:1080", "joe", "", "127.0.0.1", "1080", SocksType::Socks5},
      {"socks4://socks.test:1081", "", "", "socks.test", "1081", SocksType::Socks4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    std::string error;
    // Every row passes a password, even those without a user; the checks below expect it to be
    // dropped there.
    ASSERT_TRUE(ApplyCommandLineProxy({c.url, c.user, "s3cret"}, error)) << error;
    const ProxySettings s = LoadProxySettings();
    const bool http = !c.http.empty(), login = *c.user != 0;
    EXPECT_TRUE(s.useProxy);
    EXPECT_EQ(s.skipServers, "");  // used as given, for every host
    EXPECT_EQ(s.ftpProxy, "");
    EXPECT_EQ(s.httpProxy, c.http);
    EXPECT_EQ(s.httpForFtp, http);
    EXPECT_EQ(s.httpNeedToLogin, http && login);
    EXPECT_EQ(s.httpPassword, http && login ? "s3cret" : "");
    EXPECT_EQ(s.socksHost, c.socksHost);
    EXPECT_EQ(s.socksPort, c.socksPort);
    EXPECT_EQ(s.socksForHttp, !http);
    EXPECT_EQ(s.socksForFtp, !http);
    // The type is compared only for SOCKS rows; in the HTTP rows the column is just a filler.
    if (!http) {
      EXPECT_EQ(s.socksType, c.socksType);
    }
    EXPECT_EQ(s.socksLogin, !http && login);
    EXPECT_EQ(s.socksPassword, !http && login ? "s3cret" : "");
    // Without this the next row would start on top of this row's values.
    ClearRunSettings();
  }
  // The store never saw any of it.
  const ProxySettings after = LoadProxySettings();
  EXPECT_FALSE(after.useProxy);
  EXPECT_EQ(after.httpProxy, "saved.test:8080");
  EXPECT_EQ(after.skipServers, "*.intra.test");
  EXPECT_EQ(GetSetting(kSharedConfig, kHttpLoginPass, ""), "");
}

// The saved value must win at once over the run's, and still be there after the run's values are
// cleared, which shows that it was stored.
TEST_F(CommandLineProxyTest, ASettingSavedDuringTheRunChangesTheRunsValueToo) {
  std::string error;
  ASSERT_TRUE(ApplyCommandLineProxy({"http://127.0.0.1:3128", "", ""}, error)) << error;
  SetSetting(kSharedConfig, kHttpProxy, "chosen.test:3129");
  EXPECT_EQ(LoadProxySettings().httpProxy, "chosen.test:3129");
  ClearRunSettings();
  EXPECT_EQ(LoadProxySettings().httpProxy, "chosen.test:3129");
}

TEST_F(CommandLineProxyTest, UnusableProxiesAreRefusedAndChangeNothing) {
  // reason is a fragment the error text must contain. Ports must be present and in range, so 0 and
  // 123456 fail like a missing one; a login inside the URL is refused, and so is a user name with
  // SOCKS 4.
  const struct {
    const char* url;
    const char* user;
    const char* reason;
  } cases[] = {
      {"127.0.0.1:3128", "", "takes http://"},
      {"https://127.0.0.1:3128", "", "takes http://"},
      {"socks5h://127.0.0.1:1080", "", "takes http://"},
      {"http://", "", "takes http://"},
      {"http://127.0.0.1", "", "needs a port"},
      {"http://127.0.0.1:0", "", "needs a port"},
      {"http://127.0.0.1:123456", "", "needs a port"},
      {"http://joe@127.0.0.1:3128", "", "takes no login"},
      {"socks4://127.0.0.1:1080", "joe", "SOCKS 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    std::string error;
    EXPECT_FALSE(ApplyCommandLineProxy({c.url, c.user, ""}, error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    // The fixture saved useProxy as false, so true here would mean that a refused proxy was partly
    // applied.
    EXPECT_FALSE(LoadProxySettings().useProxy);
  }
}

}  // namespace
}  // namespace proxy
