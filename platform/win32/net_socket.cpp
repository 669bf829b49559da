/*
 * Wraps Winsock's TCP calls and host lookup for callers that hold sockets as ints. Most failures
 * show in the return value, with the reason left in a per-thread lastError; LookUpHost and
 * PendingSocketError return their error code instead. The CreateTcpSocket functions start Winsock
 * before they make a socket, and the other socket calls count on that having happened. Functions
 * taking a uint32_t address handle IPv4 alone, while those taking a NetAddress convert through the
 * detail helpers and cover IPv6 too.
 */
#include "platform/net_socket.h"

#include <ws2tcpip.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/system_address.h"
#include "platform/win32/system.h"
#include "platform/win32/winsock.h"

// Winsock already numbers its errors the way the program's texts expect; this layer keeps the
// last error per thread beside WSAGetLastError so that callers may set it as well. Socket
// handles are kept as ints: Windows hands out small handle values, and the program's socket
// type is shared with the other systems.
namespace platform {
namespace {

thread_local int lastError = 0;

// Call this straight after the failing Winsock call, since a further call could replace the code
// WSAGetLastError returns. It hands its argument back, so a caller can record the error and return
// false, -1 or kInvalidSocket in one statement.
template <typename T>
T fail(T result) {
  lastError = WSAGetLastError();
  return result;
}

SOCKET sock(SocketFd fd) {
  return static_cast<SOCKET>(fd);
}

// The address is already in network byte order and is stored as it is; the port comes in host
// order and is swapped here.
sockaddr_in makeAddress(uint32_t address, uint16_t port) {
  sockaddr_in addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = address;
  addr.sin_port = htons(port);
  return addr;
}

// Takes the result of getsockname or getpeername directly, so a failure is recorded before
// anything else runs. Either output may be null when the caller does not want it; on failure
// neither is written.
bool readAddress(int rc, const sockaddr_in& addr, uint32_t* address, uint16_t* port) {
  if (rc != 0) return fail(false);
  if (address) *address = addr.sin_addr.s_addr;
  if (port) *port = ntohs(addr.sin_port);
  return true;
}

int setInt(SocketFd fd, int level, int name, int value) {
  return setsockopt(sock(fd), level, name, reinterpret_cast<const char*>(&value), sizeof value);
}

// getaddrinfo on Windows returns WSA codes, which become the program's own lookup codes here.
// Whatever is not listed counts as host not found.
int lookupError(int rc) {
  switch (rc) {
    case WSATRY_AGAIN:
      return kSockTryAgain;
    case WSANO_RECOVERY:
      return kSockNoRecovery;
    case WSANO_DATA:
      return kSockNoData;
    default:
      return kSockHostNotFound;
  }
}

// Winsock takes lengths as int, and a larger size_t could turn negative in the cast. A request for
// 3 GiB is cut to 2147483647 bytes, so callers must go by the count returned, not the one they
// asked for.
int clampSize(size_t size) {
  return size > 0x7fffffff ? 0x7fffffff : static_cast<int>(size);
}

}  // namespace

// Success does not reset the value, so it means something only right after a call has reported
// failure.
int SocketLastError() {
  return lastError;
}

void SetSocketLastError(int error) {
  lastError = error;
}

// The identity here, because the program's error numbers are Winsock's own.
int MapSocketError(int systemError) {
  return systemError;
}

SocketFd CreateTcpSocket() {
  if (!win32::StartWinsock()) {
    lastError = WSASYSNOTREADY;
    return kInvalidSocket;
  }
  // Not inherited by programs this one starts.
  const SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                              WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return fail(kInvalidSocket);
  return static_cast<SocketFd>(s);
}

bool SetStandardOptions(SocketFd fd) {
  // All zero means lingering is off: closesocket returns at once and the system goes on sending
  // what is still queued.
  linger off;
  std::memset(&off, 0, sizeof off);
  // SO_REUSEADDR stays off: here it would let this socket take a port another one uses.
  if (setInt(fd, SOL_SOCKET, SO_KEEPALIVE, 1) != 0 ||
      setsockopt(sock(fd), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&off),
                 sizeof off) != 0)
    return fail(false);
  return true;
}

