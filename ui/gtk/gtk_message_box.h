#pragma once
// The program's message box on the desktop: icon, text and the buttons of its answer set, the
// default one focused; with a time-out the default button counts the seconds down in its
// caption and the box answers by itself when they run out.
#include <string>

#include "ui/gtk/desktop_module.h"

namespace ui::gtk {

class GlibPump;

// The box's layout: its border, the least width of a button and the gap between two (the
// buttons sit in a row along the bottom, centred).
inline constexpr int kBoxBorder = 12;
inline constexpr int kBoxButtonWidth = 75;
inline constexpr int kBoxButtonGap = 5;

// The left edge of button index (from 0) of a row of count buttons of kBoxButtonWidth, centred
// in a box boxWidth pixels wide.
inline int BoxButtonLeft(int count, int index, int boxWidth) {
  const int row = count * kBoxButtonWidth + (count - 1) * kBoxButtonGap;
  return (boxWidth - row) / 2 + index * (kBoxButtonWidth + kBoxButtonGap);
}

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
