#pragma once
// A small FTP server on loopback for what a real server won't do on demand: busy replies that
// name a wait, a refused login, a data connection cut after N bytes, REST or SIZE refused,
// passive replies in odd wording or naming a foreign address, EPSV, multi-line replies and one
// that never ends, a stranger knocking on the client's PORT listener. It records every command
// it receives.
// Each session runs on its own thread; the destructor cuts them all and joins.
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace peers {

class FtpFaultServer {
 public:
  struct Behaviour {
    // The greeting; a multi-line text is sent as it stands.
    std::string greeting = "220-Fault server\r\n220 ready";
    int busySessions = 0;  // the first N sessions get busyReply instead and are closed
    std::string busyReply = "421 Too many users, please try again in 1 second.";
    bool refuseLogin = false;  // PASS gets 530 Login incorrect.
    std::string systReply = "215 UNIX Type: L8";
    std::string featReply = "211-Features:\r\n MDTM\r\n REST STREAM\r\n SIZE\r\n211 End";
    bool refuseSize = false;
    bool refuseRest = false;  // REST gets 502
    bool refusePasv = false;  // PASV gets 502
    // %s is replaced by "h1,h2,h3,h4,p1,p2".
    std::string pasvFormat = "227 Entering Passive Mode (%s).";
    // The address the passive reply names (the listener is on 127.0.0.1 whatever it says).
    std::string pasvHost = "127,0,0,1";
    bool offerEpsv = false;  // EPSV answered with 229; otherwise refused as unknown
    // In active mode, before its own data connection, the server first connects to the
    // client's listener from this source address (e.g. "127.0.0.2") and waits for that
    // connection to be closed; strangerRefused() tells whether it was.
    std::string strangerFrom;
    // A command word ("FEAT") answered by a multi-line reply that never ends (until the
    // client stops reading or 64 MiB are sent), or with endlessAsReplies by one complete
    // "150" reply after another.
    std::string endlessReplyTo;
    bool endlessAsReplies = false;
    std::string missingReply = "550 No such file or directory.";
    int64_t cutAfterBytes = -1;  // the data connection closes after this many bytes...
    int cutTimes = 1;            // ...in the first cutTimes retrievals
    // The answer to AUTH (the server never speaks TLS): a refusal, or an acceptance after
    // which it goes on in clear.
    std::string authReply = "500 Unknown command.";
  };

  FtpFaultServer();
  explicit FtpFaultServer(Behaviour behaviour);
  ~FtpFaultServer();
  FtpFaultServer(const FtpFaultServer&) = delete;
  FtpFaultServer& operator=(const FtpFaultServer&) = delete;

  bool started() const { return port_ > 0; }
  const std::string& error() const { return error_; }
  int port() const { return port_; }
  std::string url(const std::string& path) const;  // ftp://127.0.0.1:PORT/path

  // Serves bytes at path ("/dir/name"; a leading "/" is optional).
  void addFile(const std::string& path, std::string bytes);
  // Every command line received (without CR LF), over all sessions, in order.
  std::vector<std::string> commands() const;
  // The commands of one session (0: the first).
  std::vector<std::string> sessionCommands(size_t session) const;
  int sessions() const;
  bool strangerRefused() const { return strangerRefused_; }
  int64_t endlessBytesSent() const { return endlessSent_; }
  // When each session was accepted.
  std::vector<std::chrono::steady_clock::time_point> sessionTimes() const;

 private:
  struct Session;
  void acceptLoop();
  void serve(int fd, size_t number);
  bool handle(Session& s, const std::string& line);
  bool retrieve(Session& s, const std::string& path);
  int openData(Session& s);
  void sendStranger(const sockaddr_in& to);
  void track(int fd, bool add);

  Behaviour behaviour_;
  std::string error_;
  int port_ = 0;
  int listenFd_ = -1;
  int wakeFds_[2] = {-1, -1};
  std::thread acceptThread_;
  std::list<std::thread> sessionThreads_;

  mutable std::mutex mutex_;
  bool stopping_ = false;
  std::set<int> openFds_;
  std::map<std::string, std::string> files_;
  std::vector<std::string> commands_;
  std::vector<std::vector<std::string>> sessionCommands_;
  std::vector<std::chrono::steady_clock::time_point> sessionTimes_;
  int cuts_ = 0;
  std::atomic<bool> strangerRefused_{false};
  std::atomic<int64_t> endlessSent_{0};
};

}  // namespace peers
