/*
 * Lets a client through to an IPv4 target once it has given the expected name and password. The
 * constructor listens on a port the kernel picks and starts the accept thread; each connection
 * then gets a thread that runs the login, reads the CONNECT request, dials the target and relays
 * bytes. The client list and the relayed ports are shared between these threads under one mutex.
 * Descriptors stay open until the destructor has joined their threads, so a number cannot be
 * reused while a thread still works with it.
 */
#include "tests/peers/socks_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace peers {
namespace {

// TCP may hand over a message in pieces, so this loops until size bytes are in; a close or an
// error midway gives false.
bool readAll(int fd, void* data, size_t size) {
  auto* p = static_cast<uint8_t*>(data);
  for (size_t got = 0; got < size;) {
    const ssize_t n = ::recv(fd, p + got, size - got, 0);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

bool sendAll(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t sent = 0; sent < size;) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE would
    // end the whole test process.
    const ssize_t n = ::send(fd, p + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Reads one length byte, then that many bytes: 3 'b' 'o' 'b' gives "bob". An empty field and a
// failed read both come back as an empty string.
std::string readField(int fd) {
  uint8_t length = 0;
  if (!readAll(fd, &length, 1)) return {};
  std::string text(length, '\0');
  if (length > 0 && !readAll(fd, text.data(), length)) return {};
  return text;
}

// Copies both ways until either side closes.
void relay(int a, int b) {
  char buffer[65536];
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  while (::poll(fds, 2, -1) > 0) {
    for (int i = 0; i < 2; ++i) {
      // Hang-ups and errors are reported in revents too, even though only POLLIN was asked for;
      // the recv below then returns 0 or less and ends the relay.
      if (fds[i].revents == 0) continue;
      const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
      if (n <= 0 || !sendAll(fds[1 - i].fd, buffer, static_cast<size_t>(n))) return;
    }
  }
}

}  // namespace

SocksServer::SocksServer(std::string user, std::string password)
    : user_(std::move(user)), password_(std::move(password)) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 in the bind lets the kernel choose a free port, and getsockname writes the choice back
  // into addr.
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, 16) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    error_ = "cannot listen on loopback";
    if (fd >= 0) ::close(fd);
    return;
  }
  listenFd_ = fd;
  port_ = ntohs(addr.sin_port);
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

SocksServer::~SocksServer() {
  stopping_ = true;
  // On Linux the shutdown makes a blocked accept4 return with an error, which ends acceptLoop. The
  // join that follows means no client can be added while the list is walked.
  if (listenFd_ >= 0) ::shutdown(listenFd_, SHUT_RDWR);
  if (acceptThread_.joinable()) acceptThread_.join();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Client& c : clients_) {
      ::shutdown(c.fd, SHUT_RDWR);
      if (c.target >= 0) ::shutdown(c.target, SHUT_RDWR);
    }
  }
  // Joined without the lock, since a serve thread may still need mutex_ to finish.
  for (Client& c : clients_) {
    if (c.thread.joinable()) c.thread.join();
    ::close(c.fd);
    if (c.target >= 0) ::close(c.target);
  }
  if (listenFd_ >= 0) ::close(listenFd_);
}

int SocksServer::connectionsTo(int port) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(std::count(relayedPorts_.begin(), relayedPorts_.end(), port));
}

void SocksServer::acceptLoop() {
  while (!stopping_) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // A std::list keeps its elements in place as it grows, so the reference given to the thread
    // stays valid.
    Client& c = clients_.emplace_back();
    c.fd = fd;
    c.thread = std::thread([this, &c] { serve(c); });
  }
}

bool SocksServer::login(int fd) {
  uint8_t head[2];
  if (!readAll(fd, head, 2) || head[0] != 5) return false;
  std::string methods(head[1], '\0');
  if (head[1] > 0 && !readAll(fd, methods.data(), head[1])) return false;
  const bool offered = methods.find('\x02') != std::string::npos;
  // 0xFF tells the client that no method suits. A greeting of 5, 2, 0, 2 offers methods 0 and 2
  // and is answered with 5, 2; such a turned-away client is not counted in refused_.
  const uint8_t choice[2] = {5, static_cast<uint8_t>(offered ? 2 : 0xFF)};
  if (!sendAll(fd, choice, 2) || !offered) return false;
  uint8_t version = 0;
  if (!readAll(fd, &version, 1) || version != 1) return false;
  const std::string user = readField(fd);
  const std::string password = readField(fd);
  const bool good = user == user_ && password == password_;
  if (!good) ++refused_;
  const uint8_t status[2] = {1, static_cast<uint8_t>(good ? 0 : 1)};
  return sendAll(fd, status, 2) && good;
}

void SocksServer::serve(Client& c) {
  if (!login(c.fd)) return;
  uint8_t request[10];  // VER CMD RSV ATYP(1 = IPv4) ADDR(4) PORT(2)
  if (!readAll(c.fd, request, sizeof request)) return;
  uint8_t reply[10] = {5, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  if (request[1] != 1 || request[3] != 1) {
    reply[1] = 7;  // only CONNECT to an IPv4 address
    sendAll(c.fd, reply, sizeof reply);
    return;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  // Address and port arrive in network byte order, as sockaddr_in wants them, so the bytes are
  // copied unchanged.
  std::copy(request + 4, request + 8, reinterpret_cast<uint8_t*>(&to.sin_addr.s_addr));
  std::copy(request + 8, request + 10, reinterpret_cast<uint8_t*>(&to.sin_port));
  const int target = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  {
    // Stored before the connect, so the destructor can find and shut down this socket as well.
    std::lock_guard<std::mutex> lock(mutex_);
    c.target = target;
  }
  if (target < 0 || ::connect(target, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    reply[1] = 5;  // refused
    sendAll(c.fd, reply, sizeof reply);
    return;
  }
  {
    // Counted before the success reply goes out, so a client that has seen the reply is already
    // included in connectionsTo.
    std::lock_guard<std::mutex> lock(mutex_);
    relayedPorts_.push_back(ntohs(to.sin_port));
  }
  if (sendAll(c.fd, reply, sizeof reply)) relay(c.fd, target);
}

}  // namespace peers
