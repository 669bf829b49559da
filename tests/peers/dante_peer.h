#pragma once
// A real SOCKS 4 / SOCKS 5 proxy (Debian's danted) on a free loopback port, started and stopped
// by the test that needs it. It lets loopback clients CONNECT anywhere (IPv4 and IPv6), without a
// login or with a SOCKS 5 user name and password, and logs every connection it passes on, so a test
// can prove a request went through it.
//
// danted checks a login against the machine's accounts. The test's account is shown to it
// alone: it runs in a mount namespace of its own where copies of /etc/passwd and /etc/shadow
// with the account added are mounted over the real ones, which stay untouched. That takes
// root (and unshare); without it started() is false and error() says so.
#include <sys/types.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace peers {

class DantePeer {
 public:
  struct Options {
    std::string user;  // empty: no login
    std::string password;
  };

  DantePeer();
  explicit DantePeer(Options options);
  ~DantePeer();  // stops the server
  DantePeer(const DantePeer&) = delete;
  DantePeer& operator=(const DantePeer&) = delete;

  // True when danted answers on its port; why not otherwise.
  bool started() const { return pid_ > 0; }
  const std::string& error() const { return error_; }

  int port() const { return port_; }
  std::string log() const;
  // How many connections the log shows passed on to host:port (host as danted writes it:
  // "127.0.0.1", "::1").
  int connectionsTo(int port, const std::string& host = "127.0.0.1") const;

 private:
  void start(const Options& options);
  // The account files danted sees; false with error_ set.
  bool writeAccounts(const Options& options);

  testing_support::TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string error_;
};

}  // namespace peers
