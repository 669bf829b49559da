#pragma once
// tinyproxy on a free loopback port behind a Basic login, started and stopped by the test that
// needs it: a small forward proxy of another make than squid, with the login most local proxies
// ask for. Its log lies in a temporary folder.
#include <sys/types.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace peers {

class TinyproxyPeer {
 public:
  struct Options {
    std::string user = "tinyuser";
    std::string password = "tiny-secret-4242";
  };

  TinyproxyPeer();
  explicit TinyproxyPeer(Options options);
  ~TinyproxyPeer();
  TinyproxyPeer(const TinyproxyPeer&) = delete;
  TinyproxyPeer& operator=(const TinyproxyPeer&) = delete;

  bool started() const { return pid_ > 0; }
  const std::string& error() const { return error_; }
  int port() const { return port_; }
  std::string url() const;  // "http://127.0.0.1:PORT"
  std::string log() const;

 private:
  void start(const Options& options);

  testing_support::TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string error_;
};

}  // namespace peers
