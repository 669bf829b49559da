#pragma once
// Fuzz inputs for readers that take a file: written to a private temporary file once per input.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace fuzzing {

inline const std::string& ScratchDir() {
  static const std::string dir = [] {
    char pattern[] = "/tmp/hm-fuzz-XXXXXX";
    const char* made = mkdtemp(pattern);
    std::string d = made ? made : "/tmp";
    setenv("XDG_RUNTIME_DIR", d.c_str(), 1);  // lock files stay in the scratch folder
    return d;
  }();
  return dir;
}

inline std::string WriteInput(const uint8_t* data, size_t size, const char* name) {
  const std::string path = ScratchDir() + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) __builtin_trap();
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  return path;
}

}  // namespace fuzzing
