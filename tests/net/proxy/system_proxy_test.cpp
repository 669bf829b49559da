#include "net/proxy/system_proxy.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "app/store/settings.h"
#include "net/proxy/proxy_skip_list.h"
#include "tests/net/proxy/proxy_test_support.h"

namespace proxy {
namespace {

using proxy_testing::ScopedEnv;

using Vars = std::map<std::string, std::string>;

const char* const kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                       "ftp_proxy",  "FTP_PROXY",  "all_proxy",   "ALL_PROXY",
                                       "no_proxy",   "NO_PROXY"};

// Every proxy variable unset except the given ones, for the life of the object; the desktop's
// settings read as their defaults (no proxy), whatever the machine's desktop says.
class ProxyEnvironment {
 public:
  explicit ProxyEnvironment(const std::map<std::string, std::string>& values) {
    scoped_.push_back(std::make_unique<ScopedEnv>("GSETTINGS_BACKEND", "memory"));
    for (const char* name : kProxyVariables) {
      auto it = values.find(name);
      scoped_.push_back(std::make_unique<ScopedEnv>(
          name, it == values.end() ? std::nullopt : std::optional<std::string>(it->second)));
    }
  }

 private:
  std::vector<std::unique_ptr<ScopedEnv>> scoped_;
};

TEST(SystemProxy, EnvironmentImportTable) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    const char* http;
    const char* ftp;
    const char* socks;
    bool usesProxy;
  };
  const Case cases[] = {
      {"nothing set", {}, "", "", "", false},
      {"http with login and path",
       {{"http_proxy", "http://user:pw@proxy.test:3128/"}},
       "proxy.test:3128",
       "",
       "",
       true},
      {"bare host:port", {{"http_proxy", "proxy.test:8080"}}, "proxy.test:8080", "", "", true},
      {"upper case alone", {{"HTTP_PROXY", "http://up.test:1"}}, "up.test:1", "", "", true},
      {"lower case wins",
       {{"http_proxy", "http://low.test:2"}, {"HTTP_PROXY", "http://up.test:1"}},
       "low.test:2",
       "",
       "",
       true},
      {"empty lower case counts as unset",
       {{"http_proxy", ""}, {"HTTP_PROXY", "http://up.test:1"}},
       "up.test:1",
       "",
       "",
       true},
      {"https only", {{"https_proxy", "http://s.test:443"}}, "s.test:443", "", "", true},
      {"ftp only", {{"ftp_proxy", "ftp://f.test:21"}}, "", "f.test:21", "", true},
      {"all_proxy covers http and ftp",
       {{"all_proxy", "http://a.test:8080"}},
       "a.test:8080",
       "a.test:8080",
       "",
       true},
      {"all_proxy socks5", {{"all_proxy", "socks5://s.test:1080"}}, "", "", "s.test:1080", false},
      {"socks in http_proxy", {{"http_proxy", "socks5h://s.test"}}, "", "", "s.test", false},
      {"local filter is not a proxy",
       {{"http_proxy", "http://127.0.0.1:8888"}},
       "127.0.0.1:8888",
       "",
       "",
       false},
      {"localhost is not a proxy either",
       {{"http_proxy", "http://LOCALHOST:3128/"}},
       "LOCALHOST:3128",
       "",
       "",
       false},
      {"local http but real ftp",
       {{"http_proxy", "localhost:3128"}, {"ftp_proxy", "ftp.test:2121"}},
       "localhost:3128",
       "ftp.test:2121",
       "",
       true},
      {"no port", {{"http_proxy", "http://p.test"}}, "p.test", "", "", true},
      {"bad port is ignored", {{"http_proxy", "http://p.test:abc"}}, "", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyEnvironment env(c.env);
    EXPECT_EQ(FindBrowserProxy(ProxyProtocol::Http), c.http);
    EXPECT_EQ(FindBrowserProxy(ProxyProtocol::Ftp), c.ftp);
    EXPECT_EQ(FindBrowserProxy(ProxyProtocol::Socks), c.socks);
    EXPECT_EQ(BrowserUsesProxy(), c.usesProxy);
  }
}

