#pragma once
// Basic login: the Base64 of "user:password", for "Authorization: Basic %s" and
// "Proxy-Authorization: Basic %s".
#include <string>
#include <string_view>

namespace net::auth {

std::string BasicCredentials(std::string_view user, std::string_view password);
// "Basic <credentials>" for a header value.
std::string basicHeaderValue(std::string_view user, std::string_view password);

}  // namespace net::auth
