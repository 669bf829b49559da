#pragma once
// A real vsftpd on a free loopback port, started and stopped by the test that needs it. It
// serves a folder to anonymous users (no password asked), read-only, in passive mode on a
// range of loopback ports and in active mode to loopback addresses. It runs as the user who
// starts it (no PAM, no chroot, no privilege drop), so it works as root in CI and unprivileged.
#include <sys/types.h>

#include <string>

#include "tests/peers/nginx_peer.h"
#include "tests/support/temp_dir.h"

namespace peers {

class VsftpdPeer {
 public:
  struct Options {
    int maxClients = 0;  // 0: no limit
    bool passive = true;
    bool active = true;
    // With a certificate the server speaks TLS and refuses logins and data in clear, asking
    // the client to resume the control connection's session on every data connection.
    TestCertificates::Pair tls;
    bool implicitTls = false;  // TLS from the first byte; otherwise AUTH TLS
    bool ipv6 = false;         // listens on [::1] instead of 127.0.0.1
  };

  VsftpdPeer();
  explicit VsftpdPeer(Options options);
  ~VsftpdPeer();  // stops the server by its PID
  VsftpdPeer(const VsftpdPeer&) = delete;
  VsftpdPeer& operator=(const VsftpdPeer&) = delete;

  bool started() const { return pid_ > 0; }
  const std::string& error() const { return error_; }

  int port() const { return port_; }
  std::string url(const std::string& path) const;  // ftp://127.0.0.1:PORT/path ([::1] with ipv6)
  std::string secureUrl(const std::string& path) const;  // ftps://127.0.0.1:PORT/path
  // The served folder; relativePath may hold folders (and blanks).
  std::string root() const { return dir_.file("root"); }
  void addFile(const std::string& relativePath, const std::string& bytes) const;
  // vsftpd's own log: every command and reply of every session.
  std::string log() const;

 private:
  bool ipv6_ = false;
  void start(const Options& options);

  testing_support::TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string error_;
};

}  // namespace peers
