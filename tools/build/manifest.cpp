/*
 * Reads an INI text line by line into an ordered list of sections, each holding its keys in the
 * order written. The first line that breaks a rule ends the read with a reason that gives path and
 * line number; the sections read before it stay in the manifest. Names of sections and keys are
 * compared without regard to case and may not repeat, so a lookup has at most one answer.
 */
#include "tools/build/manifest.h"

#include "app/store/no_case.h"
#include "platform/file.h"

namespace build_tool {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

}  // namespace

const std::string* ManifestSection::find(std::string_view key) const {
  for (const auto& [k, v] : keys)
    if (EqualsNoCase(k, key)) return &v;
  return nullptr;
}

bool isCopiedSection(std::string_view name) {
  return EqualsNoCase(name, "Branded") || EqualsNoCase(name, "Parcel") ||
         EqualsNoCase(name, "ParcelData");
}

bool isStringsSection(std::string_view name) {
  return EqualsNoCase(name, "Strings");
}

bool readManifest(const std::string& path, Manifest& manifest, std::string& error) {
  std::string text;
  if (!platform::ReadWholeFile(path, text)) {
    error = "cannot read the manifest " + path;
    return false;
  }
  const size_t slash = path.find_last_of('/');
  // A slash at index 0 is kept, so /acme.ini gives the folder / instead of an empty string;
  // dist/acme.ini gives dist.
  manifest.folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  manifest.sections.clear();

  int lineNumber = 0;
  std::string_view rest(text);
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string_view line = trim(rest.substr(0, end));
    // Without a newline end is npos, and end + 1 would wrap to 0 and read the last line for ever.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    ++lineNumber;
    const std::string where = path + ":" + std::to_string(lineNumber) + ": ";
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      if (line.back() != ']' || line.size() < 3) {
        error = where + "a section header must read [name]";
        return false;
      }
      const std::string name(trim(line.substr(1, line.size() - 2)));
      for (const ManifestSection& s : manifest.sections)
        if (EqualsNoCase(s.name, name)) {
          error = where + "section [" + name + "] appears twice";
          return false;
        }
      manifest.sections.push_back({name, lineNumber, {}});
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos || eq == 0) {
      error = where + "expected key=value";
      return false;
    }
    // Must come before back() below, which is undefined on an empty vector.
    if (manifest.sections.empty()) {
      error = where + "key outside any section";
      return false;
    }
    if (line.find('\0') != std::string_view::npos) {
      error = where + "NUL byte in the line";
      return false;
    }
    ManifestSection& section = manifest.sections.back();
    const std::string key(trim(line.substr(0, eq)));
    if (section.find(key)) {
      error = where + "key " + key + " appears twice in [" + section.name + "]";
      return false;
    }
    section.keys.emplace_back(key, std::string(trim(line.substr(eq + 1))));
  }
  return true;
}

}  // namespace build_tool
