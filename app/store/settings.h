#pragma once
// Settings shared by every branded program of the family, and the small registry-path helpers.
// Sections are subkeys of the family key; a missing value reads as the caller's default and a
// failed write is not reported. Each value is replaced atomically.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace settings {

enum class Root { CurrentUser, LocalMachine, ClassesRoot };

inline constexpr std::string_view kFamilyKey = "Software\\Orvane\\HaulmarkParcel";
inline constexpr std::string_view kMakerKey = "Software\\Orvane";
inline constexpr std::string_view kSharedConfig = "SharedConfig";
inline constexpr std::string_view kCustomizedApps = "CustomizedApps";
inline constexpr size_t kRegistryValueBuffer = 512;

}  // namespace settings

// Reading a value of the other type follows the profile-file convention: an int read from a
// string value is its leading decimal number (after blanks, with an optional sign, clamped to
// the int32 range; 0 when it has no digits); a string read from a DWORD value is its unsigned
// decimal text. An empty section names the family key itself.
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

// Values that hold for this process only and are read before the store: what the command line
// gives for one run (a proxy and its login) is never written for later runs or for the other
// programs of the family. Writing a setting that has such a value changes that value too, so
// what the user saves during the run applies at once. Safe from any thread.
void SetRunSetting(std::string_view section, std::string_view name, int32_t value);
void SetRunSetting(std::string_view section, std::string_view name, std::string_view value);
void ClearRunSettings();

// Deletes a key with all its subkeys, depth first. 0 on success, else the platform's error
// code; an empty path is an error and touches nothing.
int DeleteKeyTree(settings::Root root, std::string_view keyPath);
// Under the current user: true when the key does not exist or holds neither subkeys nor values.
bool IsKeyEmpty(std::string_view keyPath);

// The clean-up of a finished program, in this order: its entry in CustomizedApps and its own
// key go; then, when no program of the family is left in CustomizedApps, the family key goes
// and removeFamilyDataFolder is called; then the maker key goes when it is empty. Failures are
// ignored. A data name that is empty or holds a backslash is not a key name: nothing of the
// program's own is touched then. The two halves exist for a caller with its own clean-up to do
// in between.
void CleanUpFinishedProgram(std::string_view dataName,
                            const std::function<void()>& removeFamilyDataFolder);
void ForgetFinishedProgram(std::string_view dataName);
void RemoveFamilyIfLast(const std::function<void()>& removeFamilyDataFolder);

// The value (string, or DWORD as decimal text) named by root, key and value name, read into a
// kRegistryValueBuffer-byte buffer with its terminator: a longer value, like any error, reads
// as empty. An empty value name reads the key's default value.
std::string ReadRegistryValue(settings::Root root, std::string_view keyPath,
                              std::string_view valueName);
// "HKLM\key\path\value" or "HKCU\..." (root matched without regard to case): a trailing
// backslash names the key's default value. Any other root, or no backslash after the root,
// reads as empty (or 0).
std::string ReadRegistryString(std::string_view path);
// A DWORD value as is; a string value (within 512 bytes) as its leading decimal number.
uint32_t ReadRegistryDword(std::string_view path);
