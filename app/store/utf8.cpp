/*
 * Decodes one UTF-8 sequence: the lead byte fixes the length, the rest is checked, and only a
 * valid sequence writes a code point.
 */
#include "app/store/utf8.h"

size_t Utf8Decode(std::string_view text, size_t i, uint32_t* code) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  // Read before the length check below, so i must be less than text.size().
  const unsigned char lead = byte(i);
  const size_t n = lead < 0x80                   ? 1
                   : lead >= 0xC2 && lead < 0xE0 ? 2
                   : lead >= 0xE0 && lead < 0xF0 ? 3
                   : lead >= 0xF0 && lead < 0xF5 ? 4
                                                 : 0;
  if (n == 0 || i + n > text.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  if (n == 3 && lead == 0xE0 && byte(i + 1) < 0xA0) return 0;   // overlong
  if (n == 3 && lead == 0xED && byte(i + 1) >= 0xA0) return 0;  // surrogates
  if (n == 4 && lead == 0xF0 && byte(i + 1) < 0x90) return 0;   // overlong
  if (n == 4 && lead == 0xF4 && byte(i + 1) >= 0x90) return 0;  // beyond U+10FFFF
  // E2 82 AC gives 0xE2 & 0x0F = 2, then 0x82, then 0x20AC.
  if (code != nullptr) {
    *code = n == 1 ? lead : lead & (0x7Fu >> n);
    for (size_t k = 1; k < n; ++k)
      *code = *code << 6 | (byte(i + k) & 0x3Fu);
  }
  return n;
}
