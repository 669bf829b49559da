/*
 * Turns a template into a GTK window and runs it, modal or not. The constructor creates the
 * controls through addControl(), which records them by id for setText(), text() and
 * setButtonIcon(). Signal handlers call press(), which just queues ids while runModal() is active;
 * runModal() pumps the host's loop, and handlePressed() then calls onButton or onClose outside
 * GLib's dispatch. A handler finishes the window with end() and a non-zero result. After GTK work
 * done outside a dispatch the pump is kicked, so that GLib looks at its sources again.
 */
#include "ui/gtk/dialog_window.h"

#include "ui/gtk/glib_pump.h"
#include "ui/gtk/gtk_download_window.h"

namespace ui::gtk {

namespace {

// Key under which addControl() keeps the template id on each button, for the shared click handler
// to read back.
constexpr const char* kIdKey = "hm-id";
// The zero minimum heights keep a theme's own minimum from making buttons and entries taller than
// their template places.
constexpr const char* kTemplateFont =
    "* { font-family: Sans; font-size: 8pt; }"
    "button { padding: 0 4px; min-height: 0; }"
    "entry { min-height: 0; padding-top: 0; padding-bottom: 0; }";

// A provider added to one style context does not reach the child widgets, hence the walk down the
// tree. gtk_container_forall() also visits internal children, such as the parts of a combo box.
// Widgets added later are not covered.
void applyProvider(GtkWidget* widget, GtkCssProvider* css) {
  gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  if (GTK_IS_CONTAINER(widget))
    gtk_container_forall(
        GTK_CONTAINER(widget),
        +[](GtkWidget* child, gpointer data) { applyProvider(child, GTK_CSS_PROVIDER(data)); },
        css);
}

// "\r\n" as the templates write line ends.
std::string plainLineEnds(const std::string& text) {
  // "a\r\n\r\nb" becomes "a\n\nb", the form GTK labels and text buffers expect.
  std::string out;
  for (char c : text)
    if (c != '\r') out += c;
  return out;
}

}  // namespace

GtkWidget* HoldWrappedLabel(GtkWidget* label) {
  // A scrolled window without scroll bars asks for nothing of its own; the template's size
  // request decides, and the label inside wraps at the width it is given.
  GtkWidget* holder = gtk_scrolled_window_new(nullptr, nullptr);
  // NEVER across ties the label to the holder's width; EXTERNAL downwards lets the text be taller
  // than the holder without a bar and without the holder growing. Text beyond the height is cut
  // off.
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(holder), GTK_POLICY_NEVER,
                                 GTK_POLICY_EXTERNAL);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(holder), GTK_SHADOW_NONE);
  // A label cannot scroll by itself, so GTK puts a viewport in between: the holder's direct child
  // is not the label.
  gtk_container_add(GTK_CONTAINER(holder), label);
  return holder;
}

std::string PicturePath(const std::string& path, const std::string& suffix) {
  const size_t dot = path.rfind('.');
  const size_t slash = path.rfind('/');
  // A dot before the last slash belongs to a directory: "/a.b/shot" with "saveto" gives
  // "/a.b/shot-saveto", while "/a.b/shot.png" gives "/a.b/shot-saveto.png".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return path + "-" + suffix;
  return path.substr(0, dot) + "-" + suffix + path.substr(dot);
}

void ApplyTemplateFont(GtkWidget* widget) {
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kTemplateFont, -1, nullptr);
  applyProvider(widget, css);
  // Each style context holds its own reference, so the provider lives on with the widgets.
  g_object_unref(css);
}

std::string WithNames(const DesktopHost& host, const std::string& text) {
  return host.applyNames != nullptr ? host.applyNames(text) : text;
}

std::string HostText(const DesktopHost& host, int id, const char* fallback) {
  std::string text = host.text != nullptr ? host.text(id) : std::string();
  // An empty text counts as missing. Placeholders are applied here to the fallback alone; the
  // host's own text is returned as it came.
  return text.empty() ? WithNames(host, fallback) : text;
}

