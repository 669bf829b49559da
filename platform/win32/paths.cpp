#include "platform/paths.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/win32/system.h"

// The user's folders come from the profile variables every Windows session sets; paths use
// '\\' as the system does, but every function here also takes '/'.
namespace platform {
namespace {

using win32::Narrow;
using win32::Widen;

std::string variable(const wchar_t* name) {
  const wchar_t* v = _wgetenv(name);
  return v != nullptr ? Narrow(v) : std::string();
}

std::string withoutSlash(std::string path) {
  while (path.size() > 3 && (path.back() == '\\' || path.back() == '/'))
    path.pop_back();
  return path;
}

std::string tempPath() {
  wchar_t buffer[MAX_PATH + 1] = {};
  const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
  if (n == 0 || n > MAX_PATH) return "C:\\Windows\\Temp";
  return withoutSlash(Narrow(std::wstring_view(buffer, n)));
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
  std::string dir = variable(L"APPDATA");
  return dir.empty() ? HomeDir() + "\\AppData\\Roaming" : withoutSlash(dir);
}

std::string DataHome() {
  std::string dir = variable(L"LOCALAPPDATA");
  return dir.empty() ? HomeDir() + "\\AppData\\Local" : withoutSlash(dir);
}

std::string RuntimeDir() {
  const std::string dir = tempPath() + "\\haulmark";
  MakeDirs(dir);
  return dir;
}

std::string ProgramPath() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) return Narrow(std::wstring_view(buffer.data(), n));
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

}  // namespace platform
