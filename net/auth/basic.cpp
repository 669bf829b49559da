/*
 * Builds the Basic login value: joins user and password with a colon, encodes that as Base64 and,
 * for the header form, puts the scheme name in front.
 */
#include "net/auth/basic.h"

#include <algorithm>

#include "app/store/memory.h"

namespace net::auth {

std::string BasicCredentials(std::string_view user, std::string_view password) {
  std::string plain;
  plain.reserve(user.size() + 1 + password.size());
  plain.append(user).append(1, ':').append(password);
  CMemory m;
  const bool ok = m.Assign(plain);
  std::fill(plain.begin(), plain.end(), '\0');  // the password in clear lives no longer
  // A failed Assign yields an empty string.
  std::string out = ok ? m.Base64Encode() : std::string();
  std::fill(m.Data(), m.Data() + m.Length(), uint8_t{0});
  return out;
}

std::string basicHeaderValue(std::string_view user, std::string_view password) {
  return "Basic " + BasicCredentials(user, password);
}

}  // namespace net::auth