// host and pump are kept as references and must outlive the window; the destructor still uses the
// pump.
DialogWindow::DialogWindow(const DesktopHost& host, GlibPump& pump, const WindowTemplate& layout,
                           const std::string& caption, const char* pictureName)
    : host_(host), pump_(pump), pictureName_(pictureName) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), WithNames(host_, caption).c_str());
  gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  SetProgramIcon(window_);
  fixed_ = gtk_fixed_new();
  gtk_widget_set_size_request(fixed_, DialogToPixelsX(layout.width),
                              DialogToPixelsY(layout.height));
  for (const ControlPlace& place : layout.controls)
    addControl(fixed_, controls_, place);
  gtk_container_add(GTK_CONTAINER(window_), fixed_);
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) {
                     static_cast<DialogWindow*>(self)->press(kPressedClose);
                     // TRUE stops GTK from destroying the window, so window_ stays valid until the
                     // destructor.
                     return TRUE;
                   }),
                   this);
  g_signal_connect(window_, "key-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventKey* key, gpointer self) {
                     auto* dialog = static_cast<DialogWindow*>(self);
                     // Without an onClose, Escape is left to GTK's normal key handling.
                     if (key->keyval != GDK_KEY_Escape || !dialog->onClose) return gboolean{FALSE};
                     dialog->press(kPressedClose);
                     return gboolean{TRUE};
                   }),
                   this);
  // Comes after the controls are added, since the font reaches only widgets already in the tree.
  ApplyTemplateFont(window_);
  // Connected after the default handler, so drawn_ turns true once the contents are painted;
  // savePicture() waits for that.
  g_signal_connect_after(window_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer self) {
                           static_cast<DialogWindow*>(self)->drawn_ = true;
                           return FALSE;
                         }),
                         this);
}

DialogWindow::~DialogWindow() {
  gtk_widget_destroy(window_);
  pump_.kick();
}

// The caller must put the returned panel into a container and look up its controls in the map it
// passed, because control() searches the window's own map. The panel's buttons point at this
// object, so the panel must not outlive it.
GtkWidget* DialogWindow::buildPanel(const WindowTemplate& layout,
                                    std::map<int, GtkWidget*>& controls) {
  GtkWidget* fixed = gtk_fixed_new();
  gtk_widget_set_size_request(fixed, DialogToPixelsX(layout.width), DialogToPixelsY(layout.height));
  for (const ControlPlace& place : layout.controls)
    addControl(fixed, controls, place);
  // The constructor's walk over the window could not reach this panel, so it gets the font here.
  ApplyTemplateFont(fixed);
  return fixed;
}

