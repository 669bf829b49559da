/*
 * Converts proxy passwords to and from their stored form; empty text stays empty both ways and
 * skips the encoding.
 */
#include "net/proxy/proxy_password.h"

#include "items/address_encoding.h"

namespace proxy {

std::string ScrambleProxyPassword(std::string_view password) {
  if (password.empty()) return {};
  return items::encodePassword(password);
}

std::string UnscrambleProxyPassword(std::string_view stored) {
  if (stored.empty()) return {};
  return items::decodePassword(stored);
}

}  // namespace proxy
