#include "tests/peers/vsftpd_peer.h"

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
#include <filesystem>
#include <thread>

#include "tests/peers/nginx_peer.h"

extern char** environ;

namespace peers {
namespace {

// True once the server greets on port (a bare connect succeeds before vsftpd is ready to talk
// only in the moment between bind and listen, so the greeting is awaited).
// With implicit TLS there is no greeting in clear: a connect that is accepted does.
bool greets(int port, bool inClear, bool ipv6) {
  const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  bool ok;
  if (ipv6) {
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_port = htons(static_cast<uint16_t>(port));
    addr.sin6_addr = in6addr_loopback;
    ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  } else {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  if (ok && inClear) {
    timeval tv{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[64];
    ok = ::recv(fd, buf, sizeof buf, 0) >= 3 && buf[0] == '2';
  }
  ::close(fd);
  return ok;
}

constexpr const char* kVsftpd = "/usr/sbin/vsftpd";

// How the server runs. As root it shuts each anonymous session into the served folder (so
// "/name" is the served file, as on any real server) and serves it as an account whose home
// exists (vsftpd enters it first). Unprivileged it runs as the launching user, without the
// enclosure: the login directory is then the folder's real path.
std::string identityLines() {
  if (::geteuid() != 0) return "run_as_launching_user=YES\n";
  for (const char* name : {"ftp", "daemon"}) {
    const passwd* pw = ::getpwnam(name);
    if (pw != nullptr && pw->pw_dir != nullptr && ::access(pw->pw_dir, X_OK) == 0)
      return std::string("ftp_username=") + name + "\nnopriv_user=" + name + "\n";
  }
  return "run_as_launching_user=YES\n";
}

}  // namespace

VsftpdPeer::VsftpdPeer() : VsftpdPeer(Options{}) {}

VsftpdPeer::VsftpdPeer(Options options) {
  start(options);
}

VsftpdPeer::~VsftpdPeer() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

std::string VsftpdPeer::url(const std::string& path) const {
  return std::string(ipv6_ ? "ftp://[::1]:" : "ftp://127.0.0.1:") + std::to_string(port_) +
         (path.starts_with('/') ? "" : "/") + path;
}

std::string VsftpdPeer::secureUrl(const std::string& path) const {
  return "ftps" + url(path).substr(3);
}

void VsftpdPeer::addFile(const std::string& relativePath, const std::string& bytes) const {
  namespace fs = std::filesystem;
  const fs::path path = fs::path(root()) / relativePath;
  // vsftpd refuses a writable anonymous root; it is opened for the moment of the write.
  ::chmod(root().c_str(), 0755);
  fs::create_directories(path.parent_path());
  testing_support::WriteFile(path.string(), bytes);
  ::chmod(path.c_str(), 0644);  // anonymous users read only world-readable files
  for (fs::path p = path.parent_path(); p != fs::path(root()); p = p.parent_path())
    ::chmod(p.c_str(), 0755);
  ::chmod(root().c_str(), 0555);
}

std::string VsftpdPeer::log() const {
  return testing_support::ReadFile(dir_.file("vsftpd.log"));
}

void VsftpdPeer::start(const Options& options) {
  if (::access(kVsftpd, X_OK) != 0) {
    error_ = "vsftpd is not installed (scripts/setup.sh installs it)";
    return;
  }
  ipv6_ = options.ipv6;
  std::filesystem::create_directories(root());
  std::filesystem::create_directories(dir_.file("empty"));
  ::chmod(root().c_str(), 0555);
  for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) {
    port_ = FreeLoopbackPort();
    const int pasvLow = FreeLoopbackPort();
    std::string conf =
        std::string(options.ipv6 ? "listen=NO\nlisten_ipv6=YES\nlisten_address6=::1\n"
                                 : "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\n") +
        "listen_port=" + std::to_string(port_) + "\nbackground=NO\n" + identityLines() +
        "anonymous_enable=YES\nno_anon_password=YES\nlocal_enable=NO\nwrite_enable=NO\n"
        "anon_root=" +
        root() + "\nsecure_chroot_dir=" + dir_.file("empty") +
        "\nseccomp_sandbox=NO\ncheck_shell=NO\n"
        "connect_from_port_20=NO\n" +
        (options.ipv6 ? "" : "pasv_address=127.0.0.1\n") +
        "pasv_enable=" + (options.passive ? "YES" : "NO") +
        "\nport_enable=" + (options.active ? "YES" : "NO") +
        "\npasv_min_port=" + std::to_string(pasvLow) +
        "\npasv_max_port=" + std::to_string(std::min(pasvLow + 50, 65535)) +
        "\nmax_clients=" + std::to_string(options.maxClients) +
        "\nlog_ftp_protocol=YES\nxferlog_enable=YES\ndual_log_enable=NO\nvsftpd_log_file=" +
        dir_.file("vsftpd.log") + "\n";
    if (!options.tls.certificate.empty())
      conf +=
          "ssl_enable=YES\nallow_anon_ssl=YES\nforce_anon_logins_ssl=YES\n"
          "force_anon_data_ssl=YES\nrequire_ssl_reuse=YES\nssl_ciphers=HIGH\n"
          "rsa_cert_file=" +
          options.tls.certificate + "\nrsa_private_key_file=" + options.tls.key +
          "\nimplicit_ssl=" + (options.implicitTls ? "YES" : "NO") + "\n";
    const std::string confPath = dir_.file("vsftpd.conf");
    testing_support::WriteFile(confPath, conf);
    char* argv[] = {const_cast<char*>(kVsftpd), const_cast<char*>(confPath.c_str()), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, kVsftpd, nullptr, nullptr, argv, environ) != 0) {
      error_ = "cannot start vsftpd";
      return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (greets(port_, !options.implicitTls, options.ipv6)) {
        pid_ = pid;
        return;
      }
      if (::waitpid(pid, nullptr, WNOHANG) == pid) break;  // it gave up (port taken): again
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (pid_ <= 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  error_ = "vsftpd did not start: " + log();
}

}  // namespace peers
