// The XML form reader on arbitrary files: it must end, and never read out of bounds.
#include <cstdint>
#include <string>

#include "app/store/ini_data.h"
#include "fuzz/fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzzing::WriteInput(data, size, "input.xml");
  CIniData store;
  store.LoadXml(path);
  store.SetNoSave(true);
  // Every stored section and key must be found again by its own name.
  for (const IniSection& section : store.Sections())
    for (size_t i = 0; i < section.keys.size(); ++i)
      if (store.GetString(section.name, section.keys[i], "\x01missing") != section.values[i])
        __builtin_trap();
  (void)store.Serialize();
  return 0;
}
