/*
 * Turns window texts into what a terminal can show and helps read what is typed there. The
 * functions keep no state and return new strings, except trimBlanks, whose result is a view into
 * its argument and must not outlive it. Letter case is folded for ASCII only, so bytes of other
 * UTF-8 characters must match exactly.
 */
#include "ui/headless/plain_text.h"

#include <cstdio>

namespace ui::headless {
namespace {

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

size_t findNoCase(std::string_view text, std::string_view what) {
  if (what.size() > text.size()) return std::string_view::npos;
  for (size_t at = 0; at + what.size() <= text.size(); ++at)
    if (equalNoCase(text.substr(at, what.size()), what)) return at;
  return std::string_view::npos;
}

// Each round searches again from the start and erases one opening and one closing tag, so the text
// shrinks until either runs out. Their order does not matter: in "a</B>b<B>c" the closing tag is
// at 1 and the opening one at 6; erasing 6 first leaves "abc".
void removePairs(std::string& text, std::string_view open, std::string_view close) {
  for (;;) {
    const size_t openAt = findNoCase(text, open);
    const size_t closeAt = findNoCase(text, close);
    if (openAt == std::string::npos || closeAt == std::string::npos) return;
    // Erase the later tag first so that the other one's position still holds.
    if (closeAt > openAt) {
      text.erase(closeAt, close.size());
      text.erase(openAt, open.size());
    } else {
      text.erase(openAt, open.size());
      text.erase(closeAt, close.size());
    }
  }
}

}  // namespace

std::string markupAsPlainText(std::string_view text) {
  std::string out(text);
  // This test is case-sensitive although the removal is not: "<b>x</b>" alone stays as written.
  if (out.find("<B>") == std::string::npos) return out;
  removePairs(out, "<B>", "</B>");
  removePairs(out, "<I>", "</I>");
  removePairs(out, "<A>", "</A>");
  return out;
}

std::string withNewLines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
      continue;
    }
    out += '\n';
    // Only a '\n' directly behind the '\r' is swallowed, so "\r\r\n" gives two line ends.
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

std::string formatMegabytes(double megabytes) {
  if (megabytes < 0) return "???.?MB";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1fMB", megabytes);
  return buffer;
}

std::string fitColumns(std::string_view line, int columns) {
  if (columns <= 1 || line.size() < static_cast<size_t>(columns)) return std::string(line);
  // Counting characters, not bytes: a UTF-8 continuation byte starts no character.
  size_t characters = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) continue;
    // With columns 5, "abcdef" reaches its fifth character at i = 4 and returns "abcd".
    if (++characters == static_cast<size_t>(columns)) return std::string(line.substr(0, i));
  }
  return std::string(line);
}

std::string_view trimBlanks(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool equalNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

}  // namespace ui::headless
