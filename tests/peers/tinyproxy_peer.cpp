/*
 * Runs the installed tinyproxy as a child process with a configuration written for the test.
 * Starting picks a port, writes the configuration, spawns the program and polls the port until it
 * accepts a connection. The process id is stored only at that point, so it doubles as the sign of
 * success that started() and the destructor go by. On failure the reason is left in the error
 * text.
 */
#include "tests/peers/tinyproxy_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/peers/nginx_peer.h"

extern char** environ;

namespace peers {
namespace {

// A completed connect is enough: it shows that something listens on the port, and no request is
// sent.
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

}  // namespace

TinyproxyPeer::TinyproxyPeer() : TinyproxyPeer(Options{}) {}

TinyproxyPeer::TinyproxyPeer(Options options) {
  start(options);
}

TinyproxyPeer::~TinyproxyPeer() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  // Up to 300 waits of 10 ms give it about 3 seconds to end by itself before SIGKILL. The waitpid
  // calls also reap the child, so no zombie is left.
  for (int i = 0; i < 300; ++i) {
    if (::waitpid(pid_, &status, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, &status, 0);
}

std::string TinyproxyPeer::url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::string TinyproxyPeer::log() const {
  return testing_support::ReadFile(dir_.file("tinyproxy.log"));
}

void TinyproxyPeer::start(const Options& options) {
  const std::string program = "/usr/bin/tinyproxy";
  if (::access(program.c_str(), X_OK) != 0) {
    error_ = "tinyproxy is not installed (scripts/setup.sh installs it)";
    return;
  }
  // A port found free can be taken by another process before tinyproxy binds it, so each attempt
  // picks a new one and rewrites the configuration.
  for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) {
    port_ = FreeLoopbackPort();
    const std::string conf = dir_.file("tinyproxy.conf");
    // User and password are written as they are, parted by a blank, with no quoting.
    testing_support::WriteFile(
        conf, "Port " + std::to_string(port_) + "\nListen 127.0.0.1\nTimeout 30\nLogFile \"" +
                  dir_.file("tinyproxy.log") + "\"\nLogLevel Info\nMaxClients 20\nBasicAuth " +
                  options.user + " " + options.password + "\nAllow 127.0.0.1\n");
    // -d: in the foreground, so the test owns the process.
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("-d"),
                    const_cast<char*>("-c"), const_cast<char*>(conf.c_str()), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
      error_ = "cannot start tinyproxy";
      return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (answers(port_)) {
        // Stored only now that the port answers; until then the child is known by the local pid
        // alone.
        pid_ = pid;
        return;
      }
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) break;  // the port was taken: try again
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (pid_ <= 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  error_ = "tinyproxy did not start: " + log();
}

}  // namespace peers
