/*
 * Plays the server side of an NTLMv2 login over plain HTTP on loopback, checking a client's
 * handshake against one known user and password. A background thread accepts one connection at a
 * time, serve() cuts its bytes into request heads, and answer() picks the reply from the
 * Authorization value: a 401 offering NTLM, a 401 carrying the challenge, or a 200 with the body
 * once verify() has recomputed the client's proof. The challenge is drawn once in the constructor
 * and used for every connection. The names a client sent are kept under mutex_, since other
 * threads may read them while the server runs.
 */
#include "tests/peers/ntlm_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

// MD4 is legacy in OpenSSL 3, but its direct functions still work without the legacy
// provider; the NT hash needs nothing else.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <openssl/md4.h>

namespace peers {
namespace {

using Bytes = std::string;  // raw bytes

// Each character is followed by a zero high byte, which is right for ASCII only: "ab" becomes 61
// 00 62 00.
Bytes utf16(const std::string& ascii) {
  Bytes out;
  for (const char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

std::string upper(std::string s) {
  // toupper is undefined for negative values other than EOF, hence the cast through unsigned char.
  for (char& c : s)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

Bytes hmacMd5(const Bytes& key, const Bytes& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_md5(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &n);
  return Bytes(reinterpret_cast<char*>(out), n);
}

Bytes ntHash(const std::string& password) {
  const Bytes unicode = utf16(password);
  unsigned char out[MD4_DIGEST_LENGTH];
  MD4(reinterpret_cast<const unsigned char*>(unicode.data()), unicode.size(), out);
  return Bytes(reinterpret_cast<char*>(out), sizeof out);
}

std::string base64(const Bytes& bytes) {
  // Four characters for every three bytes begun, plus one for the NUL that EVP_EncodeBlock writes:
  // 10 bytes need 16 characters and a buffer of 17. The resize below drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

Bytes unbase64(const std::string& text) {
  Bytes out(3 * (text.size() / 4) + 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  // Text that is not valid base64 gives an empty result, which answer() rejects as too short.
  if (n < 0) return {};
  // EVP_DecodeBlock counts padding as zero bytes, so these must be cut off: "TQ==" decodes to
  // three bytes, of which one is data.
  size_t pad = 0;
  for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i)
    ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

uint32_t le32(const Bytes& b, size_t at) {
  uint32_t v = 0;
  // Starts from the highest byte, so that the bytes 01 02 00 00 give 0x0201. There is no bounds
  // check here; callers make sure that four bytes follow at.
  for (int i = 3; i >= 0; --i)
    v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<size_t>(i)]);
  return v;
}

void put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}

void put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A (length, offset) field of an NTLM message, checked against the message.
bool field(const Bytes& m, size_t at, Bytes* out) {
  // The field takes eight bytes: a 16-bit length, two bytes that are not read here, and a 32-bit
  // offset from the start of the message.
  if (m.size() < at + 8) return false;
  const size_t length = static_cast<unsigned char>(m[at]) |
                        (static_cast<size_t>(static_cast<unsigned char>(m[at + 1])) << 8);
  const size_t offset = le32(m, at + 4);
  // Testing the offset first keeps the subtraction from wrapping below zero. In a 100-byte
  // message, offset 90 with length 20 is refused, because only 10 bytes remain.
  if (offset > m.size() || length > m.size() - offset) return false;
  *out = m.substr(offset, length);
  return true;
}

std::string ascii(const Bytes& unicode) {
  std::string out;
  // Keeps the low byte of each pair and ignores an odd byte at the end, so only ASCII names come
  // back unchanged.
  for (size_t i = 0; i + 1 < unicode.size(); i += 2)
    out += unicode[i];
  return out;
}

constexpr char kDomain[] = "TESTDOM";

}  // namespace

NtlmServer::NtlmServer(Options options) : options_(std::move(options)) {
  RAND_bytes(serverChallenge_, sizeof serverChallenge_);
  listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // On failure the thread is never started, which is why the destructor checks joinable().
  if (::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_, 8) != 0 ||
      ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return;
  port_ = ntohs(addr.sin_port);
  // Started last, so that the challenge, the socket and the port are in place before run() can use
  // them.
  thread_ = std::thread([this] { run(); });
}

NtlmServer::~NtlmServer() {
  // The flag is raised first, and the thread sees it within about one 50 ms poll. The socket is
  // closed only after the join, so run() never polls a closed descriptor.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  ::close(listen_);
}

std::string NtlmServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + (path.starts_with('/') ? "" : "/") + path;
}

std::string NtlmServer::lastUser() const {
  std::lock_guard lock(mutex_);
  return lastUser_;
}

std::string NtlmServer::lastDomain() const {
  std::lock_guard lock(mutex_);
  return lastDomain_;
}

void NtlmServer::run() {
  pollfd p{listen_, POLLIN, 0};
  while (!stop_) {
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept(listen_, nullptr, nullptr);
    // Served on this same thread, so a second client waits in the listen queue until the first
    // connection ends.
    if (fd >= 0) serve(fd);
  }
}

// Requests on one connection until the client closes it or the server stops.
void NtlmServer::serve(int fd) {
  std::string pending;
  pollfd p{fd, POLLIN, 0};
  while (!stop_) {
    // One recv can bring part of a request or more than one, so bytes after the blank line stay in
    // pending for the next pass. Bodies are not skipped; requests must come without one.
    const size_t end = pending.find("\r\n\r\n");
    if (end == std::string::npos) {
      if (::poll(&p, 1, 50) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      pending.append(buf, static_cast<size_t>(n));
      continue;
    }
    // Keeps the CR LF of the last header, so the search for the end of the Authorization line
    // finds one even when that header is last.
    const std::string head = pending.substr(0, end + 2);
    pending.erase(0, end + 4);
    std::string authorization;
    const size_t at = head.find("\r\nAuthorization: ");
    if (at != std::string::npos) {
      // 17 is the length of the text searched for, with its leading CR LF and trailing space. The
      // CR LF keeps Proxy-Authorization from matching.
      const size_t from = at + 17;
      authorization = head.substr(from, head.find("\r\n", from) - from);
    }
    const std::string reply = answer(authorization);
    ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
  }
  ::close(fd);
}

std::string NtlmServer::answer(const std::string& authorization) {
  // The zero length tells the client where the reply ends, so it can send its next message on the
  // same connection, which stays open.
  const std::string again =
      "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: NTLM\r\nContent-Length: 0\r\n\r\n";
  if (authorization.rfind("NTLM ", 0) != 0) return again;
  const Bytes message = unbase64(authorization.substr(5));
  // The explicit length 8 keeps the NUL that belongs to the signature. Twelve bytes are the least
  // that lets the type be read at offset 8.
  if (message.size() < 12 || message.compare(0, 8, std::string("NTLMSSP\0", 8)) != 0) return again;
  const uint32_t type = le32(message, 8);
  if (type == 1) {
    return "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: NTLM " + base64(challengeMessage()) +
           "\r\nContent-Length: 0\r\n\r\n";
  }
  // verify() runs only for type 3. Its failures and messages of other types count as refused;
  // requests without a readable NTLM message are answered above and not counted.
  if (type == 3 && verify(message)) {
    ++accepted_;
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(options_.body.size()) +
           "\r\nContent-Type: application/octet-stream\r\n\r\n" + options_.body;
  }
  ++refused_;
  return again;
}

// Type 2: Unicode, NTLM, target information (the domain name, and its end), the challenge.
std::string NtlmServer::challengeMessage() {
  // The message is a 48-byte header, then the target name, then the target information. TESTDOM
  // takes 14 bytes in UTF-16, so the information starts at 62; its 4 + 14 + 4 bytes bring the
  // message to 84.
  const Bytes target = utf16(kDomain);
  Bytes info;
  info += std::string("\x02\x00", 2);  // MsvAvNbDomainName
  // The length is written as one byte and a zero, so the encoded domain must stay below 256 bytes.
  info += static_cast<char>(target.size());
  info += '\0';
  info += target;
  info += std::string(4, '\0');  // MsvAvEOL
  Bytes m(48, '\0');
  m.replace(0, 8, std::string("NTLMSSP\0", 8));
  put32(m, 8, 2);
  put16(m, 12, static_cast<uint16_t>(target.size()));
  put16(m, 14, static_cast<uint16_t>(target.size()));
  put32(m, 16, 48);
  put32(m, 20, 0x00000001 | 0x00000004 | 0x00000200 | 0x00080000 | 0x00800000);
  m.replace(24, 8, reinterpret_cast<const char*>(serverChallenge_), 8);
  put16(m, 40, static_cast<uint16_t>(info.size()));
  put16(m, 42, static_cast<uint16_t>(info.size()));
  put32(m, 44, static_cast<uint32_t>(48 + target.size()));
  return m + target + info;
}

// NTProofStr = HMAC_MD5(NTOWFv2, serverChallenge + blob), where
// NTOWFv2 = HMAC_MD5(MD4(UTF-16LE(password)), UTF-16LE(UPPER(user)) + domain as sent).
bool NtlmServer::verify(const Bytes& m) {
  Bytes nt, domain, user;
  if (!field(m, 20, &nt) || !field(m, 28, &domain) || !field(m, 36, &user)) return false;
  {
    // Recorded before the login is checked, so a refused attempt shows its names too. The lock
    // covers only these two assignments, not the hashing.
    std::lock_guard lock(mutex_);
    lastUser_ = ascii(user);
    lastDomain_ = ascii(domain);
  }
  // The response must hold the 16-byte proof and at least one byte of blob. Case is ignored in the
  // user name because the key below is made from its upper-case form.
  if (nt.size() <= 16 || upper(ascii(user)) != upper(options_.user)) return false;
  // The domain goes in as the raw UTF-16 bytes the client sent, neither upper-cased nor compared
  // with kDomain, so both sides hash the same bytes.
  const Bytes ntowf = hmacMd5(ntHash(options_.password), utf16(upper(options_.user)) + domain);
  // The blob is whatever follows the proof. It is hashed as it came, without being parsed, so its
  // contents matter only through the proof.
  const Bytes blob = nt.substr(16);
  const Bytes proof =
      hmacMd5(ntowf, Bytes(reinterpret_cast<const char*>(serverChallenge_), 8) + blob);
  return proof == nt.substr(0, 16);
}

}  // namespace peers

#pragma GCC diagnostic pop
