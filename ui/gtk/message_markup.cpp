/*
 * Turns the message box's tags into Pango markup, or removes them, and maps keys and closing to
 * answers. MarkupToPango removes matched tag pairs while recording an effect mask per character,
 * then writes runs of equal masks with the text escaped. The functions keep no state between
 * calls.
 */
#include "ui/gtk/message_markup.h"

#include <strings.h>

#include <vector>

#include "ui/model/message_box.h"

namespace ui::gtk {

namespace {

// Separate bits, so that one character can carry several effects at once.
enum Effect : unsigned { kBold = 1, kItalic = 2, kLink = 4 };

struct Pair {
  const char* open;
  const char* close;
  Effect effect;
};
// A new kind needs more than a row here: MarkupToPango must also open and close its Pango tag.
constexpr Pair kPairs[] = {
    {"<B>", "</B>", kBold}, {"<I>", "</I>", kItalic}, {"<A>", "</A>", kLink}};

// Adding length to i, rather than subtracting it from the size, avoids unsigned wrap-around when
// the text is shorter than the tag.
size_t findNoCase(const std::string& text, const char* tag) {
  const size_t length = std::char_traits<char>::length(tag);
  for (size_t i = 0; i + length <= text.size(); ++i)
    if (strncasecmp(text.c_str() + i, tag, length) == 0) return i;
  return std::string::npos;
}

void appendEscaped(std::string& out, char c) {
  switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '\'':
      out += "&apos;";
      break;
    case '"':
      out += "&quot;";
      break;
    // Carriage returns are dropped, so "\r\n" in a message becomes a single line break.
    case '\r':
      break;
    default:
      out += c;
  }
}

}  // namespace

// Matches the capital letter only, although MarkupToPango accepts tags in either case.
bool HasMarkup(std::string_view text) {
  return text.find("<B>") != std::string_view::npos;
}

std::string MarkupToPango(std::string_view input) {
  // The effects are worked out on the plain text, as a rich text control would: each pair
  // deletes its closing tag, then its opening tag, and marks the characters between.
  std::string text(input);
  // One mask per byte of text. Each erase below is made on both, or the masks would shift against
  // their characters.
  std::vector<unsigned> effects(text.size(), 0);
  for (const Pair& pair : kPairs) {
    for (;;) {
      size_t open = findNoCase(text, pair.open);
      const size_t close = findNoCase(text, pair.close);
      if (open == std::string::npos || close == std::string::npos) break;
      const size_t closeLength = std::char_traits<char>::length(pair.close);
      const size_t openLength = std::char_traits<char>::length(pair.open);
      text.erase(close, closeLength);
      effects.erase(effects.begin() + close, effects.begin() + close + closeLength);
      if (close < open) open -= closeLength;  // a closing tag first marks nothing
      text.erase(open, openLength);
      effects.erase(effects.begin() + open, effects.begin() + open + openLength);
      // Removing the opening tag moves the end back. With a bold "Hi", the tags are at 0 and 5, so
      // the end is 5 - 3 = 2 and characters 0 and 1 are marked.
      const size_t end = close > open ? close - openLength : open;
      for (size_t i = open; i < end && i < effects.size(); ++i)
        effects[i] |= pair.effect;
    }
  }
  std::string out;
  unsigned current = 0;
  // Closes in the reverse of the opening order, as Pango needs proper nesting. Overlapping effects
  // therefore close completely and reopen at each change of mask.
  auto closeAll = [&] {
    if (current & kLink) out += "</span>";
    if (current & kItalic) out += "</i>";
    if (current & kBold) out += "</b>";
    current = 0;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    if (effects[i] != current) {
      closeAll();
      current = effects[i];
      if (current & kBold) out += "<b>";
      if (current & kItalic) out += "<i>";
      if (current & kLink) out += "<span foreground=\"#0645ad\" underline=\"single\">";
    }
    appendEscaped(out, text[i]);
  }
  closeAll();
  return out;
}

// Takes tags out whether paired or not, in capitals only. Each search restarts at the beginning,
// so a tag that forms when an inner copy is removed goes too.
std::string StripMarkup(std::string_view input) {
  static constexpr const char* kTags[] = {"<B>",  "</B>", "<I>",  "</I>", "<U>",  "</U>", "<R>",
                                          "</R>", "<E>",  "</E>", "<K>",  "</K>", "<A>",  "</A>"};
  std::string text(input);
  for (const char* tag : kTags)
    for (size_t at = text.find(tag); at != std::string::npos; at = text.find(tag))
      text.erase(at, std::char_traits<char>::length(tag));
  return text;
}

// Letters are folded to lower case, and the mask keeps the button set while dropping the icon
// bits. Enter gives the first button's answer. Escape has no entry in the default case, so it
// yields 0 there.
int AcceleratorAnswer(uint32_t style, int key) {
  const int lower = key >= 'A' && key <= 'Z' ? key - 'A' + 'a' : key;
  switch (style & 0xF) {
    case MB_YESNOCANCEL:
      if (lower == 'y' || lower == '\r') return IDYES;
      if (lower == 'n') return IDNO;
      if (lower == 'c' || lower == 27) return IDCANCEL;
      return 0;
    case MB_OKCANCEL:
      if (lower == 'o' || lower == '\r') return IDOK;
      if (lower == 'c' || lower == 27) return IDCANCEL;
      return 0;
    case MB_YESNO:
      if (lower == 'y' || lower == '\r') return IDYES;
      if (lower == 'n' || lower == 27) return IDNO;
      return 0;
    case MB_RETRYCANCEL:
      if (lower == 'r' || lower == '\r') return IDRETRY;
      if (lower == 'c' || lower == 27) return IDCANCEL;
      return 0;
    default:
      return lower == 'o' || lower == '\r' ? IDOK : 0;
  }
}

// With Yes, No and Cancel, closing answers IDNO while the Escape key gives IDCANCEL.
int CloseAnswer(uint32_t style) {
  switch (style & 0xF) {
    case MB_YESNOCANCEL:
    case MB_YESNO:
      return IDNO;
    default:
      return IDCANCEL;
  }
}

}  // namespace ui::gtk
