#pragma once
// A real SOCKS 4 / SOCKS 5 proxy (Debian's danted) on a free loopback port, started and stopped
// by the test that needs it. It lets loopback clients CONNECT anywhere without a login and logs
// every connection it passes on, so a test can prove a request went through it.
#include <sys/types.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace peers {

class DantePeer {
 public:
  DantePeer();
  ~DantePeer();  // stops the server
  DantePeer(const DantePeer&) = delete;
  DantePeer& operator=(const DantePeer&) = delete;

  // True when danted answers on its port; why not otherwise.
  bool started() const { return pid_ > 0; }
  const std::string& error() const { return error_; }

  int port() const { return port_; }
  std::string log() const;
  // How many connections the log shows passed on to 127.0.0.1:port.
  int connectionsTo(int port) const;

 private:
  void start();

  testing_support::TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string error_;
};

}  // namespace peers
