/*
 * Passes the numbered entries of each [Strings] section to the resources as overrides and counts
 * those accepted.
 */
#include "app/build_strings.h"

#include "app/store/no_case.h"
#include "resources/strings.h"

int ApplyBuildStrings(const CIniData& store) {
  int taken = 0;
  for (const IniSection& section : store.Sections()) {
    if (!EqualsNoCase(section.name, "Strings")) continue;
    for (size_t i = 0; i < section.keys.size() && i < section.values.size(); ++i) {
      const std::string& key = section.keys[i];
      // At most six digits keep std::stoi in range: 999999 is the largest key, while "-5" and
      // "12a" are skipped.
      if (key.empty() || key.size() > 6 || key.find_first_not_of("0123456789") != std::string::npos)
        continue;
      std::string why;
      if (resources::SetStringOverride(std::stoi(key), resources::UnescapeText(section.values[i]),
                                       why))
        ++taken;
    }
  }
  return taken;
}
