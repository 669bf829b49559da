#pragma once
// The message box's small markup and its keys, without any window (tests need no display).
//
// Markup: a text that contains "<B>" is marked up. Bold <B>..</B>, italic <I>..</I> and link
// <A>..</A> pairs are honoured (tags in any letter case), each kind repeatedly taking its first
// opening and its first closing tag; a tag without its partner stays in the text as written.
#include <cstdint>
#include <string>
#include <string_view>

namespace ui::gtk {

// True when the text asks for markup.
bool HasMarkup(std::string_view text);
// The text as Pango markup: everything else escaped, so that a message can never inject tags.
std::string MarkupToPango(std::string_view text);
// The text without any of the fourteen markup tags.
std::string StripMarkup(std::string_view text);

// The answer a key gives in a box of that style, 0 for none. key is the character typed
// ('\r' for Enter, 27 for Escape).
int AcceleratorAnswer(uint32_t style, int key);
// What closing the box (its close box, or Escape where the keys have no entry) answers.
int CloseAnswer(uint32_t style);

}  // namespace ui::gtk
