#pragma once
// The SOCKS proxy's answers, read from the bytes received so far. Pure functions: the handshake
// (socks_handshake.cpp) asks for as many bytes as a reader says it needs, until it has a verdict.
#include <cstddef>
#include <string_view>

namespace socks {

enum class Verdict {
  kIncomplete,  // more bytes are needed: `length` says how many in all, as far as known
  kGranted,
  kRefused,    // the proxy said no
  kMalformed,  // not an answer this client can take
};

struct Answer {
  Verdict verdict = Verdict::kIncomplete;
  size_t length = 0;  // the bytes the answer takes (when incomplete: the least it can take)
};

// SOCKS 4: eight bytes, granted when the second is 90.
Answer ReadSocks4Reply(std::string_view bytes);
// SOCKS 5 method choice: "no authentication", or "user and password" when it was offered.
// *loginChosen tells which one the proxy took.
Answer ReadSocks5Method(std::string_view bytes, bool loginOffered, bool* loginChosen);
// SOCKS 5 user-and-password answer: two bytes, granted when the second is 0.
Answer ReadSocks5LoginReply(std::string_view bytes);
// SOCKS 5 connect answer with its bound address (IPv4, IPv6 or a name).
Answer ReadSocks5Reply(std::string_view bytes);

}  // namespace socks
