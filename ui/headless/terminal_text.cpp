#include "ui/headless/terminal_text.h"

#include <cstdint>

#include "app/store/utf8.h"

namespace ui::headless {
namespace {

constexpr uint32_t kEsc = 0x1B;
constexpr uint32_t kBel = 0x07;

// Past a control sequence's parameters and intermediates to just after its final byte (or to
// the first byte that cannot be part of it, which is then left for the caller).
size_t skipCsi(std::string_view text, size_t i) {
  while (i < text.size() && text[i] >= 0x20 && text[i] <= 0x3F)
    ++i;
  while (i < text.size() && text[i] >= 0x20 && text[i] <= 0x2F)
    ++i;
  if (i < text.size() && text[i] >= 0x40 && text[i] <= 0x7E) ++i;
  return i;
}

// Past a string sequence (OSC, DCS, SOS, PM, APC) and its terminator: BEL, ESC \ or the C1
// string terminator. Without a terminator the string runs to the end of the text.
size_t skipString(std::string_view text, size_t i) {
  for (; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == kBel) return i + 1;
    if (c == kEsc && i + 1 < text.size() && text[i + 1] == '\\') return i + 2;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x9C)
      return i + 2;
  }
  return i;
}

// Past what ESC at text[i - 1] introduces.
size_t skipEscape(std::string_view text, size_t i) {
  if (i >= text.size()) return i;
  const char c = text[i];
  if (c == '[') return skipCsi(text, i + 1);
  if (c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_') return skipString(text, i + 1);
  size_t k = i;
  while (k < text.size() && text[k] >= 0x20 && text[k] <= 0x2F)
    ++k;  // intermediates
  if (k < text.size() && text[k] >= 0x30 && text[k] <= 0x7E) return k + 1;
  return i;  // no escape after all: only the ESC goes
}

bool reordersText(uint32_t code) {
  return (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

}  // namespace

std::string TerminalText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    uint32_t code = 0;
    const size_t n = Utf8Decode(text, i, &code);
    if (n == 0) {
      out += '?';
      ++i;
      continue;
    }
    const size_t next = i + n;
    if (code == '\n' || code == '\t') {
      out += static_cast<char>(code);
    } else if (code == kEsc) {
      i = skipEscape(text, next);
      continue;
    } else if (code == 0x9B) {  // CSI as one character
      i = skipCsi(text, next);
      continue;
    } else if (code == 0x90 || code == 0x98 || code == 0x9D || code == 0x9E || code == 0x9F) {
      i = skipString(text, next);
      continue;
    } else if (code >= 0x20 && code != 0x7F && !(code >= 0x80 && code <= 0x9F) &&
               !reordersText(code)) {
      out.append(text.substr(i, n));
    }
    i = next;
  }
  return out;
}

TerminalStream::TerminalStream(std::ostream& target)
    : std::ostream(nullptr), filter_(target), target_(target) {
  rdbuf(&filter_);
}

void TerminalStream::control(std::string_view sequence) {
  target_ << sequence;
}

TerminalStream::Filter::int_type TerminalStream::Filter::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char one = traits_type::to_char_type(c);
  target_ << TerminalText(std::string_view(&one, 1));
  return target_ ? c : traits_type::eof();
}

std::streamsize TerminalStream::Filter::xsputn(const char* text, std::streamsize count) {
  target_ << TerminalText(std::string_view(text, static_cast<size_t>(count)));
  return target_ ? count : 0;
}

int TerminalStream::Filter::sync() {
  target_.flush();
  return target_ ? 0 : -1;
}

}  // namespace ui::headless
