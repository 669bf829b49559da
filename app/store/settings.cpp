/*
 * Reads and writes the program's settings in the per-user store and cleans them up when a program
 * is finished. A layer of run settings, held in memory under a mutex, lies over the store: reads
 * ask it first, and SetSetting refreshes a value already there before writing to the store, so
 * that an old run value does not hide the new one. The clean-up first removes one program's
 * entries and then, if no program is listed any more, the keys shared by the family. The remaining
 * readers fetch registry values by root and path, past the run settings.
 */
#include "app/store/settings.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/settings_store.h"

namespace {

using platform::RegistryRoot;
using platform::RegistryValue;
using platform::SettingsStore;
using platform::ValueType;

RegistryRoot toPlatform(settings::Root root) {
  switch (root) {
    case settings::Root::LocalMachine:
      return RegistryRoot::LocalMachine;
    case settings::Root::ClassesRoot:
      return RegistryRoot::ClassesRoot;
    case settings::Root::CurrentUser:
      break;
  }
  return RegistryRoot::CurrentUser;
}

// The store is looked up on every call, so that a changed environment (tests, a new home)
// takes effect at once; it holds no state of its own.
SettingsStore userStore() {
  return SettingsStore::forRoot(RegistryRoot::CurrentUser);
}

// An empty section means the family key itself; any other becomes a subkey of it.
std::string sectionKey(std::string_view section) {
  std::string key(settings::kFamilyKey);
  if (!section.empty()) {
    key += '\\';
    key += section;
  }
  return key;
}

// Leading blanks, an optional sign, then decimal digits; clamped to the int32 range.
int32_t leadingNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int64_t v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + (text[i] - '0');
    // v was at most 2^32 before this digit, so it is still far below the int64 limit, and the
    // clamp below settles the result.
    if (v > INT64_C(1) << 32) break;  // far beyond the range: stop before overflowing
  }
  if (negative) v = -v;
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Splits "HKLM\key\path\value" into root, key path and value name. False for any other root,
// or when nothing but the root is given.
bool splitRegistryPath(std::string_view path, settings::Root* root, std::string_view* key,
                       std::string_view* name) {
  // Only the letters of path are folded, so prefix must be given in upper case.
  auto startsWith = [&](std::string_view prefix) {
    if (path.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
      char c = path[i];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (c != prefix[i]) return false;
    }
    return true;
  };
  if (startsWith("HKLM\\")) {
    *root = settings::Root::LocalMachine;
  } else if (startsWith("HKCU\\")) {
    *root = settings::Root::CurrentUser;
  } else {
    return false;
  }
  // Both prefixes are 5 characters long. The last backslash then parts key from name: "HKCU\a\b\c"
  // gives key "a\b" and name "c", while "HKCU\a" has no key part and fails.
  std::string_view rest = path.substr(5);
  size_t last = rest.rfind('\\');
  if (last == std::string_view::npos) return false;
  *key = rest.substr(0, last);
  *name = rest.substr(last + 1);
  return true;
}

class RunSettings {
 public:
  void set(std::string_view section, std::string_view name, RegistryValue value) {
    std::lock_guard lock(mutex_);
    values_[key(section, name)] = std::move(value);
  }
  // Changes a value only where one was set for the run.
  void update(std::string_view section, std::string_view name, RegistryValue value) {
    std::lock_guard lock(mutex_);
    if (const auto it = values_.find(key(section, name)); it != values_.end())
      it->second = std::move(value);
  }
  std::optional<RegistryValue> find(std::string_view section, std::string_view name) const {
    std::lock_guard lock(mutex_);
    if (values_.empty()) return std::nullopt;
    const auto it = values_.find(key(section, name));
    if (it == values_.end()) return std::nullopt;
    // Returned as a copy, so the caller can use it after the lock is released.
    return it->second;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    values_.clear();
  }

 private:
  // Names are matched without regard to case, as the store matches them.
  static std::string key(std::string_view section, std::string_view name) {
    std::string k = sectionKey(section) + '\\' + std::string(name);
    for (char& c : k)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return k;
  }
  mutable std::mutex mutex_;
  std::map<std::string, RegistryValue> values_;
};

// The local static is built on first use, and the language makes that happen once even when
// several threads arrive together.
RunSettings& runSettings() {
  static RunSettings instance;
  return instance;
}

RegistryValue dwordValue(int32_t value) {
  RegistryValue v;
  v.type = ValueType::Dword;
  // A negative number is kept as its unsigned form: -1 becomes 4294967295. The numeric GetSetting
  // casts it back, the text one shows the unsigned digits.
  v.dword = static_cast<uint32_t>(value);
  return v;
}

RegistryValue textValue(std::string_view value) {
  RegistryValue v;
  v.type = ValueType::String;
  v.text = std::string(value);
  return v;
}

// A run value wins over the stored one whatever its type; the store is asked only when there is
// none, and 0 from it means success.
bool readSetting(std::string_view section, std::string_view name, RegistryValue* v) {
  if (auto run = runSettings().find(section, name)) {
    *v = std::move(*run);
    return true;
  }
  return userStore().readValue(sectionKey(section), name, v) == 0;
}

}  // namespace

