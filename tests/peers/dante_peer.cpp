/*
 * Runs danted as a child process on a free loopback port, waits until a TCP connect to it
 * succeeds, and stops it on destruction. Construction goes straight into start(), which finds the
 * binary, prepares account files when a user is given, then writes a config and spawns the server,
 * trying up to five ports. A PID reaches pid_ only after the server has answered, and both
 * started() and the destructor go by that. Config, account copies and log share dir_, and
 * connectionsTo() gets its count by searching the log.
 */
#include "tests/peers/dante_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/peers/nginx_peer.h"

extern char** environ;

namespace peers {
namespace {

// A plain TCP connect serves as the readiness probe. While nothing listens, loopback refuses it at
// once, so start() can poll with it; no SOCKS request is sent.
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

// The SHA-512 crypt form of a password, as /etc/shadow holds it.
std::string shadowHash(const std::string& password) {
  const std::string command = "openssl passwd -6 '" + password + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  char line[256] = {};
  const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
  ::pclose(pipe);
  // The line break has to go because writeAccounts() puts the hash in the middle of a shadow
  // entry, which a newline would split in two. A failed read leaves the hash empty, which the
  // caller treats as an error.
  std::string hash = got ? line : "";
  while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r'))
    hash.pop_back();
  return hash;
}

// The socks rules come as an IPv4 and an IPv6 pair, matching the two external addresses, so
// targets of either family are passed on. Their connect logging is the source of the lines
// connectionsTo() counts.
std::string config(const std::string& logPath, int port, bool login) {
  return "logoutput: " + logPath + "\ninternal: 127.0.0.1 port = " + std::to_string(port) +
         "\nexternal: 127.0.0.1\nexternal: ::1\nclientmethod: none\nsocksmethod: " +
         (login ? "username" : "none") +
         "\n"
         "client pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n  log: connect disconnect error\n}\n"
         "socks pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n  command: connect\n"
         "  log: connect disconnect error\n}\n"
         "socks pass {\n  from: 127.0.0.0/8 to: ::/0\n  command: connect\n"
         "  log: connect disconnect error\n}\n";
}

}  // namespace

DantePeer::DantePeer() : DantePeer(Options{}) {}

DantePeer::DantePeer(Options options) {
  start(options);
}

// Has to finish before the server is spawned, since the shell command in start() mounts the two
// files written here.
bool DantePeer::writeAccounts(const Options& options) {
  if (::geteuid() != 0 || ::access("/usr/bin/unshare", X_OK) != 0) {
    error_ = "a SOCKS login on danted needs root and unshare (the account is shown to it alone)";
    return false;
  }
  const std::string hash = shadowHash(options.password);
  if (hash.empty()) {
    error_ = "openssl passwd did not give a hash";
    return false;
  }
  // The account has the unprivileged "nobody" ids and no shell: danted only checks the password.
  testing_support::WriteFile(dir_.file("passwd"),
                             testing_support::ReadFile("/etc/passwd") + options.user +
                                 ":x:65534:65534::/nonexistent:/usr/sbin/nologin\n");
  testing_support::WriteFile(dir_.file("shadow"), testing_support::ReadFile("/etc/shadow") +
                                                      options.user + ":" + hash +
                                                      ":19000:0:99999:7:::\n");
  ::chmod(dir_.file("shadow").c_str(), 0600);
  return true;
}

DantePeer::~DantePeer() {
  // No server ever answered, so there is no process to stop. Otherwise the wait after SIGTERM
  // reaps the child and keeps dir_ in place until danted has exited.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

std::string DantePeer::log() const {
  return testing_support::ReadFile(dir_.file("danted.log"));
}

int DantePeer::connectionsTo(int port, const std::string& host) const {
  // danted writes addresses as host.port and logs a passed-on connection as it opens with
  // "tcp/connect [", the destination last on the line.
  const std::string text = log();
  const std::string target = host + "." + std::to_string(port);
  int count = 0;
  for (size_t at = text.find("tcp/connect ["); at != std::string::npos;
       at = text.find("tcp/connect [", at + 1)) {
    // The last line may have no newline yet; npos is then lowered to the end of the text.
    const size_t end = std::min(text.find('\n', at), text.size());
    if (end - at > target.size() && text.compare(end - target.size(), target.size(), target) == 0)
      ++count;
  }
  return count;
}

void DantePeer::start(const Options& options) {
  const std::string danted = findDanted();
  if (danted.empty()) {
    error_ = "danted is not installed (scripts/setup.sh installs dante-server)";
    return;
  }
  const bool login = !options.user.empty();
  if (login && !writeAccounts(options)) return;
  const std::string confPath = dir_.file("danted.conf");
  const std::string pidPath = dir_.file("danted.pid");
  // A port that was free when picked can be taken before danted binds it, so each attempt picks
  // another and rewrites the config.
  for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) {
    port_ = FreeLoopbackPort();
    testing_support::WriteFile(confPath, config(dir_.file("danted.log"), port_, login));
    // One process: "-N 1" keeps the server to a single child handling the test's connections.
    const std::string run = danted + " -f '" + confPath + "' -p '" + pidPath + "' -N 1";
    // With a login: the account files mounted in a namespace of its own, then danted in place
    // of the shell (the same process, so the PID stays the server's).
    const std::string shell = "mount --bind '" + dir_.file("passwd") + "' /etc/passwd && " +
                              "mount --bind '" + dir_.file("shadow") + "' /etc/shadow && exec " +
                              run;
    std::vector<std::string> args;
    if (login)
      args = {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", shell};
    else
      args = {danted, "-f", confPath, "-p", pidPath, "-N", "1"};
    // These pointers lead into the strings of args, so args must be complete before they are taken
    // and must stay unchanged until the spawn call returns.
    std::vector<char*> argv;
    for (std::string& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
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
