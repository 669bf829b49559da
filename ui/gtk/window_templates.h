#pragma once
// The download window's templates: sizes and control places in dialog units, as the window
// model defines them. Dialog units become pixels through the template font's base units.
#include <span>

namespace ui::gtk {

enum class ControlKind { kText, kWrappedText, kProgress, kGroup, kRule, kButton, kPageArea };

struct ControlPlace {
  int id;  // control id; 0 for decorations without one
  ControlKind kind;
  int x, y, width, height;  // dialog units
  const char* text;         // the template's own text, if any
};

struct WindowTemplate {
  int id;
  int width, height;  // dialog units
  std::span<const ControlPlace> controls;
};

// Control ids.
inline constexpr int kIdTitleLine = 1000;
inline constexpr int kIdProgressText = 1001;
inline constexpr int kIdTimeLine = 1002;
inline constexpr int kIdProgressBar = 1003;
inline constexpr int kIdFileLine = 1004;
inline constexpr int kIdStatusLine = 1025;
inline constexpr int kIdSavingToGroup = 1021;
inline constexpr int kIdPageArea = 1022;
inline constexpr int kIdCancel = 1056;
inline constexpr int kIdPause = 1057;
inline constexpr int kIdOptions = 1251;

// The template of that number; an unknown number gets the default (129).
const WindowTemplate& TemplateFor(int id);

// "MS Shell Dlg" 8 at 96 dots per inch: a character cell of 6 x 13 pixels, a dialog unit
// being a quarter of its width and an eighth of its height.
inline constexpr int kBaseUnitX = 6;
inline constexpr int kBaseUnitY = 13;
inline int DialogToPixelsX(int units) {
  return (units * kBaseUnitX + 2) / 4;
}
inline int DialogToPixelsY(int units) {
  return (units * kBaseUnitY + 4) / 8;
}

}  // namespace ui::gtk
