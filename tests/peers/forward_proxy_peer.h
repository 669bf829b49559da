#pragma once
// A real forward proxy (squid) on a free loopback port, started and stopped by the test that
// needs it: plain HTTP requests and CONNECT tunnels to any port, behind a Basic proxy login,
// no cache, its logs and password file in a temporary folder. It runs as the launching user;
// started by root it works as the system's proxy account, which squid insists on.
#include <sys/types.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace peers {

class ForwardProxyPeer {
 public:
  struct Options {
    std::string user = "proxyuser";
    std::string password = "proxy-secret";
  };

  ForwardProxyPeer();
  explicit ForwardProxyPeer(Options options);
  ~ForwardProxyPeer();  // stops the proxy
  ForwardProxyPeer(const ForwardProxyPeer&) = delete;
  ForwardProxyPeer& operator=(const ForwardProxyPeer&) = delete;

  // True when the proxy answers on its port; why not otherwise.
  bool started() const { return pid_ > 0; }
  const std::string& error() const { return error_; }

  int port() const { return port_; }
  // "127.0.0.1:PORT", as the proxy settings take it.
  std::string address() const;
  // One line per request handled: method, address, status and user.
  std::string accessLog() const;

 private:
  void start(const Options& options);

  testing_support::TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string error_;
};

}  // namespace peers
