#include "platform/dialup.h"

// clang-format off
#include "platform/win32/system.h"
#include <ras.h>
#include <raserror.h>
// clang-format on

#include <vector>

// The remote access service's connection list. Its library is loaded on first use, and only
// from the system folder: many installations lack the service, and the program must start
// without it.
namespace platform {
namespace {

using EnumConnections = DWORD(WINAPI*)(LPRASCONNW, LPDWORD, LPDWORD);

EnumConnections enumConnections() {
  static const EnumConnections function = [] {
    HMODULE ras = LoadLibraryExW(L"rasapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return ras == nullptr ? nullptr
                          : reinterpret_cast<EnumConnections>(reinterpret_cast<void*>(
                                GetProcAddress(ras, "RasEnumConnectionsW")));
  }();
  return function;
}

}  // namespace

uintptr_t ActiveDialupConnection() {
  const EnumConnections enumerate = enumConnections();
  if (enumerate == nullptr) return 0;
  std::vector<RASCONNW> connections(1);
  for (int attempt = 0; attempt < 3; ++attempt) {
    for (RASCONNW& c : connections)
      c.dwSize = sizeof(RASCONNW);
    DWORD bytes = static_cast<DWORD>(connections.size() * sizeof(RASCONNW));
    DWORD count = 0;
    const DWORD result = enumerate(connections.data(), &bytes, &count);
    if (result == ERROR_BUFFER_TOO_SMALL) {  // more connections than room: bytes says how many
      connections.resize(bytes / sizeof(RASCONNW) + 1);
      continue;
    }
    if (result != ERROR_SUCCESS || count == 0) return 0;
    return reinterpret_cast<uintptr_t>(connections[0].hrasconn);
  }
  return 0;
}

}  // namespace platform
