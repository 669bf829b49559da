/*
 * Checks the path from desktop proxy settings, as gsettings prints them, to the proxy answers the
 * program uses. The first test covers the parsing of single values and lists. The second feeds
 * ReadDesktopProxy from an in-memory map, so it needs no desktop, and asks the resulting
 * SystemProxy for each protocol's proxy. The last runs the real gsettings command against a
 * private settings folder and also checks that an environment variable outranks the desktop's
 * answer.
 */
#include "net/proxy/desktop_proxy.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/shell.h"
#include "tests/net/proxy/proxy_test_support.h"

namespace proxy {
namespace {

using proxy_testing::ScopedEnv;
using Keys = std::map<std::string, std::string>;  // "schema key" -> gsettings text

// The returned lookup holds a reference to the map, so the map must outlive it. An absent key
// gives nullopt, which stays distinct from a key that is present but holds ''.
DesktopLookup lookupIn(const Keys& keys) {
  return [&keys](std::string_view schema, std::string_view key) -> std::optional<std::string> {
    const auto it = keys.find(std::string(schema) + " " + std::string(key));
    if (it == keys.end()) return std::nullopt;
    return it->second;
  };
}

TEST(DesktopProxy, ValueForms) {
  EXPECT_EQ(DesktopText("'proxy.example'\n"), "proxy.example");
  EXPECT_EQ(DesktopText("'it\\'s'"), "it's");
  EXPECT_EQ(DesktopText("8080\n"), "8080");
  // GVariant text may carry a type word before the number; only the number is kept.
  EXPECT_EQ(DesktopText("uint32 3128"), "3128");
  EXPECT_EQ(DesktopText("true"), "true");
  EXPECT_EQ(DesktopText("''"), "");
  EXPECT_EQ(DesktopList("['localhost', '127.0.0.0/8', \"::1\"]\n"),
            (std::vector<std::string>{"localhost", "127.0.0.0/8", "::1"}));
  EXPECT_TRUE(DesktopList("@as []").empty());
  // A list cut off inside a string still yields its one element; only the count is pinned, not the
  // text.
  EXPECT_TRUE(DesktopList("['unclosed").size() == 1);
}

TEST(DesktopProxy, ManualModeTable) {
  const std::string p = "org.gnome.system.proxy";
  struct Case {
    const char* label;
    Keys keys;
    bool present;
    std::string http, httpUser, ftp, socks, skip;
  };
  const Case cases[] = {
      {"no mode readable", {}, false, "", "", "", "", ""},
      {"none",
       {{p + " mode", "'none'"}, {p + ".http host", "'h.example'"}},
       false,
       "",
       "",
       "",
       "",
       ""},
      {"auto (a script address)", {{p + " mode", "'auto'"}}, false, "", "", "", "", ""},
      {"manual, everything",
       {{p + " mode", "'manual'"},
        {p + ".http host", "'h.example'"},
        {p + ".http port", "3128"},
        {p + ".http use-authentication", "true"},
        {p + ".http authentication-user", "'ann'"},
        {p + ".http authentication-password", "'pw'"},
        {p + ".ftp host", "'f.example'"},
        {p + ".ftp port", "2121"},
        {p + ".socks host", "'s.example'"},
        {p + ".socks port", "1080"},
        {p + " ignore-hosts", "['localhost', '10.0.0.0/8']"}},
       true,
       "h.example:3128",
       "ann",
       "f.example:2121",
       "s.example:1080",
       "localhost;*.localhost;10.*"},
      {"login kept only with use-authentication",
       {{p + " mode", "'manual'"},
        {p + ".http host", "'h.example'"},
        {p + ".http port", "0"},
        {p + ".http use-authentication", "false"},
        {p + ".http authentication-user", "'ann'"}},
       true,
       "h.example",
       "",
       "",
       "",
       ""},
      {"https when http is empty",
       {{p + " mode", "'manual'"},
        {p + ".http host", "''"},
        {p + ".https host", "'s.example'"},
        {p + ".https port", "443"}},
       true,
       "s.example:443",
       "",
       "",
       "",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::optional<SystemProxy> sys = ReadDesktopProxy(lookupIn(c.keys));
    ASSERT_EQ(sys.has_value(), c.present);
    // With no proxy present there is nothing further to compare, and reading through the empty
    // optional would be undefined.
    if (!sys) continue;
    EXPECT_EQ(FindBrowserProxy(*sys, ProxyProtocol::Http), c.http);
    EXPECT_EQ(sys->http.user, c.httpUser);
    // The password is fixed here rather than held in the table, so a row that expects a user must
    // also supply 'pw'.
    EXPECT_EQ(sys->http.password, c.httpUser.empty() ? "" : "pw");
    EXPECT_EQ(FindBrowserProxy(*sys, ProxyProtocol::Ftp), c.ftp);
    EXPECT_FALSE(sys->ftpWithHttp);
    EXPECT_EQ(FindBrowserProxy(*sys, ProxyProtocol::Socks), c.socks);
    EXPECT_EQ(sys->skipList, c.skip);
  }
}

// The real gsettings command on a settings file of the test's own; the environment's
// variables, when set, still come first.
TEST(DesktopProxy, RealGsettingsIsReadWhenTheEnvironmentNamesNoProxy) {
  // Probed before the environment is changed; a failed command skips the test rather than failing
  // it.
  if (!platform::CommandOutput({"gsettings", "get", "org.gnome.system.proxy", "mode"}))
    GTEST_SKIP() << "gsettings or its proxy schema is missing (scripts/setup.sh installs them)";
  testing_support::TempDir dir;
  ScopedEnv config("XDG_CONFIG_HOME", dir.path());
  // The keyfile backend stores settings below XDG_CONFIG_HOME, so the writes below land in the
  // temporary folder and not in the user's own desktop settings.
  ScopedEnv backend("GSETTINGS_BACKEND", "keyfile");
  // Holding the guards in a vector keeps them alive past the loop, until the test ends.
  std::vector<std::unique_ptr<ScopedEnv>> unset;
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ftp_proxy",
                           "FTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
    unset.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
  const auto set = [](const char* schema, const char* key, const char* value) {
    return platform::CommandOutput({"gsettings", "set", schema, key, value}).has_value();
  };
  EXPECT_EQ(FindBrowserProxy(ProxyProtocol::Http), "");  // defaults: mode none
  ASSERT_TRUE(set("org.gnome.system.proxy", "mode", "manual"));
  ASSERT_TRUE(set("org.gnome.system.proxy.http", "host", "desk.example"));
  ASSERT_TRUE(set("org.gnome.system.proxy.http", "port", "8081"));
  ASSERT_TRUE(set("org.gnome.system.proxy", "ignore-hosts", "['intra.example']"));
  // The earlier call answered "" before these writes, so an answer cached from it would fail here.
  EXPECT_EQ(FindBrowserProxy(ProxyProtocol::Http), "desk.example:8081");
  EXPECT_TRUE(BrowserUsesProxy());
  EXPECT_EQ(ReadSystemProxy().skipList, "intra.example;*.intra.example");
  {
    ScopedEnv env("http_proxy", "http://env.example:3128");
    EXPECT_EQ(FindBrowserProxy(ProxyProtocol::Http), "env.example:3128");
  }
}

}  // namespace
}  // namespace proxy