void SetRunSetting(std::string_view section, std::string_view name, int32_t value) {
  runSettings().set(section, name, dwordValue(value));
}

void SetRunSetting(std::string_view section, std::string_view name, std::string_view value) {
  runSettings().set(section, name, textValue(value));
}

void ClearRunSettings() {
  runSettings().clear();
}

// def is returned only when no value can be read. A text is parsed from its start, so "12 px"
// gives 12 and a text without leading digits gives 0, not def.
int32_t GetSetting(std::string_view section, std::string_view name, int32_t def) {
  RegistryValue v;
  if (!readSetting(section, name, &v)) return def;
  if (v.type == ValueType::Dword) return static_cast<int32_t>(v.dword);
  return leadingNumber(v.text);
}

std::string GetSetting(std::string_view section, std::string_view name, std::string_view def) {
  RegistryValue v;
  if (!readSetting(section, name, &v)) return std::string(def);
  if (v.type == ValueType::Dword) return std::to_string(v.dword);
  return v.text;
}

void SetSetting(std::string_view section, std::string_view name, int32_t value) {
  runSettings().update(section, name, dwordValue(value));
  userStore().writeDword(sectionKey(section), name, static_cast<uint32_t>(value));
}

void SetSetting(std::string_view section, std::string_view name, std::string_view value) {
  runSettings().update(section, name, textValue(value));
  userStore().writeString(sectionKey(section), name, value);
}

void DeleteSetting(std::string_view section, std::string_view name) {
  userStore().deleteValue(sectionKey(section), name);
}

int DeleteKeyTree(settings::Root root, std::string_view keyPath) {
  return SettingsStore::forRoot(toPlatform(root)).deleteKeyTree(keyPath);
}

bool IsKeyEmpty(std::string_view keyPath) {
  return userStore().isKeyEmpty(keyPath);
}

// Removes the program's value under kCustomizedApps and its own key tree. RemoveFamilyIfLast takes
// an empty kCustomizedApps key as the sign that no program is left, so this has to run before it.
void ForgetFinishedProgram(std::string_view dataName) {
  // A data name is one key name; anything else could reach a neighbour's key (or, empty, the
  // family key itself).
  if (dataName.empty() || dataName.find('\\') != std::string_view::npos) return;
  DeleteSetting(settings::kCustomizedApps, dataName);
  DeleteKeyTree(settings::Root::CurrentUser, sectionKey(dataName));
}

// The maker key is tested only after the family tree is deleted and the folder callback has run,
// and it goes only if nothing else is left in it. An empty callback is skipped.
void RemoveFamilyIfLast(const std::function<void()>& removeFamilyDataFolder) {
  if (!IsKeyEmpty(sectionKey(settings::kCustomizedApps))) return;
  DeleteKeyTree(settings::Root::CurrentUser, settings::kFamilyKey);
  if (removeFamilyDataFolder) removeFamilyDataFolder();
  if (IsKeyEmpty(settings::kMakerKey))
    DeleteKeyTree(settings::Root::CurrentUser, settings::kMakerKey);
}

// A data name that ForgetFinishedProgram refuses skips just that step; the check for the last
// program still runs.
void CleanUpFinishedProgram(std::string_view dataName,
                            const std::function<void()>& removeFamilyDataFolder) {
  ForgetFinishedProgram(dataName);
  RemoveFamilyIfLast(removeFamilyDataFolder);
}

// An empty result can mean a failed read, an empty text or one too long for the buffer; the caller
// cannot tell these apart. A Dword comes back as unsigned decimal digits.
std::string ReadRegistryValue(settings::Root root, std::string_view keyPath,
                              std::string_view valueName) {
  RegistryValue v;
  if (SettingsStore::forRoot(toPlatform(root)).readValue(keyPath, valueName, &v) != 0) return {};
  std::string text = v.type == ValueType::Dword ? std::to_string(v.dword) : std::move(v.text);
  // The text and its terminator must fit the buffer.
  if (text.size() >= settings::kRegistryValueBuffer) return {};
  return text;
}

std::string ReadRegistryString(std::string_view path) {
  settings::Root root;
  std::string_view key, name;
  if (!splitRegistryPath(path, &root, &key, &name)) return {};
  return ReadRegistryValue(root, key, name);
}

// A failed read gives 0, just like a stored 0. A Dword passes whole, but a text goes through the
// int32 clamp: "3000000000" gives 2147483647, and "-1" gives 4294967295 after the cast.
uint32_t ReadRegistryDword(std::string_view path) {
  settings::Root root;
  std::string_view key, name;
  if (!splitRegistryPath(path, &root, &key, &name)) return 0;
  RegistryValue v;
  if (SettingsStore::forRoot(toPlatform(root)).readValue(key, name, &v) != 0) return 0;
  if (v.type == ValueType::Dword) return v.dword;
  if (v.text.size() >= settings::kRegistryValueBuffer) return 0;
  return static_cast<uint32_t>(leadingNumber(v.text));
}
