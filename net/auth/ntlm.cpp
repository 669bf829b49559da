/*
 * Builds the client's side of an NTLMv2 login. ntlmNegotiateToken gives the opening message;
 * ntlmAuthenticateToken decodes the server's Base64 challenge, has parseNtlmChallenge check it,
 * and passes the result to buildNtlmAuthenticate, which derives the key with ntowfV2, the
 * responses with computeNtlmV2, and lays out the answer. Message integers are read and written
 * little-endian by the small get and put helpers. No state is kept between calls: the caller
 * supplies the identity, a time and the client challenge.
 */
#include "net/auth/ntlm.h"

#include <chrono>
#include <cstring>
#include <random>

#include "app/store/memory.h"

namespace net::auth {

namespace {

constexpr uint8_t kSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
constexpr size_t kChallengeMinSize = 32;     // up to the server challenge
constexpr size_t kChallengeInfoFields = 48;  // with the target info fields
constexpr size_t kAuthenticateHeader = 64;   // fixed part of our authenticate message
constexpr uint16_t kAvEol = 0;
constexpr uint16_t kAvTimestamp = 7;

// No bounds check here: the caller must make sure at + 1 lies inside b.
uint16_t get16(std::span<const uint8_t> b, size_t at) {
  return uint16_t(b[at] | b[at + 1] << 8);
}
uint32_t get32(std::span<const uint8_t> b, size_t at) {
  return uint32_t(get16(b, at)) | uint32_t(get16(b, at + 2)) << 16;
}

void put16(Bytes& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
  put16(b, uint16_t(v));
  put16(b, uint16_t(v >> 16));
}
void put64(Bytes& b, uint64_t v) {
  put32(b, uint32_t(v));
  put32(b, uint32_t(v >> 32));
}
void append(Bytes& b, std::span<const uint8_t> more) {
  b.insert(b.end(), more.begin(), more.end());
}

// Reads a (length, maximum, offset) field and checks the bytes lie inside the message.
bool readField(std::span<const uint8_t> msg, size_t at, Bytes* out) {
  const uint64_t length = get16(msg, at);
  const uint64_t offset = get32(msg, at + 4);
  if (length == 0) {
    out->clear();
    return true;
  }
  if (offset > msg.size() || length > msg.size() - offset) return false;
  out->assign(msg.begin() + offset, msg.begin() + offset + length);
  return true;
}

// Walks the AV pairs; well formed means every pair fits and the list ends with MsvAvEOL.
// Bytes after the end pair are dropped, so what is echoed back is exactly the list.
bool readTargetInfo(Bytes* info, std::optional<uint64_t>* serverTime) {
  const std::span<const uint8_t> in(*info);
  size_t at = 0;
  while (true) {
    // at never passes in.size(), because each length is checked before it is added, so this
    // subtraction cannot wrap.
    if (in.size() - at < 4) return false;
    const uint16_t id = get16(in, at);
    const uint16_t length = get16(in, at + 2);
    at += 4;
    if (length > in.size() - at) return false;
    if (id == kAvEol) {
      if (length != 0) return false;
      info->resize(at);
      return true;
    }
    // A timestamp of another length is skipped like an unknown pair; if several fit, the last one
    // wins.
    if (id == kAvTimestamp && length == 8)
      *serverTime = uint64_t(get32(in, at)) | uint64_t(get32(in, at + 4)) << 32;
    at += length;
  }
}

// Decodes UTF-8; a byte that does not start a valid sequence stands for itself (Latin-1).
std::vector<char32_t> codePoints(std::string_view text) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < text.size();) {
    const uint8_t c = uint8_t(text[i]);
    // How many continuation bytes the lead byte promises; 0xC0, 0xC1 and 0xF5 upward can never
    // start a valid sequence and get 0, as do plain ASCII bytes.
    const int extra = c >= 0xF0 && c < 0xF5   ? 3
                      : c >= 0xE0 && c < 0xF0 ? 2
                      : c >= 0xC2 && c < 0xE0 ? 1
                                              : 0;
    char32_t cp = extra == 3 ? c & 0x07 : extra == 2 ? c & 0x0F : c & 0x1F;
    bool ok = extra > 0 && i + size_t(extra) < text.size();
    if (ok) {
      for (int k = 1; k <= extra; ++k) {
        const uint8_t cc = uint8_t(text[i + k]);
        if ((cc & 0xC0) != 0x80) {
          ok = false;
          break;
        }
        // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes 3 << 6 | 0x29 =
        // 0xE9.
        cp = cp << 6 | (cc & 0x3F);
      }
    }
    // Rejects overlong forms, values above 0x10FFFF and surrogates. Two-byte forms need no
    // overlong test, as a lead byte from 0xC2 already gives at least 0x80.
    if (ok && ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
               (cp >= 0xD800 && cp < 0xE000)))
      ok = false;
    if (ok) {
      out.push_back(cp);
      i += 1 + extra;
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

char32_t upperOf(char32_t c) {
  if (c >= 'a' && c <= 'z') return c - 0x20;
  // 0xF7 is the division sign, which has no capital; 0xDF and 0xFF fall outside the range because
  // their capitals are not 0x20 below.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;  // Latin-1 letters
  return c;
}

Bytes textBytes(std::string_view text, bool unicode, bool upper = false) {
  if (unicode) return utf16le(text, upper);
  Bytes out(text.begin(), text.end());
  if (upper)
    for (auto& c : out)
      if (c >= 'a' && c <= 'z') c = uint8_t(c - 0x20);
  return out;
}

// Allows at most two '=' and only at the end; empty text passes.
bool isBase64Text(std::string_view text) {
  size_t end = text.size();
  while (end > 0 && text[end - 1] == '=')
    --end;
  if (text.size() - end > 2) return false;
  for (size_t i = 0; i < end; ++i) {
    const char c = text[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
          c == '/'))
      return false;
  }
  return true;
}

std::string base64(std::span<const uint8_t> bytes) {
  CMemory m;
  if (!m.Assign(bytes.data(), bytes.size())) return {};
  return m.Base64Encode();
}

}  // namespace