bool SetNonBlocking(SocketFd fd, bool nonBlocking) {
  u_long mode = nonBlocking ? 1 : 0;
  if (ioctlsocket(sock(fd), FIONBIO, &mode) != 0) return fail(false);
  return true;
}

bool BindSocket(SocketFd fd, uint32_t address, uint16_t port) {
  const sockaddr_in addr = makeAddress(address, port);
  if (bind(sock(fd), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
    return fail(false);
  return true;
}

// On a non-blocking socket false is the usual first answer: lastError is then WSAEWOULDBLOCK and
// the connection is still being made.
bool ConnectTo(SocketFd fd, uint32_t address, uint16_t port) {
  const sockaddr_in addr = makeAddress(address, port);
  if (connect(sock(fd), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
    return fail(false);
  return true;
}

// Reading SO_ERROR also clears it, so a second call may return 0. If the query itself fails, its
// own error is returned; lastError stays untouched either way.
int PendingSocketError(SocketFd fd) {
  int error = 0;
  int len = sizeof error;
  if (getsockopt(sock(fd), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &len) != 0)
    error = WSAGetLastError();
  return error;
}

// May send fewer bytes than asked, through the clamp or on a non-blocking socket with little
// buffer room; the caller sends the rest.
long SendBytes(SocketFd fd, const void* data, size_t size, int flags) {
  const int n = send(sock(fd), static_cast<const char*>(data), clampSize(size), flags);
  return n == SOCKET_ERROR ? fail(-1L) : static_cast<long>(n);
}

// A result of 0 for a non-empty buffer means the peer closed its sending side; -1 is an error,
// with the reason in lastError.
long ReceiveBytes(SocketFd fd, void* buffer, size_t size) {
  const int n = recv(sock(fd), static_cast<char*>(buffer), clampSize(size), 0);
  return n == SOCKET_ERROR ? fail(-1L) : static_cast<long>(n);
}

long PeekBytes(SocketFd fd, void* buffer, size_t size) {
  // A blocking socket would wait here: ask first how much is there.
  u_long waiting = 0;
  if (ioctlsocket(sock(fd), FIONREAD, &waiting) != 0) return fail(-1L);
  if (waiting == 0) {
    // No Winsock call failed here, so the code is set by hand to look like a non-blocking read
    // that found nothing.
    lastError = WSAEWOULDBLOCK;
    return -1;
  }
  // MSG_PEEK leaves the bytes in place, so the next ReceiveBytes returns them again.
  const int n = recv(sock(fd), static_cast<char*>(buffer), clampSize(size), MSG_PEEK);
  return n == SOCKET_ERROR ? fail(-1L) : static_cast<long>(n);
}

bool ListenOn(SocketFd fd, int backlog) {
  if (listen(sock(fd), backlog) != 0) return fail(false);
  return true;
}

SocketFd AcceptFrom(SocketFd listener) {
  const SOCKET s = accept(sock(listener), nullptr, nullptr);
  if (s == INVALID_SOCKET) return fail(kInvalidSocket);
  // An accepted socket inherits the listener's event selection and non-blocking mode; the
  // interface promises a plain blocking socket.
  WSAAsyncSelect(s, nullptr, 0, 0);
  // Works only after the event selection is cleared: Winsock refuses to make a socket blocking
  // while WSAAsyncSelect is active on it.
  u_long blocking = 0;
  ioctlsocket(s, FIONBIO, &blocking);
  // accept has no flag for this, unlike WSASocketW, so inheritance is switched off afterwards.
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  return static_cast<SocketFd>(s);
}

bool LocalAddress(SocketFd fd, uint32_t* address, uint16_t* port) {
  sockaddr_in addr;
  int len = sizeof addr;
  return readAddress(getsockname(sock(fd), reinterpret_cast<sockaddr*>(&addr), &len), addr, address,
                     port);
}

bool PeerAddress(SocketFd fd, uint32_t* address, uint16_t* port) {
  sockaddr_in addr;
  int len = sizeof addr;
  return readAddress(getpeername(sock(fd), reinterpret_cast<sockaddr*>(&addr), &len), addr, address,
                     port);
}

void CloseSocket(SocketFd fd) {
  if (fd != kInvalidSocket) closesocket(sock(fd));
}

// Reads the bytes in memory order, which for a network-order address is the order they are written
// in: 127, 0, 0, 1 gives 127.0.0.1.
std::string DottedAddress(uint32_t address) {
  const auto* b = reinterpret_cast<const unsigned char*>(&address);
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
         std::to_string(b[3]);
}

// Writes the address in network order, and only once the whole text has been accepted; on failure
// the output is unchanged.
bool ParseDotted(const std::string& text, uint32_t* address) {
  // Four decimal parts of at most three digits, as inet_pton takes them.
  unsigned char parts[4];
  size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (at >= text.size() || text[at] != '.') return false;
      ++at;
    }
    size_t digits = 0;
    unsigned value = 0;
    // Takes up to four digits, so that an overlong part is seen and refused below; value cannot
    // pass 9999 and so never overflows.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 4) {
      value = value * 10 + static_cast<unsigned>(text[at] - '0');
      ++at;
      ++digits;
    }
    // Refuses an empty part, 256 and above, and a leading zero: "10" and "0" pass, "010" does not,
    // which avoids any reading as octal.
    if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && text[at - digits] == '0'))
      return false;
    parts[i] = static_cast<unsigned char>(value);
  }
  // Anything after the fourth part, as in "1.2.3.4.5" or a trailing space, makes the text invalid.
  if (at != text.size()) return false;
  std::memcpy(address, parts, 4);
  return true;
}

