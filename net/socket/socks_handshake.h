#pragma once
// Connecting through a SOCKS 4 or SOCKS 5 proxy (no authentication, or user name and password),
// as the proxy settings in SharedConfig ask.
//
// The handshake is synchronous for its caller but never blocks the loop: it waits in a nested
// EventLoop::PumpUntil, so timers and other connections' notifications keep running, and the
// whole handshake (proxy connect and every reply) is bounded by ConnectTimeout seconds.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "net/url/url.h"
#include "platform/net_socket.h"

// The stored proxy password is scrambled by the proxy configuration; until that is wired in the
// hook is the identity. Installing nullptr restores the identity.
using PasswordUnscrambler = std::function<std::string(std::string_view scrambled)>;
void SetSocksPasswordUnscrambler(PasswordUnscrambler unscramble);

// Whether a host is in the proxy skip list. The proxy configuration owns the list's match rule;
// until it installs its own, a host is skipped when it equals (ignoring case) one of the
// entries separated by ';', ',' or blanks. Installing nullptr restores that rule.
using ProxySkipMatcher = std::function<bool(std::string_view host, std::string_view skipList)>;
void SetProxySkipMatcher(ProxySkipMatcher matcher);

// SOCKS is wanted for a destination: UseProxy set, ProxySOCKS not empty, and the host not in
// ProxySkipServers.
bool SocksWanted(std::string_view host);

// The SOCKS port setting: 1080 when empty, 0, or not a port number.
uint16_t SocksProxyPort();

// Connects a new socket, given back in *fd, to host:port through the configured proxy, or
// straight to host:port when the scheme's ProxySOCKSFtp / ProxySOCKSHttp setting is 0. The socket
// is of the family of what it connects to (the proxy, or the destination) and made as every
// socket is (under "HM_MakinSockets", standard options); it is selected on a private target
// meanwhile and released again. Runs on a thread with an event loop.
// host: a name, an address (IPv6 with or without brackets) or an address list. SOCKS 4 sends
// the destination's IPv4 address (resolved here); SOCKS 5 sends an address as an IPv4 or IPv6
// address and a name as a name, for the proxy to resolve.
// True when connected through; false with *fd invalid and the last socket error set: 11001 an
// address not found, 10047 a SOCKS 4 destination without an IPv4 address, the connect's own
// error, 10061 the proxy refused (method, login or request), 10054 the proxy closed or answered
// short, 10060 the time ran out. The wait also ends as soon as abandoned() (when given) holds,
// e.g. because the requester was deleted by a handler: 10004.
bool SocksHandshake(std::string_view host, platform::SocketFd* fd, uint16_t port, URLScheme scheme,
                    const std::function<bool()>& abandoned = nullptr);
