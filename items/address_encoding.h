#pragma once
// The stored forms of addresses and passwords. Addresses in the build data and the list file may
// carry a prefix naming their encoding (CR:, CB:, CX:, DR:, CM:); the build tool writes the CR
// form, seeded from the item's slot (alternates: slot and alternate number). Passwords use the CR
// encoding with a fixed seed, no prefix and no '=' padding. The build tool links this same code,
// so the program and the tool always agree.
#include <cstdint>
#include <string>
#include <string_view>

namespace items {

uint32_t addressSeed(int32_t slot);                       // URL and URLsav
uint32_t alternateSeed(int32_t slot, int32_t alternate);  // Alt0..Alt15
inline constexpr uint32_t kPasswordSeed = 0x5A17C0DEu;

// Base64 over a per-group shuffled alphabet.
std::string encodeCr(std::string_view text, uint32_t seed);
std::string decodeCr(std::string_view text, uint32_t seed);

std::string encodeAddress(std::string_view address, uint32_t seed);  // "CR:" + encodeCr
// Removes and decodes any of the five prefixes; text without one comes back as it stands.
// *encoded (when given) tells whether a prefix was found.
std::string decodeAddress(std::string_view text, uint32_t seed, bool* encoded = nullptr);

std::string encodePassword(std::string_view password);
std::string decodePassword(std::string_view stored);

}  // namespace items
