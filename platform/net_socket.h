#pragma once
// TCP sockets for the transfer engine: a thin wrapper over the system's socket calls.
//
// Errors are reported in the Windows socket numbering that the program's texts and checks use
// (10035 would block, 10061 refused, ...). Every call that fails stores its error as this
// thread's last socket error (SocketLastError), and calls that succeed leave it alone, as the
// Windows socket layer does. The older calls take IPv4 addresses in network byte order; the
// NetAddress calls take either family.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

using SocketFd = int;
inline constexpr SocketFd kInvalidSocket = -1;

// Error numbers of the socket layer.
inline constexpr int kSockInterrupted = 10004;
inline constexpr int kSockBadHandle = 10009;
inline constexpr int kSockAccess = 10013;
inline constexpr int kSockFault = 10014;
inline constexpr int kSockInvalid = 10022;
inline constexpr int kSockTooManyFiles = 10024;
inline constexpr int kSockWouldBlock = 10035;
inline constexpr int kSockInProgress = 10036;
inline constexpr int kSockAlready = 10037;
inline constexpr int kSockFamilyNotSupported = 10047;
inline constexpr int kSockAddressInUse = 10048;
inline constexpr int kSockNetUnreachable = 10051;
inline constexpr int kSockAborted = 10053;
inline constexpr int kSockReset = 10054;
inline constexpr int kSockNoBuffers = 10055;
inline constexpr int kSockNotConnected = 10057;
inline constexpr int kSockShutdown = 10058;
inline constexpr int kSockTimedOut = 10060;
inline constexpr int kSockRefused = 10061;
inline constexpr int kSockHostUnreachable = 10065;
inline constexpr int kSockHostNotFound = 11001;
inline constexpr int kSockTryAgain = 11002;
inline constexpr int kSockNoRecovery = 11003;
inline constexpr int kSockNoData = 11004;

// An IPv4 or IPv6 address. Zone ids (link-local scopes) are not carried: addresses given as
// text with one are refused by ParseAddress.
struct NetAddress {
  enum Family : uint8_t { kNone = 0, kIPv4 = 4, kIPv6 = 6 };
  Family family = kNone;
  uint8_t bytes[16] = {};  // network order; an IPv4 address uses the first four

  static NetAddress IPv4(uint32_t networkOrder);
  // The unspecified address of a family ("any" for binding).
  static NetAddress Any(Family family);
  uint32_t ipv4() const;  // network order; 0 unless the family is IPv4
  bool valid() const { return family != kNone; }
  bool operator==(const NetAddress& other) const;
  bool operator!=(const NetAddress& other) const { return !(*this == other); }
};

// The calling thread's last socket error, and setting it (as callers of a failed connect do).
int SocketLastError();
void SetSocketLastError(int error);
// A system error number (errno) in the socket numbering; 0 stays 0, numbers without a socket
// counterpart come back unchanged.
int MapSocketError(int systemError);

// A TCP stream socket, blocking, bound to nothing yet. kInvalidSocket on failure.
SocketFd CreateTcpSocket();
// SO_REUSEADDR and SO_KEEPALIVE on, lingering off (close returns at once, data still goes out).
bool SetStandardOptions(SocketFd fd);
bool SetNonBlocking(SocketFd fd, bool nonBlocking);
// Binds to address:port (0 and 0: any address, a port of the system's choice).
bool BindSocket(SocketFd fd, uint32_t address, uint16_t port);
// Starts a connect. True when connected at once; false otherwise, with kSockWouldBlock as the
// last error when a non-blocking connect is under way.
bool ConnectTo(SocketFd fd, uint32_t address, uint16_t port);
// The error a finished connect ended with (0: connected), in the socket numbering.
int PendingSocketError(SocketFd fd);

// Bytes sent, or -1. Never raises SIGPIPE.
long SendBytes(SocketFd fd, const void* data, size_t size, int flags = 0);
// Bytes read, 0 at orderly close, -1 on error (kSockWouldBlock: nothing waiting).
long ReceiveBytes(SocketFd fd, void* buffer, size_t size);
// As ReceiveBytes, leaving the bytes in the socket.
long PeekBytes(SocketFd fd, void* buffer, size_t size);

bool ListenOn(SocketFd fd, int backlog);
// A connection waiting on a listener, as a blocking socket; kInvalidSocket on failure.
SocketFd AcceptFrom(SocketFd listener);
bool LocalAddress(SocketFd fd, uint32_t* address, uint16_t* port);
bool PeerAddress(SocketFd fd, uint32_t* address, uint16_t* port);
void CloseSocket(SocketFd fd);

// ---- Either family ----
// A TCP stream socket of the family, blocking, bound to nothing yet. An IPv6 socket takes IPv6
// only (no IPv4-mapped traffic), so the family of the peer is always the socket's.
SocketFd CreateTcpSocket(NetAddress::Family family);
// The family of a socket's own address; kNone when it cannot be read.
NetAddress::Family SocketFamily(SocketFd fd);
bool BindSocket(SocketFd fd, const NetAddress& address, uint16_t port);
bool ConnectTo(SocketFd fd, const NetAddress& address, uint16_t port);
bool LocalNetAddress(SocketFd fd, NetAddress* address, uint16_t* port);
bool PeerNetAddress(SocketFd fd, NetAddress* address, uint16_t* port);
// Dotted (IPv4) or RFC 5952 (IPv6: lower case, longest run of zeros as "::") text, without
// brackets; empty for kNone.
std::string AddressText(const NetAddress& address);
// A dotted IPv4 address or an IPv6 address (without brackets or zone id). False otherwise.
bool ParseAddress(const std::string& text, NetAddress* address);
// Every address of a host name, both families, in the resolver's order of preference (RFC
// 6724), duplicates dropped. An address text gives itself. 0 on success, else
// kSockHostNotFound, kSockTryAgain, kSockNoRecovery or kSockNoData. Blocking. Names listed in
// the test host table (HAULMARK_HOSTS, see LookUpHostTable) are answered from it alone.
int LookUpHost(const std::string& host, std::vector<NetAddress>* addresses);
// A name under the reserved top-level domain "invalid" (RFC 6761): it never resolves, so no
// resolver is asked.
bool IsReservedInvalidName(const std::string& host);
// The host table for tests: when the environment variable HAULMARK_HOSTS names a file in the
// hosts-file form ("address name [name...]", '#' comments), the addresses listed for host (any
// case), in the file's order. False when the variable is unset, the file unreadable, or the
// name not in it.
bool LookUpHostTable(const std::string& host, std::vector<NetAddress>* addresses);

// Dotted form of an address in network byte order, and back (false when text is not a plain
// dotted quad).
std::string DottedAddress(uint32_t address);
bool ParseDotted(const std::string& text, uint32_t* address);

}  // namespace platform
