#pragma once
// Certificates for the secure transfer tests, made once per test binary, and the trust of
// the test CA (SSL_CERT_FILE) for as long as a test holds a TrustTestCa.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "tests/peers/nginx_peer.h"
#include "tests/support/temp_dir.h"

namespace transfer_test {

inline const peers::TestCertificates& TestCertificates() {
  static testing_support::TempDir* dir = new testing_support::TempDir();  // lives to the end
  static const peers::TestCertificates certs = peers::MakeTestCertificates(dir->file("certs"));
  return certs;
}

class TrustTestCa {
 public:
  TrustTestCa() {
    if (const char* old = std::getenv("SSL_CERT_FILE")) saved_ = old;
    setenv("SSL_CERT_FILE", TestCertificates().caFile.c_str(), 1);
  }
  ~TrustTestCa() {
    saved_ ? setenv("SSL_CERT_FILE", saved_->c_str(), 1) : unsetenv("SSL_CERT_FILE");
  }
  TrustTestCa(const TrustTestCa&) = delete;
  TrustTestCa& operator=(const TrustTestCa&) = delete;

 private:
  std::optional<std::string> saved_;
};

// An nginx speaking TLS with the given certificate.
inline peers::NginxPeer::Options TlsNginx(const peers::TestCertificates::Pair& pair,
                                          std::string extraLocations = {}) {
  peers::NginxPeer::Options options;
  options.tls = pair;
  options.extraLocations = std::move(extraLocations);
  return options;
}

}  // namespace transfer_test
