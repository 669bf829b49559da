#pragma once
// Between NetAddress and the system's socket addresses, for both back-ends: the structures,
// families and byte orders are the same in BSD sockets and Winsock.
#include <cstddef>
#include <cstdint>
#include <cstring>

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include "platform/net_socket.h"

namespace platform::detail {

// A system address of either family with the port, and its length; 0 for kNone.
inline socklen_t ToSystemAddress(const NetAddress& address, uint16_t port, sockaddr_storage* out) {
  std::memset(out, 0, sizeof *out);
  if (address.family == NetAddress::kIPv4) {
    auto* in = reinterpret_cast<sockaddr_in*>(out);
    in->sin_family = AF_INET;
    std::memcpy(&in->sin_addr, address.bytes, 4);
    in->sin_port = htons(port);
    return sizeof(sockaddr_in);
  }
  if (address.family == NetAddress::kIPv6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(out);
    in6->sin6_family = AF_INET6;
    std::memcpy(&in6->sin6_addr, address.bytes, 16);
    in6->sin6_port = htons(port);
    return sizeof(sockaddr_in6);
  }
  return 0;
}

// False for another family, or a size too small for the family it names.
inline bool FromSystemAddress(const sockaddr* from, size_t size, NetAddress* address,
                              uint16_t* port) {
  NetAddress a;
  uint16_t p = 0;
  if (from->sa_family == AF_INET && size >= sizeof(sockaddr_in)) {
    sockaddr_in in;
    std::memcpy(&in, from, sizeof in);
    a.family = NetAddress::kIPv4;
    std::memcpy(a.bytes, &in.sin_addr, 4);
    p = ntohs(in.sin_port);
  } else if (from->sa_family == AF_INET6 && size >= sizeof(sockaddr_in6)) {
    sockaddr_in6 in6;
    std::memcpy(&in6, from, sizeof in6);
    a.family = NetAddress::kIPv6;
    std::memcpy(a.bytes, &in6.sin6_addr, 16);
    p = ntohs(in6.sin6_port);
  } else {
    return false;
  }
  if (address) *address = a;
  if (port) *port = p;
  return true;
}

}  // namespace platform::detail
