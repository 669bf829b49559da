#pragma once
// The proxy settings window on the desktop: a check box that turns proxies on, and the HTTP,
// FTP and SOCKS tabs of a tab control, each laid out from its own template. It shows a form
// (ui/model/proxy_form.h) and hands back what the user set; the program stores it.
#include <gtk/gtk.h>

#include "ui/gtk/desktop_module.h"
#include "ui/model/proxy_form.h"

namespace ui::gtk {

class GlibPump;

// Modal (over parent when there is one). True when the user pressed Next or OK with every tab
// acceptable, form then holding the fields; false when cancelled.
bool RunProxyWindow(const DesktopHost& host, GlibPump& pump, ProxyForm& form, GtkWindow* parent);

}  // namespace ui::gtk
