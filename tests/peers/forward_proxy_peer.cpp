/*
 * Runs a real squid process for a test: it finds the programs, writes a password file and a
 * configuration into a temporary folder, starts squid and waits until its port accepts
 * connections. All of this happens in start(), which the constructors call and which reports
 * failure through error_ instead of throwing. pid_ is set only once the port answers, so it marks
 * both success and the process that the destructor has to stop.
 */
#include "tests/peers/forward_proxy_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "tests/peers/nginx_peer.h"

extern char** environ;

namespace peers {
namespace {

// A completed TCP connection is enough; no proxy request is sent, so the probe needs no login.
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

// Gives the first path that may be executed, in the order listed, or an empty string when none
// can, which start() reports as squid not installed.
std::string findFirst(std::initializer_list<const char*> paths) {
  for (const char* path : paths)
    if (::access(path, X_OK) == 0) return path;
  return {};
}

// The Apache MD5 form of a password, as basic_ncsa_auth reads it.
std::string passwordHash(const std::string& password) {
  const std::string command = "openssl passwd -apr1 '" + password + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  char line[256] = {};
  const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
  ::pclose(pipe);
  std::string hash = got ? line : "";
  // The line end must go, because the hash becomes part of a single "user:hash" line.
  while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r'))
    hash.pop_back();
  return hash;
}

}  // namespace

ForwardProxyPeer::ForwardProxyPeer() : ForwardProxyPeer(Options{}) {}

ForwardProxyPeer::ForwardProxyPeer(Options options) {
  start(options);
}

ForwardProxyPeer::~ForwardProxyPeer() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  // Squid gets 300 polls of 10 ms, about 3 s, to end by itself, and is killed after that. Either
  // way waitpid collects it, so no zombie stays behind, and dir_ is destroyed only after this
  // body, when squid has gone.
  for (int i = 0; i < 300; ++i) {
    if (::waitpid(pid_, &status, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, &status, 0);
}

std::string ForwardProxyPeer::address() const {
  return "127.0.0.1:" + std::to_string(port_);
}

std::string ForwardProxyPeer::accessLog() const {
  return testing_support::ReadFile(dir_.file("squid/access.log"));
}

void ForwardProxyPeer::start(const Options& options) {
  const std::string squid = findFirst({"/usr/sbin/squid", "/usr/bin/squid"});
  const std::string helper =
      findFirst({"/usr/lib/squid/basic_ncsa_auth", "/usr/lib64/squid/basic_ncsa_auth"});
  if (squid.empty() || helper.empty()) {
    error_ = "squid is not installed (scripts/setup.sh installs it)";
    return;
  }
  const std::string hash = passwordHash(options.password);
  if (hash.empty()) {
    error_ = "openssl passwd did not give a hash";
    return;
  }
  // Squid will not work as root: started by root it becomes the proxy account, which must be
  // able to reach its folder.
  const std::string d = dir_.file("squid");
  std::filesystem::create_directories(d);
  // Stays empty when the tests do not run as root, and the configuration then names no account.
  std::string userLine;
  if (::geteuid() == 0) {
    const passwd* account = ::getpwnam("proxy");
    if (account == nullptr) account = ::getpwnam("nobody");
    if (account == nullptr) {
      error_ = "no account for squid to work as";
      return;
    }
    // Mode 0711 on the temporary folder lets the account pass through it without listing it, while
    // the squid folder inside becomes the account's own, so that squid can write its logs there.
    userLine = std::string("cache_effective_user ") + account->pw_name + "\n";
    ::chmod(dir_.path().c_str(), 0711);
    ::chown(d.c_str(), account->pw_uid, account->pw_gid);
  }
  testing_support::WriteFile(d + "/htpasswd", options.user + ":" + hash + "\n");
  ::chmod((d + "/htpasswd").c_str(), 0644);

  // A port that was free when asked for can be taken before squid binds it, so each attempt picks
  // a new one and writes the configuration again.
  for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) {
    port_ = FreeLoopbackPort();
    const std::string conf =
        userLine + "http_port 127.0.0.1:" + std::to_string(port_) +
        "\n"
        "pid_filename " +
        d + "/squid.pid\ncache_log " + d + "/cache.log\naccess_log stdio:" + d +
        "/access.log squid\n"
        "coredump_dir " +
        d + "\nnetdb_filename none\nlogfile_rotate 0\npinger_enable off\n" +
        "cache deny all\ncache_mem 0 MB\nshutdown_lifetime 0 seconds\n"
        "icp_port 0\nhtcp_port 0\nforwarded_for delete\nvia off\n"
        "auth_param basic program " +
        helper + " " + d +
        "/htpasswd\n"
        "auth_param basic children 2 startup=1\nauth_param basic realm haulmark-test\n"
        "acl login proxy_auth REQUIRED\nhttp_access allow login\nhttp_access deny all\n";
    testing_support::WriteFile(d + "/squid.conf", conf);
    const std::string confPath = d + "/squid.conf";
    // -N keeps squid in the foreground. Otherwise it would detach into another process, and the
    // pid from posix_spawn would not be the one to watch and stop.
    char* argv[] = {const_cast<char*>(squid.c_str()), const_cast<char*>("-N"),
                    const_cast<char*>("-f"), const_cast<char*>(confPath.c_str()), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, squid.c_str(), nullptr, nullptr, argv, environ) != 0) {
      error_ = "cannot start squid";
      return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (answers(port_)) {
        // Set only now, so an attempt that fails leaves pid_ at -1 and the outer loop goes on.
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
  // Reached when all five attempts failed; squid's own log usually names the reason.
  error_ = "squid did not start: " + testing_support::ReadFile(d + "/cache.log");
}

}  // namespace peers
