// The NTLM challenge reader on arbitrary bytes. Traps when an accepted challenge holds more than
// the input, when its target info does not end with the end pair, when the authenticate message
// built from it points outside itself or carries responses of the wrong size, or when the Base64
// path disagrees with the raw reader.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/store/memory.h"
#include "net/auth/ntlm.h"

namespace {

using namespace net::auth;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

uint32_t get32(const Bytes& m, size_t at) {
  return m[at] | m[at + 1] << 8 | m[at + 2] << 16 | uint32_t(m[at + 3]) << 24;
}

// Length of one (length, maximum, offset) field, checked to lie inside the message.
size_t fieldLength(const Bytes& m, size_t at) {
  const size_t length = m[at] | m[at + 1] << 8;
  check((m[at + 2] | m[at + 3] << 8) == int(length));
  check(uint64_t(get32(m, at + 4)) + length <= m.size());
  return length;
}

void checkAuthenticate(const NtlmChallenge& c) {
  NtlmClientInputs in;
  in.clientChallenge.fill(0x5a);
  in.time = 1;
  const NtlmIdentity id{"User", "Domain", "Password", "WS"};
  const Bytes m = buildNtlmAuthenticate(id, c, in);
  check(m.size() >= 64);
  check(fieldLength(m, 12) == 24);
  check(fieldLength(m, 20) == 16 + 28 + c.targetInfo.size() + 4);
  const bool unicode = get32(m, 60) & kNtlmUnicode;
  check(fieldLength(m, 28) == (unicode ? 12u : 6u));
  check(fieldLength(m, 36) == (unicode ? 8u : 4u));
  check(fieldLength(m, 44) == (unicode ? 4u : 2u));
  check(fieldLength(m, 52) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  NtlmChallenge c;
  c.flags = 7;
  const NtlmError error = parseNtlmChallenge(input, &c);
  if (error == NtlmError::kNone) {
    check(c.targetName.size() <= size && c.targetInfo.size() <= size);
    if (!c.targetInfo.empty()) {
      const size_t n = c.targetInfo.size();
      check(n >= 4 && c.targetInfo[n - 4] == 0 && c.targetInfo[n - 3] == 0 &&
            c.targetInfo[n - 2] == 0 && c.targetInfo[n - 1] == 0);
    }
    checkAuthenticate(c);
  } else {
    check(c.flags == 0 && c.targetName.empty() && c.targetInfo.empty());
    check(describeNtlmError(error)[0] != '\0');
  }

  // The same bytes as a header token: a token exactly when the raw reader accepts them.
  CMemory text;
  if (text.Assign(data, size)) {
    NtlmClientInputs in;
    NtlmError viaText = NtlmError::kNone;
    const std::string token =
        ntlmAuthenticateToken(text.Base64Encode(), {"u", "d", "p", ""}, in, &viaText);
    check(viaText == error);
    check(token.empty() == (error != NtlmError::kNone));
  }
  // And the bytes taken as header text themselves must be handled without harm.
  NtlmError asText = NtlmError::kNone;
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  const std::string token = ntlmAuthenticateToken(raw, {"u", "", "", ""}, {}, &asText);
  check(token.empty() == (asText != NtlmError::kNone));
  return 0;
}
