#pragma once
// CIniData: named sections of key/value strings, loaded from and saved to a file in the INI form
// or a flat XML form. Sections and keys stay sorted case-insensitively and are found by binary
// search. Several processes may use one file: every get and set runs under the machine-wide
// lock "INI-<file name>", and a save is skipped (left dirty) when the lock is busy.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct IniSection {
  std::string name;
  std::vector<std::string> keys;
  std::vector<std::string> values;  // parallel to keys
};

class CIniData {
 public:
  // The section that is kept in memory only.
  static constexpr std::string_view kTempSection = "--TEMP--";
  static constexpr size_t kChunkSize = 24000;

  CIniData() = default;
  ~CIniData();  // saves first when dirty
  CIniData(const CIniData&) = delete;
  CIniData& operator=(const CIniData&) = delete;

  bool Load(const std::string& path);
  bool LoadXml(const std::string& path);
  // Writes the file when dirty; the number of characters written for sections and keys.
  int32_t Save();

  std::string GetString(std::string_view section, std::string_view key, std::string_view def = {});
  int32_t GetInt(std::string_view section, std::string_view key, int32_t def);
  int64_t GetInt64(std::string_view section, std::string_view key);  // default -1, locked
  // The polling forms: no lock taken.
  int64_t GetInt64(std::string_view section, std::string_view key, int64_t def);
  int32_t GetIntNoLock(std::string_view section, std::string_view key, int32_t def);

  bool SetString(std::string_view section, std::string_view key, std::string_view value);
  bool SetInt(std::string_view section, std::string_view key, int32_t value);
  bool SetInt64(std::string_view section, std::string_view key, int64_t value);
  bool AddUnique(std::string_view section, std::string_view key, std::string_view value);

  bool SelectSection(std::string_view name, bool create);
  int32_t FindKey(std::string_view section, std::string_view key, bool create);

  const std::string& Path() const { return path_; }
  const std::string& LockName() const { return lockName_; }
  // Sets the file without reading it (a store built in memory and saved to a new file).
  void SetPath(const std::string& path);
  bool IsXml() const { return isXml_; }
  void SetXml(bool xml) { isXml_ = xml; }
  bool IsLoaded() const { return loaded_; }
  bool IsDirty() const { return dirty_; }
  void SetDirty() { dirty_ = true; }
  void SetNoSave(bool noSave) { noSave_ = noSave; }
  void SetWriteEmpty(bool writeEmpty) { writeEmpty_ = writeEmpty; }
  const std::vector<IniSection>& Sections() const { return sections_; }

  // The whole store as the text Save would write (without taking the lock).
  std::string Serialize(int32_t* sectionAndKeyChars = nullptr) const;
  // Text of the XML declaration; kept out of the program's own bytes (see build_data.cpp).
  static std::string XmlDeclarationStart();

 private:
  friend class IniXmlReader;
  bool setUnlocked(std::string_view section, std::string_view key, std::string_view value);
  const std::string* findValue(std::string_view section, std::string_view key);
  bool addUniqueUnlocked(std::string_view section, std::string_view key, std::string_view value);
  void parseIniText(std::string_view text, std::string& section);

  std::string path_;
  std::string lockName_;
  bool isXml_ = false;
  bool loaded_ = false;
  bool dirty_ = false;
  bool noSave_ = false;
  bool writeEmpty_ = false;
  std::string currentSection_;
  int32_t currentIndex_ = -1;
  std::vector<IniSection> sections_;
};

// Reads "-12,345" style integers: commas removed, leading blanks skipped, optional sign, digits
// up to the first other character; no digits gives 0. Saturates instead of overflowing.
int64_t ParseIniInteger(std::string_view text);
