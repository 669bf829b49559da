/*
 * Holds the download window's layouts as compile-time tables, along with the arithmetic for
 * placing and fading that window. The control tables feed one list that pairs them with a template
 * number and a window size, and TemplateFor searches that list and hands back a reference into it.
 * Sizes and places in the tables are dialog units, which DialogToPixelsX and DialogToPixelsY turn
 * into pixels. PlaceWindow and NextFade keep no state: the caller passes in the screen, the last
 * corner, a random number or the current alpha, and applies the result itself.
 */
#include "ui/gtk/window_templates.h"

#include <algorithm>
#include <array>

namespace ui::gtk {

namespace {

using K = ControlKind;

// The classic layout: side picture, title line, "Saving To" and "Progress" frames, three
// buttons under a rule.
constexpr std::array kTemplate129 = {
    ControlPlace{kIdSidePicture, K::kSidePicture, 4, 4, 81, 155, ""},
    ControlPlace{kIdTitleLine, K::kText, 92, 4, 204, 12, ""},
    ControlPlace{kIdSavingToGroup, K::kGroup, 92, 32, 204, 28, "Saving To"},
    ControlPlace{kIdFileLine, K::kText, 100, 44, 188, 8, ""},
    ControlPlace{0, K::kGroup, 92, 92, 204, 68, "Progress"},
    ControlPlace{kIdProgressText, K::kText, 100, 108, 144, 8, ""},
    ControlPlace{kIdStatusLine, K::kWrappedText, 252, 108, 40, 32, ""},
    ControlPlace{kIdTimeLine, K::kText, 100, 124, 144, 8, ""},
    ControlPlace{kIdProgressBar, K::kProgress, 100, 144, 188, 8, ""},
    ControlPlace{0, K::kRule, 4, 164, 291, 1, ""},
    ControlPlace{kIdOptions, K::kButton, 112, 172, 54, 18, "&Options"},
    ControlPlace{kIdPause, K::kButton, 168, 172, 54, 18, "&Pause"},
    ControlPlace{kIdCancel, K::kButton, 236, 172, 60, 18, "Cancel"},
};

// The short classic layout, for builds without a tall side picture.
constexpr std::array kTemplate166 = {
    ControlPlace{kIdTitleLine, K::kText, 8, 4, 284, 12, ""},
    ControlPlace{kIdFileLine, K::kText, 8, 18, 284, 8, ""},
    ControlPlace{kIdProgressText, K::kText, 8, 32, 200, 8, ""},
    ControlPlace{kIdStatusLine, K::kWrappedText, 212, 32, 80, 20, ""},
    ControlPlace{kIdTimeLine, K::kText, 8, 44, 200, 8, ""},
    ControlPlace{kIdProgressBar, K::kProgress, 8, 60, 284, 8, ""},
    ControlPlace{0, K::kRule, 4, 76, 291, 1, ""},
    ControlPlace{kIdOptions, K::kButton, 112, 82, 54, 18, "&Options"},
    ControlPlace{kIdPause, K::kButton, 168, 82, 54, 18, "&Pause"},
    ControlPlace{kIdCancel, K::kButton, 236, 82, 60, 18, "Cancel"},
};

// Compact, the file line at the top (style 1).
constexpr std::array kTemplate158 = {
    ControlPlace{kIdFileLine, K::kText, 8, 4, 192, 8, ""},
    ControlPlace{kIdTitleLine, K::kText, 8, 16, 192, 8, ""},
    ControlPlace{kIdProgressText, K::kText, 8, 30, 130, 8, ""},
    ControlPlace{kIdStatusLine, K::kWrappedText, 142, 30, 58, 20, ""},
    ControlPlace{kIdTimeLine, K::kText, 8, 42, 130, 8, ""},
    ControlPlace{kIdProgressBar, K::kProgress, 8, 56, 192, 8, ""},
    ControlPlace{0, K::kRule, 4, 70, 200, 1, ""},
    ControlPlace{kIdOptions, K::kButton, 20, 80, 54, 18, "&Options"},
    ControlPlace{kIdPause, K::kButton, 80, 80, 54, 18, "&Pause"},
    ControlPlace{kIdCancel, K::kButton, 140, 80, 60, 18, "Cancel"},
};

// The most compact (style 2).
constexpr std::array kTemplate157 = {
    ControlPlace{kIdFileLine, K::kText, 8, 4, 192, 8, ""},
    ControlPlace{kIdProgressText, K::kText, 8, 16, 130, 8, ""},
    ControlPlace{kIdStatusLine, K::kWrappedText, 142, 16, 58, 18, ""},
    ControlPlace{kIdTimeLine, K::kText, 8, 26, 130, 8, ""},
    ControlPlace{kIdProgressBar, K::kProgress, 8, 38, 192, 8, ""},
    ControlPlace{kIdOptions, K::kButton, 20, 56, 54, 18, "&Options"},
    ControlPlace{kIdPause, K::kButton, 80, 56, 54, 18, "&Pause"},
    ControlPlace{kIdCancel, K::kButton, 140, 56, 60, 18, "Cancel"},
};

// The page above the progress lines (style 3).
constexpr std::array kTemplate159 = {
    ControlPlace{kIdTitleLine, K::kText, 4, 4, 320, 12, ""},
    ControlPlace{kIdPageArea, K::kPageArea, 4, 19, 320, 135, ""},
    ControlPlace{kIdProgressText, K::kText, 8, 158, 150, 8, ""},
    ControlPlace{kIdTimeLine, K::kText, 8, 168, 150, 8, ""},
    ControlPlace{kIdStatusLine, K::kWrappedText, 164, 158, 160, 20, ""},
    ControlPlace{kIdProgressBar, K::kProgress, 8, 186, 136, 8, ""},
    ControlPlace{kIdOptions, K::kButton, 150, 182, 54, 18, "&Options"},
    ControlPlace{kIdPause, K::kButton, 206, 182, 54, 18, "&Pause"},
    ControlPlace{kIdCancel, K::kButton, 264, 182, 60, 18, "Cancel"},
};

// The page with a label line under it (style 4).
constexpr std::array kTemplate161 = {
    ControlPlace{kIdPageArea, K::kPageArea, 4, 4, 320, 150, ""},
    ControlPlace{kIdFileLine, K::kText, 8, 157, 316, 8, ""},
    ControlPlace{kIdProgressText, K::kText, 8, 168, 150, 8, ""},
    ControlPlace{kIdTimeLine, K::kText, 8, 178, 150, 8, ""},
    ControlPlace{kIdStatusLine, K::kWrappedText, 164, 168, 160, 12, ""},
    ControlPlace{kIdProgressBar, K::kProgress, 8, 191, 136, 8, ""},
    ControlPlace{kIdOptions, K::kButton, 150, 184, 54, 18, "&Options"},
    ControlPlace{kIdPause, K::kButton, 206, 184, 54, 18, "&Pause"},
    ControlPlace{kIdCancel, K::kButton, 264, 184, 60, 18, "Cancel"},
};

// A banner-high page over a short window (style 5).
constexpr std::array kTemplate162 = {
    ControlPlace{kIdPageArea, K::kPageArea, 4, 4, 316, 40, ""},
    ControlPlace{kIdTitleLine, K::kText, 8, 48, 308, 8, ""},
    ControlPlace{kIdProgressText, K::kText, 8, 60, 136, 8, ""},
    ControlPlace{kIdTimeLine, K::kText, 8, 70, 136, 8, ""},
    ControlPlace{kIdStatusLine, K::kWrappedText, 150, 60, 166, 14, ""},
    ControlPlace{kIdProgressBar, K::kProgress, 8, 82, 136, 8, ""},
    ControlPlace{kIdOptions, K::kButton, 150, 76, 54, 18, "&Options"},
    ControlPlace{kIdPause, K::kButton, 206, 76, 54, 18, "&Pause"},
    ControlPlace{kIdCancel, K::kButton, 260, 76, 60, 18, "Cancel"},
};

// The classic layout with a page instead of the file line (style 6).
constexpr std::array kTemplate165 = {
    ControlPlace{kIdSidePicture, K::kSidePicture, 4, 4, 81, 155, ""},
    ControlPlace{kIdPageArea, K::kPageArea, 92, 4, 204, 84, ""},
    ControlPlace{0, K::kGroup, 92, 92, 204, 68, "Progress"},
    ControlPlace{kIdProgressText, K::kText, 100, 108, 144, 8, ""},
    ControlPlace{kIdStatusLine, K::kWrappedText, 252, 108, 40, 32, ""},
    ControlPlace{kIdTimeLine, K::kText, 100, 124, 144, 8, ""},
    ControlPlace{kIdProgressBar, K::kProgress, 100, 144, 188, 8, ""},
    ControlPlace{0, K::kRule, 4, 164, 291, 1, ""},
    ControlPlace{kIdOptions, K::kButton, 112, 172, 54, 18, "&Options"},
    ControlPlace{kIdPause, K::kButton, 168, 172, 54, 18, "&Pause"},
    ControlPlace{kIdCancel, K::kButton, 236, 172, 60, 18, "Cancel"},
};

// A wide page beside the side picture (style 7).
constexpr std::array kTemplate167 = {
    ControlPlace{kIdSidePicture, K::kSidePicture, 4, 4, 81, 155, ""},
    ControlPlace{kIdPageArea, K::kPageArea, 92, 4, 320, 156, ""},
    ControlPlace{kIdProgressText, K::kText, 8, 165, 220, 8, ""},
    ControlPlace{kIdTimeLine, K::kText, 8, 175, 220, 8, ""},
    ControlPlace{kIdStatusLine, K::kWrappedText, 8, 186, 220, 14, ""},
    ControlPlace{kIdProgressBar, K::kProgress, 236, 166, 176, 8, ""},
    ControlPlace{kIdOptions, K::kButton, 236, 182, 54, 18, "&Options"},
    ControlPlace{kIdPause, K::kButton, 292, 182, 54, 18, "&Pause"},
    ControlPlace{kIdCancel, K::kButton, 352, 182, 60, 18, "Cancel"},
};

// A large page (style 8).
constexpr std::array kTemplate168 = {
    ControlPlace{kIdPageArea, K::kPageArea, 4, 4, 368, 196, ""},
    ControlPlace{kIdTitleLine, K::kText, 8, 204, 360, 8, ""},
    ControlPlace{kIdProgressText, K::kText, 8, 216, 180, 8, ""},
    ControlPlace{kIdTimeLine, K::kText, 8, 226, 180, 8, ""},
    ControlPlace{kIdStatusLine, K::kWrappedText, 196, 214, 176, 12, ""},
    ControlPlace{kIdProgressBar, K::kProgress, 8, 238, 180, 8, ""},
    ControlPlace{kIdOptions, K::kButton, 196, 228, 54, 18, "&Options"},
    ControlPlace{kIdPause, K::kButton, 252, 228, 54, 18, "&Pause"},
    ControlPlace{kIdCancel, K::kButton, 310, 228, 60, 18, "Cancel"},
};

// Page only: the page fills the window, whose size the build sets in pixels.
constexpr std::array kTemplate169 = {
    ControlPlace{kIdPageArea, K::kPageArea, 0, 0, 375, 223, ""},
};

// The layouts differ in their number of controls (13 in template 129, one in 169), so their arrays
// are of different types; the span in WindowTemplate lets them share one list. A span does not own
// what it views, so the arrays must stay at namespace scope, where they last as long as the
// program. Template 129 must stay first because TemplateFor falls back to the first entry; the
// order of the others does not matter. Its 300 x 196 units come to 450 x 319 pixels.
constexpr std::array kTemplates = {
    WindowTemplate{129, 300, 196, kTemplate129}, WindowTemplate{166, 300, 105, kTemplate166},
    WindowTemplate{169, 375, 223, kTemplate169}, WindowTemplate{158, 208, 108, kTemplate158},
    WindowTemplate{157, 208, 81, kTemplate157},  WindowTemplate{159, 328, 206, kTemplate159},
    WindowTemplate{161, 328, 206, kTemplate161}, WindowTemplate{162, 324, 97, kTemplate162},
    WindowTemplate{165, 300, 196, kTemplate165}, WindowTemplate{167, 416, 204, kTemplate167},
    WindowTemplate{168, 376, 252, kTemplate168},
};

}  // namespace

// Tries the saved corner first, then a random one when none was saved, and otherwise returns with
// move false. In that last case x and y are still 0 and are not a position, so move has to be read
// first. The random number comes in as an argument, so the same arguments give the same place.
WindowPlace PlaceWindow(int lastX, int lastY, int screenWidth, int screenHeight, int width,
                        int height, unsigned random) {
  WindowPlace place;
  if (screenWidth <= 0 || screenHeight <= 0) return place;
  // Zero counts as on the screen and the full width or height does not: on a screen 1920 wide,
  // 1919 passes and 1920 fails. A corner saved on a larger screen can fail here.
  if (lastX >= 0 && lastY >= 0 && lastX < screenWidth && lastY < screenHeight) {
    place.move = true;
    // The inner min pulls the window back until its far edge fits; the outer max then wins for a
    // window larger than the screen, so its top left corner stays visible. On a 1920 x 1080
    // screen, a 450 x 319 window last at (1800, 1000) goes to (1470, 761).
    place.x = std::max(0, std::min(lastX, screenWidth - width));
    place.y = std::max(0, std::min(lastY, screenHeight - height));
    return place;
  }
  // One coordinate of -1 is enough to count as no saved corner: (-1, 500) goes on to the random
  // place, while (2000, 100) on a screen 1920 wide, or (-20, 40), is left to the system.
  if (lastX != -1 && lastY != -1) return place;
  // A screen height of 1 or 2 would give a third of 0, and the remainder below would divide by
  // zero.
  const int third = std::max(1, screenHeight / 3);
  // The remainder is taken unsigned, so a large random number cannot turn negative; it is below
  // third and therefore fits an int. With a height of 1080, d runs from 135 to 494, and a random
  // number of 1000 gives 280 + 135 = 415.
  const int d = static_cast<int>(random % static_cast<unsigned>(third)) + screenHeight / 8;
  // Since d comes from the height alone, a narrow screen can be exceeded: 415 does not fit a width
  // of 300, and the window is then not moved.
  if (d < screenWidth && d < screenHeight) {
    place.move = true;
    place.x = place.y = d;
  }
  return place;
}

// Works out one step; the caller passes the returned alpha back in until done is true. The target
// matters only when fading down, as a rising fade runs on to 255. From 255 by -10 towards 200 it
// gives 245, 235 and so on to 205, then 200 with done.
FadeStep NextFade(int alpha, int step, int target) {
  const int next = alpha + step;
  // Caps the value at 255, the most an alpha can be: 250 + 10 ends at 255, while 244 + 10 = 254
  // still needs another step.
  if (next > 254) return {255, true};
  // Compares with <= because a step may jump over the target, as from 205 to 195 with a target of
  // 200; returning the target itself makes the fade end exactly there.
  if (step < 0 && next <= target) return {target, true};
  // A step of 0 would never reach an end, so it is reported as done with alpha unchanged.
  if (step == 0) return {alpha, true};
  return {next, false};
}

// The reference points into the constant list, so it stays valid and there is no null to check
// for. The numbers of the start-up pages and small windows, such as 163, are not in this list and
// would get the default here; DialogTemplateFor is the lookup for those.
const WindowTemplate& TemplateFor(int id) {
  for (const WindowTemplate& t : kTemplates)
    if (t.id == id) return t;
  return kTemplates[0];
}

}  // namespace ui::gtk
