#include "platform/paths.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

// clang-format off
#include "platform/win32/system.h"
#include <shlobj.h>
// clang-format on

#include "platform/shell.h"

// The user's folders are the shell's known folders. Paths are handed out with '/' between
// their parts, which the file functions of Windows accept as well as '\\', so the portable
// code splits them as it does on Linux; every function here takes either.
namespace platform {
namespace {

using win32::Narrow;
using win32::Widen;

std::string variable(const wchar_t* name) {
  const wchar_t* v = _wgetenv(name);
  return v != nullptr ? Narrow(v) : std::string();
}

std::string withoutSlash(std::string path) {
  path = win32::PortablePath(std::move(path));
  while (path.size() > 3 && path.back() == '/')
    path.pop_back();
  return path;
}

std::string tempPath() {
  wchar_t buffer[MAX_PATH + 1] = {};
  const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
  if (n == 0 || n > MAX_PATH) return "C:/Windows/Temp";
  return withoutSlash(Narrow(std::wstring_view(buffer, n)));
}

std::string knownFolder(REFKNOWNFOLDERID id) {
  wchar_t* path = nullptr;
  std::string out;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path)) && path != nullptr)
    out = withoutSlash(Narrow(path));
  CoTaskMemFree(path);
  return out;
}

bool isFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

std::string HomeDir() {
  std::string home = variable(L"USERPROFILE");
  return home.empty() ? tempPath() : withoutSlash(home);
}

std::string TakeEnvironment(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return {};
  std::string value = v;
  SetEnvironment(name, nullptr);
  return value;
}

bool SetEnvironment(const char* name, const char* value) {
  std::wstring wideName, wideValue;
  if (!Widen(name, &wideName) || wideName.empty() || !Widen(value ? value : "", &wideValue))
    return false;
  // The C runtime keeps its own copy for getenv; _wputenv_s updates both it and the process
  // environment. An empty value removes the variable.
  return _wputenv_s(wideName.c_str(), wideValue.c_str()) == 0;
}

std::string ConfigHome() {
  std::string dir = knownFolder(FOLDERID_RoamingAppData);
  if (dir.empty()) dir = withoutSlash(variable(L"APPDATA"));
  return dir.empty() ? HomeDir() + "/AppData/Roaming" : dir;
}

std::string DataHome() {
  std::string dir = knownFolder(FOLDERID_LocalAppData);
  if (dir.empty()) dir = withoutSlash(variable(L"LOCALAPPDATA"));
  return dir.empty() ? HomeDir() + "/AppData/Local" : dir;
}

std::string RuntimeDir() {
  const std::string dir = tempPath() + "/haulmark";
  MakeDirs(dir);
  return dir;
}

std::string TempFolder() {
  return tempPath();
}

std::string UserFolderPath(UserFolder folder) {
  static const struct {
    const KNOWNFOLDERID* id;
    const char* fallback;
  } kFolders[] = {{&FOLDERID_Desktop, "Desktop"},
                  {&FOLDERID_Documents, "Documents"},
                  {&FOLDERID_Pictures, "Pictures"},
                  {&FOLDERID_Music, "Music"},
                  {&FOLDERID_Videos, "Videos"}};
  const auto& entry = kFolders[static_cast<int>(folder)];
  std::string path = knownFolder(*entry.id);
  return path.empty() ? HomeDir() + "/" + entry.fallback : path;
}

std::string FromSystemPath(const std::string& path) {
  return win32::PortablePath(path);
}

std::string ProgramPath() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) return withoutSlash(Narrow(std::wstring_view(buffer.data(), n)));
    if (buffer.size() >= 32768) return {};
    buffer.resize(buffer.size() * 2);
  }
}

// Access is the user's by the profile's own permissions; the mode has no meaning here.
bool MakeDirs(const std::string& path, unsigned /*mode*/) {
  std::wstring wide;
  if (path.empty() || !Widen(path, &wide)) return false;
  if (isFolder(wide)) return true;
  const size_t slash = path.find_last_of("/\\");
  if (slash != std::string::npos && slash > 0 && path[slash - 1] != ':')
    MakeDirs(path.substr(0, slash), 0);
  if (CreateDirectoryW(wide.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS)
    return isFolder(wide);
  return false;
}

// The user's profile folders are private by their access lists; a folder that is a reparse
// point (a link to elsewhere) is not taken.
bool MakePrivateFolder(const std::string& path) {
  std::wstring wide;
  if (!MakeDirs(path) || !Widen(path, &wide)) return false;
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

std::string PrivateDataFolder(const std::string& sub) {
  const std::string data = DataHome();
  if (!data.empty() && MakePrivateFolder(data + "/" + sub)) return data + "/" + sub + "/";
  // A new folder of a random name in the user's own temporary folder; CreateDirectoryW fails
  // rather than taking one that exists.
  for (int attempt = 0; attempt < 16; ++attempt) {
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    const unsigned long long mixed = (static_cast<unsigned long long>(counter.QuadPart) << 20) ^
                                     GetCurrentProcessId() ^ (attempt * 0x9E3779B9ull);
    const std::string path = tempPath() + "/haulmark-" + std::to_string(mixed);
    std::wstring wide;
    if (!Widen(path, &wide)) return {};
    if (CreateDirectoryW(wide.c_str(), nullptr)) return path + "/";
    if (GetLastError() != ERROR_ALREADY_EXISTS) return {};
  }
  return {};
}

}  // namespace platform