const char* describeNtlmError(NtlmError error) {
  switch (error) {
    case NtlmError::kNone:
      return "no error";
    case NtlmError::kBadBase64:
      return "NTLM challenge is not Base64 text";
    case NtlmError::kTooShort:
      return "NTLM challenge is too short";
    case NtlmError::kTooLong:
      return "NTLM challenge is too long";
    case NtlmError::kBadSignature:
      return "NTLM challenge lacks the NTLMSSP signature";
    case NtlmError::kWrongType:
      return "NTLM message is not a challenge";
    case NtlmError::kTargetNameOutOfRange:
      return "NTLM challenge target name lies outside it";
    case NtlmError::kTargetInfoOutOfRange:
      return "NTLM challenge target info lies outside it";
    case NtlmError::kBadTargetInfo:
      return "NTLM challenge target info is malformed";
  }
  return "unknown NTLM error";
}

// *out is reset before the first check and filled only on success, so a failed parse leaves a
// default challenge. The order matters: the size check comes before the fixed fields up to byte 32
// are read.
NtlmError parseNtlmChallenge(std::span<const uint8_t> msg, NtlmChallenge* out) {
  *out = NtlmChallenge{};
  if (msg.size() > kMaxNtlmMessage) return NtlmError::kTooLong;
  if (msg.size() < kChallengeMinSize) return NtlmError::kTooShort;
  if (std::memcmp(msg.data(), kSignature, sizeof kSignature) != 0) return NtlmError::kBadSignature;
  if (get32(msg, 8) != 2) return NtlmError::kWrongType;
  NtlmChallenge c;
  if (!readField(msg, 12, &c.targetName)) return NtlmError::kTargetNameOutOfRange;
  c.flags = get32(msg, 20);
  std::memcpy(c.serverChallenge.data(), msg.data() + 24, c.serverChallenge.size());
  // Old servers stop after the challenge (or the reserved bytes): no target info then.
  if (msg.size() >= kChallengeInfoFields) {
    if (!readField(msg, 40, &c.targetInfo)) return NtlmError::kTargetInfoOutOfRange;
    if (!c.targetInfo.empty() && !readTargetInfo(&c.targetInfo, &c.serverTime))
      return NtlmError::kBadTargetInfo;
  }
  *out = std::move(c);
  return NtlmError::kNone;
}

