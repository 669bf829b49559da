#pragma once
// NTLM login as a client (NTLMSSP messages with the NTLMv2 response). The exchange runs in two
// legs over one connection: send the negotiate message, read the server's challenge, answer it
// with the authenticate message. Nothing here logs; error texts never carry input bytes.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/auth/md4.h"

namespace net::auth {

using Bytes = std::vector<uint8_t>;

// Negotiate flags this client uses.
inline constexpr uint32_t kNtlmUnicode = 0x00000001;
inline constexpr uint32_t kNtlmOem = 0x00000002;
inline constexpr uint32_t kNtlmRequestTarget = 0x00000004;
inline constexpr uint32_t kNtlmNtlm = 0x00000200;
inline constexpr uint32_t kNtlmAlwaysSign = 0x00008000;
inline constexpr uint32_t kNtlmExtendedSessionSecurity = 0x00080000;
inline constexpr uint32_t kNtlmTargetInfo = 0x00800000;
inline constexpr uint32_t kNtlmVersion = 0x02000000;
inline constexpr uint32_t kNtlm128 = 0x20000000;
inline constexpr uint32_t kNtlm56 = 0x80000000;
inline constexpr uint32_t kNtlmClientFlags =
    kNtlmUnicode | kNtlmOem | kNtlmRequestTarget | kNtlmNtlm | kNtlmAlwaysSign |
    kNtlmExtendedSessionSecurity | kNtlmTargetInfo | kNtlm128 | kNtlm56;

// Limit on a challenge message: real ones are a few hundred bytes.
inline constexpr size_t kMaxNtlmMessage = 64 * 1024;

enum class NtlmError {
  kNone,
  kBadBase64,
  kTooShort,
  kTooLong,
  kBadSignature,
  kWrongType,
  kTargetNameOutOfRange,
  kTargetInfoOutOfRange,
  kBadTargetInfo,
};
const char* describeNtlmError(NtlmError error);

struct NtlmChallenge {
  uint32_t flags = 0;
  std::array<uint8_t, 8> serverChallenge{};
  Bytes targetName;                    // as sent (UTF-16LE or OEM, per the flags)
  Bytes targetInfo;                    // AV pairs, checked to be well formed; may be empty
  std::optional<uint64_t> serverTime;  // the MsvAvTimestamp pair, when present
};

// Reads a challenge (type 2) message. Every offset and length is checked against the buffer.
NtlmError parseNtlmChallenge(std::span<const uint8_t> message, NtlmChallenge* out);

// Who logs in. A user given as "DOMAIN\user" or "user@domain" is split when no separate
// domain is given (splitNtlmUser).
struct NtlmIdentity {
  std::string user;
  std::string domain;
  std::string password;  // 8-bit text, taken as UTF-8 (Latin-1 for bytes that are not UTF-8)
  std::string workstation;
};
NtlmIdentity splitNtlmUser(std::string_view user, std::string_view domain,
                           std::string_view password);

// The client's fresh values in the response; tests fix them.
struct NtlmClientInputs {
  std::array<uint8_t, 8> clientChallenge{};
  uint64_t time = 0;  // 100 ns units since 1601-01-01 UTC
};
NtlmClientInputs makeNtlmClientInputs();  // random client challenge, current time
uint64_t ntlmTimeFromUnix(int64_t seconds);

Bytes utf16le(std::string_view text, bool upper = false);

// NTOWFv2 = HMAC_MD5(MD4(UTF-16LE(password)), UTF-16LE(UPPER(user) + domain)).
Digest16 ntowfV2(std::string_view user, std::string_view password, std::string_view domain);

struct NtlmV2Response {
  Bytes ntResponse;  // NTProofStr followed by the client blob
  Digest16 ntProofStr{};
  std::array<uint8_t, 24> lmResponse{};  // LMv2: HMAC over both challenges, then client's
  Digest16 sessionBaseKey{};
};
NtlmV2Response computeNtlmV2(const Digest16& ntowf, const std::array<uint8_t, 8>& serverChallenge,
                             const NtlmClientInputs& inputs, std::span<const uint8_t> targetInfo);

Bytes buildNtlmNegotiate();
// The authenticate (type 3) message; the server's timestamp replaces inputs.time when present.
Bytes buildNtlmAuthenticate(const NtlmIdentity& identity, const NtlmChallenge& challenge,
                            const NtlmClientInputs& inputs);

// Tokens as they travel in "Authorization: NTLM <token>" and "Proxy-Authorization: NTLM ...".
std::string ntlmNegotiateToken();
// The token answering a base64 challenge; empty with an error when the challenge is unusable.
std::string ntlmAuthenticateToken(std::string_view challengeBase64, const NtlmIdentity& identity,
                                  const NtlmClientInputs& inputs, NtlmError* error = nullptr);
// "NTLM <token>" for a header value.
std::string ntlmHeaderValue(std::string_view token);

}  // namespace net::auth
