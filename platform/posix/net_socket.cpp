/*
 * Wraps the system's IPv4 and IPv6 TCP calls so that a failure comes back as a plain failure
 * value, with its reason kept apart in the socket numbering instead of errno. A failed system call
 * usually goes through fail(), which maps errno into a per-thread variable that SocketLastError
 * reads. Success does not clear that variable, so it means something only right after a failure.
 * PendingSocketError and LookUpHost return their code directly instead. Addresses passed as
 * uint32_t are in network byte order, while ports are in host order.
 */
#include "platform/net_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/system_address.h"

namespace platform {
namespace {

// One per thread, so a failure on one thread cannot replace the reason another is about to read.
thread_local int lastError = 0;

// Several system values may share one socket number, as EACCES and EPERM both give 10013, so the
// mapping cannot be reversed.
struct ErrorPair {
  int system;
  int socket;
};

// errno to the socket numbering the program's texts are written for.
constexpr ErrorPair kErrorTable[] = {
    {EINTR, 10004},           {EBADF, 10009},        {EACCES, 10013},
    {EPERM, 10013},           {EFAULT, 10014},       {EINVAL, 10022},
    {EMFILE, 10024},          {ENFILE, 10024},       {EWOULDBLOCK, 10035},
    {EAGAIN, 10035},          {EINPROGRESS, 10035},  {EALREADY, 10037},
    {ENOTSOCK, 10038},        {EDESTADDRREQ, 10039}, {EMSGSIZE, 10040},
    {EPROTOTYPE, 10041},      {ENOPROTOOPT, 10042},  {EPROTONOSUPPORT, 10043},
    {ESOCKTNOSUPPORT, 10044}, {EOPNOTSUPP, 10045},   {EPFNOSUPPORT, 10046},
    {EAFNOSUPPORT, 10047},    {EADDRINUSE, 10048},   {EADDRNOTAVAIL, 10049},
    {ENETDOWN, 10050},        {ENETUNREACH, 10051},  {ENETRESET, 10052},
    {ECONNABORTED, 10053},    {ECONNRESET, 10054},   {EPIPE, 10054},
    {ENOBUFS, 10055},         {ENOMEM, 10055},       {EISCONN, 10056},
    {ENOTCONN, 10057},        {ESHUTDOWN, 10058},    {ETOOMANYREFS, 10059},
    {ETIMEDOUT, 10060},       {ECONNREFUSED, 10061}, {ELOOP, 10062},
    {ENAMETOOLONG, 10063},    {EHOSTDOWN, 10064},    {EHOSTUNREACH, 10065},
    {ENOTEMPTY, 10066},       {EUSERS, 10068},       {EDQUOT, 10069},
    {ESTALE, 10070},          {EREMOTE, 10071},
};

// Stores errno, mapped, as the last error; returns the given failure value.
template <typename T>
T fail(T result) {
  // errno is read here, so nothing that may change it can run between the failing call and fail().
  lastError = MapSocketError(errno);
  return result;
}

// The address is stored as it is, being in network order already; only the port is swapped. Port
// 80 is 0x0050 and goes out as the bytes 00 50.
sockaddr_in makeAddress(uint32_t address, uint16_t port) {
  sockaddr_in addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = address;
  addr.sin_port = htons(port);
  return addr;
}

// Shared end of LocalAddress and PeerAddress. The system call runs while the arguments are
// evaluated, so addr is filled and errno still fresh when the body starts. Either output may be
// null, and on failure neither is written.
bool readAddress(int rc, const sockaddr_in& addr, uint32_t* address, uint16_t* port) {
  if (rc != 0) return fail(false);
  if (address) *address = addr.sin_addr.s_addr;
  if (port) *port = ntohs(addr.sin_port);
  return true;
}

int setInt(SocketFd fd, int level, int name, int value) {
  return setsockopt(fd, level, name, &value, sizeof value);
}

// getaddrinfo has its own codes, which are not errno values, so they cannot go through
// MapSocketError. A code without a case here, such as EAI_NONAME, counts as host not found.
int lookupError(int rc) {
  switch (rc) {
    case EAI_AGAIN:
      return kSockTryAgain;
    case EAI_FAIL:
      return kSockNoRecovery;
#ifdef EAI_NODATA
    case EAI_NODATA:
      return kSockNoData;
#endif
    default:
      return kSockHostNotFound;
  }
}

}  // namespace

int SocketLastError() {
  return lastError;
}

void SetSocketLastError(int error) {
  lastError = error;
}

// A value without an entry comes back unchanged. That includes 0, which PendingSocketError relies
// on to report that there is no error.
int MapSocketError(int systemError) {
  for (const ErrorPair& pair : kErrorTable) {
    if (pair.system == systemError) return pair.socket;
  }
  return systemError;
}

SocketFd CreateTcpSocket() {
  // Close-on-exec is set in the same call, so a program started by another thread cannot inherit
  // the socket in between.
  const SocketFd fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  return fd < 0 ? fail(kInvalidSocket) : fd;
}

bool SetStandardOptions(SocketFd fd) {
  // All zero means lingering is off: close returns at once and the system still tries to deliver
  // queued data.
  linger off;
  std::memset(&off, 0, sizeof off);
  // The chain stops at the first failure, so errno belongs to that option. Options set before it
  // stay set.
  if (setInt(fd, SOL_SOCKET, SO_REUSEADDR, 1) != 0 ||
      setInt(fd, SOL_SOCKET, SO_KEEPALIVE, 1) != 0 ||
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof off) != 0)
    return fail(false);
  return true;
}

