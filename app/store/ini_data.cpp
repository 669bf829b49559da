/*
 * Keeps sections and keys in memory and moves them between there and the file. Loading and setting
 * both end in setUnlocked; reading and writing a value both go through FindKey, which selects the
 * section and leaves its index in currentIndex_, so even a read changes that shared state. Changes
 * only mark the store dirty, and Save writes it out later. The locking methods take the lock once
 * and then work through helpers that take none.
 */
#include "app/store/ini_data.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>

#include "app/store/line_reader.h"
#include "app/store/no_case.h"
#include "app/store/safe_single_lock.h"
#include "platform/file.h"

namespace {

constexpr int kSaveLockMs = 50;
static_assert(CIniData::kChunkSize == kIniChunkSize, "the INI form has one chunk size");

// Binary search in a sorted list: the index of the match, or where it would be inserted.
template <typename List, typename NameOf>
std::pair<size_t, bool> bisect(const List& list, std::string_view name, NameOf nameOf) {
  // Entries before lo sort below the name and those from hi on sort above it, so lo ends at the
  // place that keeps the order. Looking for "b" in {"a", "c"}: mid 1 is "c", hi becomes 1; mid 0
  // is "a", lo becomes 1; the result is {1, false}.
  size_t lo = 0, hi = list.size();
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    const int c = CompareNoCase(nameOf(list[mid]), name);
    if (c == 0) return {mid, true};
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return {lo, false};
}

// Gets and sets wait for the lock; a store without a file has nobody to share it with.
class StoreLock {
 public:
  explicit StoreLock(const std::string& name) {
    if (!name.empty()) lock_.emplace(name, true);
  }

 private:
  std::optional<CSafeSingleLock> lock_;
};

}  // namespace

int64_t ParseIniInteger(std::string_view text) {
  size_t i = 0;
  auto skipCommas = [&] {
    while (i < text.size() && text[i] == ',')
      ++i;
  };
  skipCommas();
  // Blanks and commas may mix before the sign, but after it only commas are skipped: "1,234 KB"
  // gives 1234, "1 234" gives 1 and "- 5" gives 0.
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
    ++i;
    skipCommas();
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  constexpr uint64_t kLimit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t value = 0;
  for (;; ++i) {
    skipCommas();
    if (i >= text.size() || text[i] < '0' || text[i] > '9') break;
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    if (value > kLimit) value = kLimit + 1;  // saturate
  }
  if (negative)
    return value > kLimit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(value);
  return value > kLimit ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(value);
}

CIniData::~CIniData() {
  if (dirty_) Save();
}

void CIniData::SetPath(const std::string& path) {
  path_ = path;
  // Only the file name enters the lock's name: "/a/x.ini" gives "INI-x.ini", so files of the same
  // name in different folders share one lock. An empty path gives an empty name, for which
  // StoreLock takes no lock.
  const size_t cut = path.find_last_of("/\\");
  lockName_ =
      path.empty() ? std::string() : "INI-" + path.substr(cut == std::string::npos ? 0 : cut + 1);
}

bool CIniData::SelectSection(std::string_view name, bool create) {
  // Repeated access to one section skips the search. The index is checked against the list before
  // it is relied on.
  if (!currentSection_.empty() && currentIndex_ >= 0 &&
      static_cast<size_t>(currentIndex_) < sections_.size() && EqualsNoCase(currentSection_, name))
    return true;
  auto [at, found] =
      bisect(sections_, name, [](const IniSection& s) -> std::string_view { return s.name; });
  if (!found) {
    if (!create) {
      // A miss clears the selection, so currentIndex_ cannot go on pointing at the section used
      // before.
      currentSection_.clear();
      currentIndex_ = -1;
      return false;
    }
    IniSection fresh;
    fresh.name = std::string(name);
    // Inserting at the search position keeps the list sorted, which bisect depends on, and moves
    // later sections up by one; indexes and pointers taken earlier no longer hold.
    sections_.insert(sections_.begin() + static_cast<std::ptrdiff_t>(at), std::move(fresh));
  }
  currentSection_ = std::string(name);
  currentIndex_ = static_cast<int32_t>(at);
  return true;
}

