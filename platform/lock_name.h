#pragma once
// The readable, reversible-looking form of a lock name that back-ends use to name the system
// object behind a NamedLock. Internal to platform/.
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// '/', '\\', '%', control bytes and a leading '.' become %XX (and every byte of 0x80 and above
// when escapeHigh, for systems whose object names are UTF-16); the empty name is "%". A form
// longer than maxSize keeps a readable head and ends with "%~" and a 64-bit hash of the name.
std::string EscapeLockName(std::string_view name, bool escapeHigh, size_t maxSize);

}  // namespace platform