bool SetNonBlocking(SocketFd fd, bool nonBlocking) {
  // The present flags are read first because F_SETFL replaces the whole set; changing one bit
  // keeps the others.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return fail(false);
  const int wanted = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (wanted != flags && fcntl(fd, F_SETFL, wanted) != 0) return fail(false);
  return true;
}

bool BindSocket(SocketFd fd, uint32_t address, uint16_t port) {
  const sockaddr_in addr = makeAddress(address, port);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return fail(false);
  return true;
}

bool ConnectTo(SocketFd fd, uint32_t address, uint16_t port) {
  const sockaddr_in addr = makeAddress(address, port);
  // On a non-blocking socket, false with 10035 means the connection is under way, since
  // EINPROGRESS maps there. Once the socket is writable, PendingSocketError tells how it ended.
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return fail(false);
  return true;
}

int PendingSocketError(SocketFd fd) {
  int error = 0;
  socklen_t len = sizeof error;
  // Reading SO_ERROR also clears it, so a second call does not report the same error. If the query
  // itself fails, its errno is returned instead.
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
  return MapSocketError(error);
}

long SendBytes(SocketFd fd, const void* data, size_t size, int flags) {
  // Without MSG_NOSIGNAL, sending to a closed connection would raise SIGPIPE, which by default
  // ends the process. With it the call fails with EPIPE, reported as 10054. Fewer bytes than asked
  // may be sent, and the caller must send the rest.
  const ssize_t n = send(fd, data, size, flags | MSG_NOSIGNAL);
  return n < 0 ? fail(-1L) : static_cast<long>(n);
}

// For a nonzero size, 0 means the peer has closed its side. An interrupted call is not repeated
// here and shows up as 10004.
long ReceiveBytes(SocketFd fd, void* buffer, size_t size) {
  const ssize_t n = recv(fd, buffer, size, 0);
  return n < 0 ? fail(-1L) : static_cast<long>(n);
}

long PeekBytes(SocketFd fd, void* buffer, size_t size) {
  // MSG_PEEK leaves the bytes queued for the next ReceiveBytes, and MSG_DONTWAIT keeps even a
  // blocking socket from waiting. An empty queue gives -1 with 10035, a closed peer 0.
  const ssize_t n = recv(fd, buffer, size, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 ? fail(-1L) : static_cast<long>(n);
}

bool ListenOn(SocketFd fd, int backlog) {
  if (listen(fd, backlog) != 0) return fail(false);
  return true;
}

SocketFd AcceptFrom(SocketFd listener) {
  // On Linux an accepted socket does not inherit the listener's flags, so close-on-exec is asked
  // for again. The new socket starts out blocking.
  const SocketFd fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  return fd < 0 ? fail(kInvalidSocket) : fd;
}

bool LocalAddress(SocketFd fd, uint32_t* address, uint16_t* port) {
  sockaddr_in addr;
  socklen_t len = sizeof addr;
  return readAddress(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), addr, address,
                     port);
}

bool PeerAddress(SocketFd fd, uint32_t* address, uint16_t* port) {
  sockaddr_in addr;
  socklen_t len = sizeof addr;
  return readAddress(getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len), addr, address,
                     port);
}

void CloseSocket(SocketFd fd) {
  if (fd >= 0) close(fd);
}

std::string DottedAddress(uint32_t address) {
  in_addr in;
  in.s_addr = address;
  char text[INET_ADDRSTRLEN] = {};
  return inet_ntop(AF_INET, &in, text, sizeof text) ? std::string(text) : std::string();
}

bool ParseDotted(const std::string& text, uint32_t* address) {
  in_addr in;
  if (inet_pton(AF_INET, text.c_str(), &in) != 1) return false;
  *address = in.s_addr;
  return true;
}

