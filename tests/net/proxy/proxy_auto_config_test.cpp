#include "net/proxy/proxy_auto_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/store/settings.h"
#include "net/proxy/proxy_hooks.h"
#include "net/proxy/proxy_password.h"
#include "net/socket/socks_handshake.h"
#include "tests/net/proxy/proxy_test_support.h"

namespace proxy {
namespace {

using settings::kSharedConfig;

TEST(ProxyAutoConfig, FindsTheLastProxyAnswer) {
  struct Case {
    const char* name;
    std::string text;
    const char* proxy;
  };
  const Case cases[] = {
      {"host and port before a further entry",
       "function FindProxyForURL(url, host) {\n"
       "  return \"PROXY cache.test:3128; DIRECT\";\n}\n",
       "cache.test:3128"},
      {"no port", "function f() {\n  return \"PROXY cache.test\";\n}\n", "cache.test:80"},
      {"case and the last line win",
       "if (a) return \"proxy one.test:1\";\nelse return \"Proxy two.test:2\";\n}\n", "two.test:2"},
      {"no proxy answer", "function f() {\n  return \"DIRECT\";\n}\n", ""},
      {"marker needs the quote", "// PROXY fake.test:9 in a comment\n}\n\n\n\n\n", ""},
      {"empty", "", ""},
      {"binary bytes",
       std::string("\x7f"
                   "ELF\0\"PROXY x.test:1\";\n}\n\n\n\n\n",
                   24),
       ""},
      {"answer that is no host name", "return \"PROXY a.test/x?y=%0d:1\";\n}\n\n\n\n\n", ""},
      {"answer with a space", "return \"PROXY a.test b.test:1\";\n}\n\n\n\n\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ProxyFromAutoConfig(c.text), c.proxy);
  }
}

TEST(ProxyAutoConfig, StoresTheProxyOnlyWhenOneIsFound) {
  proxy_testing::TempStore store;
  testing_support::TempDir dir;
  const std::string empty = dir.file("none.pac");
  testing_support::WriteFile(empty, "function FindProxyForURL(u, h) { return \"DIRECT\"; }\n");
  EXPECT_FALSE(ReadProxyAutoConfig(empty));
  EXPECT_FALSE(ReadProxyAutoConfig(dir.file("missing.pac")));
  EXPECT_EQ(GetSetting(kSharedConfig, "UseProxy", 0), 0);
  EXPECT_EQ(GetSetting(kSharedConfig, "Proxy", "unset"), "unset");

  const std::string pac = dir.file("proxy.PAC");
  testing_support::WriteFile(pac,
                             "function FindProxyForURL(u, h) {\n"
                             "  return \"PROXY gw.test:8080; PROXY other.test:1\";\n}\n");
  EXPECT_TRUE(ReadProxyAutoConfig(pac));
  EXPECT_EQ(GetSetting(kSharedConfig, "Proxy", ""), "gw.test:8080");
  EXPECT_EQ(GetSetting(kSharedConfig, "ProxyHttpForFtp", 0), 1);
  EXPECT_EQ(GetSetting(kSharedConfig, "UseProxy", 0), 1);
}

TEST(ProxyAutoConfig, FileLargerThanAConfigurationIsNotRead) {
  proxy_testing::TempStore store;
  testing_support::TempDir dir;
  const std::string line = "return \"PROXY big.test:1\";\n";
  for (const size_t size : {kMaxAutoConfigBytes, kMaxAutoConfigBytes + 1}) {
    SCOPED_TRACE(size);
    std::string text = line;
    text.resize(size, '\n');
    const std::string pac = dir.file("big.pac");
    testing_support::WriteFile(pac, text);
    EXPECT_EQ(ReadProxyAutoConfig(pac), size <= kMaxAutoConfigBytes);
  }
}

TEST(ProxyAutoConfig, OfferAsksOnlyAboutAProxyAndLogsWhyNothingChanged) {
  proxy_testing::TempStore store;
  testing_support::TempDir dir;
  const std::string direct = dir.file("direct.pac");
  testing_support::WriteFile(direct, "function f(u, h) { return \"DIRECT\"; }\n");
  const std::string other = dir.file("notes.txt");
  testing_support::WriteFile(other, "return \"PROXY x.test:1\";\n}\n\n\n\n");
  struct Case {
    const char* name;
    std::string path;
    AutoConfigVerdict verdict;
    bool logged;
  };
  const Case cases[] = {
      {"saved under another name", other, AutoConfigVerdict::kNotAutoConfig, false},
      {"names no proxy", direct, AutoConfigVerdict::kNoProxy, true},
      {"missing file", dir.file("gone.pac"), AutoConfigVerdict::kNoProxy, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int asked = 0;
    std::vector<std::string> lines;
    const AutoConfigOffer offer{"http://h.test/cfg/direct.pac", c.path, false};
    EXPECT_EQ(OfferAutoConfig(
                  offer, [&](const std::string&) { return ++asked, true; },
                  [&](const std::string& line) { lines.push_back(line); }),
              c.verdict);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(lines.size(), c.logged ? 1u : 0u);
    EXPECT_EQ(GetSetting(kSharedConfig, "UseProxy", 0), 0);
  }
}

TEST(ProxyHooks, SocketLayerUsesTheSkipListRule) {
  proxy_testing::TempStore store;
  SetSetting(kSharedConfig, "UseProxy", 1);
  SetSetting(kSharedConfig, "ProxySOCKS", "socks.test");
  SetSetting(kSharedConfig, "ProxySkipServers", "*.intra.test;10.#.#.#");
  InstallProxyHooks();
  EXPECT_FALSE(SocksWanted("files.intra.test"));
  EXPECT_FALSE(SocksWanted("10.1.2.3"));
  EXPECT_TRUE(SocksWanted("10.12.2.3"));
  EXPECT_TRUE(SocksWanted("www.example.test"));
  SetProxySkipMatcher(nullptr);
  SetSocksPasswordUnscrambler(nullptr);
}

}  // namespace
}  // namespace proxy
