#include "net/proxy/windows_proxy.h"

#include <gtest/gtest.h>

#include "platform/settings_store.h"
#include "tests/net/proxy/proxy_test_support.h"

namespace proxy {
namespace {

constexpr const char* kKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

std::string endpointText(const ProxyEndpoint& e) {
  return e.present() ? e.host + (e.port.empty() ? "" : ":" + e.port) : "-";
}

// http | ftp (+ when spoken to in HTTP) | socks (4 or 5) | skip list, or "none".
std::string summary(const std::optional<SystemProxy>& sys) {
  if (!sys) return "none";
  std::string socks = endpointText(sys->socks);
  if (sys->socks.present()) socks += sys->socksType == SocksType::Socks4 ? " (4)" : " (5)";
  return endpointText(sys->http) + " | " + endpointText(sys->ftp) +
         (sys->ftpWithHttp && sys->ftp.present() ? "+" : "") + " | " + socks + " | " +
         sys->skipList;
}

TEST(WindowsProxy, ManualSettingsBecomeTheSystemProxies) {
  struct Case {
    std::optional<uint32_t> enable;
    const char* server;
    const char* override;
    const char* expected;
  };
  const Case cases[] = {
      // One proxy for every protocol; FTP goes to it in HTTP. <local> has no skip list form.
      {1, "proxy.example:3128", "<local>;*.corp.example;10.*",
       "proxy.example:3128 | "
       "proxy.example:3128+ | - | "
       "*.corp.example;10.*"},
      {1, "http://proxy.example:3128/", "", "proxy.example:3128 | proxy.example:3128+ | - | "},
      // Per protocol; SOCKS is version 4.
      {1, "http=h1:8080;https=h2:8443;ftp=f:2121;socks=s:1080", "192.168.1.?",
       "h1:8080 | f:2121+ | s:1080 (4) | 192.168.1.?"},
      // https stands in for a missing http entry; blanks, letter case, junk entries.
      {1, " HTTPS=h2:8443 ; socks = s:1080 ;bogus;ftp=", " <LOCAL> ",
       "h2:8443 | - | s:1080 (4) | "},
      {1, "socks=s:1080", "", "- | - | s:1080 (4) | "},
      // Switched off, never switched on, or naming nothing.
      {0, "proxy.example:3128", "", "none"},
      {std::nullopt, "proxy.example:3128", "", "none"},
      {1, "", "", "none"},
      {1, "http=;https=:8080", "", "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    EXPECT_EQ(summary(ReadWindowsProxy({c.enable, c.server, c.override})), c.expected);
  }
}

TEST(WindowsProxy, SettingsAreReadFromTheUsersInternetSettingsKey) {
  proxy_testing::TempStore store;
  auto hkcu = platform::SettingsStore::forRoot(platform::RegistryRoot::CurrentUser);
  EXPECT_EQ(summary(ReadWindowsProxy()), "none");  // no key at all

  ASSERT_EQ(hkcu.writeDword(kKey, "ProxyEnable", 1), 0);
  ASSERT_EQ(hkcu.writeString(kKey, "ProxyServer", "http=web.example:8080;ftp=files.example:21"), 0);
  ASSERT_EQ(hkcu.writeString(kKey, "ProxyOverride", "*.intranet.example;<local>"), 0);
  EXPECT_EQ(summary(ReadWindowsProxy()),
            "web.example:8080 | files.example:21+ | - | *.intranet.example");

  // The switch written as text by some tools; switched off again.
  ASSERT_EQ(hkcu.writeString(kKey, "ProxyEnable", "1"), 0);
  EXPECT_EQ(summary(ReadWindowsProxy()),
            "web.example:8080 | files.example:21+ | - | *.intranet.example");
  ASSERT_EQ(hkcu.writeDword(kKey, "ProxyEnable", 0), 0);
  EXPECT_EQ(summary(ReadWindowsProxy()), "none");
}

#ifdef _WIN32
// On Windows the user's settings are what ReadSystemProxy falls back on; the proxy variables
// still come first.
TEST(WindowsProxy, SystemProxyFallsBackOnTheInternetSettings) {
  proxy_testing::TempStore store;
  proxy_testing::ScopedEnv vars[] = {{"http_proxy", std::nullopt},
                                     {"https_proxy", std::nullopt},
                                     {"ftp_proxy", std::nullopt},
                                     {"all_proxy", std::nullopt},
                                     {"no_proxy", std::nullopt}};
  auto hkcu = platform::SettingsStore::forRoot(platform::RegistryRoot::CurrentUser);
  ASSERT_EQ(hkcu.writeDword(kKey, "ProxyEnable", 1), 0);
  ASSERT_EQ(hkcu.writeString(kKey, "ProxyServer", "corp.example:3128"), 0);
  EXPECT_EQ(FindBrowserProxy(ProxyProtocol::Http), "corp.example:3128");
  EXPECT_TRUE(BrowserUsesProxy());

  proxy_testing::ScopedEnv http("http_proxy", "http://env.example:8080");
  EXPECT_EQ(FindBrowserProxy(ProxyProtocol::Http), "env.example:8080");
}
#endif

}  // namespace
}  // namespace proxy