TEST(SystemProxy, LoginsAndKindsGoToTheirSettings) {
  ProxyEnvironment env(Vars{{"http_proxy", "http://us%40er:p%3Aw@h.test:3128/"},
                            {"ftp_proxy", "http://f.test"},
                            {"all_proxy", "socks5://su:sp@s.test"},
                            {"no_proxy", "localhost,.intra.test"}});
  const SystemProxy sys = ReadSystemProxy();
  EXPECT_EQ(sys.http.user, "us@er");
  EXPECT_EQ(sys.http.password, "p:w");
  EXPECT_TRUE(sys.ftpWithHttp);
  EXPECT_EQ(sys.socksType, SocksType::Socks5);

  ProxySettings s;
  ApplySystemProxy(sys, s);
  EXPECT_TRUE(s.useProxy);
  EXPECT_EQ(s.httpProxy, "h.test:3128");
  EXPECT_TRUE(s.httpNeedToLogin);
  EXPECT_EQ(s.httpUser, "us@er");
  EXPECT_EQ(s.httpPassword, "p:w");
  EXPECT_EQ(s.ftpProxy, "f.test:80");  // spoken to in HTTP, so HTTP's port
  EXPECT_TRUE(s.ftpWithHttp);
  EXPECT_FALSE(s.ftpNeedToLogin);
  EXPECT_EQ(s.socksHost, "s.test");
  EXPECT_EQ(s.socksPort, "1080");
  EXPECT_TRUE(s.socksLogin);
  EXPECT_EQ(s.socksUser, "su");
  EXPECT_EQ(s.socksPassword, "sp");
  EXPECT_FALSE(s.socksForHttp);  // HTTP has its own proxy
  EXPECT_FALSE(s.socksForFtp);
  EXPECT_EQ(s.skipServers, "localhost;*.localhost;intra.test;*.intra.test");
}

TEST(SystemProxy, Socks4AndFtpDefaults) {
  ProxyEnvironment env(
      Vars{{"ftp_proxy", "ftp://u@f.test"}, {"all_proxy", "socks4://s.test:9050"}});
  ProxySettings s;
  s.skipServers = "kept";
  s.httpProxy = "kept.test:1";
  ApplySystemProxy(ReadSystemProxy(), s);
  EXPECT_EQ(s.httpProxy, "kept.test:1");  // not named by the system: left alone
  EXPECT_EQ(s.ftpProxy, "f.test:21");
  EXPECT_FALSE(s.ftpWithHttp);
  EXPECT_TRUE(s.ftpNeedToLogin);
  EXPECT_EQ(s.socksType, SocksType::Socks4);
  EXPECT_EQ(s.socksPort, "9050");
  EXPECT_FALSE(s.socksLogin);
  EXPECT_TRUE(s.socksForHttp);  // no HTTP proxy named: SOCKS carries HTTP
  EXPECT_FALSE(s.socksForFtp);
  EXPECT_EQ(s.skipServers, "kept");
}

TEST(SystemProxy, NoProxyBecomesSkipList) {
  struct Case {
    const char* noProxy;
    const char* list;
  };
  const Case cases[] = {
      {"*", "*"},
      {".example.com", "example.com;*.example.com"},
      {"*.example.com", "example.com;*.example.com"},
      {"example.com:8080, 10.1.2.3", "example.com;*.example.com;10.1.2.3"},
      {"10.0.0.0/8,192.168.1.0/24,172.16.0.0/12", "10.*;192.168.1.*"},
      {"::1,[fe80::1]:80", "::1;fe80::1"},
      {" , ,", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.noProxy);
    EXPECT_EQ(SkipListFromNoProxy(c.noProxy), c.list);
  }
}

TEST(SystemProxy, NoProxyEntriesSkipTheHostsCurlWould) {
  const std::string list = SkipListFromNoProxy(".example.com,10.0.0.0/8,host.test:8080");
  struct Case {
    const char* host;
    bool skipped;
  };
  const Case cases[] = {{"example.com", true}, {"www.example.com", true}, {"badexample.com", false},
                        {"10.200.3.4", true},  {"110.0.0.1", false},      {"host.test", true},
                        {"other.test", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(HostInSkipList(list, c.host), c.skipped);
  }
}

TEST(SystemProxy, AdoptStoresTheHttpProxyWithPort80) {
  proxy_testing::TempStore store;
  {
    ProxyEnvironment env(Vars{});
    EXPECT_FALSE(AdoptBrowserProxy());
    EXPECT_EQ(GetSetting(settings::kSharedConfig, "UseProxy", 0), 0);
  }
  ProxyEnvironment env(Vars{{"http_proxy", "http://p.test/"}});
  EXPECT_TRUE(AdoptBrowserProxy());
  EXPECT_EQ(GetSetting(settings::kSharedConfig, "Proxy", ""), "p.test:80");
  EXPECT_EQ(GetSetting(settings::kSharedConfig, "UseProxy", 0), 1);
}

}  // namespace
}  // namespace proxy
