#pragma once
// The publisher's manifest: an INI file whose [Branded], [Parcel] and [ParcelData] sections go
// into the build as they stand and whose every other section is one file to download, in the
// order written. Unlike the program's own store, the reader keeps that order.
#include <string>
#include <utility>
#include <vector>

namespace build_tool {

struct ManifestSection {
  std::string name;
  int line = 0;  // of the header, for messages
  std::vector<std::pair<std::string, std::string>> keys;

  const std::string* find(std::string_view key) const;
};

struct Manifest {
  std::string folder;  // local copies are named relative to it
  std::vector<ManifestSection> sections;
};

// Lines are trimmed; "[name]" starts a section, "key=value" splits at the first '=', lines
// starting with ';' or '#' are comments. False with a reason on a file that cannot be read or a
// line that is none of these.
bool readManifest(const std::string& path, Manifest& manifest, std::string& error);

bool isCopiedSection(std::string_view name);   // Branded, Parcel, ParcelData
bool isStringsSection(std::string_view name);  // Strings: the publisher's own texts

}  // namespace build_tool
