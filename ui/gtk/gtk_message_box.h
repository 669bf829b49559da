#pragma once
// The program's message box on the desktop: icon, text and the buttons of its answer set, the
// default one focused; with a time-out the default button counts the seconds down in its
// caption and the box answers by itself when they run out.
#include <string>

#include "ui/gtk/desktop_module.h"

namespace ui::gtk {

class GlibPump;

// The box's layout: its border and the least width of a button (the buttons sit in a row along
// the bottom, right-aligned).
inline constexpr int kBoxBorder = 12;
inline constexpr int kBoxButtonWidth = 75;

struct BoxButton {
  const char* caption;
  int answer;
};

// The buttons of a style's answer set, left to right (at most three).
int ButtonsFor(uint32_t style, BoxButton (&buttons)[3]);
// The default button's caption while seconds are left ("Yes (12)").
std::string CountdownCaption(const char* caption, int secondsLeft);

int ShowGtkMessage(const DesktopHost& host, GlibPump& pump, const MessageBoxRequest& request,
                   int timeoutAnswer);

}  // namespace ui::gtk
