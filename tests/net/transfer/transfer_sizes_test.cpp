// Whole files of the sizes that stress a single connection (empty, one byte, a mebibyte and a
// large one) arrive byte-identical from nginx, directly and through a real SOCKS 4 / SOCKS 5
// proxy; the proxy's own log proves the request went through it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/store/sha1.h"
#include "net/proxy/proxy_hooks.h"
#include "net/proxy/proxy_settings.h"
#include "tests/net/transfer/connection_harness.h"
#include "tests/peers/dante_peer.h"
#include "tests/peers/nginx_peer.h"
#include "tests/peers/socks_server.h"

namespace {

using transfer::CHMInternet;
using transfer_test::ConnectionHarness;

constexpr int64_t kMiB = 1024 * 1024;
constexpr int64_t kLarge = 1024 * kMiB;

// One mebibyte of a pattern that differs from block to block, so a misplaced block shows.
std::string block(int64_t index) {
  std::string out(static_cast<size_t>(kMiB), '\0');
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<char>((i * 131 + static_cast<size_t>(index) * 7 + i / 509) & 0xFF);
  return out;
}

// Writes size bytes of the pattern to path and returns their SHA-1.
std::string writePattern(const std::string& path, int64_t size) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  FILE* f = std::fopen(path.c_str(), "wb");
  CSHA1 sha;
  for (int64_t done = 0, index = 0; f != nullptr && done < size; ++index) {
    const std::string b = block(index);
    const size_t n = static_cast<size_t>(std::min<int64_t>(kMiB, size - done));
    std::fwrite(b.data(), 1, n, f);
    sha.Update(b.data(), n);
    done += static_cast<int64_t>(n);
  }
  if (f != nullptr) std::fclose(f);
  sha.Final();
  return sha.DigestHex();
}

std::string digestOf(const std::string& path) {
  CSHA1 sha;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return "missing";
  std::string buffer(static_cast<size_t>(kMiB), '\0');
  for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0;)
    sha.Update(buffer.data(), n);
  std::fclose(f);
  sha.Final();
  return sha.DigestHex();
}

enum class Route { kDirect, kSocks4, kSocks5, kSocks5Login };

// Dante serves SOCKS 4 and SOCKS 5 without a login; the login route goes to our own server
// (socks_login_test.cpp has dante with a login).
void useRoute(Route route, int dantePort, int loginPort) {
  proxy::ProxySettings s;
  s.useProxy = route != Route::kDirect;
  if (s.useProxy) {
    s.socksHost = "127.0.0.1";
    s.socksPort = std::to_string(route == Route::kSocks5Login ? loginPort : dantePort);
    s.socksType = route == Route::kSocks4 ? proxy::SocksType::Socks4 : proxy::SocksType::Socks5;
    s.socksLogin = route == Route::kSocks5Login;
    s.socksUser = "walker";
    s.socksPassword = "p@ss word";
  }
  proxy::SaveProxySettings(s);
}

TEST(TransferSizes, FilesArriveWholeDirectlyAndThroughSocks) {
  peers::NginxPeer nginx;
  ASSERT_TRUE(nginx.started()) << nginx.error();
  peers::DantePeer dante;
  ASSERT_TRUE(dante.started()) << dante.error();
  peers::SocksServer loginProxy("walker", "p@ss word");
  ASSERT_TRUE(loginProxy.started()) << loginProxy.error();
  proxy::InstallProxyHooks();  // the stored SOCKS password is scrambled

  struct Case {
    const char* name;
    int64_t size;
    Route route;
    int64_t timeoutMs;
  };
  const Case cases[] = {
      {"0 bytes direct", 0, Route::kDirect, 10000},
      {"1 byte direct", 1, Route::kDirect, 10000},
      {"1 MiB direct", kMiB, Route::kDirect, 10000},
      {"1 MiB through SOCKS 4", kMiB, Route::kSocks4, 10000},
      {"1 MiB through SOCKS 5", kMiB, Route::kSocks5, 10000},
      {"1 MiB through SOCKS 5 with a login", kMiB, Route::kSocks5Login, 10000},
      {"large file direct", kLarge, Route::kDirect, 60000},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "f" + std::to_string(n++) + ".bin";
    const std::string digest = writePattern(nginx.root() + "/" + name, c.size);
    ConnectionHarness h;  // settings live in its private home
    useRoute(c.route, dante.port(), loginProxy.port());
    items::DownloadItem* item = h.addItem(0, nginx.url(name), name);
    CHMInternet* conn = h.connect(0);
    ASSERT_NE(conn, nullptr);
    const int proxiedBefore =
        dante.connectionsTo(nginx.port()) + loginProxy.connectionsTo(nginx.port());
    const auto begin = std::chrono::steady_clock::now();
    conn->StartRequest();
    ASSERT_TRUE(h.runUntilEvent(transfer::kEvNoMoreWork, c.timeoutMs))
        << conn->LogText() << dante.log();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - begin)
                        .count();
    std::printf("  %s: %lld ms\n", c.name, static_cast<long long>(ms));
    EXPECT_FALSE(conn->Failed()) << conn->LogText();
    EXPECT_EQ(digestOf(h.file(name)), digest);
    EXPECT_EQ(std::filesystem::file_size(h.file(name)), static_cast<uintmax_t>(c.size));
    EXPECT_EQ(item->GetSize(), c.size);
    const int proxied =
        dante.connectionsTo(nginx.port()) + loginProxy.connectionsTo(nginx.port()) - proxiedBefore;
    EXPECT_EQ(proxied, c.route == Route::kDirect ? 0 : 1) << dante.log();
    EXPECT_EQ(loginProxy.refusedLogins(), 0);
    std::filesystem::remove(nginx.root() + "/" + name);
  }
}

}  // namespace
