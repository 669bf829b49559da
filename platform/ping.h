#pragma once
// One ICMP echo ("ping") to a host, for measuring how far away a mirror is.
#include <cstdint>
#include <string>

#include "platform/net_socket.h"

namespace platform {

inline constexpr int32_t kPingNoReply = 3003;       // nothing came back within the time-out
inline constexpr int32_t kPingUnavailable = 10000;  // no echo socket may be opened here

// Opens an ICMP socket of the given type (SOCK_DGRAM or SOCK_RAW); a descriptor, or -1. The
// default is socket(AF_INET, type, IPPROTO_ICMP) (AF_INET6 and IPPROTO_ICMPV6 for an IPv6
// address); tests pass one that refuses.
using PingSocketOpener = int (*)(int type);

// Sends one echo of the 26 letters A..Z to the IPv4 address (network byte order) and waits up to
// timeoutMs for its answer. The round trip in whole milliseconds; kPingNoReply when no answer
// came; kPingUnavailable when neither an ICMP datagram socket (allowed to unprivileged users by
// net.ipv4.ping_group_range) nor a raw socket (privileged) can be opened. Blocks: call it from a
// worker thread.
int32_t PingAddress(uint32_t address, uint32_t timeoutMs = 2000, PingSocketOpener open = nullptr);

// The same over ICMPv6 for an IPv6 address (echo request 128, reply 129); IPv4 addresses go
// to PingAddress.
int32_t PingNetAddress(const NetAddress& address, uint32_t timeoutMs = 2000,
                       PingSocketOpener open = nullptr);

// PingNetAddress of the host's first address (either family; an IPv6 address may stand in
// brackets); kPingNoReply when the name does not resolve.
int32_t PingHost(const std::string& host, uint32_t timeoutMs = 2000);

}  // namespace platform
