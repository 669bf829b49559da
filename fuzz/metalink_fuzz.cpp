// The build tool's Metalink reader on arbitrary documents: it must end, never read out of
// bounds, and hand on only what it checked.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/build/metalink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<build_tool::MetalinkFile> files;
  std::string error;
  const bool ok = build_tool::parseMetalink(
      std::string_view(reinterpret_cast<const char*>(data), size), files, error);
  if (ok != error.empty()) __builtin_trap();  // a reason exactly when refused
  for (const auto& file : files) {
    if (file.name.empty() || file.name.front() == '/' || file.urls.empty()) __builtin_trap();
    for (const auto& url : file.urls)
      if (url.address.find_first_of(" \r\n") != std::string::npos) __builtin_trap();
    if (!file.sha256.empty() && file.sha256.size() != 64) __builtin_trap();
  }
  return 0;
}
