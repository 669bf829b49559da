// Character stepping and the text functions of the address code: percent decoding and
// escaping, replacing, capitalising.
#include "net/url/url_text.h"

#include "net/url/url.h"

namespace url_text {
namespace {

bool isContinuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

char lowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

bool matchesAt(std::string_view s, size_t i, std::string_view needle, bool noCase) {
  if (needle.size() > s.size() - i) return false;
  for (size_t k = 0; k < needle.size(); ++k) {
    const char a = s[i + k];
    const char b = needle[k];
    if (a != b && !(noCase && lowerAscii(a) == lowerAscii(b))) return false;
  }
  return true;
}

size_t findFrom(std::string_view s, std::string_view needle, size_t from, bool noCase) {
  if (from > s.size()) return npos;
  if (needle.empty()) return from;
  for (size_t i = from; i < s.size(); i = nextChar(s, i))
    if (matchesAt(s, i, needle, noCase)) return i;
  return npos;
}

}  // namespace

size_t charLength(std::string_view s, size_t i) {
  const auto lead = static_cast<unsigned char>(s[i]);
  size_t length = 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
  }
  if (length > s.size() - i) return 1;
  for (size_t k = 1; k < length; ++k)
    if (!isContinuation(static_cast<unsigned char>(s[i + k]))) return 1;
  return length;
}

size_t find(std::string_view s, std::string_view needle, size_t from) {
  return findFrom(s, needle, from, false);
}

size_t findNoCase(std::string_view s, std::string_view needle, size_t from) {
  return findFrom(s, needle, from, true);
}

size_t findLast(std::string_view s, std::string_view needle) {
  size_t last = npos;
  for (size_t i = find(s, needle); i != npos && i < s.size(); i = find(s, needle, nextChar(s, i)))
    last = i;
  return last;
}

size_t findFirstOf(std::string_view s, std::string_view set, size_t from) {
  for (size_t i = from; i < s.size(); i = nextChar(s, i))
    if (charLength(s, i) == 1 && set.find(s[i]) != std::string_view::npos) return i;
  return npos;
}

void replaceChar(std::string& s, char from, char to, size_t first) {
  for (size_t i = first; i < s.size(); i = nextChar(s, i))
    if (s[i] == from && charLength(s, i) == 1) s[i] = to;
}

size_t charCount(std::string_view s) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); i = nextChar(s, i))
    ++count;
  return count;
}

size_t charOffset(std::string_view s, size_t index) {
  size_t i = 0;
  for (; index > 0 && i < s.size(); --index)
    i = nextChar(s, i);
  return i;
}

size_t fitBytes(std::string_view s, size_t maxBytes) {
  size_t i = 0;
  while (i < s.size()) {
    const size_t next = nextChar(s, i);
    if (next > maxBytes) break;
    i = next;
  }
  return i;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back()))
    s.remove_suffix(1);
  return s;
}

}  // namespace url_text

using url_text::charLength;
using url_text::isHexDigit;
using url_text::npos;

std::string URLDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    // Only printable byte values are decoded: %00-%1F stay written out, so decoding never
    // brings a control character into a name or a request line.
    if (text[i] == '%' && text.size() - i > 2) {
      const char high = text[i + 1];
      const char low = text[i + 2];
      const bool printable = (high >= '2' && high <= '9') || (high >= 'A' && high <= 'F') ||
                             (high >= 'a' && high <= 'f');
      if (printable && isHexDigit(low)) {
        out += static_cast<char>(url_text::hexValue(high) * 16 + url_text::hexValue(low));
        i += 3;
        continue;
      }
    }
    const size_t length = charLength(text, i);
    out.append(text.substr(i, length));
    i += length;
  }
  return out;
}

std::string URLEscapeUnsafe(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t length = charLength(text, i);
    const char c = text[i];
    const bool wellFormedEscape =
        c == '%' && text.size() - i > 2 && isHexDigit(text[i + 1]) && isHexDigit(text[i + 2]);
    if (length == 1 &&
        (c == ' ' || c == '"' || c == '<' || c == '>' || (c == '%' && !wellFormedEscape))) {
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

std::string ReplaceAll(std::string_view text, std::string_view find, std::string_view replacement,
                       size_t first) {
  std::string out(text);
  if (find.empty() || first > out.size()) return out;
  // A replacement holding the searched text would be found again for ever.
  const bool once = url_text::contains(replacement, find);
  for (size_t pos = url_text::find(out, find, first); pos != npos;
       pos = url_text::find(out, find, first)) {
    out.replace(pos, find.size(), replacement);
    if (once) break;
  }
  return out;
}

std::string CapitalizeWords(std::string_view text) {
  std::string out(text);
  bool wordStart = true;
  for (size_t i = 0; i < out.size();) {
    const size_t length = charLength(out, i);
    const char c = out[i];
    if (wordStart && length == 1 && c >= 'a' && c <= 'z') out[i] = static_cast<char>(c - 32);
    wordStart = length == 1 && c == ' ';
    i += length;
  }
  return out;
}
