#include "platform/lock_name.h"

#include <cstdint>

namespace platform {
namespace {

bool needsEscape(unsigned char c, bool first, bool escapeHigh) {
  return c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == '%' || (first && c == '.') ||
         (escapeHigh && c >= 0x80);
}

uint64_t fnv1a(std::string_view s) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

std::string hex64(uint64_t v) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, v >>= 4)
    out[i] = kDigits[v & 15];
  return out;
}

}  // namespace

std::string EscapeLockName(std::string_view name, bool escapeHigh, size_t maxSize) {
  // A lone "%" cannot come from escaping, since '%' itself is always escaped.
  if (name.empty()) return "%";
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (needsEscape(c, i == 0, escapeHigh)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  if (out.size() <= maxSize) return out;
  // Keep a readable head (without splitting an escape) and make it unique with a hash of the
  // whole name. "%~" never comes from escaping, so a shortened name never equals a plain one.
  size_t cut = maxSize - 40;
  size_t pct = out.rfind('%', cut - 1);
  if (pct != std::string::npos && pct + 3 > cut) cut = pct;
  out.resize(cut);
  return out + "%~" + hex64(fnv1a(name));
}

}  // namespace platform