// A given domain wins and the user name is then kept whole. Otherwise "CORP\ann" splits at the
// first backslash and "ann@corp" at the last '@', with the backslash tried first; without either,
// the domain stays empty.
NtlmIdentity splitNtlmUser(std::string_view user, std::string_view domain,
                           std::string_view password) {
  NtlmIdentity id;
  id.password = password;
  id.user = user;
  id.domain = domain;
  if (!domain.empty()) return id;
  if (const size_t slash = user.find('\\'); slash != std::string_view::npos) {
    id.domain = user.substr(0, slash);
    id.user = user.substr(slash + 1);
  } else if (const size_t at = user.rfind('@'); at != std::string_view::npos) {
    id.user = user.substr(0, at);
    id.domain = user.substr(at + 1);
  }
  return id;
}

// Counts 100-nanosecond units since 1601; second 0 of 1970 gives 116444736000000000.
uint64_t ntlmTimeFromUnix(int64_t seconds) {
  constexpr int64_t kEpochGap = 11644473600;  // 1601-01-01 to 1970-01-01
  return uint64_t(seconds + kEpochGap) * 10000000u;
}

NtlmClientInputs makeNtlmClientInputs() {
  NtlmClientInputs in;
  std::random_device rd;
  for (auto& b : in.clientChallenge)
    b = uint8_t(rd());
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // Nanoseconds divided by 100 are the same units as ntlmTimeFromUnix returns, so the two can be
  // added.
  const auto units = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 100;
  in.time = ntlmTimeFromUnix(0) + uint64_t(units);
  return in;
}

Bytes utf16le(std::string_view text, bool upper) {
  Bytes out;
  for (char32_t cp : codePoints(text)) {
    if (upper) cp = upperOf(cp);
    // Beyond 0xFFFF a surrogate pair is needed: 0x1F600 leaves 0xF600, giving 0xD83D and 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put16(out, uint16_t(0xD800 + (cp >> 10)));
      put16(out, uint16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      put16(out, uint16_t(cp));
    }
  }
  return out;
}

// Only the user name is upper-cased; password and domain go in as given, so their case changes the
// key.
Digest16 ntowfV2(std::string_view user, std::string_view password, std::string_view domain) {
  Bytes secret = utf16le(password);
  const Digest16 key = md4(secret);
  std::fill(secret.begin(), secret.end(), 0);
  Bytes who = utf16le(user, true);
  append(who, utf16le(domain));
  return hmacMd5(key, who);
}

NtlmV2Response computeNtlmV2(const Digest16& ntowf, const std::array<uint8_t, 8>& serverChallenge,
                             const NtlmClientInputs& inputs, std::span<const uint8_t> targetInfo) {
  // The client blob: version 1.1, six zero bytes, time, client challenge, four zero bytes,
  // the server's target info, four zero bytes.
  Bytes blob = {1, 1, 0, 0, 0, 0, 0, 0};
  put64(blob, inputs.time);
  append(blob, inputs.clientChallenge);
  put32(blob, 0);
  append(blob, targetInfo);
  put32(blob, 0);

  // The proof covers the server challenge and the blob, and the same blob follows it in ntResponse
  // so that the server can recompute it. With the 32 fixed blob bytes, ntResponse is 48 bytes plus
  // the target info.
  Bytes signedPart(serverChallenge.begin(), serverChallenge.end());
  append(signedPart, blob);
  NtlmV2Response r;
  r.ntProofStr = hmacMd5(ntowf, signedPart);
  r.ntResponse.assign(r.ntProofStr.begin(), r.ntProofStr.end());
  append(r.ntResponse, blob);

  Bytes both(serverChallenge.begin(), serverChallenge.end());
  append(both, inputs.clientChallenge);
  const Digest16 lm = hmacMd5(ntowf, both);
  std::memcpy(r.lmResponse.data(), lm.data(), lm.size());
  std::memcpy(r.lmResponse.data() + lm.size(), inputs.clientChallenge.data(), 8);
  r.sessionBaseKey = hmacMd5(ntowf, r.ntProofStr);
  return r;
}