SocketFd CreateTcpSocket(NetAddress::Family family) {
  if (family != NetAddress::kIPv4 && family != NetAddress::kIPv6) {
    // No system call has failed here, so errno would be stale and the code is stored directly.
    lastError = kSockFamilyNotSupported;
    return kInvalidSocket;
  }
  const SocketFd fd =
      socket(family == NetAddress::kIPv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(kInvalidSocket);
  // With V6ONLY the socket takes no IPv4-mapped traffic, which lets an IPv4 socket listen on the
  // same port beside it.
  if (family == NetAddress::kIPv6 && setInt(fd, IPPROTO_IPV6, IPV6_V6ONLY, 1) != 0) {
    // The error is saved before close, which may change errno. fail() hands the descriptor back so
    // that it can be closed.
    const SocketFd failed = fail(fd);
    close(failed);
    return kInvalidSocket;
  }
  return fd;
}

// Gives kNone both for a failed query and for another family, and does not store the error.
NetAddress::Family SocketFamily(SocketFd fd) {
  sockaddr_storage addr;
  socklen_t len = sizeof addr;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return NetAddress::kNone;
  if (addr.ss_family == AF_INET) return NetAddress::kIPv4;
  if (addr.ss_family == AF_INET6) return NetAddress::kIPv6;
  return NetAddress::kNone;
}

bool BindSocket(SocketFd fd, const NetAddress& address, uint16_t port) {
  sockaddr_storage addr;
  // The length depends on the family, so it is passed on to bind instead of the size of the
  // storage. Zero means the address could not be converted.
  const socklen_t len = detail::ToSystemAddress(address, port, &addr);
  if (len == 0) {
    lastError = kSockFamilyNotSupported;
    return false;
  }
  if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0) return fail(false);
  return true;
}

bool ConnectTo(SocketFd fd, const NetAddress& address, uint16_t port) {
  sockaddr_storage addr;
  const socklen_t len = detail::ToSystemAddress(address, port, &addr);
  if (len == 0) {
    lastError = kSockFamilyNotSupported;
    return false;
  }
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0) return fail(false);
  return true;
}

bool LocalNetAddress(SocketFd fd, NetAddress* address, uint16_t* port) {
  sockaddr_storage addr;
  socklen_t len = sizeof addr;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return fail(false);
  if (!detail::FromSystemAddress(reinterpret_cast<const sockaddr*>(&addr), len, address, port)) {
    lastError = kSockFamilyNotSupported;
    return false;
  }
  return true;
}

bool PeerNetAddress(SocketFd fd, NetAddress* address, uint16_t* port) {
  sockaddr_storage addr;
  socklen_t len = sizeof addr;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return fail(false);
  if (!detail::FromSystemAddress(reinterpret_cast<const sockaddr*>(&addr), len, address, port)) {
    lastError = kSockFamilyNotSupported;
    return false;
  }
  return true;
}

std::string AddressText(const NetAddress& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.family == NetAddress::kIPv4)
    return inet_ntop(AF_INET, address.bytes, text, sizeof text) ? std::string(text) : "";
  if (address.family == NetAddress::kIPv6)
    return inet_ntop(AF_INET6, address.bytes, text, sizeof text) ? std::string(text) : "";
  return {};
}

// Parses into a local, so *address is untouched on failure; a null address only tests the text.
// "::1" fails as IPv4 and is then taken as IPv6.
bool ParseAddress(const std::string& text, NetAddress* address) {
  NetAddress a;
  if (inet_pton(AF_INET, text.c_str(), a.bytes) == 1) {
    a.family = NetAddress::kIPv4;
  } else if (inet_pton(AF_INET6, text.c_str(), a.bytes) == 1) {
    a.family = NetAddress::kIPv6;
  } else {
    return false;
  }
  if (address) *address = a;
  return true;
}

int LookUpHost(const std::string& host, std::vector<NetAddress>* addresses) {
  addresses->clear();
  // c_str() would end at an embedded null byte, and a shorter name than the given one would be
  // looked up.
  if (host.empty() || host.find('\0') != std::string::npos) return kSockHostNotFound;
  if (NetAddress literal; ParseAddress(host, &literal)) {
    addresses->push_back(literal);
    return 0;
  }
  // The table comes before the reserved-name check, so an entry there wins even for a reserved
  // name.
  if (LookUpHostTable(host, addresses)) return 0;
  if (IsReservedInvalidName(host)) return kSockHostNotFound;
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, getaddrinfo may list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  // Both families even where one is not configured: a connect to an unusable family fails at
  // once and the next address is tried.
  addrinfo* answer = nullptr;
  const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &answer);
  if (rc != 0) return lookupError(rc);
  for (const addrinfo* entry = answer; entry; entry = entry->ai_next) {
    NetAddress a;
    if (!entry->ai_addr ||
        !detail::FromSystemAddress(entry->ai_addr, entry->ai_addrlen, &a, nullptr))
      continue;
    // Duplicates are dropped while the resolver's order is kept, so the first address remains its
    // preferred one.
    if (std::find(addresses->begin(), addresses->end(), a) == addresses->end())
      addresses->push_back(a);
  }
  freeaddrinfo(answer);
  return addresses->empty() ? kSockNoData : 0;
}

}  // namespace platform
