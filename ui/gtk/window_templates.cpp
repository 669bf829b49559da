#include "ui/gtk/window_templates.h"

#include <array>

namespace ui::gtk {

namespace {

using K = ControlKind;

// The classic layout: title line, "Saving To" and "Progress" frames, three buttons under a
// rule. The side picture's place (4, 4) 81 x 155 stays empty until the program has one.
constexpr std::array kTemplate129 = {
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

// Page only: the page fills the window, whose size the build sets in pixels.
constexpr std::array kTemplate169 = {
    ControlPlace{kIdPageArea, K::kPageArea, 0, 0, 375, 223, ""},
};

constexpr std::array kTemplates = {
    WindowTemplate{129, 300, 196, kTemplate129},
    WindowTemplate{166, 300, 105, kTemplate166},
    WindowTemplate{169, 375, 223, kTemplate169},
};

}  // namespace

const WindowTemplate& TemplateFor(int id) {
  for (const WindowTemplate& t : kTemplates)
    if (t.id == id) return t;
  return kTemplates[0];
}

}  // namespace ui::gtk
