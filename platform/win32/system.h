#pragma once
// What every Windows back-end file needs: the system headers in one order, text conversion
// between the program's UTF-8 and the system's UTF-16, and system error codes in the errno
// numbering that the platform interfaces report. Internal to platform/win32/.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <string>
#include <string_view>

namespace platform::win32 {

// UTF-8 to UTF-16. False (and out empty) when text is not valid UTF-8 or holds a NUL.
bool Widen(std::string_view text, std::wstring* out);
// Widen for text that is known to be sound (empty on failure).
std::wstring Widen(std::string_view text);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string Narrow(std::wstring_view text);

// A path with '/' between its parts, as the platform layer hands paths out.
std::string PortablePath(std::string path);
// A path with '\\' between its parts, for the shell functions that insist on it.
std::wstring SystemPath(std::wstring path);

// A system error code (GetLastError) as an errno value; EIO for codes without a counterpart.
int ErrnoFrom(DWORD error);
inline int LastErrno() {
  return ErrnoFrom(GetLastError());
}

}  // namespace platform::win32
