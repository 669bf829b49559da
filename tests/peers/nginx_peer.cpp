/*
 * Runs a real nginx as a child process for one test and makes short-lived certificates with the
 * openssl tool. The constructor does the whole start: it writes a password file and a
 * configuration into the temporary folder, spawns nginx on a port just picked and connects to that
 * port until something answers. pid_ is set only after an answer, so it marks success and also
 * tells the destructor that there is a child to stop. When nginx is missing or does not start, the
 * reason is left in error_. Certificate files named in the options must exist before the server is
 * constructed, since nginx loads them as it starts.
 */
#include "tests/peers/nginx_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

extern char** environ;

namespace peers {
namespace {

// A completed TCP connection is the whole test: nothing is sent, so the probe works the same for a
// plain and a TLS server. start() passes ipv6Only_, so a server listening on both families is
// probed over IPv4.
bool answers(int port, bool ipv6 = false) {
  if (ipv6) {
    const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_port = htons(static_cast<uint16_t>(port));
    addr.sin6_addr = in6addr_loopback;
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Runs a shell script in folder with its output in folder/openssl.log; true when it succeeded.
bool runScript(const std::string& folder, const std::string& script) {
  // The braces put every command of the script under the one redirection, and the && skips the
  // script when the folder cannot be entered. The folder stands in single quotes, so its path must
  // not contain one.
  const std::string full = "cd '" + folder + "' && { " + script + "; } >openssl.log 2>&1";
  char* argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"),
                  const_cast<char*>(full.c_str()), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Gives an empty string when none of the paths is executable; start() turns that into an error
// instead of spawning anything.
std::string findNginx() {
  for (const char* path : {"/usr/sbin/nginx", "/usr/bin/nginx", "/usr/local/sbin/nginx"})
    if (::access(path, X_OK) == 0) return path;
  return {};
}

}  // namespace

// The zeroed address asks for port 0, which makes the kernel choose a free port, and getsockname
// reads back which one. The socket never listens or connects, so the port can be bound again once
// it is closed. The result is 0 when binding fails.
int FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

// The paths are filled in before openssl runs, so they are set even when it fails; callers have to
// look at error, not at the paths.
TestCertificates MakeTestCertificates(const std::string& folder) {
  TestCertificates c;
  const std::string d = folder + "/";
  c.caFile = d + "ca.pem";
  c.server = {d + "server.pem", d + "server.key"};
  c.otherHost = {d + "other.pem", d + "other.key"};
  c.untrusted = {d + "untrusted.pem", d + "untrusted.key"};
  // P-256 keys: quick to make. Each server certificate is signed by the test CA except the
  // self-signed one.
  const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  // set -e ends the script at the first failing command, so its exit status covers every step. The
  // CA comes first because sign() needs ca.pem and ca.key. sign() takes a file stem, a common name
  // and the alternative names, which go through an extension file: "sign other ..." leaves
  // other.key, other.csr, other.ext and other.pem. In IP:::1 the address is the ::1 after "IP:".
  const std::string script =
      "set -e; "
      "openssl req -x509 " +
      key +
      " -keyout ca.key -out ca.pem -days 2 "
      "-subj '/CN=Haulmark Test CA' -addext basicConstraints=critical,CA:TRUE "
      "-addext keyUsage=critical,keyCertSign,cRLSign; "
      "sign() { openssl req -new " +
      key +
      " -keyout $1.key -out $1.csr -subj \"/CN=$2\"; "
      "printf 'subjectAltName=%s\\nextendedKeyUsage=serverAuth\\n' \"$3\" >$1.ext; "
      "openssl x509 -req -in $1.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
      "-extfile $1.ext -out $1.pem; }; "
      "sign server 'Haulmark Test Server' 'DNS:localhost,IP:127.0.0.1,IP:::1'; "
      "sign other other.example DNS:other.example; "
      "openssl req -x509 " +
      key +
      " -keyout untrusted.key -out untrusted.pem -days 2 "
      "-subj '/CN=Untrusted Test Server' -addext subjectAltName=DNS:localhost,IP:127.0.0.1";
  std::filesystem::create_directories(folder);
  if (!runScript(folder, script))
    c.error = "openssl could not make the test certificates: " +
              testing_support::ReadFile(d + "openssl.log");
  return c;
}

NginxPeer::NginxPeer() : NginxPeer(Options{}) {}

NginxPeer::NginxPeer(Options options) {
  start(options);
}

// Waiting after the signal reaps the child and makes sure it has ended before dir_, which holds
// its files and logs, is destroyed.
NginxPeer::~NginxPeer() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

std::string NginxPeer::url(const std::string& path) const {
  return urlOn(ipv6Only_ ? "[::1]" : "127.0.0.1", path);
}

std::string NginxPeer::urlOn(const std::string& host, const std::string& path) const {
  return (tls_ ? "https://" : "http://") + host + ":" + std::to_string(port_) +
         (path.starts_with('/') ? "" : "/") + path;
}

void NginxPeer::addFile(const std::string& relativePath, const std::string& bytes) const {
  // The path must have no leading slash: joining with an absolute path discards root() and would
  // write outside the served folder.
  const std::filesystem::path path = std::filesystem::path(root()) / relativePath;
  std::filesystem::create_directories(path.parent_path());
  testing_support::WriteFile(path.string(), bytes);
}

std::string NginxPeer::accessLog() const {
  return testing_support::ReadFile(dir_.file("access.log"));
}

void NginxPeer::start(const Options& options) {
  const std::string nginx = findNginx();
  if (nginx.empty()) {
    error_ = "nginx is not installed (scripts/setup.sh installs it)";
    return;
  }
  for (const char* sub : {"www/limited", "www/private", "tmp"})
    std::filesystem::create_directories(dir_.file(sub));
  // nginx reads a password with this prefix as it stands.
  testing_support::WriteFile(dir_.file("htpasswd"),
                             options.user + ":{PLAIN}" + options.password + "\n");

  // The certificate alone decides on TLS; the key is used only along with it. Both this and
  // ipv6Only_ must be set before the loop, which uses them for the listen lines and the probe.
  tls_ = !options.tls.certificate.empty();
  ipv6Only_ = options.listen == Options::Listen::kIPv6;
  const std::string tlsLines = tls_ ? "    ssl_certificate " + options.tls.certificate +
                                          ";\n    ssl_certificate_key " + options.tls.key + ";\n"
                                    : std::string();
  // Another program can take the port between FreeLoopbackPort() and nginx binding it, so each of
  // the five attempts picks a new port and writes the configuration again.
  for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) {
    port_ = FreeLoopbackPort();
    const std::string d = dir_.path();
    using Listen = Options::Listen;
    std::string listenLines;
    for (const char* address : {"127.0.0.1", "[::1]"}) {
      const bool v6 = address[0] == '[';
      if (options.listen == Listen::kBoth || (options.listen == Listen::kIPv6) == v6)
        listenLines += "    listen " + std::string(address) + ":" + std::to_string(port_) +
                       (tls_ ? " ssl" : "") + ";\n";
    }
    // Without daemon and master process, nginx stays the single process that was spawned, so the
    // pid from posix_spawn is the one to signal and wait for. Logs, pid file and temporary paths
    // all lie in the test's folder, which keeps servers of different tests apart. "always" is
    // needed on Retry-After because nginx otherwise leaves added headers out of a 503. The rewrite
    // strips its prefix: /redirect/f.bin sends the client to /f.bin with a 302.
    const std::string conf =
        "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + d +
        "/nginx.pid;\n"
        "error_log " +
        d +
        "/error.log warn;\nevents { worker_connections 256; }\n"
        "http {\n"
        // The usual line with the Range asked for at its end, for tests that follow resumes.
        "  log_format ranged '$remote_addr - $remote_user [$time_local] \"$request\" $status "
        "$body_bytes_sent \"$http_referer\" \"$http_user_agent\" range=\"$http_range\"';\n"
        "  access_log " +
        d +
        "/access.log ranged;\n"
        "  client_body_temp_path " +
        d + "/tmp;\n  proxy_temp_path " + d +
        "/tmp;\n"
        "  fastcgi_temp_path " +
        d + "/tmp;\n  uwsgi_temp_path " + d +
        "/tmp;\n"
        "  scgi_temp_path " +
        d +
        "/tmp;\n  default_type application/octet-stream;\n"
        "  server {\n" +
        listenLines + tlsLines + "    root " + d +
        "/www;\n"
        "    location /limited/ { limit_rate " +
        options.limitedRate +
        "; }\n"
        "    location /private/ { auth_basic \"private\"; auth_basic_user_file " +
        d +
        "/htpasswd; }\n"
        "    location = /busy { add_header Retry-After 2 always; return 503; }\n"
        "    location /redirect/ { rewrite ^/redirect/(.*)$ /$1 redirect; }\n" +
        options.extraLocations + "\n  }\n}\n";
    testing_support::WriteFile(dir_.file("nginx.conf"), conf);
    const std::string prefix = d + "/";
    const std::string confPath = dir_.file("nginx.conf");
    char* argv[] = {const_cast<char*>(nginx.c_str()),    const_cast<char*>("-p"),
                    const_cast<char*>(prefix.c_str()),   const_cast<char*>("-c"),
                    const_cast<char*>(confPath.c_str()), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, nginx.c_str(), nullptr, nullptr, argv, environ) != 0) {
      error_ = "cannot start nginx";
      return;
    }
    // Each attempt has its own ten seconds, on the steady clock so that a change of the system
    // time cannot shorten or stretch the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (answers(port_, ipv6Only_)) {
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
  // Reached only when all attempts failed. They share one folder and nginx appends to its error
  // log, so the text can include messages from earlier attempts.
  error_ = "nginx did not start: " + testing_support::ReadFile(dir_.file("error.log"));
}

}  // namespace peers
