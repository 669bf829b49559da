#include "platform/settings_store.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/win32/system.h"

// The settings tree on the system registry. A store's root is written "HKCU", "HKLM" or "HKCR",
// optionally followed by "\\" and a key below the hive that stands in for it (tests point every
// root into a private key of the current user through HAULMARK_REGISTRY_DIR).
//
// Strings are kept as REG_SZ when they are valid UTF-8 without NUL bytes, and as REG_BINARY
// otherwise, so that any bytes come back as they were written. REG_SZ, REG_EXPAND_SZ (not
// expanded) and REG_BINARY read as strings, REG_DWORD as a DWORD; other types read as damaged.
namespace platform {
namespace {

using win32::Narrow;
using win32::Widen;

constexpr size_t kMaxKeyName = 255;      // characters in one key name
constexpr size_t kMaxValueName = 16383;  // characters in a value name

int errnoOf(LSTATUS status) {
  return status == ERROR_SUCCESS ? 0 : win32::ErrnoFrom(static_cast<DWORD>(status));
}

struct Root {
  HKEY hive = nullptr;
  std::wstring base;  // key under the hive standing in for it; empty for the hive itself
};

bool parseRoot(const std::string& text, Root* root) {
  const size_t slash = text.find('\\');
  const std::string hive = text.substr(0, slash);
  if (hive == "HKCU") {
    root->hive = HKEY_CURRENT_USER;
  } else if (hive == "HKLM") {
    root->hive = HKEY_LOCAL_MACHINE;
  } else if (hive == "HKCR") {
    root->hive = HKEY_CLASSES_ROOT;
  } else {
    return false;
  }
  return slash == std::string::npos || Widen(text.substr(slash + 1), &root->base);
}

// The key path below the store's root, checked like the on-disk tree checks it.
int keyName(std::string_view path, std::wstring* out) {
  out->clear();
  if (path.empty()) return 0;
  size_t start = 0;
  for (;;) {
    const size_t end = path.find('\\', start);
    const std::string_view part =
        path.substr(start, end == std::string_view::npos ? end : end - start);
    if (part.empty() || part == "." || part == "..") return EINVAL;
    std::wstring wide;
    if (!Widen(part, &wide)) return EINVAL;
    if (wide.size() > kMaxKeyName) return ENAMETOOLONG;
    if (!out->empty()) *out += L'\\';
    *out += wide;
    if (end == std::string_view::npos) return 0;
    start = end + 1;
  }
}

int valueName(std::string_view name, std::wstring* out) {
  if (!Widen(name, out)) return EINVAL;
  return out->size() > kMaxValueName ? ENAMETOOLONG : 0;
}

// An open key that closes itself; the hive's own handle is never closed.
class Key {
 public:
  Key() = default;
  ~Key() {
    if (owned_) RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  int open(const std::string& rootText, std::string_view path, bool create) {
    Root root;
    std::wstring sub;
    if (!parseRoot(rootText, &root)) return EINVAL;
    if (int err = keyName(path, &sub)) return err;
    std::wstring full = root.base;
    if (!full.empty() && !sub.empty()) full += L'\\';
    full += sub;
    if (full.empty()) {
      key_ = root.hive;
      return 0;
    }
    LSTATUS status;
    if (create) {
      status = RegCreateKeyExW(root.hive, full.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                               KEY_READ | KEY_WRITE, nullptr, &key_, nullptr);
    } else {
      status = RegOpenKeyExW(root.hive, full.c_str(), 0, KEY_READ | KEY_WRITE, &key_);
      // A machine-wide key may be readable only.
      if (status == ERROR_ACCESS_DENIED)
        status = RegOpenKeyExW(root.hive, full.c_str(), 0, KEY_READ, &key_);
    }
    owned_ = status == ERROR_SUCCESS;
    return errnoOf(status);
  }

  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
  bool owned_ = false;
};

bool isUtf8Text(std::string_view data) {
  std::wstring ignored;
  return Widen(data, &ignored);
}

int readValueOf(HKEY key, const std::wstring& name, RegistryValue* out) {
  DWORD type = 0;
  DWORD size = 0;
  LSTATUS status = RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size);
  std::vector<BYTE> data;
  // The value may grow between the two questions: ask again until it fits.
  while (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) {
    if (size > 2 * SettingsStore::kMaxValueBytes + 2) return EBADMSG;
    data.resize(size);
    status = RegQueryValueExW(key, name.c_str(), nullptr, &type, data.data(), &size);
    if (status == ERROR_SUCCESS) {
      data.resize(size);
      break;
    }
  }
  if (status != ERROR_SUCCESS) return errnoOf(status);
  RegistryValue value;
  value.name = Narrow(name);
  switch (type) {
    case REG_DWORD:
      if (data.size() != sizeof(uint32_t)) return EBADMSG;
      value.type = ValueType::Dword;
      std::memcpy(&value.dword, data.data(), sizeof(uint32_t));
      break;
    case REG_SZ:
    case REG_EXPAND_SZ: {
      std::wstring text(data.size() / sizeof(wchar_t), L'\0');
      std::memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
      // The terminator is part of the data when the writer counted it (it should).
      while (!text.empty() && text.back() == L'\0')
        text.pop_back();
      value.type = ValueType::String;
      value.text = Narrow(text);
      break;
    }
    case REG_BINARY:
      value.type = ValueType::String;
      value.text.assign(reinterpret_cast<const char*>(data.data()), data.size());
      break;
    default:
      return EBADMSG;
  }
  if (value.text.size() > SettingsStore::kMaxValueBytes) return EBADMSG;
  *out = std::move(value);
  return 0;
}

// The spelling a value was stored with: names match without regard to case.
std::string storedName(HKEY key, const std::wstring& name) {
  std::vector<wchar_t> buffer(kMaxValueName + 1);
  for (DWORD i = 0;; ++i) {
    DWORD size = static_cast<DWORD>(buffer.size());
    if (RegEnumValueW(key, i, buffer.data(), &size, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
      return Narrow(name);
    if (CompareStringOrdinal(buffer.data(), static_cast<int>(size), name.c_str(),
                             static_cast<int>(name.size()), TRUE) == CSTR_EQUAL)
      return Narrow(std::wstring_view(buffer.data(), size));
  }
}

}  // namespace

std::string SettingsStore::rootDirFor(RegistryRoot root) {
  const char* hive = root == RegistryRoot::CurrentUser    ? "HKCU"
                     : root == RegistryRoot::LocalMachine ? "HKLM"
                                                          : "HKCR";
  const char* redirect = std::getenv("HAULMARK_REGISTRY_DIR");
  if (redirect == nullptr || redirect[0] == '\0') return hive;
  // A private tree of the current user named after the folder, so that tests never touch
  // the real keys and two tests with different folders never meet.
  std::string tag = redirect;
  for (char& c : tag) {
    if (c == '\\') c = '/';
  }
  if (tag.size() > kMaxKeyName) tag.erase(0, tag.size() - kMaxKeyName);
  return std::string("HKCU\\Software\\HaulmarkRegistryRoots\\") + tag + "\\" + hive;
}

SettingsStore SettingsStore::forRoot(RegistryRoot root) {
  return SettingsStore(rootDirFor(root));
}

int SettingsStore::readValue(std::string_view keyPath, std::string_view name,
                             RegistryValue* out) const {
  std::wstring wideName;
  if (int err = valueName(name, &wideName)) return err;
  Key key;
  if (int err = key.open(root_, keyPath, false)) return err;
  if (int err = readValueOf(key.get(), wideName, out)) return err;
  out->name = storedName(key.get(), wideName);
  return 0;
}

int SettingsStore::writeValue(std::string_view keyPath, std::string_view name, ValueType type,
                              std::string_view data) {
  std::wstring wideName;
  if (int err = valueName(name, &wideName)) return err;
  if (data.size() > kMaxValueBytes) return EFBIG;
  Key key;
  if (int err = key.open(root_, keyPath, true)) return err;
  LSTATUS status;
  if (type == ValueType::Dword) {
    const DWORD value = static_cast<DWORD>(std::strtoul(std::string(data).c_str(), nullptr, 10));
    status = RegSetValueExW(key.get(), wideName.c_str(), 0, REG_DWORD,
                            reinterpret_cast<const BYTE*>(&value), sizeof value);
  } else if (isUtf8Text(data)) {
    const std::wstring text = Widen(data);
    status = RegSetValueExW(key.get(), wideName.c_str(), 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(text.c_str()),
                            static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  } else {
    status =
        RegSetValueExW(key.get(), wideName.c_str(), 0, REG_BINARY,
                       reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()));
  }
  if (status == ERROR_SUCCESS) RegFlushKey(key.get());
  return errnoOf(status);
}

int SettingsStore::writeDword(std::string_view keyPath, std::string_view name, uint32_t value) {
  return writeValue(keyPath, name, ValueType::Dword, std::to_string(value));
}

int SettingsStore::writeString(std::string_view keyPath, std::string_view name,
                               std::string_view value) {
  return writeValue(keyPath, name, ValueType::String, value);
}

int SettingsStore::deleteValue(std::string_view keyPath, std::string_view name) {
  std::wstring wideName;
  if (int err = valueName(name, &wideName)) return err;
  Key key;
  if (int err = key.open(root_, keyPath, false)) return err;
  return errnoOf(RegDeleteValueW(key.get(), wideName.c_str()));
}

int SettingsStore::deleteKeyTree(std::string_view keyPath) {
  if (keyPath.empty()) return EINVAL;
  std::wstring sub;
  if (int err = keyName(keyPath, &sub)) return err;
  // Open the parent and remove the last component with everything below it.
  const size_t cut = keyPath.rfind('\\');
  const std::string_view parentPath =
      cut == std::string_view::npos ? std::string_view() : keyPath.substr(0, cut);
  const std::wstring last = Widen(keyPath.substr(cut == std::string_view::npos ? 0 : cut + 1));
  Key parent;
  if (int err = parent.open(root_, parentPath, false)) return err;
  return errnoOf(RegDeleteTreeW(parent.get(), last.c_str()));
}

bool SettingsStore::keyExists(std::string_view keyPath) const {
  Key key;
  return key.open(root_, keyPath, false) == 0;
}

bool SettingsStore::isKeyEmpty(std::string_view keyPath) const {
  Key key;
  // A key we cannot open counts as absent, and so as empty.
  if (key.open(root_, keyPath, false) != 0) return true;
  DWORD subkeys = 0, values = 0;
  if (RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                       nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
    return true;
  return subkeys == 0 && values == 0;
}

int SettingsStore::listSubkeys(std::string_view keyPath, std::vector<std::string>* names) const {
  names->clear();
  Key key;
  if (int err = key.open(root_, keyPath, false)) return err;
  wchar_t name[kMaxKeyName + 1];
  for (DWORD i = 0;; ++i) {
    DWORD size = kMaxKeyName + 1;
    const LSTATUS status =
        RegEnumKeyExW(key.get(), i, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) return 0;
    if (status != ERROR_SUCCESS) return errnoOf(status);
    // Key names are case-insensitive: they come back folded, as on every system.
    std::string folded = Narrow(std::wstring_view(name, size));
    for (char& c : folded) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    names->push_back(std::move(folded));
  }
}

int SettingsStore::listValues(std::string_view keyPath, std::vector<RegistryValue>* values) const {
  values->clear();
  Key key;
  if (int err = key.open(root_, keyPath, false)) return err;
  std::vector<wchar_t> name(kMaxValueName + 1);
  for (DWORD i = 0;; ++i) {
    DWORD size = static_cast<DWORD>(name.size());
    const LSTATUS status =
        RegEnumValueW(key.get(), i, name.data(), &size, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) return 0;
    if (status != ERROR_SUCCESS) return errnoOf(status);
    RegistryValue value;
    // A value removed since the listing, or one of a type we do not keep, is left out.
    if (readValueOf(key.get(), std::wstring(name.data(), size), &value) == 0)
      values->push_back(std::move(value));
  }
}

}  // namespace platform
