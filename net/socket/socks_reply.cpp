#include "net/socket/socks_reply.h"

namespace socks {
namespace {

Answer incomplete(size_t length) {
  return {Verdict::kIncomplete, length};
}

unsigned byteAt(std::string_view bytes, size_t i) {
  return static_cast<unsigned char>(bytes[i]);
}

}  // namespace

Answer ReadSocks4Reply(std::string_view bytes) {
  constexpr size_t kLength = 8;
  if (bytes.size() < kLength) return incomplete(kLength);
  return {byteAt(bytes, 1) == 0x5A ? Verdict::kGranted : Verdict::kRefused, kLength};
}

Answer ReadSocks5Method(std::string_view bytes, bool loginOffered, bool* loginChosen) {
  constexpr size_t kLength = 2;
  if (loginChosen) *loginChosen = false;
  if (bytes.size() < kLength) return incomplete(kLength);
  if (byteAt(bytes, 0) != 0x05) return {Verdict::kMalformed, kLength};
  const unsigned method = byteAt(bytes, 1);
  if (method == 0xFF) return {Verdict::kRefused, kLength};
  // A proxy may pick "no authentication" although a login was offered; a method that was not
  // offered at all is no answer to go on with.
  if (method == 0x00) return {Verdict::kGranted, kLength};
  if (method == 0x02 && loginOffered) {
    if (loginChosen) *loginChosen = true;
    return {Verdict::kGranted, kLength};
  }
  return {Verdict::kMalformed, kLength};
}

Answer ReadSocks5LoginReply(std::string_view bytes) {
  constexpr size_t kLength = 2;
  if (bytes.size() < kLength) return incomplete(kLength);
  return {byteAt(bytes, 1) == 0x00 ? Verdict::kGranted : Verdict::kRefused, kLength};
}

Answer ReadSocks5Reply(std::string_view bytes) {
  constexpr size_t kHead = 4;
  if (bytes.size() < kHead) return incomplete(kHead);
  if (byteAt(bytes, 0) != 0x05) return {Verdict::kMalformed, kHead};
  // A refusal ends the exchange: the address after it does not matter.
  if (byteAt(bytes, 1) != 0x00) return {Verdict::kRefused, kHead};
  size_t length = 0;
  switch (byteAt(bytes, 3)) {
    case 0x01:
      length = kHead + 4 + 2;
      break;
    case 0x04:
      length = kHead + 16 + 2;
      break;
    case 0x03:
      if (bytes.size() < kHead + 1) return incomplete(kHead + 1);
      length = kHead + 1 + byteAt(bytes, kHead) + 2;
      break;
    default:
      return {Verdict::kMalformed, kHead};
  }
  if (bytes.size() < length) return incomplete(length);
  return {Verdict::kGranted, length};
}

}  // namespace socks
