// The SOCKS answer readers on arbitrary bytes, fed as a handshake would feed them: growing one
// reader's input to the length it asks for. Traps when a reader breaks its promise: asking for
// no more bytes than it has, a verdict that claims more bytes than it was given, or a verdict
// that changes once it was reached.
#include <cstdint>
#include <string_view>

#include "net/socket/socks_reply.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

template <typename Reader>
void feed(std::string_view input, Reader read) {
  size_t have = 0;
  for (int steps = 0; steps < 8; ++steps) {
    const socks::Answer answer = read(input.substr(0, have));
    if (answer.verdict != socks::Verdict::kIncomplete) {
      check(answer.length <= have && answer.length > 0);
      // More bytes after the answer change nothing.
      const socks::Answer again = read(input);
      check(again.verdict == answer.verdict && again.length == answer.length);
      return;
    }
    check(answer.length > have);
    if (answer.length > input.size()) return;  // the proxy would have hung up here
    have = answer.length;
  }
  check(false);  // every answer is settled in a few reads
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool loginOffered = data[0] & 1;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  feed(input, socks::ReadSocks4Reply);
  feed(input, socks::ReadSocks5LoginReply);
  feed(input, socks::ReadSocks5Reply);
  feed(input, [&](std::string_view bytes) {
    bool chosen = false;
    const socks::Answer answer = socks::ReadSocks5Method(bytes, loginOffered, &chosen);
    check(!chosen || (loginOffered && answer.verdict == socks::Verdict::kGranted));
    return answer;
  });
  return 0;
}
