#include "items/address_encoding.h"

#include <array>
#include <utility>

#include "app/store/memory.h"

namespace items {
namespace {

constexpr std::string_view kStandardAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The seed of group g is the starting seed plus g steps. The step is odd and far from any
// power of two, so neighbouring groups share no visible pattern.
constexpr uint32_t kGroupStep = 0x9E3779B9u;
constexpr uint32_t kSlotBase = 0x2F6B1E45u;
constexpr uint32_t kSlotFactor = 0x01000193u;
constexpr uint32_t kAlternateFactor = 0x85EBCA6Bu;

// DR: byte i is stored as (byte + 1 + i % 5) mod 256. CM: every byte is stored 3 higher.
constexpr int kDrShiftCycle = 5;
constexpr uint8_t kCmShift = 3;

// Our own generator, written out so that every build on every platform shuffles alike (the C
// library's rand differs between systems and is shared with other users of random numbers).
// A 32-bit linear congruential generator; its high bits are the usable ones.
class Generator {
 public:
  explicit Generator(uint32_t seed) : state_(seed) {}
  uint32_t next() {
    state_ = state_ * 1664525u + 1013904223u;
    return state_ >> 16;
  }

 private:
  uint32_t state_;
};

using Alphabet = std::array<char, 64>;

Alphabet shuffledAlphabet(uint32_t seed) {
  Alphabet letters;
  for (size_t i = 0; i < letters.size(); ++i)
    letters[i] = kStandardAlphabet[i];
  Generator generator(seed);
  for (size_t i = 0; i < letters.size(); ++i)
    std::swap(letters[i], letters[generator.next() % 64]);
  return letters;
}

// Character -> 6-bit value for one alphabet; characters outside it count as zero bits, the
// same leniency as the standard decoder.
std::array<uint8_t, 256> reverseOf(const Alphabet& letters) {
  std::array<uint8_t, 256> values{};
  for (size_t i = 0; i < letters.size(); ++i)
    values[static_cast<uint8_t>(letters[i])] = static_cast<uint8_t>(i);
  return values;
}

std::string withoutZeroBytes(std::string text) {
  std::erase(text, '\0');
  return text;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;  // a bad digit reads as 0: no error, whatever comes out
}

// Two hex digits per byte; a lone last digit is dropped.
std::string hexBytes(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    out += static_cast<char>(hexDigit(text[i]) * 16 + hexDigit(text[i + 1]));
  return out;
}

std::string decodeDr(std::string_view text) {
  std::string out = hexBytes(text);
  for (size_t i = 0; i < out.size(); ++i) {
    const auto shift = static_cast<uint8_t>(1 + i % kDrShiftCycle);
    out[i] = static_cast<char>(static_cast<uint8_t>(out[i]) - shift);
  }
  return out;
}

std::string decodeCm(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = static_cast<char>(static_cast<uint8_t>(c) - kCmShift);
  return out;
}

std::string decodeCb(std::string_view text) {
  CMemory bytes;
  bytes.Base64Decode(text);
  return withoutZeroBytes(bytes.Text());
}

}  // namespace

uint32_t addressSeed(int32_t slot) {
  return kSlotBase + static_cast<uint32_t>(slot) * kSlotFactor;
}

uint32_t alternateSeed(int32_t slot, int32_t alternate) {
  return addressSeed(slot) ^ ((static_cast<uint32_t>(alternate) + 1u) * kAlternateFactor);
}

std::string encodeCr(std::string_view text, uint32_t seed) {
  std::string out;
  out.reserve((text.size() + 2) / 3 * 4);
  for (size_t i = 0; i < text.size(); i += 3, seed += kGroupStep) {
    const Alphabet letters = shuffledAlphabet(seed);
    const size_t n = text.size() - i < 3 ? text.size() - i : 3;
    uint32_t v = static_cast<uint32_t>(static_cast<uint8_t>(text[i])) << 16;
    if (n > 1) v |= static_cast<uint32_t>(static_cast<uint8_t>(text[i + 1])) << 8;
    if (n > 2) v |= static_cast<uint8_t>(text[i + 2]);
    out += letters[(v >> 18) & 63];
    out += letters[(v >> 12) & 63];
    out += n > 1 ? letters[(v >> 6) & 63] : '=';
    out += n > 2 ? letters[v & 63] : '=';
  }
  return out;
}

std::string decodeCr(std::string_view text, uint32_t seed) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4, seed += kGroupStep) {
    const std::string_view group = text.substr(i, 4);
    // Characters up to the first '=' carry data; a group cut short counts as padded.
    size_t dataChars = group.find('=');
    if (dataChars == std::string_view::npos) dataChars = group.size();
    if (dataChars < 2) continue;
    const auto values = reverseOf(shuffledAlphabet(seed));
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k)
      v = (v << 6) | (k < dataChars ? values[static_cast<uint8_t>(group[k])] : 0u);
    out += static_cast<char>((v >> 16) & 0xFF);
    if (dataChars > 2) out += static_cast<char>((v >> 8) & 0xFF);
    if (dataChars > 3) out += static_cast<char>(v & 0xFF);
  }
  return withoutZeroBytes(std::move(out));
}

std::string encodeAddress(std::string_view address, uint32_t seed) {
  return "CR:" + encodeCr(address, seed);
}

std::string decodeAddress(std::string_view text, uint32_t seed, bool* encoded) {
  if (encoded) *encoded = false;
  if (text.size() < 3 || text[2] != ':') return std::string(text);
  const std::string_view prefix = text.substr(0, 3);
  const std::string_view rest = text.substr(3);
  std::string out;
  if (prefix == "CR:") {
    out = decodeCr(rest, seed);
  } else if (prefix == "CB:") {
    out = decodeCb(rest);
  } else if (prefix == "CX:") {
    out = hexBytes(rest);
  } else if (prefix == "DR:") {
    out = decodeDr(rest);
  } else if (prefix == "CM:") {
    out = decodeCm(rest);
  } else {
    return std::string(text);
  }
  if (encoded) *encoded = true;
  return out;
}

std::string encodePassword(std::string_view password) {
  std::string out = encodeCr(password, kPasswordSeed);
  while (!out.empty() && out.back() == '=')
    out.pop_back();
  return out;
}

std::string decodePassword(std::string_view stored) {
  std::string padded(stored);
  padded.append((4 - padded.size() % 4) % 4, '=');
  return decodeCr(padded, kPasswordSeed);
}

}  // namespace items
