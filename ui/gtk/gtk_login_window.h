#pragma once
// The window that asks for a user name and password when a server wants a login. Cancel counts
// down the seconds left during the last minute, and the window cancels itself when they run
// out, so that an unattended download goes on; typing in either field stops the count for good.
#include <gtk/gtk.h>

#include <string>

#include "ui/gtk/desktop_module.h"

namespace ui::gtk {

class GlibPump;

// Modal over parent (may be null). True with the fields' texts in user and password on OK.
bool AskLoginWindow(const DesktopHost& host, GlibPump& pump, GtkWidget* parent,
                    const std::string& prompt, int timeoutSeconds, std::string& user,
                    std::string& password);

}  // namespace ui::gtk
