#include "platform/ping.h"

// clang-format off
#include "platform/win32/system.h"
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <icmpapi.h>
// clang-format on

#include <cstring>
#include <vector>

#include "platform/resolver.h"

// ICMP echo through the system's ICMP helper (IcmpSendEcho), which needs no privilege. The
// socket opener of the interface is a hook for the socket-based back-end and is not used here.
//
// The helper's library is no "known DLL": imported at start, it would be looked for in the
// program's own folder first, which for a downloaded program is the downloads folder, where
// anyone's file of that name would be loaded. It is loaded on first use, from the system
// folder only.
namespace platform {
namespace {

// The ICMPv6 reply as the helper writes it (the SDK's ICMPV6_ECHO_REPLY, whose address part
// is packed); mingw-w64's headers lack it.
#pragma pack(push, 1)
struct Icmp6Reply {
  USHORT port;
  ULONG flowInfo;
  USHORT address[8];
  ULONG scopeId;
  ULONG Status;
  unsigned int RoundTripTime;
};
#pragma pack(pop)

struct IcmpFunctions {
  decltype(&IcmpCreateFile) create = nullptr;
  decltype(&IcmpSendEcho) send = nullptr;
  decltype(&IcmpCloseHandle) close = nullptr;
  decltype(&Icmp6CreateFile) create6 = nullptr;  // ICMPv6; null where the system lacks it
  decltype(&Icmp6SendEcho2) send6 = nullptr;
};

template <typename Function>
Function lookUp(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

const IcmpFunctions& icmpFunctions() {
  static const IcmpFunctions functions = [] {
    IcmpFunctions f;
    HMODULE helper = LoadLibraryExW(L"iphlpapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (helper == nullptr) return f;
    f.create = lookUp<decltype(f.create)>(helper, "IcmpCreateFile");
    f.send = lookUp<decltype(f.send)>(helper, "IcmpSendEcho");
    f.close = lookUp<decltype(f.close)>(helper, "IcmpCloseHandle");
    f.create6 = lookUp<decltype(f.create6)>(helper, "Icmp6CreateFile");
    f.send6 = lookUp<decltype(f.send6)>(helper, "Icmp6SendEcho2");
    if (f.create == nullptr || f.send == nullptr || f.close == nullptr) f = IcmpFunctions{};
    return f;
  }();
  return functions;
}

}  // namespace

int32_t PingAddress(uint32_t address, uint32_t timeoutMs, PingSocketOpener /*open*/) {
  const IcmpFunctions& f = icmpFunctions();
  if (f.create == nullptr) return kPingUnavailable;
  HANDLE icmp = f.create();
  if (icmp == INVALID_HANDLE_VALUE) return kPingUnavailable;
  char letters[26];
  for (int i = 0; i < 26; ++i)
    letters[i] = static_cast<char>('A' + i);
  // Room for one reply, its data and an ICMP error, as the helper asks.
  std::vector<char> reply(sizeof(ICMP_ECHO_REPLY) + sizeof letters + 8 + 64);
  const DWORD count = f.send(icmp, address, letters, sizeof letters, nullptr, reply.data(),
                             static_cast<DWORD>(reply.size()), timeoutMs);
  int32_t result = kPingNoReply;
  if (count > 0) {
    const auto* echo = reinterpret_cast<const ICMP_ECHO_REPLY*>(reply.data());
    if (echo->Status == IP_SUCCESS) result = static_cast<int32_t>(echo->RoundTripTime);
  }
  f.close(icmp);
  return result;
}

int32_t PingNetAddress(const NetAddress& address, uint32_t timeoutMs, PingSocketOpener open) {
  if (address.family == NetAddress::kIPv4) return PingAddress(address.ipv4(), timeoutMs, open);
  if (address.family != NetAddress::kIPv6) return kPingNoReply;
  const IcmpFunctions& f = icmpFunctions();
  if (f.create6 == nullptr || f.send6 == nullptr) return kPingUnavailable;
  HANDLE icmp = f.create6();
  if (icmp == INVALID_HANDLE_VALUE) return kPingUnavailable;
  char letters[26];
  for (int i = 0; i < 26; ++i)
    letters[i] = static_cast<char>('A' + i);
  sockaddr_in6 from{};
  from.sin6_family = AF_INET6;  // any source address
  sockaddr_in6 to{};
  to.sin6_family = AF_INET6;
  std::memcpy(&to.sin6_addr, address.bytes, 16);
  std::vector<char> reply(sizeof(Icmp6Reply) + sizeof letters + 8 + 64);
  const DWORD count = f.send6(icmp, nullptr, nullptr, nullptr, &from, &to, letters, sizeof letters,
                              nullptr, reply.data(), static_cast<DWORD>(reply.size()), timeoutMs);
  int32_t result = kPingNoReply;
  if (count > 0) {
    const auto* echo = reinterpret_cast<const Icmp6Reply*>(reply.data());
    if (echo->Status == IP_SUCCESS) result = static_cast<int32_t>(echo->RoundTripTime);
  }
  f.close(icmp);
  return result;
}

int32_t PingHost(const std::string& host, uint32_t timeoutMs) {
  std::string name = host;
  if (name.size() > 2 && name.front() == '[' && name.back() == ']')
    name = name.substr(1, name.size() - 2);
  if (IsReservedInvalidName(name)) return kPingNoReply;
  std::vector<NetAddress> addresses;
  if (LookUpHost(name, &addresses) != 0 || addresses.empty()) return kPingNoReply;
  return PingNetAddress(addresses.front(), timeoutMs);
}

}  // namespace platform