GtkWidget* DialogWindow::addControl(GtkWidget* fixed, std::map<int, GtkWidget*>& controls,
                                    const ControlPlace& place) {
  GtkWidget* widget = nullptr;
  GtkWidget* placed = nullptr;  // what goes on the layout, when not the control itself
  const std::string text = plainLineEnds(WithNames(host_, place.text));
  switch (place.kind) {
    case ControlKind::kText:
    case ControlKind::kWrappedText:
    case ControlKind::kRightText:
      widget = gtk_label_new(text.c_str());
      gtk_label_set_xalign(GTK_LABEL(widget), place.kind == ControlKind::kRightText ? 1 : 0);
      gtk_label_set_yalign(GTK_LABEL(widget), 0);
      if (place.kind == ControlKind::kWrappedText) {
        gtk_label_set_line_wrap(GTK_LABEL(widget), TRUE);
        // Keeps the label from asking for the width of its whole text; it wraps at the width the
        // holder gives it.
        gtk_label_set_max_width_chars(GTK_LABEL(widget), 1);
        placed = HoldWrappedLabel(widget);
      } else {
        gtk_label_set_ellipsize(GTK_LABEL(widget), PANGO_ELLIPSIZE_END);
      }
      break;
    case ControlKind::kProgress:
      widget = gtk_progress_bar_new();
      break;
    case ControlKind::kGroup:
      widget = gtk_frame_new(text.c_str());
      break;
    case ControlKind::kRule:
      widget = gtk_separator_new(GTK_ORIENTATION_HORIZONTAL);
      break;
    case ControlKind::kButton:
      widget = NewIconButton(text, StripIcon::kNone);
      g_object_set_data(G_OBJECT(widget), kIdKey, GINT_TO_POINTER(place.id));
      g_signal_connect(widget, "clicked", G_CALLBACK(+[](GtkButton* b, gpointer self) {
                         static_cast<DialogWindow*>(self)->press(
                             GPOINTER_TO_INT(g_object_get_data(G_OBJECT(b), kIdKey)));
                       }),
                       this);
      break;
    case ControlKind::kEdit:
      widget = gtk_entry_new();
      gtk_entry_set_text(GTK_ENTRY(widget), text.c_str());
      // A size request is only a minimum, and an entry by default asks for more than a narrow
      // place such as the 30-unit port fields.
      gtk_entry_set_width_chars(GTK_ENTRY(widget), 1);
      break;
    case ControlKind::kList:
      widget = gtk_combo_box_text_new();
      break;
    case ControlKind::kIcon:
      widget = ProgramIconImage(32);
      gtk_widget_set_halign(widget, GTK_ALIGN_START);
      gtk_widget_set_valign(widget, GTK_ALIGN_START);
      break;
    case ControlKind::kTextView:
      widget = gtk_text_view_new();
      gtk_text_view_set_editable(GTK_TEXT_VIEW(widget), FALSE);
      gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(widget), GTK_WRAP_WORD_CHAR);
      gtk_text_view_set_left_margin(GTK_TEXT_VIEW(widget), 4);
      placed = gtk_scrolled_window_new(nullptr, nullptr);
      gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(placed), GTK_SHADOW_IN);
      gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(placed), GTK_POLICY_NEVER,
                                     GTK_POLICY_AUTOMATIC);
      gtk_container_add(GTK_CONTAINER(placed), widget);
      break;
    case ControlKind::kPageArea:
      widget = gtk_event_box_new();
      break;
    case ControlKind::kSidePicture:
      widget = NewSidePicture();
      break;
    case ControlKind::kCheck:
      widget = gtk_check_button_new_with_label(text.c_str());
      break;
    case ControlKind::kHostList:
      // The entry is a child of the combo box, so text() and setText(), which test the control
      // itself, do not reach it.
      widget = gtk_combo_box_text_new_with_entry();
      gtk_entry_set_width_chars(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(widget))), 1);
      break;
    case ControlKind::kPassword:
      widget = gtk_entry_new();
      gtk_entry_set_visibility(GTK_ENTRY(widget), FALSE);
      gtk_entry_set_input_purpose(GTK_ENTRY(widget), GTK_INPUT_PURPOSE_PASSWORD);
      gtk_entry_set_width_chars(GTK_ENTRY(widget), 1);
      break;
    case ControlKind::kTabs:
      widget = gtk_notebook_new();
      break;
  }
  if (placed == nullptr) placed = widget;
  gtk_widget_set_size_request(placed, DialogToPixelsX(place.width), DialogToPixelsY(place.height));
  gtk_fixed_put(GTK_FIXED(fixed), placed, DialogToPixelsX(place.x), DialogToPixelsY(place.y));
  // The map holds the control, not the holder around it, so setText() finds the label or text view
  // directly. A repeated id replaces the earlier entry.
  if (place.id != 0) controls[place.id] = widget;
  return widget;
}

GtkWidget* DialogWindow::control(int id) const {
  auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second;
}

void DialogWindow::setText(int id, const std::string& raw) {
  GtkWidget* widget = control(id);
  if (widget == nullptr) return;
  const std::string text = plainLineEnds(WithNames(host_, raw));
  if (GTK_IS_LABEL(widget)) {
    // An unchanged text is skipped, which spares a new layout and redraw when progress texts are
    // set often.
    if (text != gtk_label_get_text(GTK_LABEL(widget)))
      gtk_label_set_text(GTK_LABEL(widget), text.c_str());
  } else if (GTK_IS_ENTRY(widget)) {
    gtk_entry_set_text(GTK_ENTRY(widget), text.c_str());
  } else if (GTK_IS_TEXT_VIEW(widget)) {
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(widget)), text.c_str(), -1);
  } else if (GTK_IS_BUTTON(widget)) {
    // "hm-icon" holds the icon's number plus one: a stored 3 means icon 2.
    auto icon =
        static_cast<StripIcon>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), "hm-icon")) - 1);
    SetIconButton(widget, MnemonicText(text), icon);
  }
}

