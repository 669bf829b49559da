#pragma once
// Reading UTF-8 text one character at a time, strictly: what the faces show of outside text is
// decided per character, so a byte that is no valid UTF-8 must be seen as such.
#include <cstddef>
#include <cstdint>
#include <string_view>

// The length of the UTF-8 sequence at text[i] and, when code is given, its code point; 0 when
// the bytes there are no valid UTF-8 (a stray continuation byte, an overlong form, a surrogate,
// beyond U+10FFFF, cut short).
size_t Utf8Decode(std::string_view text, size_t i, uint32_t* code = nullptr);
