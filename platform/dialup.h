#pragma once
// Whether the machine is online through a dial-up (remote access) connection.
#include <cstdint>

namespace platform {

// The handle of the first active dial-up connection; 0 when there is none, or when the system
// offers no dial-up service to ask (Linux: none the program uses).
uintptr_t ActiveDialupConnection();

}  // namespace platform
