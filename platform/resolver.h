#pragma once
// Host-name look-up through the system resolver.
#include <cstdint>
#include <string>

namespace platform {

// The first IPv4 address the system resolver gives for a host name, in network byte order, or 0
// when there is none. Blocks until the resolver answers. Names under the reserved top-level
// domain "invalid" fail at once without asking anyone (RFC 6761), as does an empty name.
uint32_t resolveIPv4(const std::string& host);

}  // namespace platform
