#pragma once
// Clicks on the proxy settings window: its own controls, and those of its tabs, which sit in the
// tab control below its row of tabs.
#include <string>

#include "tests/ui/gtk/synthesized_clicks.h"
#include "ui/gtk/window_templates.h"

namespace testing_support {

inline constexpr const char* kProxyTitle = "^Proxy Server Settings";

inline WindowClick onWindow(int id) {
  return ClickOnControl(kProxyTitle, ui::gtk::kProxyTemplate, id);
}

// A control of a tab: the tab's page begins inside the tab control, below its row of tabs.
inline constexpr int kTabRowPixels = 38;
inline WindowClick inTab(int tabTemplate, int id, const std::string& typed = "") {
  WindowClick click = ClickOnControl(kProxyTitle, tabTemplate, id);
  const ui::gtk::ControlPlace tabs =
      ui::gtk::DialogTemplateFor(ui::gtk::kProxyTemplate)->controls[1];
  click.x += ui::gtk::DialogToPixelsX(tabs.x) + 1;
  click.y += ui::gtk::DialogToPixelsY(tabs.y) + kTabRowPixels;
  click.typed = typed;
  click.replace = true;
  click.waitBeforeMs = 300;
  return click;
}

// After the last click: a window still up (its Next refused) is cancelled, so that the test
// fails instead of waiting for ever.
inline const WindowClick kCancelIfStillUp = onWindow(ui::gtk::kIdCancel);

// The tab's own label in the row of tabs (0 HTTP, 1 FTP, 2 SOCKS).
inline WindowClick tabLabel(int index) {
  const int centres[] = {67, 148, 238};
  return {kProxyTitle, centres[index], ui::gtk::DialogToPixelsY(20) + 18, 300};
}

}  // namespace testing_support
