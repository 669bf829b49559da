/*
 * Checks the NTLM messages and the NTLMv2 calculation behind them, from the hashed password to the
 * finished token. A challenge is built from hex, parsed or handed over as base64, and the answer
 * is taken apart again by its length and offset fields. Client challenge and time are fixed
 * inputs, so every response can be compared byte for byte; only the last test uses fresh ones.
 * Malformed challenges and tokens must give a specific error and leave no partial result.
 */
#include "net/auth/ntlm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "app/store/memory.h"

namespace net::auth {
namespace {

std::string hex(std::span<const uint8_t> d) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : d) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// Works in pairs of digits; a single digit left at the end is dropped by the loop condition.
Bytes unhex(std::string_view h) {
  Bytes out;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    out.push_back(uint8_t(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return out;
}

// The published NTLMv2 example: user "User", domain "Domain", password "Password".
constexpr const char* kTargetInfoHex =
    "02000c0044006f006d00610069006e00"  // NetBIOS domain "Domain"
    "01000c00530065007200760065007200"  // NetBIOS computer "Server"
    "00000000";
constexpr std::array<uint8_t, 8> kServerChallenge = {0x01, 0x23, 0x45, 0x67,
                                                     0x89, 0xab, 0xcd, 0xef};

// A fixed client challenge and time zero make the responses repeatable, as both are hashed into
// them.
NtlmClientInputs exampleInputs() {
  NtlmClientInputs in;
  in.clientChallenge.fill(0xaa);
  in.time = 0;
  return in;
}

// The example's challenge message: target name at 0x38, target info at 0x44, 104 bytes.
Bytes exampleChallenge() {
  // After the signature and type, the name field is at byte 12, the flags at 20, the server
  // challenge at 24 and the info field at 40. Numbers are little-endian. The name's 12 bytes start
  // at 56, so the info begins at 68 (0x44), and its 36 bytes end the message at 104. The tests
  // below patch these positions.
  Bytes m = unhex(
      "4e544c4d53535000"
      "02000000"
      "0c000c0038000000"
      "33828ae2"
      "0123456789abcdef"
      "0000000000000000"
      "2400240044000000"
      "0601b01d0000000f"
      "44006f006d00610069006e00");
  const Bytes info = unhex(kTargetInfoHex);
  m.insert(m.end(), info.begin(), info.end());
  return m;
}

std::string base64Of(const Bytes& b) {
  CMemory m;
  m.Assign(b.data(), b.size());
  return m.Base64Encode();
}

// One (length, maximum, offset) field of a message we built, checked to lie inside it.
Bytes field(const Bytes& m, size_t at) {
  const size_t len = m[at] | m[at + 1] << 8;
  // The top byte is widened before the shift, since shifting it as an int could reach the sign
  // bit.
  const size_t off = m[at + 4] | m[at + 5] << 8 | m[at + 6] << 16 | size_t(m[at + 7]) << 24;
  EXPECT_EQ(m[at + 2] | m[at + 3] << 8, int(len));
  EXPECT_LE(off + len, m.size());
  // EXPECT_LE only records the failure and goes on, so this return is what prevents reading past
  // the message.
  if (off + len > m.size()) return {};
  return Bytes(m.begin() + off, m.begin() + off + len);
}

uint32_t flagsOf(const Bytes& m, size_t at) {
  return m[at] | m[at + 1] << 8 | m[at + 2] << 16 | uint32_t(m[at + 3]) << 24;
}

TEST(NtlmTest, KeysMatchPublishedExample) {
  EXPECT_EQ(hex(md4(utf16le("Password"))), "a46ecfd7d3e5be03630ec990b6f5164d");
  EXPECT_EQ(hex(ntowfV2("User", "Password", "Domain")), "0cf446880e611facb7821b2f543912ed");
  // The user is upper-cased, the domain is not.
  EXPECT_EQ(hex(ntowfV2("user", "Password", "Domain")), "0cf446880e611facb7821b2f543912ed");
  // Guards against upper-casing the domain along with the user, which would give a wrong key for
  // domains in mixed case.
  EXPECT_NE(hex(ntowfV2("User", "Password", "DOMAIN")), "0cf446880e611facb7821b2f543912ed");
}

TEST(NtlmTest, ResponsesMatchPublishedExample) {
  const Bytes info = unhex(kTargetInfoHex);
  const auto r =
      computeNtlmV2(ntowfV2("User", "Password", "Domain"), kServerChallenge, exampleInputs(), info);
  EXPECT_EQ(hex(r.ntProofStr), "68cd0ab851e51c96aabc927bebef6a1c");
  // The last 8 of the 24 bytes are the client challenge itself, visible as the run of aa.
  EXPECT_EQ(hex(r.lmResponse), "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa");
  EXPECT_EQ(hex(r.sessionBaseKey), "8de40ccadbc14a82f15cb0ad0de95ca3");
  // The proof is followed by the very data it was calculated over: an 8-byte start, the time, the
  // client challenge, four zero bytes, the server's target info and four more zero bytes.
  EXPECT_EQ(hex(r.ntResponse), std::string("68cd0ab851e51c96aabc927bebef6a1c") +
                                   "0101000000000000" + "0000000000000000" + "aaaaaaaaaaaaaaaa" +
                                   "00000000" + kTargetInfoHex + "00000000");
}

TEST(NtlmTest, ParsesPublishedChallenge) {
  NtlmChallenge c;
  ASSERT_EQ(parseNtlmChallenge(exampleChallenge(), &c), NtlmError::kNone);
  // The bytes 33 82 8a e2 are read from the low end, which gives e28a8233.
  EXPECT_EQ(c.flags, 0xe28a8233u);
  EXPECT_EQ(c.serverChallenge, kServerChallenge);
  EXPECT_EQ(c.targetName, utf16le("Domain"));
  EXPECT_EQ(hex(c.targetInfo), kTargetInfoHex);
  // The example's info has only the two name pairs, so there is no server time to report.
  EXPECT_FALSE(c.serverTime.has_value());
}

TEST(NtlmTest, AuthenticateCarriesExampleResponsesAndNames) {
  const NtlmIdentity id{"User", "Domain", "Password", "COMPUTER"};
  const std::string token =
      ntlmAuthenticateToken(base64Of(exampleChallenge()), id, exampleInputs());
  ASSERT_FALSE(token.empty());
  CMemory raw;
  ASSERT_TRUE(raw.Base64Decode(token));
  const Bytes m(raw.Data(), raw.Data() + raw.Length());
  // The fixed part runs to byte 64, so all fields and the flags read below lie inside the message.
  ASSERT_GE(m.size(), 64u);
  EXPECT_EQ(hex(Bytes(m.begin(), m.begin() + 12)), "4e544c4d5353500003000000");
  EXPECT_EQ(hex(field(m, 12)), "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa");
  const Bytes nt = field(m, 20);
  EXPECT_EQ(hex(Bytes(nt.begin(), nt.begin() + std::min<size_t>(16, nt.size()))),
            "68cd0ab851e51c96aabc927bebef6a1c");
  // Proof 16, fixed data 28, target info 36 and closing zeros 4 make 84 bytes.
  EXPECT_EQ(nt.size(), 16u + 28u + 36u + 4u);
  EXPECT_EQ(field(m, 28), utf16le("Domain"));
  EXPECT_EQ(field(m, 36), utf16le("User"));
  EXPECT_EQ(field(m, 44), utf16le("COMPUTER"));
  EXPECT_TRUE(field(m, 52).empty());  // no key exchange
  const uint32_t flags = flagsOf(m, 60);
  EXPECT_TRUE(flags & kNtlmUnicode);
  // The challenge offers both encodings, since its low flag byte is 0x33; Unicode wins and the OEM
  // bit must not be echoed.
  EXPECT_FALSE(flags & kNtlmOem);
  EXPECT_TRUE(flags & kNtlmExtendedSessionSecurity);
  // The password travels in no form a reader could take back.
  const Bytes pw = utf16le("Password");
  // Both the UTF-16 and the plain 8-bit form are searched for, as names can be sent in either.
  EXPECT_EQ(std::search(m.begin(), m.end(), pw.begin(), pw.end()), m.end());
  const std::string_view plain = "Password";
  EXPECT_EQ(std::search(m.begin(), m.end(), plain.begin(), plain.end()), m.end());
}

TEST(NtlmTest, ServerTimestampReplacesOursAndBlanksLm) {
  Bytes info = unhex(
      "07000800"
      "0102030405060708"
      "00000000");
  // The name is empty and the header is 48 bytes long, so the info field points to 0x30 with a
  // length of 0x10: a pair of type 7 with 8 bytes, then the end pair.
  Bytes msg = unhex(
      "4e544c4d53535000"
      "02000000"
      "0000000030000000"
      "01820000"
      "0123456789abcdef"
      "0000000000000000"
      "1000100030000000");
  msg.insert(msg.end(), info.begin(), info.end());
  NtlmChallenge c;
  ASSERT_EQ(parseNtlmChallenge(msg, &c), NtlmError::kNone);
  ASSERT_TRUE(c.serverTime.has_value());
  EXPECT_EQ(*c.serverTime, 0x0807060504030201u);
  const Bytes m = buildNtlmAuthenticate({"u", "d", "p", ""}, c, exampleInputs());
  // With a server time the LM response is 24 zero bytes instead of a calculated value.
  EXPECT_EQ(field(m, 12), Bytes(24, 0));
  const Bytes nt = field(m, 20);
  ASSERT_GE(nt.size(), 32u);
  // The time stands behind the 16-byte proof and the 8-byte start. The example inputs have time
  // zero, so these bytes can only come from the server.
  EXPECT_EQ(hex(Bytes(nt.begin() + 24, nt.begin() + 32)), "0102030405060708");
}

TEST(NtlmTest, OemServerGetsEightBitNames) {
  Bytes msg = exampleChallenge();
  msg[20] = 0x02;  // OEM only, no Unicode
  NtlmChallenge c;
  ASSERT_EQ(parseNtlmChallenge(msg, &c), NtlmError::kNone);
  const Bytes m = buildNtlmAuthenticate({"User", "Domain", "Password", ""}, c, exampleInputs());
  EXPECT_EQ(field(m, 36), Bytes({'U', 's', 'e', 'r'}));
  EXPECT_TRUE(flagsOf(m, 60) & kNtlmOem);
  EXPECT_FALSE(flagsOf(m, 60) & kNtlmUnicode);
}

TEST(NtlmTest, NegotiateMessage) {
  const Bytes m = buildNtlmNegotiate();
  // No names are sent: 12 bytes of signature and type, 4 of flags and two empty 8-byte fields make
  // 32.
  ASSERT_EQ(m.size(), 32u);
  EXPECT_EQ(hex(Bytes(m.begin(), m.begin() + 12)), "4e544c4d5353500001000000");
  const uint32_t flags = flagsOf(m, 12);
  for (uint32_t f : {kNtlmUnicode, kNtlmNtlm, kNtlmExtendedSessionSecurity, kNtlmRequestTarget})
    EXPECT_TRUE(flags & f) << std::hex << f;
  EXPECT_TRUE(field(m, 16).empty());
  EXPECT_TRUE(field(m, 24).empty());
  EXPECT_EQ(ntlmHeaderValue(ntlmNegotiateToken()), "NTLM " + base64Of(m));
  // Twelve base64 characters cover exactly nine bytes, the signature and the first byte of the
  // type.
  EXPECT_EQ(ntlmNegotiateToken().substr(0, 12), "TlRMTVNTUAAB");
}

TEST(NtlmTest, RejectsMalformedChallenges) {
  struct Case {
    const char* name;
    size_t at;  // byte to patch (ignored when size is set)
    Bytes patch;
    size_t size;  // truncate to this size when non-zero
    NtlmError error;
  };
  // Several cases miss by one byte in the 104-byte message: a name of 0x31 bytes at 56 ends at
  // 105, as does an info of 0x25 bytes at 68. Offset 0xffffffff plus 12 would wrap to 11 in 32
  // bits and look valid. Byte 0x46 is the first pair's length and 0x66 the end pair's. An info
  // length of 0x20 stops right before the end pair.
  const Case cases[] = {
      {"truncated", 0, {}, 31, NtlmError::kTooShort},
      {"signature", 0, {'X'}, 0, NtlmError::kBadSignature},
      {"type", 8, {3}, 0, NtlmError::kWrongType},
      {"name offset past end", 16, {0x68, 0, 0, 0}, 0, NtlmError::kTargetNameOutOfRange},
      {"name length past end", 12, {0x31, 0}, 0, NtlmError::kTargetNameOutOfRange},
      {"name offset wraps", 16, {0xff, 0xff, 0xff, 0xff}, 0, NtlmError::kTargetNameOutOfRange},
      {"info length past end", 40, {0x25, 0}, 0, NtlmError::kTargetInfoOutOfRange},
      {"info cut short", 0, {}, 100, NtlmError::kTargetInfoOutOfRange},
      {"pair overruns", 0x46, {0xff, 0}, 0, NtlmError::kBadTargetInfo},
      {"end pair with length", 0x66, {1, 0}, 0, NtlmError::kBadTargetInfo},
      {"no end pair", 40, {0x20, 0}, 0, NtlmError::kBadTargetInfo},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes m = exampleChallenge();
    if (c.size) m.resize(c.size);
    std::copy(c.patch.begin(), c.patch.end(), m.begin() + c.at);
    NtlmChallenge out;
    // Set to a non-zero value so that the check below proves the parser resets the result on
    // failure.
    out.flags = 1;
    EXPECT_EQ(parseNtlmChallenge(m, &out), c.error);
    EXPECT_EQ(out.flags, 0u);  // nothing half-read is left behind
    EXPECT_STRNE(describeNtlmError(c.error), "");
  }
  NtlmChallenge out;
  // The zero bytes have no valid signature either, so this also shows that the length limit is
  // checked first.
  EXPECT_EQ(parseNtlmChallenge(Bytes(kMaxNtlmMessage + 1, 0), &out), NtlmError::kTooLong);
}

TEST(NtlmTest, DropsBytesAfterTheEndPair) {
  Bytes m = exampleChallenge();
  // Length and maximum both become 40: the 36 bytes of pairs and the four appended here.
  m[40] = m[42] = 0x28;  // four bytes of padding after the list
  m.insert(m.end(), {0xde, 0xad, 0xbe, 0xef});
  NtlmChallenge c;
  ASSERT_EQ(parseNtlmChallenge(m, &c), NtlmError::kNone);
  EXPECT_EQ(hex(c.targetInfo), kTargetInfoHex);
}

TEST(NtlmTest, AcceptsShortChallengeWithoutTargetInfo) {
  Bytes m = exampleChallenge();
  // 32 bytes end right after the server challenge, so there is no info field to read; one byte
  // less is rejected as too short.
  m.resize(32);
  // Only the length is cleared. The offset still points to 56, beyond the end, and is accepted
  // because the name is empty.
  m[12] = m[13] = 0;  // no target name
  NtlmChallenge c;
  ASSERT_EQ(parseNtlmChallenge(m, &c), NtlmError::kNone);
  EXPECT_TRUE(c.targetInfo.empty());
  EXPECT_EQ(c.serverChallenge, kServerChallenge);
}

TEST(NtlmTest, TokenErrorsComeBackEmpty) {
  const NtlmIdentity id{"User", "Domain", "Password", ""};
  struct Case {
    std::string challenge;
    NtlmError error;
  };
  // The empty string decodes to nothing and fails on length, not as bad base64. A percent sign, a
  // blank and surplus equals signs are refused outright. The last case decodes well and is long
  // enough, so the signature check has to stop it.
  const Case cases[] = {
      {"", NtlmError::kTooShort},
      {"TlRMTVNT%55AA", NtlmError::kBadBase64},
      {"TlRM TVNT", NtlmError::kBadBase64},
      {"TlRMTVNTUAAD===", NtlmError::kBadBase64},
      {base64Of(Bytes(40, 'A')), NtlmError::kBadSignature},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.challenge);
    NtlmError e = NtlmError::kNone;
    EXPECT_EQ(ntlmAuthenticateToken(c.challenge, id, exampleInputs(), &e), "");
    EXPECT_EQ(e, c.error);
    // Error texts may end up where others read them, so they must not contain the password.
    EXPECT_EQ(std::string(describeNtlmError(e)).find("Password"), std::string::npos);
  }
}

TEST(NtlmTest, SplitsUserNames) {
  struct Case {
    const char* user;
    const char* domain;
    const char* wantUser;
    const char* wantDomain;
  };
  // The last @ divides the name, so "a@b@corp" keeps "a@b" as user. When a domain is given, the
  // user is not split at all and keeps its backslash.
  const Case cases[] = {
      {"CORP\\alice", "", "alice", "CORP"},
      {"alice@corp.example", "", "alice", "corp.example"},
      {"a@b@corp", "", "a@b", "corp"},
      {"alice", "", "alice", ""},
      {"CORP\\alice", "OTHER", "CORP\\alice", "OTHER"},  // a given domain wins
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    const NtlmIdentity id = splitNtlmUser(c.user, c.domain, "pw");
    EXPECT_EQ(id.user, c.wantUser);
    EXPECT_EQ(id.domain, c.wantDomain);
    EXPECT_EQ(id.password, "pw");
  }
}

TEST(NtlmTest, Utf16Conversion) {
  struct Case {
    std::string text;
    bool upper;
    const char* expected;
  };
  // Input that is not valid UTF-8 is taken byte by byte as Latin-1 instead of being refused.
  // U+1F600 becomes the pair d83d de00, stored low byte first as 3dd800de.
  const Case cases[] = {
      {"aZ", true, "41005a00"},
      {"\xC3\xA9", false, "e900"},              // UTF-8 e-acute
      {"\xC3\xA9", true, "c900"},               // upper-cased
      {"\xE9", false, "e900"},                  // not UTF-8: taken as Latin-1
      {"\xF0\x9F\x98\x80", false, "3dd800de"},  // outside the BMP: a surrogate pair
      {"\xE2\x82", false, "e2008200"},          // cut-off sequence
      {"\xFF\x80\x80", false, "ff0080008000"},  // 0xFF never starts a sequence
      {"\xE0\x80\x80", false, "e00080008000"},  // overlong form
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(hex(utf16le(c.text, c.upper)), c.expected);
  }
}

TEST(NtlmTest, ClientInputsAreFresh) {
  // The result counts 100-nanosecond steps from 1601, so Unix time zero is 11644473600 seconds
  // times ten million.
  EXPECT_EQ(ntlmTimeFromUnix(0), 116444736000000000u);
  const auto a = makeNtlmClientInputs();
  const auto b = makeNtlmClientInputs();
  EXPECT_NE(a.clientChallenge, b.clientChallenge);
  // This depends on the machine's clock being later than Unix time 1700000000.
  EXPECT_GT(a.time, ntlmTimeFromUnix(1700000000));
}

}  // namespace
}  // namespace net::auth
