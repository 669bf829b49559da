// The echo goes out over an ICMP datagram socket when the system lets this user open one, else
// over a raw socket. The two differ in what comes back: a datagram socket gets only its own
// replies, without the IP header, and the kernel owns the identifier; a raw socket sees every
// ICMP packet of the machine (on loopback also our own request) behind an IP header.
#include "platform/ping.h"

#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "platform/resolver.h"

namespace platform {
namespace {

constexpr char kPayload[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
// Leaves out the terminating null: 26 bytes of text, which make a request of 34 bytes with the
// 8-byte header.
constexpr size_t kPayloadSize = sizeof kPayload - 1;
// Ample for our own echo: the longest IPv4 header of 60 bytes, 8 of ICMP and 26 of payload make
// 94.
constexpr size_t kReplyBuffer = 288;

int openIcmp(int type) {
  return ::socket(AF_INET, type | SOCK_CLOEXEC, IPPROTO_ICMP);
}

int openIcmp6(int type) {
  return ::socket(AF_INET6, type | SOCK_CLOEXEC, IPPROTO_ICMPV6);
}

constexpr unsigned char kEcho6Request = 128;
constexpr unsigned char kEcho6Reply = 129;

// Ones' complement sum over big-endian 16-bit words, an odd last byte counting as a high byte. The
// checksum field must be zero in data. Folding repeats because adding the carry may carry again:
// 0x2FFFF becomes 0x10001, then 0x0002.
uint16_t checksum(const unsigned char* data, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < n; i += 2)
    sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
  if (n % 2 != 0) sum += static_cast<uint32_t>(data[n - 1] << 8);
  while (sum >> 16)
    sum = (sum & 0xFFFF) + (sum >> 16);
  return htons(static_cast<uint16_t>(~sum));
}

// Closes the socket on every return path of the ping functions. Copying is barred because two
// owners would close the same number twice.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The ICMP message inside what a socket of this kind received, or nullptr.
const icmphdr* replyIn(const unsigned char* packet, ssize_t n, bool raw) {
  size_t skip = 0;
  if (raw) {
    // The fixed header must be there before ihl is read. ihl counts 32-bit words, so 5 skips 20
    // bytes and 15, with options, skips 60; the next check covers the ICMP header behind it.
    if (n < static_cast<ssize_t>(sizeof(iphdr))) return nullptr;
    skip = static_cast<size_t>(reinterpret_cast<const iphdr*>(packet)->ihl) * 4;
  }
  if (n < static_cast<ssize_t>(skip + sizeof(icmphdr))) return nullptr;
  return reinterpret_cast<const icmphdr*>(packet + skip);
}

}  // namespace

// Returns the round trip in milliseconds, kPingUnavailable when neither kind of socket opens, and
// kPingNoReply for a failed send or no matching answer in time. The address is in network byte
// order.
int32_t PingAddress(uint32_t address, uint32_t timeoutMs, PingSocketOpener open) {
  if (open == nullptr) open = openIcmp;
  bool raw = false;
  int fd = open(SOCK_DGRAM);
  if (fd < 0) {
    raw = true;
    fd = open(SOCK_RAW);
  }
  if (fd < 0) return kPingUnavailable;
  const Descriptor socket(fd);

  static uint16_t sequence = 0;
  // A new number for each call keeps a late answer to an earlier ping from being taken for this
  // one. It wraps from 65535 to 0.
  const uint16_t seq = ++sequence;
  // Keeps the low 16 bits of the process id: 70000 becomes 4464.
  const uint16_t id = static_cast<uint16_t>(::getpid());
  unsigned char request[sizeof(icmphdr) + kPayloadSize] = {};
  icmphdr header{};
  header.type = ICMP_ECHO;
  header.un.echo.id = htons(id);
  header.un.echo.sequence = htons(seq);
  std::memcpy(request, &header, sizeof header);
  std::memcpy(request + sizeof header, kPayload, kPayloadSize);
  // The sum is taken while the checksum field in request is still zero; the header is then copied
  // again with the field filled in.
  header.checksum = checksum(request, sizeof request);
  std::memcpy(request, &header, sizeof header);

  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = address;
  const auto start = std::chrono::steady_clock::now();
  if (::sendto(fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
    return kPingNoReply;

  // Fixed once, so unrelated packets arriving in the loop cannot stretch the wait. With a timeout
  // of 0 the loop ends before its first poll.
  const auto deadline = start + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return kPingNoReply;
    pollfd wait{fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    // The cast rounds down, so with 0.4 ms left the count is 0 and poll would return at once,
    // spinning until the deadline. Adding 1 makes it sleep.
    const int ready = ::poll(&wait, 1, static_cast<int>(left.count()) + 1);
    if (ready < 0 && errno != EINTR) return kPingNoReply;
    // A timeout or a signal goes back to the top, where the deadline decides.
    if (ready <= 0) continue;
    unsigned char packet[kReplyBuffer];
    sockaddr_in from{};
    socklen_t fromSize = sizeof from;
    const ssize_t n =
        ::recvfrom(fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&from), &fromSize);
    if (n < 0) continue;
    const icmphdr* reply = replyIn(packet, n, raw);
    // A datagram socket's identifier is the kernel's; it only delivers our own replies.
    if (reply == nullptr || reply->type != ICMP_ECHOREPLY || from.sin_addr.s_addr != address ||
        ntohs(reply->un.echo.sequence) != seq || (raw && ntohs(reply->un.echo.id) != id))
      continue;
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Rounded down, so a reply after 0.7 ms gives 0, which is a valid time.
    return static_cast<int32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  }
}

int32_t PingNetAddress(const NetAddress& address, uint32_t timeoutMs, PingSocketOpener open) {
  // A null open is passed on as it is, so that PingAddress picks its IPv4 opener.
  if (address.family == NetAddress::kIPv4) return PingAddress(address.ipv4(), timeoutMs, open);
  if (address.family != NetAddress::kIPv6) return kPingNoReply;
  if (open == nullptr) open = openIcmp6;
  // Both kinds of ICMPv6 socket deliver the message without the IPv6 header, and the kernel
  // fills in the checksum.
  bool raw = false;
  int fd = open(SOCK_DGRAM);
  if (fd < 0) {
    raw = true;
    fd = open(SOCK_RAW);
  }
  if (fd < 0) return kPingUnavailable;
  const Descriptor socket(fd);
  static uint16_t sequence6 = 0;
  const uint16_t seq = ++sequence6;
  const uint16_t id = static_cast<uint16_t>(::getpid());
  // Header layout: type, code, two checksum bytes, identifier, sequence. Bytes 1 to 3 stay zero,
  // and the two numbers are written high byte first, so 0x1234 becomes 12 34.
  unsigned char request[8 + kPayloadSize] = {};
  request[0] = kEcho6Request;
  request[4] = static_cast<unsigned char>(id >> 8);
  request[5] = static_cast<unsigned char>(id & 0xFF);
  request[6] = static_cast<unsigned char>(seq >> 8);
  request[7] = static_cast<unsigned char>(seq & 0xFF);
  std::memcpy(request + 8, kPayload, kPayloadSize);
  sockaddr_in6 to{};
  to.sin6_family = AF_INET6;
  std::memcpy(&to.sin6_addr, address.bytes, 16);
  const auto start = std::chrono::steady_clock::now();
  if (::sendto(fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
    return kPingNoReply;
  const auto deadline = start + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return kPingNoReply;
    pollfd wait{fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    const int ready = ::poll(&wait, 1, static_cast<int>(left.count()) + 1);
    if (ready < 0 && errno != EINTR) return kPingNoReply;
    if (ready <= 0) continue;
    unsigned char packet[kReplyBuffer];
    sockaddr_in6 from{};
    socklen_t fromSize = sizeof from;
    const ssize_t n =
        ::recvfrom(fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&from), &fromSize);
    // The length test comes first because the others read up to packet[7]; it also catches a
    // failed receive. The type test drops our own request seen on loopback. The identifier counts
    // only on a raw socket, as the kernel sets it on a datagram one.
    if (n < 8 || packet[0] != kEcho6Reply || std::memcmp(&from.sin6_addr, address.bytes, 16) != 0 ||
        (packet[6] << 8 | packet[7]) != seq || (raw && (packet[4] << 8 | packet[5]) != id))
      continue;
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return static_cast<int32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  }
}

int32_t PingHost(const std::string& host, uint32_t timeoutMs) {
  std::string name = host;
  // Strips the brackets of an IPv6 literal, so "[::1]" becomes "::1"; "[]" is left alone.
  if (name.size() > 2 && name.front() == '[' && name.back() == ']')
    name = name.substr(1, name.size() - 2);
  // LookUpHost asks the host table before it checks for reserved names, so this earlier check
  // refuses them even when the table lists them.
  if (IsReservedInvalidName(name)) return kPingNoReply;
  std::vector<NetAddress> addresses;
  if (LookUpHost(name, &addresses) != 0 || addresses.empty()) return kPingNoReply;
  // Only the first address is tried; there is no fallback to the others when it stays silent.
  return PingNetAddress(addresses.front(), timeoutMs);
}

}  // namespace platform
