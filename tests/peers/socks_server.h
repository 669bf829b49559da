#pragma once
// A small SOCKS 5 server on loopback that asks for a user name and password (the "username"
// method), for the login path a system SOCKS server only offers against the machine's own
// accounts. CONNECT to IPv4 addresses only; each client on its own thread, relayed both ways.
// The destructor stops every connection, whatever it waits for.
#include <atomic>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace peers {

class SocksServer {
 public:
  SocksServer(std::string user, std::string password);
  ~SocksServer();
  SocksServer(const SocksServer&) = delete;
  SocksServer& operator=(const SocksServer&) = delete;

  bool started() const { return listenFd_ >= 0; }
  const std::string& error() const { return error_; }
  int port() const { return port_; }

  // Connections relayed to 127.0.0.1:port after a good login.
  int connectionsTo(int port) const;
  int refusedLogins() const { return refused_; }

 private:
  struct Client {
    int fd = -1;
    int target = -1;
    std::thread thread;
  };
  void acceptLoop();
  void serve(Client& c);
  bool login(int fd);

  std::string user_, password_;
  int listenFd_ = -1;
  int port_ = 0;
  std::string error_;
  std::thread acceptThread_;
  mutable std::mutex mutex_;
  std::list<Client> clients_;
  std::list<int> relayedPorts_;
  std::atomic<int> refused_{0};
  std::atomic<bool> stopping_{false};
};

}  // namespace peers
