/*
 * Turns a host name into a single IPv4 address, asking the host table first and getaddrinfo only
 * if the table has no match; 0 means no address.
 */
#include "platform/resolver.h"

#include <ws2tcpip.h>

#include <cstring>
#include <string_view>
#include <vector>

#include "platform/net_socket.h"
#include "platform/win32/system.h"
#include "platform/win32/winsock.h"

namespace platform {
namespace {

// Compares the last label, ignoring ASCII case and one trailing dot: "a.INVALID." matches, while
// "notinvalid" fails because 't', not a dot, precedes the tail.
bool isReservedInvalid(std::string_view host) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  constexpr std::string_view kLabel = "invalid";
  if (host.size() < kLabel.size()) return false;
  const std::string_view tail = host.substr(host.size() - kLabel.size());
  for (size_t i = 0; i < kLabel.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != kLabel[i]) return false;
  }
  return host.size() == kLabel.size() || host[host.size() - kLabel.size() - 1] == '.';
}

}  // namespace

uint32_t resolveIPv4(const std::string& host) {
  // An embedded NUL would make c_str() end early, so getaddrinfo would look up a shorter,
  // different name.
  if (host.empty() || host.find('\0') != std::string::npos || isReservedInvalid(host)) return 0;
  if (std::vector<NetAddress> listed; LookUpHostTable(host, &listed)) {
    for (const NetAddress& a : listed)
      if (a.family == NetAddress::kIPv4) return a.ipv4();
    // A table match is final: a name listed without an IPv4 address gives 0 and is not passed to
    // getaddrinfo.
    return 0;
  }
  if (!win32::StartWinsock()) return 0;
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* answer = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &answer) != 0 || !answer) return 0;
  uint32_t address = 0;
  for (const addrinfo* entry = answer; entry; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET && entry->ai_addr && entry->ai_addrlen >= sizeof(sockaddr_in)) {
      sockaddr_in ipv4;
      std::memcpy(&ipv4, entry->ai_addr, sizeof ipv4);
      // Stays in network byte order, as sockaddr_in holds it.
      address = ipv4.sin_addr.s_addr;
      break;
    }
  }
  freeaddrinfo(answer);
  return address;
}

}  // namespace platform