std::string DialogWindow::text(int id) const {
  GtkWidget* widget = control(id);
  if (widget == nullptr) return {};
  if (GTK_IS_ENTRY(widget)) return gtk_entry_get_text(GTK_ENTRY(widget));
  if (GTK_IS_LABEL(widget)) return gtk_label_get_text(GTK_LABEL(widget));
  return {};
}

void DialogWindow::setButtonIcon(int id, StripIcon icon) {
  GtkWidget* widget = control(id);
  if (widget == nullptr) return;
  auto* label = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(widget), "hm-label"));
  // gtk_label_get_label() returns the caption with its mnemonic underscores, so the shortcut
  // survives the icon change; gtk_label_get_text() would drop them.
  SetIconButton(widget, label != nullptr ? gtk_label_get_label(GTK_LABEL(label)) : "", icon);
}

void DialogWindow::show(bool activate) {
  // Must come before the window is mapped, as the hint is read at that moment.
  gtk_window_set_focus_on_map(GTK_WINDOW(window_), activate);
  gtk_widget_show_all(window_);
  pump_.kick();
}

void DialogWindow::press(int id) {
  // Only noted here, inside GTK's signal: what it does may open another modal window, which
  // must pump from outside GLib's dispatch (the modal loop below, or the loop's next message).
  // The windows shown without a modal loop (the splash, the checking window) take no presses.
  if (modal_) pressed_.push_back(id);
}

void DialogWindow::handlePressed() {
  while (!pressed_.empty()) {
    const int id = pressed_.front();
    // Taken off the queue before its handler runs, because the handler may post further ids; those
    // are handled in this same loop. The handler must not delete this window, since the loop goes
    // on reading its members.
    pressed_.erase(pressed_.begin());
    if (id == kPressedClose) {
      if (onClose) onClose();
    } else if (onButton) {
      onButton(id);
    }
  }
}

int DialogWindow::runModal(GtkWidget* focus, GtkWidget* defaultButton) {
  // Clears an earlier answer so the window can be run again. Zero means "not ended".
  result_ = 0;
  modal_ = true;
  show(true);
  if (defaultButton == nullptr) defaultButton = focus;
  if (defaultButton != nullptr) {
    // GTK accepts a widget as the default only once it is allowed to be one.
    gtk_widget_set_can_default(defaultButton, TRUE);
    gtk_widget_grab_default(defaultButton);
  }
  if (focus != nullptr) gtk_widget_grab_focus(focus);
  while (!ended()) {
    const bool more = host_.pumpUntil(
        +[](void* self) {
          auto* dialog = static_cast<DialogWindow*>(self);
          return dialog->ended() || !dialog->pressed_.empty();
        },
        this, -1);
    // pumpUntil() has returned, so a handler may open another modal window from here. This also
    // runs when the program is quitting.
    handlePressed();
    // The result may still be 0 here, so callers have to treat 0 as no answer.
    if (!more) break;  // the loop is quitting
  }
  modal_ = false;
  // Before the hide, because savePicture() does nothing for a window that is not visible.
  savePicture();
  gtk_widget_hide(window_);
  pump_.kick();
  return result_;
}

void DialogWindow::end(int result) {
  // Takes effect when runModal() next tests ended(), not at once; a result of 0 would leave the
  // window running.
  result_ = result;
}

void DialogWindow::savePicture() {
  if (host_.screenshotPath.empty() || !gtk_widget_get_visible(window_)) return;
  // A window closed as soon as it opened (the splash of a quick start) may not be painted yet.
  if (!drawn_) {
    pump_.kick();
    host_.pumpUntil(
        +[](void* self) { return static_cast<DialogWindow*>(self)->drawn_; }, this, 2000);
  }
  SaveWindowPicture(window_, PicturePath(host_.screenshotPath, pictureName_));
}

}  // namespace ui::gtk
