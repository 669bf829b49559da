// Character stepping and the text functions of the address code: percent decoding and
// escaping, replacing, capitalising.
#include "net/url/url_text.h"

#include <cstddef>

#include "net/url/url.h"

namespace url_text {
namespace {

// A byte that is not a continuation byte always starts a character: no sequence that
// charLength accepts reaches over it. A needle starting with such a byte can therefore only
// match where a character starts, and the plain byte search finds exactly what stepping would.
bool startsCharacter(std::string_view needle) {
  return !needle.empty() && !isContinuation(needle.front());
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
    if (!isContinuation(s[i + k])) return 1;
  return length;
}

size_t prevChar(std::string_view s, size_t end) {
  s = s.substr(0, end);
  // A multibyte character is a lead byte and up to three continuation bytes; a continuation
  // byte that no lead byte claims is a character of its own.
  size_t start = end - 1;
  while (start > 0 && end - start < 4 && isContinuation(s[start]))
    --start;
  return nextChar(s, start) == end ? start : end - 1;
}

size_t find(std::string_view s, std::string_view needle, size_t from) {
  if (from > s.size()) return npos;
  if (needle.empty()) return from;
  if (startsCharacter(needle)) return s.find(needle, from);
  for (size_t i = from; i < s.size(); i = nextChar(s, i))
    if (s.substr(i, needle.size()) == needle) return i;
  return npos;
}

size_t findLast(std::string_view s, std::string_view needle) {
  if (startsCharacter(needle)) return s.rfind(needle);
  size_t last = npos;
  for (size_t i = find(s, needle); i != npos && i < s.size(); i = find(s, needle, nextChar(s, i)))
    last = i;
  return last;
}

size_t findFirstOf(std::string_view s, std::string_view set, size_t from) {
  // set holds ASCII characters only, each of which is a character of its own.
  return from > s.size() ? npos : s.find_first_of(set, from);
}

void replaceChar(std::string& s, char from, char to, size_t first) {
  const std::string_view needle(&from, 1);
  for (size_t i = find(s, needle, first); i != npos; i = find(s, needle, i + 1))
    s[i] = to;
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

namespace {

// One occurrence at a time, each time the first from `first` on: the reference behaviour, used
// for needles that begin inside a character.
std::string replaceByRescanning(std::string out, std::string_view find,
                                std::string_view replacement, size_t first) {
  for (size_t pos = url_text::find(out, find, first); pos != npos;
       pos = url_text::find(out, find, first))
    out.replace(pos, find.size(), replacement);
  return out;
}

}  // namespace

std::string ReplaceAll(std::string_view text, std::string_view find, std::string_view replacement,
                       size_t first) {
  std::string out(text);
  if (find.empty() || first > out.size()) return out;
  // A replacement holding the searched text would be found again for ever.
  if (url_text::contains(replacement, find)) {
    if (const size_t pos = url_text::find(out, find, first); pos != npos)
      out.replace(pos, find.size(), replacement);
    return out;
  }
  if (url_text::isContinuation(find.front()))
    return replaceByRescanning(std::move(out), find, replacement, first);

  // Same result as searching again from `first` after every replacement, in linear time: the
  // text already read holds no occurrence, so one that a replacement forms ends in the text
  // still to read (the replacement and what follows) and is found when its last byte is read.
  // `pending` holds that text reversed, so that the replacement goes in front of it cheaply.
  std::string pending(out.rbegin(), out.rend() - static_cast<std::ptrdiff_t>(first));
  out.resize(first);
  while (!pending.empty()) {
    out += pending.back();
    pending.pop_back();
    if (out.size() - first >= find.size() &&
        std::string_view(out).substr(out.size() - find.size()) == find) {
      out.resize(out.size() - find.size());
      pending.append(replacement.rbegin(), replacement.rend());
    }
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
