#include "net/proxy/proxy_form_settings.h"

#include <gtest/gtest.h>

#include <map>

#include "app/store/settings.h"
#include "net/proxy/proxy_password.h"
#include "tests/net/proxy/proxy_test_support.h"
#include "ui/model/proxy_form.h"

namespace proxy {
namespace {

using settings::kSharedConfig;
using ui::ProxyProblem;
using ui::ProxyTab;

SystemProxy fromEnvironment(std::map<std::string, std::string> vars) {
  return ReadSystemProxy([vars](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  });
}

TEST(ProxyHostList, CurrentFirstThenEarlierHosts) {
  struct Case {
    const char* current;
    std::vector<std::string> earlier;
    bool on;
    std::vector<std::string> list;
  };
  const Case cases[] = {
      {"a.test", {"b.test", "", "c.test"}, true, {"a.test", "b.test", "c.test"}},
      {"a.test", {"b.test", "A.TEST", "c.test"}, true, {"a.test", "b.test", "c.test"}},
      {"", {"", "b.test", "b.test"}, true, {"b.test"}},
      {"a.test", {"b.test"}, false, {}},
      {"", {}, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.current);
    EXPECT_EQ(ui::ProxyHostList(c.current, c.earlier, c.on), c.list);
  }
}

TEST(ProxyHostList, SavedHostGoesFirstAndTheListKeepsTen) {
  const std::vector<std::string> ten = {"h0", "h1", "h2", "h3", "h4", "h5", "h6", "h7", "h8", "h9"};
  struct Case {
    const char* host;
    std::vector<std::string> earlier;
    std::vector<std::string> after;
  };
  const Case cases[] = {
      {"new", {"a", "", "b"}, {"new", "a", "b"}},
      {"B", {"a", "b", "c"}, {"B", "a", "c"}},  // moved to the front, not listed twice
      {"", {"a", "", "b"}, {"a", "", "b"}},     // nothing saved: unchanged
      {"new", ten, {"new", "h0", "h1", "h2", "h3", "h4", "h5", "h6", "h7", "h8"}},
      {"h9", ten, {"h9", "h0", "h1", "h2", "h3", "h4", "h5", "h6", "h7", "h8"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(ui::RememberProxyHost(c.earlier, c.host), c.after);
  }
}

TEST(ProxyForm, EnablingFollowsTheBoxes) {
  struct Case {
    const char* what;
    bool use, httpLogin, httpKeep, ftpLogin, ftpKeep;
    int socksType;
    bool socksLogin;
    ui::ProxyEnabling expected;
  };
  // One case a line.
  // clang-format off
  const Case cases[] = {
      {"all off", false, false, true, false, true, ui::kSocks4, true,
       {false, false, false, false, false, false, false, false, false, false}},
      {"http login, keep", true, true, true, false, true, ui::kSocks4, false,
       {true, true, true, true, false, false, false, false, false, false}},
      {"http login, no keep", true, true, false, false, true, ui::kSocks4, false,
       {true, true, true, false, false, false, false, false, false, false}},
      {"ftp login, keep", true, false, true, true, true, ui::kSocks4, false,
       {true, false, false, false, true, true, true, false, false, false}},
      {"socks 4 ignores its login box", true, false, true, false, true, ui::kSocks4, true,
       {true, false, false, false, false, false, false, false, false, false}},
      {"socks 5 without login", true, false, true, false, true, ui::kSocks5, false,
       {true, false, false, false, false, false, false, true, false, false}},
      {"socks 5 with login", true, false, true, false, true, ui::kSocks5, true,
       {true, false, false, false, false, false, false, true, true, true}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ui::ProxyForm form;
    form.useProxy = c.use;
    form.http.login.on = c.httpLogin;
    form.http.login.keepPassword = c.httpKeep;
    form.ftp.login.on = c.ftpLogin;
    form.ftp.login.keepPassword = c.ftpKeep;
    form.socks.type = c.socksType;
    form.socks.login.on = c.socksLogin;
    const ui::ProxyEnabling e = ui::EnablingFor(form);
    const ui::ProxyEnabling& x = c.expected;
    EXPECT_EQ(e.tabs, x.tabs);
    EXPECT_EQ(e.httpUser, x.httpUser);
    EXPECT_EQ(e.httpKeep, x.httpKeep);
    EXPECT_EQ(e.httpPassword, x.httpPassword);
    EXPECT_EQ(e.ftpUser, x.ftpUser);
    EXPECT_EQ(e.ftpKeep, x.ftpKeep);
    EXPECT_EQ(e.ftpPassword, x.ftpPassword);
    EXPECT_EQ(e.socksLogin, x.socksLogin);
    EXPECT_EQ(e.socksUser, x.socksUser);
    EXPECT_EQ(e.socksPassword, x.socksPassword);
  }
}

TEST(ProxyForm, TabChecks) {
  struct Case {
    ProxyTab tab;
    const char* host;
    const char* port;
    bool login;
    const char* user;
    int socksType;
    ProxyProblem problem;
  };
  const Case cases[] = {
      {ProxyTab::kHttp, "proxy.test", "8080", false, "", 0, ProxyProblem::kNone},
      {ProxyTab::kHttp, "", "junk", false, "", 0, ProxyProblem::kNone},  // no proxy: no check
      {ProxyTab::kHttp, "proxy.test", "", false, "", 0, ProxyProblem::kBadPort},
      {ProxyTab::kHttp, "proxy.test", "0", false, "", 0, ProxyProblem::kBadPort},
      {ProxyTab::kHttp, "proxy.test", "65536", false, "", 0, ProxyProblem::kBadPort},
      {ProxyTab::kFtp, "proxy.test", "8o", false, "", 0, ProxyProblem::kBadPort},
      {ProxyTab::kFtp, "proxy.test", "65535", false, "", 0, ProxyProblem::kNone},
      {ProxyTab::kFtp, "proxy.test:21", "21", false, "", 0, ProxyProblem::kHostHasColon},
      {ProxyTab::kHttp, "proxy .test", "80", false, "", 0, ProxyProblem::kHostHasBlank},
      {ProxyTab::kFtp, "proxy.test", "21", true, "", 0, ProxyProblem::kNoUser},
      {ProxyTab::kFtp, "proxy.test", "21", true, "me", 0, ProxyProblem::kNone},
      {ProxyTab::kSocks, "socks.test", "1080", true, "", ui::kSocks4, ProxyProblem::kNone},
      {ProxyTab::kSocks, "socks.test", "1080", true, "", ui::kSocks5, ProxyProblem::kNoUser},
      {ProxyTab::kSocks, "socks.test", "x", false, "", ui::kSocks5, ProxyProblem::kBadPort},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " " + c.port);
    ui::ProxyForm form;
    form.useProxy = true;
    const auto fill = [&](auto& tab) {
      tab.host = c.host;
      tab.port = c.port;
      tab.login.on = c.login;
      tab.login.user = c.user;
    };
    fill(form.http);
    fill(form.ftp);
    fill(form.socks);
    form.socks.type = c.socksType;
    EXPECT_EQ(ui::CheckProxyTab(form, c.tab).problem, c.problem);
    EXPECT_EQ(ui::ProxyProblemText(c.problem).empty(), c.problem == ProxyProblem::kNone);
    form.useProxy = false;
    EXPECT_TRUE(ui::CheckProxyTab(form, c.tab).ok());
  }
}

TEST(ProxyForm, FieldsComeFromTheSettingsAndGoBack) {
  ProxySettings s;
  s.useProxy = true;
  s.httpProxy = "web.test";  // no port: the field shows 80
  s.httpNeedToLogin = true;
  s.httpUser = "hu";
  s.httpPassword = "hp";
  s.ftpProxy = "files.test:2121";
  s.ftpType = "SITE Address";
  s.socksHost = "socks.test";
  s.socksPort = "1081";
  s.socksType = SocksType::Socks5;
  s.skipServers = "*.intra.test";
  const ProxyHistories histories{{"old.test", "web.test"}, {}, {"s1.test"}};
  const ui::ProxyForm form = ProxyFormFor(s, SystemProxy{}, histories, false);
  EXPECT_EQ(form.http.host, "web.test");
  EXPECT_EQ(form.http.port, "80");
  EXPECT_EQ(form.http.login.password, "hp");
  EXPECT_EQ(form.ftp.port, "2121");
  EXPECT_EQ(form.socks.type, ui::kSocks5);
  EXPECT_EQ(form.httpHosts, (std::vector<std::string>{"web.test", "old.test"}));
  EXPECT_EQ(form.socksHosts, (std::vector<std::string>{"socks.test", "s1.test"}));
  ASSERT_EQ(form.ftpTypes.size(), 7u);
  EXPECT_EQ(form.ftpTypes[3], "USER with no login");
  EXPECT_TRUE(form.httpFound.host.empty());  // the system names no proxy

  ProxySettings back;
  back.skipServers = "kept";
  ApplyProxyForm(form, back);
  EXPECT_EQ(back.httpProxy, "web.test:80");
  EXPECT_EQ(back.ftpProxy, "files.test:2121");
  EXPECT_EQ(back.ftpType, "SITE Address");
  EXPECT_EQ(back.socksType, SocksType::Socks5);
  EXPECT_EQ(back.httpPassword, "hp");
  EXPECT_EQ(back.skipServers, "kept");  // not in the window

  ui::ProxyForm edited = form;
  edited.ftp.type = "";  // nothing selected
  edited.http.host = "";
  ApplyProxyForm(edited, back);
  EXPECT_EQ(back.ftpType, "USER with no login");
  EXPECT_EQ(back.httpProxy, "");
}

TEST(ProxyForm, FindTakesTheSystemsProxyWithDefaultPorts) {
  const SystemProxy system = fromEnvironment({{"http_proxy", "http://u:p%40w@web.test"},
                                              {"ftp_proxy", "ftp://files.test"},
                                              {"all_proxy", "socks5://socks.test"}});
  ProxySettings s;
  s.httpNoCache = false;
  ui::ProxyForm form = ProxyFormFor(s, system, {}, true);
  EXPECT_TRUE(form.http.host.empty());  // nothing taken until asked
  ASSERT_TRUE(ui::FindSystemProxy(form, ProxyTab::kHttp));
  EXPECT_EQ(form.http.host, "web.test");
  EXPECT_EQ(form.http.port, "80");
  EXPECT_TRUE(form.http.login.on);
  EXPECT_EQ(form.http.login.user, "u");
  EXPECT_EQ(form.http.login.password, "p@w");
  EXPECT_FALSE(form.http.noCache);  // Find touches only what the system names
  ASSERT_TRUE(ui::FindSystemProxy(form, ProxyTab::kFtp));
  EXPECT_EQ(form.ftp.host, "files.test");
  EXPECT_EQ(form.ftp.port, "21");
  EXPECT_FALSE(form.ftp.withHttp);
  ASSERT_TRUE(ui::FindSystemProxy(form, ProxyTab::kSocks));
  EXPECT_EQ(form.socks.port, "1080");
  EXPECT_EQ(form.socks.type, ui::kSocks5);

  // Turning the box on fills only the tabs without a host.
  ui::ProxyForm typed = ProxyFormFor(s, system, {}, true);
  typed.http.host = "mine.test";
  typed.http.port = "3128";
  ui::FillEmptyTabsFromSystem(typed);
  EXPECT_EQ(typed.http.host, "mine.test");
  EXPECT_EQ(typed.http.port, "3128");
  EXPECT_EQ(typed.ftp.host, "files.test");

  // A face that cannot show the page takes every kind the system names.
  ui::ProxyForm taken = ProxyFormFor(s, system, {}, true);
  ASSERT_TRUE(ui::TakeSystemProxies(taken));
  EXPECT_TRUE(taken.useProxy);
  EXPECT_EQ(taken.ftp.host, "files.test");
  EXPECT_EQ(taken.socks.host, "socks.test");
  EXPECT_EQ(ui::SystemProxyText(taken), "web.test:80");

  ui::ProxyForm none = ProxyFormFor(s, SystemProxy{}, {}, true);
  none.http.host = "mine.test";
  EXPECT_FALSE(ui::FindSystemProxy(none, ProxyTab::kHttp));
  EXPECT_EQ(none.http.host, "mine.test");
  EXPECT_FALSE(ui::TakeSystemProxies(none));
  EXPECT_FALSE(none.useProxy);
  EXPECT_EQ(ui::SystemProxyText(none), "");
}

TEST(ProxyForm, ClearedPasswordBoxStoresNoPasswordAndHostsAreRemembered) {
  proxy_testing::TempStore store;
  ProxySettings s;
  s.ftpProxy = "files.test:21";
  s.ftpNeedToLogin = true;
  s.ftpUser = "fu";
  s.ftpPassword = "secret";
  s.socksPassword = "socks-secret";
  SaveProxySettings(s);
  SetSetting(kFtpHistory, "0", "older.test");
  ASSERT_EQ(UnscrambleProxyPassword(GetSetting(kSharedConfig, kFtpLoginPass, "")), "secret");

  ui::ProxyForm form = LoadProxyForm(SystemProxy{}, false);
  EXPECT_EQ(form.ftp.login.password, "secret");
  EXPECT_EQ(form.ftpHosts, (std::vector<std::string>{"files.test", "older.test"}));
  ui::SetKeepPassword(form.ftp.login, false);
  EXPECT_EQ(form.ftp.login.password, "");
  form.useProxy = true;
  form.http.host = "web.test";
  form.http.port = "3128";
  SaveProxyForm(form);

  EXPECT_EQ(GetSetting(kSharedConfig, kFtpLoginPass, "x"), "");
  EXPECT_EQ(GetSetting(kSharedConfig, kFtpLoginSavePass, 1), 0);
  EXPECT_EQ(GetSetting(kSharedConfig, kUseProxy, 0), 1);
  EXPECT_EQ(GetSetting(kSharedConfig, kHttpProxy, ""), "web.test:3128");
  // The SOCKS password is kept, scrambled as every stored password is.
  EXPECT_NE(GetSetting(kSharedConfig, kSocksPass, ""), "socks-secret");
  EXPECT_EQ(LoadProxySettings().socksPassword, "socks-secret");
  EXPECT_EQ(GetSetting(kHttpHistory, "0", ""), "web.test");
  EXPECT_EQ(GetSetting(kFtpHistory, "0", ""), "files.test");
  EXPECT_EQ(GetSetting(kFtpHistory, "1", ""), "older.test");
  EXPECT_EQ(GetSetting(kSocksHistory, "0", "none"), "none");

  // With the history lists off nothing is offered or recorded.
  SetSetting(kSharedConfig, kHistoryLists, 0);
  ui::ProxyForm quiet = LoadProxyForm(SystemProxy{}, false);
  EXPECT_TRUE(quiet.httpHosts.empty());
  quiet.http.host = "other.test";
  SaveProxyForm(quiet);
  EXPECT_EQ(GetSetting(kHttpHistory, "0", ""), "web.test");
}

}  // namespace
}  // namespace proxy
