// Base64 and percent decoding of arbitrary text, and the round trip of arbitrary bytes.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/store/memory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CMemory decoded;
  decoded.Base64Decode(text);
  CMemory percent;
  percent.PercentDecode(text);
  if (percent.Length() > size) __builtin_trap();

  CMemory bytes;
  bytes.Assign(data, size);
  CMemory back;
  back.Base64Decode(bytes.Base64Encode());
  if (back.View() != bytes.View()) __builtin_trap();
  return 0;
}