SocketFd CreateTcpSocket(NetAddress::Family family) {
  if (family != NetAddress::kIPv4 && family != NetAddress::kIPv6) {
    lastError = WSAEAFNOSUPPORT;
    return kInvalidSocket;
  }
  if (!win32::StartWinsock()) {
    lastError = WSASYSNOTREADY;
    return kInvalidSocket;
  }
  const SOCKET s =
      WSASocketW(family == NetAddress::kIPv6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP,
                 nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return fail(kInvalidSocket);
  // IPv6 only, as everywhere (Windows sockets are that by default).
  if (family == NetAddress::kIPv6) setInt(static_cast<SocketFd>(s), IPPROTO_IPV6, IPV6_V6ONLY, 1);
  return static_cast<SocketFd>(s);
}

// Works for bound and unbound sockets alike. A failed query gives kNone and does not set
// lastError.
NetAddress::Family SocketFamily(SocketFd fd) {
  sockaddr_storage addr;
  int len = sizeof addr;
  if (getsockname(sock(fd), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // An unbound socket has no name yet on Windows; its protocol information still says.
    WSAPROTOCOL_INFOW info;
    int size = sizeof info;
    if (getsockopt(sock(fd), SOL_SOCKET, SO_PROTOCOL_INFOW, reinterpret_cast<char*>(&info),
                   &size) != 0)
      return NetAddress::kNone;
    return info.iAddressFamily == AF_INET6  ? NetAddress::kIPv6
           : info.iAddressFamily == AF_INET ? NetAddress::kIPv4
                                            : NetAddress::kNone;
  }
  if (addr.ss_family == AF_INET) return NetAddress::kIPv4;
  if (addr.ss_family == AF_INET6) return NetAddress::kIPv6;
  return NetAddress::kNone;
}

bool BindSocket(SocketFd fd, const NetAddress& address, uint16_t port) {
  sockaddr_storage addr;
  const socklen_t len = detail::ToSystemAddress(address, port, &addr);
  // A length of 0 means the address could not be converted. Winsock was not asked, so the error is
  // set here rather than through fail.
  if (len == 0) {
    lastError = WSAEAFNOSUPPORT;
    return false;
  }
  if (bind(sock(fd), reinterpret_cast<const sockaddr*>(&addr), len) != 0) return fail(false);
  return true;
}

bool ConnectTo(SocketFd fd, const NetAddress& address, uint16_t port) {
  sockaddr_storage addr;
  const socklen_t len = detail::ToSystemAddress(address, port, &addr);
  if (len == 0) {
    lastError = WSAEAFNOSUPPORT;
    return false;
  }
  if (connect(sock(fd), reinterpret_cast<const sockaddr*>(&addr), len) != 0) return fail(false);
  return true;
}

bool LocalNetAddress(SocketFd fd, NetAddress* address, uint16_t* port) {
  sockaddr_storage addr;
  int len = sizeof addr;
  if (getsockname(sock(fd), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return fail(false);
  if (!detail::FromSystemAddress(reinterpret_cast<const sockaddr*>(&addr), static_cast<size_t>(len),
                                 address, port)) {
    // getsockname itself succeeded, so WSAGetLastError would have nothing to say about an address
    // that does not convert.
    lastError = WSAEAFNOSUPPORT;
    return false;
  }
  return true;
}

bool PeerNetAddress(SocketFd fd, NetAddress* address, uint16_t* port) {
  sockaddr_storage addr;
  int len = sizeof addr;
  if (getpeername(sock(fd), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return fail(false);
  if (!detail::FromSystemAddress(reinterpret_cast<const sockaddr*>(&addr), static_cast<size_t>(len),
                                 address, port)) {
    lastError = WSAEAFNOSUPPORT;
    return false;
  }
  return true;
}

// Gives an empty string for an address of neither family, or when the conversion fails.
std::string AddressText(const NetAddress& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.family == NetAddress::kIPv4) return DottedAddress(address.ipv4());
  if (address.family == NetAddress::kIPv6)
    return inet_ntop(AF_INET6, address.bytes, text, sizeof text) ? std::string(text) : "";
  return {};
}

// Tries IPv4 first, then IPv6. Text with a '%' scope, such as "fe80::1%3", is refused. The result
// is built in a local, so a failed parse leaves the output alone; a null output just checks the
// text.
bool ParseAddress(const std::string& text, NetAddress* address) {
  NetAddress a;
  uint32_t v4 = 0;
  if (ParseDotted(text, &v4)) {
    a = NetAddress::IPv4(v4);
  } else if (text.find('%') == std::string::npos &&
             inet_pton(AF_INET6, text.c_str(), a.bytes) == 1) {
    a.family = NetAddress::kIPv6;
  } else {
    return false;
  }
  if (address) *address = a;
  return true;
}

// Goes from the cheapest source to the dearest: literal address, host table, then the system
// resolver, which may block. Returns 0 on success or a kSock code, and leaves lastError alone.
int LookUpHost(const std::string& host, std::vector<NetAddress>* addresses) {
  addresses->clear();
  // The resolver takes a C string and would stop at an embedded NUL, looking up a shorter name
  // than the one given.
  if (host.empty() || host.find('\0') != std::string::npos) return kSockHostNotFound;
  if (NetAddress literal; ParseAddress(host, &literal)) {
    addresses->push_back(literal);
    return 0;
  }
  if (LookUpHostTable(host, addresses)) return 0;
  // Checked after the host table, so an entry there still wins, and before the resolver, so such a
  // name is never sent to it.
  if (IsReservedInvalidName(host)) return kSockHostNotFound;
  if (!win32::StartWinsock()) return kSockNoRecovery;
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  // Naming one socket type keeps the resolver from listing an address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* answer = nullptr;
  const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &answer);
  if (rc != 0) return lookupError(rc);
  for (const addrinfo* entry = answer; entry; entry = entry->ai_next) {
    NetAddress a;
    if (!entry->ai_addr ||
        !detail::FromSystemAddress(entry->ai_addr, entry->ai_addrlen, &a, nullptr))
      continue;
    // Duplicates are dropped by a linear search, which keeps the addresses in the resolver's
    // order.
    if (std::find(addresses->begin(), addresses->end(), a) == addresses->end())
      addresses->push_back(a);
  }
  freeaddrinfo(answer);
  // The resolver may succeed with no entry that converts; that counts as a name without data, so 0
  // from here means at least one address.
  return addresses->empty() ? kSockNoData : 0;
}

}  // namespace platform