// The index returned belongs to the section now in currentIndex_, so use both before selecting
// another section. A missing key gives -1, or with create is added with an empty value.
int32_t CIniData::FindKey(std::string_view section, std::string_view key, bool create) {
  if (!SelectSection(section, create)) return -1;
  IniSection& s = sections_[static_cast<size_t>(currentIndex_)];
  auto [at, found] =
      bisect(s.keys, key, [](const std::string& k) -> std::string_view { return k; });
  if (!found) {
    if (!create) return -1;
    // Key and value go in at the same index, because the two lists are matched by position alone.
    s.keys.insert(s.keys.begin() + static_cast<std::ptrdiff_t>(at), std::string(key));
    s.values.insert(s.values.begin() + static_cast<std::ptrdiff_t>(at), std::string());
  }
  return static_cast<int32_t>(at);
}

// The pointer leads into sections_ and holds only until the store changes, so callers copy or
// parse the value at once.
const std::string* CIniData::findValue(std::string_view section, std::string_view key) {
  const int32_t at = FindKey(section, key, false);
  if (at < 0) return nullptr;
  return &sections_[static_cast<size_t>(currentIndex_)].values[static_cast<size_t>(at)];
}

bool CIniData::setUnlocked(std::string_view section, std::string_view key, std::string_view value) {
  if (key.empty()) return false;
  const int32_t at = FindKey(section, key, true);
  if (at < 0) return false;
  sections_[static_cast<size_t>(currentIndex_)].values[static_cast<size_t>(at)] =
      std::string(value);
  // Set even when the new value equals the old one.
  dirty_ = true;
  return true;
}

std::string CIniData::GetString(std::string_view section, std::string_view key,
                                std::string_view def) {
  StoreLock lock(lockName_);
  const std::string* v = findValue(section, key);
  return v ? *v : std::string(def);
}

int32_t CIniData::GetInt(std::string_view section, std::string_view key, int32_t def) {
  StoreLock lock(lockName_);
  return GetIntNoLock(section, key, def);
}

