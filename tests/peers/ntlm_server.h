#pragma once
// A small HTTP server on loopback that asks for an NTLM login and checks the NTLMv2 answer on
// its own: the proof (NTProofStr) is computed again from the known user, password and the
// challenge it sent, with OpenSSL's MD4 and HMAC-MD5, not with the program's NTLM code. The
// three legs run on one kept-alive connection, as NTLM needs; connections are served one after
// another on a thread of the server.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace peers {

class NtlmServer {
 public:
  struct Options {
    std::string user = "alice";
    std::string password = "Wonder-land 1";
    std::string body;  // what a logged-in request gets (200)
  };

  explicit NtlmServer(Options options);
  ~NtlmServer();
  NtlmServer(const NtlmServer&) = delete;
  NtlmServer& operator=(const NtlmServer&) = delete;

  bool started() const { return port_ != 0; }
  int port() const { return port_; }
  std::string url(const std::string& path) const;

  // Authenticate messages whose proof matched, and those that did not.
  int accepted() const { return accepted_; }
  int refused() const { return refused_; }
  // The user and domain named in the last authenticate message.
  std::string lastUser() const;
  std::string lastDomain() const;

 private:
  void run();
  void serve(int fd);
  // The answer to one request, given its Authorization value (empty when none).
  std::string answer(const std::string& authorization);
  std::string challengeMessage();
  bool verify(const std::string& message);

  Options options_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  unsigned char serverChallenge_[8] = {};
  std::atomic<int> accepted_{0};
  std::atomic<int> refused_{0};
  mutable std::mutex mutex_;
  std::string lastUser_, lastDomain_;
};

}  // namespace peers
