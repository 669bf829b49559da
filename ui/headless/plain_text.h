#pragma once
// Texts of the window model made fit for a terminal.
#include <string>
#include <string_view>

namespace ui::headless {

// What a message box shows of its text: a text with "<B>" (letter case as written) is marked up,
// and its <B>, <I> and <A> tag pairs are removed the way the rich text view removes them (the
// first opening and first closing tag of a kind, again and again, until one of them is missing;
// an unmatched tag stays as written). A text without "<B>" is shown as it is.
std::string markupAsPlainText(std::string_view text);

// "\r\n" and a lone '\r' become '\n'.
std::string withNewLines(std::string_view text);

// "%.1fMB", or "???.?MB" for a negative (unknown) amount.
std::string formatMegabytes(double megabytes);

// The line cut to fit in columns - 1 characters (so that it never wraps), at a character
// boundary of UTF-8; unchanged when columns is 0 (unknown).
std::string fitColumns(std::string_view line, int columns);

// Leading and trailing blanks removed.
std::string_view trimBlanks(std::string_view text);

// Equal letter case ignored (ASCII).
bool equalNoCase(std::string_view a, std::string_view b);

}  // namespace ui::headless
