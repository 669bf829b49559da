#pragma once
// Settings shared by every branded program of the family, and the small registry-path helpers.
// Sections are subkeys of the family key; a missing value reads as the caller's default and a
// failed write is not reported. Each value is replaced atomically.
#include <cstdint>
#include <string>
#include <string_view>

namespace settings {

enum class Root { CurrentUser, LocalMachine, ClassesRoot };

inline constexpr std::string_view kFamilyKey = "Software\\Orvane\\HaulmarkParcel";
inline constexpr std::string_view kMakerKey = "Software\\Orvane";
inline constexpr std::string_view kSharedConfig = "SharedConfig";
inline constexpr std::string_view kCustomizedApps = "CustomizedApps";

}  // namespace settings

int32_t GetSetting(std::string_view section, std::string_view name, int32_t def);
std::string GetSetting(std::string_view section, std::string_view name, std::string_view def);
inline std::string GetSetting(std::string_view section, std::string_view name, const char* def) {
  return GetSetting(section, name, std::string_view(def));
}
void SetSetting(std::string_view section, std::string_view name, int32_t value);
void SetSetting(std::string_view section, std::string_view name, std::string_view value);
inline void SetSetting(std::string_view section, std::string_view name, const char* value) {
  SetSetting(section, name, std::string_view(value));
}
void DeleteSetting(std::string_view section, std::string_view name);

// Deletes a key with all its subkeys, depth first. 0 on success, else the platform's error
// code; an empty path is an error and touches nothing.
int DeleteKeyTree(settings::Root root, std::string_view keyPath);
// Under the current user: true when the key does not exist or holds neither subkeys nor values.
bool IsKeyEmpty(std::string_view keyPath);

// The value (string, or DWORD as decimal text) named by root, key and value name; at most 512
// bytes; empty on any error. An empty value name reads the key's default value.
std::string ReadRegistryValue(settings::Root root, std::string_view keyPath,
                              std::string_view valueName);
// "HKLM\key\path\value" or "HKCU\...": a trailing backslash names the key's default value.
std::string ReadRegistryString(std::string_view path);
uint32_t ReadRegistryDword(std::string_view path);
