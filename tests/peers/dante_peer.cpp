#include "tests/peers/dante_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "tests/peers/nginx_peer.h"

extern char** environ;

namespace peers {
namespace {

bool answers(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

std::string findDanted() {
  for (const char* path : {"/usr/sbin/danted", "/usr/local/sbin/danted"})
    if (::access(path, X_OK) == 0) return path;
  return {};
}

// No login: the username method would check the machine's own accounts, which a test cannot
// create without root.
std::string config(const std::string& logPath, int port) {
  return "logoutput: " + logPath + "\ninternal: 127.0.0.1 port = " + std::to_string(port) +
         "\nexternal: 127.0.0.1\nclientmethod: none\nsocksmethod: none\n"
         "client pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n  log: connect disconnect error\n}\n"
         "socks pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n  command: connect\n"
         "  log: connect disconnect error\n}\n";
}

}  // namespace

DantePeer::DantePeer() {
  start();
}

DantePeer::~DantePeer() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

std::string DantePeer::log() const {
  return testing_support::ReadFile(dir_.file("danted.log"));
}

int DantePeer::connectionsTo(int port) const {
  // danted writes addresses as host.port and logs a passed-on connection as it opens with
  // "tcp/connect [", the destination last on the line.
  const std::string text = log();
  const std::string target = "127.0.0.1." + std::to_string(port);
  int count = 0;
  for (size_t at = text.find("tcp/connect ["); at != std::string::npos;
       at = text.find("tcp/connect [", at + 1)) {
    const size_t end = std::min(text.find('\n', at), text.size());
    if (end - at > target.size() && text.compare(end - target.size(), target.size(), target) == 0)
      ++count;
  }
  return count;
}

void DantePeer::start() {
  const std::string danted = findDanted();
  if (danted.empty()) {
    error_ = "danted is not installed (scripts/setup.sh installs dante-server)";
    return;
  }
  const std::string confPath = dir_.file("danted.conf");
  const std::string pidPath = dir_.file("danted.pid");
  for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) {
    port_ = FreeLoopbackPort();
    testing_support::WriteFile(confPath, config(dir_.file("danted.log"), port_));
    // One process: "-N 1" keeps the server to a single child handling the test's connections.
    char* argv[] = {const_cast<char*>(danted.c_str()),
                    const_cast<char*>("-f"),
                    const_cast<char*>(confPath.c_str()),
                    const_cast<char*>("-p"),
                    const_cast<char*>(pidPath.c_str()),
                    const_cast<char*>("-N"),
                    const_cast<char*>("1"),
                    nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, danted.c_str(), nullptr, nullptr, argv, environ) != 0) {
      error_ = "cannot start danted";
      return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (answers(port_)) {
        pid_ = pid;
        return;
      }
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) break;  // it gave up (port taken): try again
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (pid_ <= 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  error_ = "danted did not start: " + log();
}

}  // namespace peers