Bytes buildNtlmNegotiate() {
  // No domain or workstation is offered: the fields are empty, pointing at the end.
  Bytes m(std::begin(kSignature), std::end(kSignature));
  put32(m, 1);
  put32(m, kNtlmClientFlags);
  // Two empty fields of 8 bytes after the 16 written so far make 32, the offset each one holds.
  for (int field = 0; field < 2; ++field) {
    put16(m, 0);
    put16(m, 0);
    put32(m, 32);
  }
  return m;
}

Bytes buildNtlmAuthenticate(const NtlmIdentity& identity, const NtlmChallenge& challenge,
                            const NtlmClientInputs& inputs) {
  // Unicode is used unless the server offers OEM text alone.
  const bool unicode = (challenge.flags & kNtlmUnicode) != 0 || !(challenge.flags & kNtlmOem);
  NtlmClientInputs used = inputs;
  if (challenge.serverTime) used.time = *challenge.serverTime;
  const Digest16 key = ntowfV2(identity.user, identity.password, identity.domain);
  const NtlmV2Response r =
      computeNtlmV2(key, challenge.serverChallenge, used, challenge.targetInfo);

  // With the server's own timestamp the LMv2 response is left as zeros.
  std::array<uint8_t, 24> lm = r.lmResponse;
  if (challenge.serverTime) lm.fill(0);

  const Bytes domain = textBytes(identity.domain, unicode);
  const Bytes user = textBytes(identity.user, unicode);
  const Bytes workstation = textBytes(identity.workstation, unicode);
  // This order is that of the fields and of the payload; the empty last part stands for a session
  // key, which is not sent.
  const std::span<const uint8_t> parts[] = {lm, r.ntResponse, domain, user, workstation, {}};

  // Answers with only those client flags the server also set, then NTLM itself and exactly one
  // text encoding.
  uint32_t flags = (challenge.flags & kNtlmClientFlags) | kNtlmNtlm;
  flags &= ~(kNtlmUnicode | kNtlmOem);
  flags |= unicode ? kNtlmUnicode : kNtlmOem;

  Bytes m(std::begin(kSignature), std::end(kSignature));
  put32(m, 3);
  // The signature, type, six 8-byte fields and flags take 8 + 4 + 48 + 4 = 64 bytes, so the
  // payload starts there: the 24 LM bytes at 64, the NT response at 88.
  size_t offset = kAuthenticateHeader;
  for (const auto& part : parts) {
    put16(m, uint16_t(part.size()));
    put16(m, uint16_t(part.size()));
    put32(m, uint32_t(offset));
    offset += part.size();
  }
  put32(m, flags);
  for (const auto& part : parts)
    append(m, part);
  return m;
}

std::string ntlmNegotiateToken() {
  return base64(buildNtlmNegotiate());
}

std::string ntlmAuthenticateToken(std::string_view challengeBase64, const NtlmIdentity& identity,
                                  const NtlmClientInputs& inputs, NtlmError* error) {
  NtlmError e = NtlmError::kNone;
  std::string token;
  CMemory raw;
  // Tested before decoding, so oversized text is never decoded: Base64 turns 3 bytes into 4
  // characters, and the 4 extra leave room for rounding and padding.
  if (challengeBase64.size() > kMaxNtlmMessage * 4 / 3 + 4) {
    e = NtlmError::kTooLong;
  } else if (!isBase64Text(challengeBase64) || !raw.Base64Decode(challengeBase64)) {
    e = NtlmError::kBadBase64;
  } else {
    NtlmChallenge challenge;
    e = parseNtlmChallenge(std::span(raw.Data(), raw.Length()), &challenge);
    if (e == NtlmError::kNone) token = base64(buildNtlmAuthenticate(identity, challenge, inputs));
  }
  // On any error the token stays empty; error may be null when the caller needs no reason.
  if (error) *error = e;
  return token;
}

std::string ntlmHeaderValue(std::string_view token) {
  return token.empty() ? std::string("NTLM") : "NTLM " + std::string(token);
}

}  // namespace net::auth
