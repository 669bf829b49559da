#include "platform/ping.h"

// clang-format off
#include "platform/win32/system.h"
#include <iphlpapi.h>
#include <icmpapi.h>
// clang-format on

#include <vector>

#include "platform/resolver.h"

// ICMP echo through the system's ICMP helper (IcmpSendEcho), which needs no privilege. The
// socket opener of the interface is a hook for the socket-based back-end and is not used here.
namespace platform {

int32_t PingAddress(uint32_t address, uint32_t timeoutMs, PingSocketOpener /*open*/) {
  HANDLE icmp = IcmpCreateFile();
  if (icmp == INVALID_HANDLE_VALUE) return kPingUnavailable;
  char letters[26];
  for (int i = 0; i < 26; ++i)
    letters[i] = static_cast<char>('A' + i);
  // Room for one reply, its data and an ICMP error, as the helper asks.
  std::vector<char> reply(sizeof(ICMP_ECHO_REPLY) + sizeof letters + 8 + 64);
  const DWORD count = IcmpSendEcho(icmp, address, letters, sizeof letters, nullptr, reply.data(),
                                   static_cast<DWORD>(reply.size()), timeoutMs);
  int32_t result = kPingNoReply;
  if (count > 0) {
    const auto* echo = reinterpret_cast<const ICMP_ECHO_REPLY*>(reply.data());
    if (echo->Status == IP_SUCCESS) result = static_cast<int32_t>(echo->RoundTripTime);
  }
  IcmpCloseHandle(icmp);
  return result;
}

int32_t PingHost(const std::string& host, uint32_t timeoutMs) {
  const uint32_t address = resolveIPv4(host);
  if (address == 0) return kPingNoReply;
  return PingAddress(address, timeoutMs);
}

}  // namespace platform
