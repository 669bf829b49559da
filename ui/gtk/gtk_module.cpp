// The desktop face module's entry point: opens the display, starts GLib's pump on the
// program's loop and hands out the faces.
#include <gtk/gtk.h>

#include <memory>

#include "ui/gtk/desktop_module.h"
#include "ui/gtk/glib_pump.h"
#include "ui/gtk/gtk_download_window.h"
#include "ui/gtk/gtk_message_box.h"
#include "ui/gtk/gtk_startup_windows.h"

namespace ui::gtk {

namespace {

class GtkDesktopModule final : public DesktopModule {
 public:
  explicit GtkDesktopModule(const DesktopHost& host)
      : host_(host), pump_(host_), window_(host_, pump_), startup_(host_, pump_) {}

  void SetWindowSetup(const WindowSetup& setup) override { window_.setSetup(setup); }
  DownloadFace& Download() override { return window_; }
  StartupFace& Startup() override { return startup_; }
  int ShowMessage(const MessageBoxRequest& request, int timeoutAnswer) override {
    return ShowGtkMessage(host_, pump_, request, timeoutAnswer);
  }
  void Pump() override { pump_.onPumpMessage(); }

 private:
  // Destroyed last, after the windows and the pump's thread: the display connection goes with
  // the module, so the end of the X server later on cannot end the process.
  struct DisplayCloser {
    ~DisplayCloser() {
      GdkDisplay* display = gdk_display_get_default();
      if (display == nullptr) return;
      // GTK keeps one tooltip per display, made the first time the pointer crosses one of our
      // windows, with a window of its own. Left to the display's close, that window would be
      // finalized after the display's settings are gone and GLib would print a critical
      // warning; let go of it first, while the display is whole.
      if (const GQuark tooltip = g_quark_try_string("gdk-display-current-tooltip"))
        g_object_set_qdata(G_OBJECT(display), tooltip, nullptr);
      gdk_display_close(display);
    }
  } closer_;
  DesktopHost host_;  // a copy: the module keeps working whatever the caller does with its own
  GlibPump pump_;
  GtkDownloadWindow window_;
  GtkStartupWindows startup_;
};

}  // namespace

}  // namespace ui::gtk

extern "C" __attribute__((visibility("default"))) ui::gtk::DesktopModule* hm_open_desktop(
    const ui::gtk::DesktopHost* host, std::string* error) {
  // The program's own messages and the page bridge are the only accessibility the window needs;
  // without a session bus the bridge would only print warnings.
  g_setenv("NO_AT_BRIDGE", "1", FALSE);
  if (!gtk_init_check(nullptr, nullptr)) {
    if (error != nullptr) *error = "the display cannot be opened";
    return nullptr;
  }
  return new ui::gtk::GtkDesktopModule(*host);
}
