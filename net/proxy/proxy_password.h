#pragma once
// Stored proxy passwords. They are kept in the same reversible password encoding as the
// download items' passwords, so that every program of the family (and the build tool) reads
// them: this hides a password from a casual look at the settings, it does not protect it from
// anyone who can read the user's files.
#include <string>
#include <string_view>

namespace proxy {

std::string ScrambleProxyPassword(std::string_view password);
std::string UnscrambleProxyPassword(std::string_view stored);

}  // namespace proxy