int32_t CIniData::GetIntNoLock(std::string_view section, std::string_view key, int32_t def) {
  const std::string* v = findValue(section, key);
  if (!v) return def;
  const int64_t n = ParseIniInteger(*v);
  // A value beyond 32 bits is held at the limit instead of wrapping: "3000000000" gives
  // 2147483647. A key that exists but is empty gives 0, not def.
  return static_cast<int32_t>(std::clamp<int64_t>(n, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

int64_t CIniData::GetInt64(std::string_view section, std::string_view key) {
  StoreLock lock(lockName_);
  // The third argument selects the overload that takes no lock, so the lock is not taken twice.
  return GetInt64(section, key, -1);
}

int64_t CIniData::GetInt64(std::string_view section, std::string_view key, int64_t def) {
  const std::string* v = findValue(section, key);
  return v ? ParseIniInteger(*v) : def;
}

bool CIniData::SetString(std::string_view section, std::string_view key, std::string_view value) {
  if (key.empty()) return false;
  StoreLock lock(lockName_);
  return setUnlocked(section, key, value);
}

bool CIniData::SetInt(std::string_view section, std::string_view key, int32_t value) {
  return SetString(section, key, std::to_string(value));
}

bool CIniData::SetInt64(std::string_view section, std::string_view key, int64_t value) {
  return SetString(section, key, std::to_string(value));
}

bool CIniData::AddUnique(std::string_view section, std::string_view key, std::string_view value) {
  if (key.empty()) return false;
  StoreLock lock(lockName_);
  return addUniqueUnlocked(section, key, value);
}

bool CIniData::addUniqueUnlocked(std::string_view section, std::string_view key,
                                 std::string_view value) {
  if (key.empty()) return false;
  if (FindKey(section, key, false) < 0) return setUnlocked(section, key, value);
  // Takes the first free number: with "url" and "url1" present the value is stored as "url2". What
  // must be unique is the key; equal values are not looked for.
  for (int n = 1;; ++n) {
    const std::string name = std::string(key) + std::to_string(n);
    if (FindKey(section, name, false) < 0) return setUnlocked(section, name, value);
  }
}

void CIniData::parseIniText(std::string_view text, std::string& section) {
  // The reader runs alone, so lines are stored without taking the lock.
  ForEachIniLine(text, [&](std::string_view line) {
    if (line.front() == '[') {
      // "[Stats]" has 7 characters and gives the 5 after the bracket, "Stats". The size test keeps
      // a lone "[" from making size - 2 wrap round; it selects the empty section.
      section = line.size() >= 2 ? std::string(line.substr(1, line.size() - 2)) : std::string();
      return true;
    }
    // Splits at the first "=": "a=b=c" stores "b=c" under "a". Lines without "=" or starting with
    // it are dropped, and a repeated key keeps its last value.
    const size_t eq = line.find('=');
    if (eq != std::string_view::npos && eq != 0)
      setUnlocked(section, line.substr(0, eq), line.substr(eq + 1));
    return true;
  });
}

// A missing or empty file still counts as loaded and returns true; an empty path returns false.
// Sections already in memory are not cleared first.
bool CIniData::Load(const std::string& path) {
  SetPath(path);
  if (path.empty()) return false;
  const int64_t size = platform::FileSize(path);
  platform::File file;
  if (size > 0 && file.Open(path, platform::File::Mode::Read)) {
    std::string section;  // lines of the next chunk continue in the last section named
    bool first = true, xml = false;
    ReadIniChunks(file, size, [&](std::string_view text) {
      // Only the start of the first chunk is tested, before anything is stored, so LoadXml does
      // not find half-parsed INI lines in the store.
      if (first && StartsWithNoCase(text, XmlDeclarationStart())) {
        xml = true;
        return false;
      }
      first = false;
      parseIniText(text, section);
      return true;
    });
    if (xml) {
      file.Close();
      return LoadXml(path);
    }
  }
  // Parsing went through setUnlocked and marked the store dirty. Without this reset, a store that
  // was only read would be written back by the destructor.
  dirty_ = false;
  loaded_ = true;
  return true;
}

int32_t CIniData::Save() {
  if (!dirty_ || noSave_ || path_.empty()) return 0;
  CSafeSingleLock lock(lockName_, false);
  // When the lock stays busy for kSaveLockMs, dirty_ remains set and a later Save tries again. A
  // return of 0 can therefore mean nothing to do, a busy lock or a failed write.
  if (!lock.Lock(kSaveLockMs)) return 0;
  int32_t count = 0;
  const std::string text = Serialize(&count);
  // Replaced whole, so a crash or a full disk leaves the previous file rather than half of the
  // new one; a failed write keeps the store dirty for the next save.
  if (!platform::WriteFileAtomic(path_, text.data(), text.size())) return 0;
  dirty_ = false;
  return count;
}

std::string CIniData::Serialize(int32_t* sectionAndKeyChars) const {
  std::string out;
  if (isXml_) out += XmlDeclarationStart() + " version=\"1.0\" encoding=\"ISO-8859-1\" ?>\r\n";
  // Marks the end of the XML declaration, which the character count leaves out.
  const size_t header = out.size();
  for (const IniSection& s : sections_) {
    if (EqualsNoCase(s.name, kTempSection)) continue;
    if (isXml_) {
      out += "<" + s.name;
      out += EqualsNoCase(s.name, "application") ? " name=\"RIVeverezuRuve\" version=\"1.0\">\r\n"
                                                 : ">\r\n";
    } else {
      out += "[" + s.name + "]\r\n";
    }
    for (size_t i = 0; i < s.keys.size(); ++i) {
      // A key with an empty value is normally not written, so after the next load it is missing
      // and reads give the caller's default instead of "".
      if (s.values[i].empty() && !writeEmpty_) continue;
      if (isXml_)
        out += "<" + s.keys[i] + ">" + s.values[i] + "</" + s.keys[i] + ">\r\n";
      else
        out += s.keys[i] + "=" + s.values[i] + "\r\n";
    }
    out += isXml_ ? "</" + s.name + ">\r\n" : std::string("\r\n");
  }
  if (sectionAndKeyChars) {
    // Counts all text after the declaration, line ends included, and is capped at the int32_t
    // maximum.
    const size_t n = out.size() - header;
    *sectionAndKeyChars = n > static_cast<size_t>(std::numeric_limits<int32_t>::max())
                              ? std::numeric_limits<int32_t>::max()
                              : static_cast<int32_t>(n);
  }
  return out;
}
