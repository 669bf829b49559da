// The INI reader on arbitrary files. What the store writes must read back as the same values.
#include <cstdint>
#include <string>

#include "app/store/ini_data.h"
#include "app/store/no_case.h"
#include "fuzz/fuzz_file.h"

namespace {

// The values a save keeps: non-empty ones outside the memory-only section.
std::string keptValues(const CIniData& store) {
  std::string out;
  for (const IniSection& section : store.Sections()) {
    if (EqualsNoCase(section.name, CIniData::kTempSection)) continue;
    for (size_t i = 0; i < section.keys.size(); ++i)
      if (!section.values[i].empty())
        out += section.name + '\0' + section.keys[i] + '\0' + section.values[i] + '\n';
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzzing::WriteInput(data, size, "input.ini");
  CIniData first;
  first.Load(path);
  first.SetNoSave(true);
  if (first.IsXml()) return 0;  // the XML reader has its own target
  const std::string written = first.Serialize();

  const std::string again = fuzzing::WriteInput(reinterpret_cast<const uint8_t*>(written.data()),
                                                written.size(), "again.ini");
  CIniData second;
  second.Load(again);
  second.SetNoSave(true);
  if (keptValues(second) != keptValues(first)) __builtin_trap();
  return 0;
}
