#pragma once
// A small window built from one of the dialog templates: controls placed in dialog units on a
// fixed layout, the template font, the program icon, texts with their name placeholders
// applied. Modal windows pump the program's loop until a button or the close box ends them.
#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ui/gtk/button_looks.h"
#include "ui/gtk/desktop_module.h"
#include "ui/gtk/window_templates.h"

namespace ui::gtk {

class GlibPump;

class DialogWindow {
 public:
  // caption: the window title before placeholders; pictureName: the suffix of this window's
  // picture when pictures are asked for ("saveto" gives FILE-saveto.png).
  DialogWindow(const DesktopHost& host, GlibPump& pump, const WindowTemplate& layout,
               const std::string& caption, const char* pictureName);
  ~DialogWindow();
  DialogWindow(const DialogWindow&) = delete;
  DialogWindow& operator=(const DialogWindow&) = delete;

  GtkWidget* window() const { return window_; }
  GtkWidget* control(int id) const;
  void setText(int id, const std::string& text);  // placeholders applied
  std::string text(int id) const;
  void setButtonIcon(int id, StripIcon icon);

  // A template button was clicked (its id); the close box or Escape asks onClose.
  std::function<void(int id)> onButton;
  std::function<void()> onClose;

  // A template laid out on a layout of its own (a page of a tab control), its controls in
  // controls: pages may share control ids. Its buttons press like the window's own.
  GtkWidget* buildPanel(const WindowTemplate& layout, std::map<int, GtkWidget*>& controls);
  // Hands id to onButton from the modal loop, as a click would: for GTK signal handlers whose
  // work may open another modal window.
  void post(int id) { press(id); }

  // Shows the window; not modal.
  void show(bool activate = true);
  // Shows it and pumps the program's loop until end(); returns the value given to end. focus
  // takes the keyboard and, without a defaultButton, Enter too.
  int runModal(GtkWidget* focus = nullptr, GtkWidget* defaultButton = nullptr);
  void end(int result);
  bool ended() const { return result_ != 0; }
  // The window's picture, when pictures are asked for.
  void savePicture();

 private:
  static constexpr int kPressedClose = -1;
  GtkWidget* addControl(GtkWidget* fixed, std::map<int, GtkWidget*>& controls,
                        const ControlPlace& place);
  void press(int id);
  void handlePressed();

  const DesktopHost& host_;
  GlibPump& pump_;
  std::string pictureName_;
  GtkWidget* window_ = nullptr;
  GtkWidget* fixed_ = nullptr;
  std::map<int, GtkWidget*> controls_;
  int result_ = 0;
  bool drawn_ = false;  // painted at least once
  bool modal_ = false;
  std::vector<int> pressed_;  // buttons (or kPressedClose) not yet handled
};

// A wrapping label held to the height its template gives it: on a fixed layout a wrapping label
// asks for the height of its text wrapped at its narrowest (a word a line), which made windows
// taller than their templates. What goes on the layout is the returned holder.
GtkWidget* HoldWrappedLabel(GtkWidget* label);

// "FILE.png" with a suffix: "FILE-suffix.png".
std::string PicturePath(const std::string& path, const std::string& suffix);
// The template font, so that dialog units and texts agree; applied to a widget tree.
void ApplyTemplateFont(GtkWidget* widget);
// Names applied through the host (identity when it has no hook).
std::string WithNames(const DesktopHost& host, const std::string& text);
// A numbered text through the host, or fallback when the program has no such text.
std::string HostText(const DesktopHost& host, int id, const char* fallback);

}  // namespace ui::gtk
