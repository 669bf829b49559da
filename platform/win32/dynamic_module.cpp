#include "platform/dynamic_module.h"

#include "platform/win32/system.h"

// DLLs through the system loader. Windows has no loader for a module held in memory, and
// writing one to disk to load it would leave code where other programs could swap it, so
// LoadBytes refuses.
namespace platform {
namespace {

std::string systemMessage(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out = n > 0 ? win32::Narrow(std::wstring_view(text, n)) : std::string();
  if (text != nullptr) LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
    out.pop_back();
  return out.empty() ? "system error " + std::to_string(code) : out;
}

}  // namespace

// Kept loaded for the same reason as on Linux: threads the module started may outlive it.
DynamicModule::~DynamicModule() = default;

std::unique_ptr<DynamicModule> DynamicModule::LoadFile(const std::string& path,
                                                       std::string& error) {
  std::wstring wide;
  if (!win32::Widen(path, &wide) || wide.empty()) {
    error = "not a usable file name";
    return nullptr;
  }
  // Dependencies are looked for beside the module and in the system folders, never in the
  // current folder.
  HMODULE handle = LoadLibraryExW(
      wide.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (handle == nullptr) {
    error = systemMessage(GetLastError());
    return nullptr;
  }
  return std::unique_ptr<DynamicModule>(new DynamicModule(handle));
}

std::unique_ptr<DynamicModule> DynamicModule::LoadBytes(const void*, size_t, const std::string&,
                                                        std::string& error) {
  error = "modules carried inside the program are not loaded on Windows";
  return nullptr;
}

void* DynamicModule::Symbol(const char* name) const {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

}  // namespace platform
