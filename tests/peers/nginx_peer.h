#pragma once
// A real nginx on a free loopback port, started and stopped by the test that needs it. It serves
// a folder, with locations for what the transfer engine must cope with: a per-connection rate
// limit, a Basic login, redirects and a busy answer. Tests add their own locations as text.
#include <sys/types.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace peers {

// Certificates made with the openssl tool in a folder of the test: a test CA, a server
// certificate it signed for 127.0.0.1, ::1 and localhost, one it signed for another host, and a
// self-signed one for 127.0.0.1 that no one trusts. Keys never leave the folder.
struct TestCertificates {
  std::string caFile;  // the CA's certificate: point SSL_CERT_FILE at it to trust it
  struct Pair {
    std::string certificate, key;
  };
  Pair server;        // CN=Haulmark Test Server, for 127.0.0.1, ::1 and localhost
  Pair otherHost;     // CN=other.example, for other.example only
  Pair untrusted;     // CN=Untrusted Test Server, self-signed, for 127.0.0.1 and localhost
  std::string error;  // why making them failed; empty on success
};
TestCertificates MakeTestCertificates(const std::string& folder);

class NginxPeer {
 public:
  struct Options {
    std::string extraLocations;        // nginx text placed inside the server block
    std::string limitedRate = "200k";  // bytes per second per connection under /limited/
    std::string user = "user";         // the login of /private/
    std::string password = "secret";
    // With a certificate the server speaks TLS only, and url() gives https addresses.
    TestCertificates::Pair tls;
    // Where it listens: 127.0.0.1, [::1], or both (on the same port).
    enum class Listen { kIPv4, kIPv6, kBoth } listen = Listen::kIPv4;
  };

  NginxPeer();
  explicit NginxPeer(Options options);
  ~NginxPeer();  // stops the server
  NginxPeer(const NginxPeer&) = delete;
  NginxPeer& operator=(const NginxPeer&) = delete;

  // True when nginx answers on its port; why not otherwise.
  bool started() const { return pid_ > 0; }
  const std::string& error() const { return error_; }

  int port() const { return port_; }
  // http://127.0.0.1:PORT/path (http://[::1]:PORT/path for a server on IPv6 only), https://
  // for a TLS server
  std::string url(const std::string& path) const;
  // The same on another host ("[::1]", a name of the test host table).
  std::string urlOn(const std::string& host, const std::string& path) const;
  // The served folder; files put under it appear at /, /limited/ and /private/.
  std::string root() const { return dir_.file("www"); }
  void addFile(const std::string& relativePath, const std::string& bytes) const;
  std::string accessLog() const;

 private:
  void start(const Options& options);

  testing_support::TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  bool tls_ = false;
  bool ipv6Only_ = false;
  std::string error_;
};

// A free TCP port on 127.0.0.1 (bound and released, so a race with another program is possible
// but unlikely).
int FreeLoopbackPort();

}  // namespace peers
