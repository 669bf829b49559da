#pragma once
// A registry-like settings tree on disk: keys are folders, values are small typed files.
//
// Every value is replaced atomically (written to a private temporary file, flushed, renamed),
// so a reader or a process killed at any moment never leaves a torn or empty value, and
// several processes may write at once: the last writer of a value wins, whole. Key and value
// names are case-insensitive (ASCII folding); a value keeps its original spelling inside its
// file. The empty value name is the key's default value. Folders are 0700 and files 0600:
// passwords are kept here.
//
// Key paths use backslashes ("Software\\Maker\\Product"). The empty path is the root itself;
// empty components, "." and ".." are rejected, so no path can leave the root. Errors are
// returned as system error codes (0 = success).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class RegistryRoot { CurrentUser, LocalMachine, ClassesRoot };

enum class ValueType { Dword, String };

struct RegistryValue {
  ValueType type = ValueType::String;
  uint32_t dword = 0;  // when type == Dword
  std::string text;    // when type == String
  std::string name;    // the spelling the value was last written with
};

class SettingsStore {
 public:
  // Values larger than this are refused on write and treated as damaged on read.
  static constexpr size_t kMaxValueBytes = 1 << 20;

  // A store rooted at rootDir (created on the first write).
  explicit SettingsStore(std::string rootDir) : root_(std::move(rootDir)) {}

  // The store of a root: $HAULMARK_REGISTRY_DIR/{HKCU,HKLM,HKCR} when that variable is set;
  // otherwise HKCU lives in $XDG_CONFIG_HOME/haulmark/registry/HKCU and the machine-wide roots
  // in /etc/haulmark/registry/{HKLM,HKCR}.
  static SettingsStore forRoot(RegistryRoot root);
  static std::string rootDirFor(RegistryRoot root);
  const std::string& rootDir() const { return root_; }

  // ENOENT when the key or value is missing, EBADMSG when a value file is not one of ours.
  int readValue(std::string_view keyPath, std::string_view name, RegistryValue* out) const;
  // Writing creates the key and its parents, like opening a key for writing does.
  int writeDword(std::string_view keyPath, std::string_view name, uint32_t value);
  int writeString(std::string_view keyPath, std::string_view name, std::string_view value);
  int deleteValue(std::string_view keyPath, std::string_view name);
  // Removes the key, its values and all its subkeys, depth first; stops at the first entry
  // that cannot be removed and returns its error. The empty path (the root) is EINVAL.
  int deleteKeyTree(std::string_view keyPath);

  bool keyExists(std::string_view keyPath) const;
  // True when the key does not exist or has neither subkeys nor values.
  bool isKeyEmpty(std::string_view keyPath) const;
  // Subkey names come back case-folded; value names in their stored spelling. Unordered.
  int listSubkeys(std::string_view keyPath, std::vector<std::string>* names) const;
  int listValues(std::string_view keyPath, std::vector<RegistryValue>* values) const;

 private:
  int writeValue(std::string_view keyPath, std::string_view name, ValueType type,
                 std::string_view data);

  std::string root_;
};

}  // namespace platform
