#pragma once
// Character-wise searching for the address functions (internal to net/url and its tests).
//
// Every search in the address code goes through these functions. They take a UTF-8 multibyte
// sequence as one character (nextChar), so a match can only start where a character starts;
// malformed bytes count as one character each. A needle that starts with anything but a
// continuation byte (every needle the address code uses) can only match at a character start
// anyway, so for those the searches use the plain byte search, which finds the same places.
#include <cstddef>
#include <string>
#include <string_view>

namespace url_text {

inline constexpr size_t npos = std::string_view::npos;

// Byte length of the character starting at i (1 for ASCII and malformed bytes).
size_t charLength(std::string_view s, size_t i);
inline size_t nextChar(std::string_view s, size_t i) {
  return i + charLength(s, i);
}
// Start of the last character of s[0, end) (end > 0), the one nextChar stepping would find.
size_t prevChar(std::string_view s, size_t end);

// First occurrence of needle starting at a character boundary at or after from.
size_t find(std::string_view s, std::string_view needle, size_t from = 0);
// Last occurrence (npos when none).
size_t findLast(std::string_view s, std::string_view needle);
// First character that is one of the characters in set (ASCII only).
size_t findFirstOf(std::string_view s, std::string_view set, size_t from = 0);

inline bool contains(std::string_view s, std::string_view needle) {
  return find(s, needle) != npos;
}

// Replaces every single-byte character from by to, from byte position first on.
void replaceChar(std::string& s, char from, char to, size_t first = 0);

// Number of characters.
size_t charCount(std::string_view s);

// Byte position of the character with the given index (s.size() when there are fewer).
size_t charOffset(std::string_view s, size_t index);

// The longest prefix of at most maxBytes bytes that does not split a character.
size_t fitBytes(std::string_view s, size_t maxBytes);

inline bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
inline bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
inline bool isContinuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}
inline bool isControl(unsigned char c) {
  return c < 0x20 || c == 0x7F;
}

std::string_view trim(std::string_view s);

}  // namespace url_text
