#include "ui/gtk/gtk_download_window.h"

#include <cstdio>

#include "ui/gtk/button_looks.h"
#include "ui/gtk/dialog_window.h"
#include "ui/gtk/glib_pump.h"
#include "ui/gtk/gtk_login_window.h"
#include "ui/gtk/gtk_proxy_window.h"
#include "ui/gtk/gtk_startup_windows.h"
#include "ui/gtk/message_markup.h"
#include "ui/gtk/window_templates.h"

namespace ui::gtk {

namespace {

constexpr const char* kIdKey = "hm-id";
// How long a closing window waits for its page before its picture is taken, and then for the
// page to be painted.
constexpr int64_t kPageWaitMs = 20000;
constexpr int64_t kPaintWaitMs = 500;

// The template font, so that dialog units and texts agree.
constexpr const char* kWindowStyle =
    "* { font-family: Sans; font-size: 8pt; }"
    "button { padding: 0 4px; min-height: 0; }";

int idOf(gpointer object, const char* key = kIdKey) {
  return GPOINTER_TO_INT(g_object_get_data(G_OBJECT(object), key));
}

constexpr int kCmdAbout = 2070;

void applyStyle(GtkWidget* widget, GtkCssProvider* css) {
  gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  if (GTK_IS_CONTAINER(widget))
    gtk_container_forall(
        GTK_CONTAINER(widget),
        +[](GtkWidget* child, gpointer data) { applyStyle(child, GTK_CSS_PROVIDER(data)); }, css);
}

}  // namespace

std::string MnemonicText(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && i + 1 < text.size() && text[i + 1] == '&') {
      out += '&';
      ++i;
    } else if (text[i] == '&') {
      out += '_';
    } else if (text[i] == '_') {
      out += "__";
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string PlainText(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && i + 1 < text.size() && text[i + 1] == '&') {
      out += '&';
      ++i;
    } else if (text[i] != '&') {
      out += text[i];
    }
  }
  return out;
}

bool SaveWindowPicture(GtkWidget* window, const std::string& path) {
  GdkWindow* gdkWindow = gtk_widget_get_window(window);
  if (gdkWindow == nullptr || path.empty()) return false;
  GdkPixbuf* picture = gdk_pixbuf_get_from_window(gdkWindow, 0, 0, gdk_window_get_width(gdkWindow),
                                                  gdk_window_get_height(gdkWindow));
  if (picture == nullptr) return false;
  const gboolean saved = gdk_pixbuf_save(picture, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(picture);
  return saved;
}

GtkDownloadWindow::GtkDownloadWindow(const DesktopHost& host, GlibPump& pump)
    : host_(host), pump_(pump) {}

GtkDownloadWindow::~GtkDownloadWindow() {
  if (fadeTimer_ != 0) g_source_remove(fadeTimer_);
  page_.reset();
  if (window_ != nullptr) gtk_widget_destroy(window_);
}

void GtkDownloadWindow::postCommand(int command) {
  host_.post(target_, WM_COMMAND_MSG, static_cast<uintptr_t>(command), 0);
}

void GtkDownloadWindow::onButtonClicked(GtkButton* button, gpointer self) {
  auto* window = static_cast<GtkDownloadWindow*>(self);
  switch (idOf(button)) {
    case kIdOptions:
      window->showOptionsMenu(GTK_WIDGET(button));
      break;
    case kIdPause:
      window->postCommand(kCmdPauseResume);
      break;
    case kIdCancel:
      window->postCommand(kCmdCancel);
      break;
  }
}

// The window's keys: Ctrl+P and Alt+R, Alt+S, Alt+V (pause, resume, stop, view) press the pause
// button, Alt+C cancels, Alt+O opens the options menu.
gboolean GtkDownloadWindow::onKey(GtkWidget*, GdkEventKey* key, gpointer self) {
  auto* window = static_cast<GtkDownloadWindow*>(self);
  const guint modifiers = key->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SHIFT_MASK);
  const guint letter = gdk_keyval_to_lower(key->keyval);
  int command = 0;
  if (modifiers == GDK_CONTROL_MASK && letter == GDK_KEY_p) command = kCmdPauseResume;
  if (modifiers == GDK_MOD1_MASK) {
    if (letter == GDK_KEY_r || letter == GDK_KEY_s || letter == GDK_KEY_v || letter == GDK_KEY_p)
      command = kCmdPauseResume;
    if (letter == GDK_KEY_c) command = kCmdCancel;
    if (letter == GDK_KEY_o) {
      auto it = window->controls_.find(kIdOptions);
      if (it != window->controls_.end()) window->showOptionsMenu(it->second);
      return TRUE;
    }
  }
  if (command == 0) return FALSE;
  window->postCommand(command);
  return TRUE;
}

void GtkDownloadWindow::onPageCommand(int command) {
  if (command == kCmdAbout) {
    showAbout();
  } else if (command == kCmdErrorPage) {
    // The error page itself failing must not start it over and over.
    errorShown_ = true;
    if (page_ != nullptr && !setup_.errorPage.empty() &&
        (errorAddress_.empty() || page_->address() != errorAddress_)) {
      errorAddress_ = filled(setup_.errorPage, shown_, stateWord(shown_));
      page_->show(errorAddress_);
    }
  } else {
    postCommand(command);
  }
}

void GtkDownloadWindow::onMenuItem(GtkMenuItem* item, gpointer self) {
  auto* window = static_cast<GtkDownloadWindow*>(self);
  const int command = idOf(item, "hm-command");
  // The About box is the window's own; every other entry is the controller's.
  if (command == kCmdAbout)
    window->showAbout();
  else
    window->postCommand(command);
}

void GtkDownloadWindow::showAbout() {
  // Asked from a GTK signal: the modal box opens from the program's loop instead.
  if (aboutOpen_ || host_.later == nullptr) return;
  aboutOpen_ = true;
  host_.later(
      +[](void* self) {
        auto* window = static_cast<GtkDownloadWindow*>(self);
        // A copy: the run may end and the window be rebuilt while the box is up.
        const AboutInfo about{window->setup_.aboutVersion, window->setup_.aboutRights,
                              window->setup_.webAddress};
        ShowAboutBox(window->host_, window->pump_, about);
        window->aboutOpen_ = false;
      },
      this);
}

// For the pictures of the windows: the open menu, a moment after it was first painted.
static void saveMenuPictureWhenDrawn(GtkWidget* menu, const std::string& path) {
  struct Picture {
    GtkWidget* top;
    std::string path;
    gulong handler = 0;
    bool due = false;
  };
  auto* picture = new Picture{GTK_WIDGET(g_object_ref(gtk_widget_get_toplevel(menu))), path};
  picture->handler = g_signal_connect_after(
      picture->top, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer data) -> gboolean {
        auto* p = static_cast<Picture*>(data);
        if (p->due) return FALSE;
        p->due = true;
        g_timeout_add(
            100,
            +[](gpointer data) -> gboolean {
              auto* p = static_cast<Picture*>(data);
              if (gtk_widget_get_mapped(p->top)) SaveWindowPicture(p->top, p->path);
              g_signal_handler_disconnect(p->top, p->handler);
              g_object_unref(p->top);
              delete p;
              return G_SOURCE_REMOVE;
            },
            p);
        return FALSE;
      }),
      picture);
}

void GtkDownloadWindow::showOptionsMenu(GtkWidget* button) {
  GtkWidget* menu = gtk_menu_new();
  int entries = 0;
  auto add = [&](const std::string& text, int command, int checked = -1) {
    ++entries;
    GtkWidget* item = checked < 0 ? gtk_menu_item_new_with_label(text.c_str())
                                  : gtk_check_menu_item_new_with_label(text.c_str());
    // Before the handler: setting the mark activates the item.
    if (checked > 0) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), TRUE);
    g_object_set_data(G_OBJECT(item), "hm-command", GINT_TO_POINTER(command));
    g_signal_connect(item, "activate", G_CALLBACK(onMenuItem), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  };
  // What acts on the download only while it runs; the publisher's page and About always.
  if (!shown_.finished) {
    const std::string& name = shown_.page.fileName;
    const bool program =
        name.size() >= 4 && g_ascii_strcasecmp(name.c_str() + name.size() - 4, ".exe") == 0;
    // Checked while the file is to be run or opened at the end; a click turns that over.
    add(program ? HostText(host_, 909, "Run This Program When Done")
                : HostText(host_, 910, "Open This File When Done"),
        kCmdRunWhenDone, shown_.runWhenDone ? 1 : 0);
    add("Finish Downloading Later", kCmdFinishLater);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
    add("Proxy Server Settings...", kCmdProxySettings);
    if (setup_.transferDetails) add("Show Transfer Details...", kCmdTransferDetails);
  }
  if (!shown_.finished && (!setup_.webPageMenuText.empty() || setup_.aboutInOptions))
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
  if (!setup_.webPageMenuText.empty()) add(setup_.webPageMenuText, kCmdOpenWebPage);
  if (setup_.aboutInOptions) add("About...", kCmdAbout);
  if (entries == 0) {
    gtk_widget_destroy(menu);
    return;
  }
  gtk_widget_show_all(menu);
  gtk_menu_popup_at_widget(GTK_MENU(menu), button, GDK_GRAVITY_SOUTH_WEST, GDK_GRAVITY_NORTH_WEST,
                           nullptr);
  if (!host_.screenshotPath.empty())
    saveMenuPictureWhenDrawn(menu, PicturePath(host_.screenshotPath, "menu"));
}

// The window's own menu, on a right click anywhere but the page: what a window menu would offer
// besides moving and closing (the desktop's window menu is the window manager's).
void GtkDownloadWindow::showWindowMenu(const GdkEvent* event) {
  GtkWidget* menu = gtk_menu_new();
  auto add = [&](const char* text, int command) {
    GtkWidget* item = gtk_menu_item_new_with_label(text);
    g_object_set_data(G_OBJECT(item), "hm-command", GINT_TO_POINTER(command));
    g_signal_connect(item, "activate", G_CALLBACK(onMenuItem), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  };
  add("Copy Debug Text to Clipboard", kCmdCopyDebugText);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
  add("About...", kCmdAbout);
  gtk_widget_show_all(menu);
  gtk_menu_popup_at_pointer(GTK_MENU(menu), event);
}

void GtkDownloadWindow::CopyText(const std::string& text) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
  // Kept by the desktop's clipboard keeper, when there is one, after the program ends.
  gtk_clipboard_store(clipboard);
}

void GtkDownloadWindow::ShowDetails(const std::function<std::string()>& log) {
  struct Follow {
    const std::function<std::string()>* log;
    GtkTextBuffer* buffer;
    size_t shown = 0;  // bytes of the log in the view

    // The log carries what servers sent: shown without carriage returns, and as valid text
    // whatever its bytes.
    void add(const std::string& raw, size_t from) {
      std::string lines;
      for (size_t i = from; i < raw.size(); ++i)
        if (raw[i] != '\r') lines += raw[i];
      gchar* valid = g_utf8_make_valid(lines.c_str(), static_cast<gssize>(lines.size()));
      GtkTextIter end;
      gtk_text_buffer_get_end_iter(buffer, &end);
      gtk_text_buffer_insert(buffer, &end, valid, -1);
      g_free(valid);
      shown = raw.size();
    }
  };
  DialogWindow viewer(host_, pump_, *DialogTemplateFor(kViewTextTemplate), "Transfer Details",
                      "details");
  if (window_ != nullptr)
    gtk_window_set_transient_for(GTK_WINDOW(viewer.window()), GTK_WINDOW(window_));
  gtk_window_set_resizable(GTK_WINDOW(viewer.window()), TRUE);
  Follow follow{&log, gtk_text_view_get_buffer(GTK_TEXT_VIEW(viewer.control(kIdViewText)))};
  follow.add(log(), 0);
  // Lines that arrive meanwhile are added at the end; a log that started over is shown anew.
  const guint timer = g_timeout_add(
      500,
      +[](gpointer data) -> gboolean {
        auto* f = static_cast<Follow*>(data);
        const std::string now = (*f->log)();
        if (now.size() < f->shown) {
          gtk_text_buffer_set_text(f->buffer, "", 0);
          f->add(now, 0);
        } else if (now.size() > f->shown) {
          f->add(now, f->shown);
        }
        return G_SOURCE_CONTINUE;
      },
      &follow);
  viewer.onClose = [&] { viewer.end(2); };
  viewer.runModal();
  g_source_remove(timer);
}

GtkWidget* GtkDownloadWindow::addControl(GtkWidget* fixed, const ControlPlace& place) {
  GtkWidget* widget = nullptr;
  GtkWidget* placed = nullptr;  // what goes on the layout, when not the control itself
  int width = DialogToPixelsX(place.width), height = DialogToPixelsY(place.height);
  switch (place.kind) {
    case ControlKind::kText:
    case ControlKind::kWrappedText:
      widget = gtk_label_new(place.text);
      gtk_label_set_xalign(GTK_LABEL(widget), 0);
      gtk_label_set_yalign(GTK_LABEL(widget), 0);
      if (place.kind == ControlKind::kWrappedText) {
        gtk_label_set_line_wrap(GTK_LABEL(widget), TRUE);
        gtk_label_set_max_width_chars(GTK_LABEL(widget), 1);
        placed = HoldWrappedLabel(widget);
      } else {
        gtk_label_set_ellipsize(GTK_LABEL(widget), PANGO_ELLIPSIZE_END);
      }
      break;
    case ControlKind::kProgress:
      widget = progress_ = gtk_progress_bar_new();
      break;
    case ControlKind::kGroup:
      widget = gtk_frame_new(place.text);
      break;
    case ControlKind::kRule:
      widget = gtk_separator_new(GTK_ORIENTATION_HORIZONTAL);
      break;
    case ControlKind::kButton: {
      const std::string caption = place.id == kIdOptions  ? setup_.optionsText
                                  : setup_.compactButtons ? std::string()
                                                          : std::string(place.text);
      widget =
          NewIconButton(MnemonicText(caption), buttonIcon(place.id), buttonTextOffset(place.id));
      g_object_set_data(G_OBJECT(widget), kIdKey, GINT_TO_POINTER(place.id));
      g_signal_connect(widget, "clicked", G_CALLBACK(onButtonClicked), this);
      break;
    }
    case ControlKind::kPageArea:
      if (setup_.pageOnly) {
        width = setup_.pageWidth;
        height = setup_.pageHeight;
      }
      widget = page_->widget();
      break;
    case ControlKind::kSidePicture:
      widget = NewSidePicture();
      // The side picture is the publisher's: a click opens its web page.
      if (!setup_.sidePictureAddress.empty()) openOnClick(widget, setup_.sidePictureAddress);
      break;
    case ControlKind::kRightText:
    case ControlKind::kEdit:
    case ControlKind::kList:
    case ControlKind::kIcon:
    case ControlKind::kTextView:
    case ControlKind::kCheck:
    case ControlKind::kHostList:
    case ControlKind::kPassword:
    case ControlKind::kTabs:
      widget = gtk_label_new(place.text);
      break;
  }
  if (placed == nullptr) placed = widget;
  gtk_widget_set_size_request(placed, width, height);
  gtk_fixed_put(GTK_FIXED(fixed), placed, DialogToPixelsX(place.x), DialogToPixelsY(place.y));
  if (place.id != 0) controls_[place.id] = widget;
  return widget;
}

void GtkDownloadWindow::build() {
  const WindowTemplate& layout = TemplateFor(setup_.templateId);
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) {
                     static_cast<GtkDownloadWindow*>(self)->postCommand(kCmdCancel);
                     return TRUE;  // the controller decides when the window goes
                   }),
                   this);
  SetProgramIcon(window_);
  if (setup_.disableMinimize)
    g_signal_connect(window_, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                       // Every function but the one named, as the window manager reads it.
                       gdk_window_set_functions(
                           gtk_widget_get_window(widget),
                           static_cast<GdkWMFunction>(GDK_FUNC_ALL | GDK_FUNC_MINIMIZE));
                     }),
                     nullptr);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(onKey), this);
  // The page keeps its own clicks; the rest of the window offers the window menu.
  g_signal_connect(window_, "button-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer self) -> gboolean {
                     if (event->button != GDK_BUTTON_SECONDARY || event->type != GDK_BUTTON_PRESS)
                       return FALSE;
                     auto* window = static_cast<GtkDownloadWindow*>(self);
                     const auto* any = reinterpret_cast<const GdkEvent*>(event);
                     GtkWidget* under = gtk_get_event_widget(const_cast<GdkEvent*>(any));
                     GtkWidget* page = window->page_ != nullptr ? window->page_->widget() : nullptr;
                     if (page != nullptr && under != nullptr &&
                         (under == page || gtk_widget_is_ancestor(under, page)))
                       return FALSE;
                     window->showWindowMenu(any);
                     return TRUE;
                   }),
                   this);
  if (setup_.translucent) {
    alpha_ = setup_.alpha;
    gtk_widget_set_opacity(window_, alpha_ / 255.0);
    gtk_widget_add_events(window_, GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
    g_signal_connect(window_, "enter-notify-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventCrossing*, gpointer self) {
                       static_cast<GtkDownloadWindow*>(self)->fade(10);
                       return FALSE;
                     }),
                     this);
    // Moving onto one of the window's own controls is no leaving.
    g_signal_connect(window_, "leave-notify-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventCrossing* event, gpointer self) {
                       if (event->detail != GDK_NOTIFY_INFERIOR)
                         static_cast<GtkDownloadWindow*>(self)->fade(-10);
                       return FALSE;
                     }),
                     this);
  }
  fixed_ = gtk_fixed_new();
  const bool hasPage = setup_.pageOnly || !setup_.startPage.empty() ||
                       (!setup_.freshStart && !setup_.resumePage.empty());
  for (const ControlPlace& place : layout.controls)
    if (place.kind == ControlKind::kPageArea && hasPage && page_ == nullptr) {
      WebPage::Events events;
      events.command = [this](int command) { onPageCommand(command); };
      events.bridge = [this](const BridgeCall& call) { onBridge(call); };
      events.answer = [this](const std::string&, const std::string& text) { onPageTitle(text); };
      events.resource = [this](int number) {
        return host_.htmlPage != nullptr ? host_.htmlPage(number) : std::string();
      };
      page_ = std::make_unique<WebPage>(std::move(events), setup_.debugPage);
      page_->setPageFile(setup_.pageFile);
    }
  for (const ControlPlace& place : layout.controls)
    if (place.kind != ControlKind::kPageArea || page_ != nullptr) addControl(fixed_, place);
  const int width = setup_.pageOnly ? setup_.pageWidth : DialogToPixelsX(layout.width);
  const int height = setup_.pageOnly ? setup_.pageHeight : DialogToPixelsY(layout.height);
  gtk_widget_set_size_request(fixed_, width, height);
  windowWidth_ = width;
  windowHeight_ = height;
  gtk_container_add(GTK_CONTAINER(window_), fixed_);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kWindowStyle, -1, nullptr);
  applyStyle(window_, css);
  g_object_unref(css);
  if (!setup_.poweredByText.empty()) addPoweredBy(height);
  backgroundColour_ = WindowColour(window_);
}

std::string WindowColour(GtkWidget* window) {
  GdkRGBA colour;
  if (!gtk_style_context_lookup_color(gtk_widget_get_style_context(window), "theme_bg_color",
                                      &colour))
    return "ffffff";
  char hex[8];
  std::snprintf(hex, sizeof hex, "%02x%02x%02x", static_cast<int>(colour.red * 255 + 0.5),
                static_cast<int>(colour.green * 255 + 0.5),
                static_cast<int>(colour.blue * 255 + 0.5));
  return hex;
}

std::string FillFromFields(const std::string& address, const PageFields& fields,
                           const std::string& state, const std::string& instanceId,
                           const std::string& colour) {
  if (address.empty()) return address;
  PageAddressValues values;
  values.backgroundColour = colour;
  values.fileNumber = fields.fileNumber;
  values.fileCount = fields.fileCount;
  values.fileName = fields.fileName;
  values.fileSize = fields.fileSize;
  values.custom = fields.custom;
  values.state = state;
  values.instanceId = instanceId;
  values.percentDone = fields.percentDone;
  return FillPageAddress(address, values);
}

// The "Powered by" line: one line of link text at the bottom left, as wide as its text; a click
// opens its address in the user's browser.
void GtkDownloadWindow::addPoweredBy(int clientHeight) {
  GtkWidget* label = gtk_label_new(nullptr);
  gtk_label_set_markup(GTK_LABEL(label),
                       MarkupToPango(" <A>" + setup_.poweredByText + "</A> ").c_str());
  // On the window's own background, so that it reads over a page as well.
  GtkWidget* box = gtk_event_box_new();
  gtk_style_context_add_class(gtk_widget_get_style_context(box), "background");
  gtk_container_add(GTK_CONTAINER(box), label);
  // Measured in the window, with the window's font.
  gtk_fixed_put(GTK_FIXED(fixed_), box, 0, 0);
  ApplyTemplateFont(box);
  gtk_widget_show_all(box);
  int height = 0;
  gtk_widget_get_preferred_height(box, nullptr, &height);
  gtk_fixed_move(GTK_FIXED(fixed_), box, 0, clientHeight - height);
  openOnClick(box, setup_.poweredByAddress);
  controls_[kIdPoweredBy] = label;
}

// Where the window opens: where it stood at the end of the last run, moved in as far as needed
// to be whole on the screen; the first time, a little way down and right of the top-left corner,
// a different way each time.
void GtkDownloadWindow::place() {
  GdkScreen* screen = gtk_widget_get_screen(window_);
  GdkRectangle area{0, 0, 0, 0};
  GdkDisplay* display = gdk_screen_get_display(screen);
  if (GdkMonitor* monitor = gdk_display_get_primary_monitor(display))
    gdk_monitor_get_geometry(monitor, &area);
  else if (GdkMonitor* first = gdk_display_get_monitor(display, 0))
    gdk_monitor_get_geometry(first, &area);
  screenWidth_ = area.width;  // the page is told the screen's size too
  screenHeight_ = area.height;
  if (area.width <= 0 || area.height <= 0) return;
  const WindowPlace at = PlaceWindow(setup_.lastX, setup_.lastY, area.width, area.height,
                                     windowWidth_, windowHeight_, g_random_int());
  if (at.move) gtk_window_move(GTK_WINDOW(window_), area.x + at.x, area.y + at.y);
}

// The pointer came over the window (step +10) or left it (-10): the fade starts, or turns.
void GtkDownloadWindow::fade(int step) {
  if (!setup_.translucent || window_ == nullptr || fadeStep_ == step) return;
  if (step > 0 && alpha_ >= 255) return;
  if (step < 0 && alpha_ <= setup_.alpha) return;
  fadeStep_ = step;
  if (fadeTimer_ == 0) fadeTimer_ = g_timeout_add(50, onFadeTick, this);
}

gboolean GtkDownloadWindow::onFadeTick(gpointer self) {
  auto* window = static_cast<GtkDownloadWindow*>(self);
  const FadeStep next = NextFade(window->alpha_, window->fadeStep_, window->setup_.alpha);
  window->alpha_ = next.alpha;
  if (window->window_ != nullptr) gtk_widget_set_opacity(window->window_, next.alpha / 255.0);
  if (!next.done) return G_SOURCE_CONTINUE;
  window->fadeStep_ = 0;
  window->fadeTimer_ = 0;
  return G_SOURCE_REMOVE;
}

bool GtkDownloadWindow::Position(int& x, int& y) {
  if (window_ == nullptr || !gtk_widget_get_visible(window_)) return false;
  GdkWindow* gdkWindow = gtk_widget_get_window(window_);
  if (gdkWindow != nullptr && (gdk_window_get_state(gdkWindow) & GDK_WINDOW_STATE_ICONIFIED))
    return false;
  gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
  return true;
}

void GtkDownloadWindow::Open(uintptr_t window) {
  target_ = window;
  finishShown_ = false;
  errorShown_ = false;
  errorAddress_.clear();
  pageChosen_ = false;
  shown_ = DownloadView();
  pageTitle_.clear();
  build();
  place();
  gtk_widget_show_all(window_);
  // The page is chosen with the first view, which brings the file its address may name.
  pump_.kick();
}

void GtkDownloadWindow::setText(int id, const std::string& text) {
  auto it = controls_.find(id);
  if (it == controls_.end()) return;
  if (GTK_IS_LABEL(it->second)) {
    if (text != gtk_label_get_text(GTK_LABEL(it->second)))
      gtk_label_set_text(GTK_LABEL(it->second), text.c_str());
  } else if (GTK_IS_BUTTON(it->second)) {
    SetIconButton(it->second, MnemonicText(text), buttonIcon(id), buttonTextOffset(id));
  }
}

int GtkDownloadWindow::buttonTextOffset(int id) const {
  return id == kIdPause && shown_.pauseState == PauseButtonState::kResume && !shown_.finished
             ? setup_.resumeTextOffset
             : setup_.textOffset;
}

// A click on widget opens address (a string of setup_, read at the click) with the desktop's
// handler; the pointer is a hand over it.
void GtkDownloadWindow::openOnClick(GtkWidget* widget, const std::string& address) {
  gtk_widget_add_events(widget, GDK_BUTTON_PRESS_MASK);
  g_object_set_data(G_OBJECT(widget), "hm-address", const_cast<std::string*>(&address));
  g_signal_connect(widget, "realize", G_CALLBACK(+[](GtkWidget* w, gpointer) {
                     GdkWindow* window = gtk_widget_get_window(w);
                     GdkCursor* hand =
                         gdk_cursor_new_from_name(gdk_window_get_display(window), "pointer");
                     gdk_window_set_cursor(window, hand);
                     if (hand != nullptr) g_object_unref(hand);
                   }),
                   nullptr);
  g_signal_connect(widget, "button-press-event",
                   G_CALLBACK(+[](GtkWidget* w, GdkEventButton* event, gpointer self) {
                     auto* window = static_cast<GtkDownloadWindow*>(self);
                     const auto* target = static_cast<const std::string*>(
                         g_object_get_data(G_OBJECT(w), "hm-address"));
                     if (event->button == 1 && window->host_.openAddress != nullptr)
                       window->host_.openAddress(*target);
                     return TRUE;
                   }),
                   this);
}

StripIcon GtkDownloadWindow::buttonIcon(int id) const {
  // Images say nothing to a screen reader.
  if (setup_.plainButtons) return StripIcon::kNone;
  switch (id) {
    case kIdOptions:
      return StripIcon::kDown;
    case kIdCancel:
      return StripIcon::kCross;
    case kIdPause:
      // Run.../View... at the end carry no strip image.
      if (shown_.finished) return StripIcon::kNone;
      switch (shown_.pauseState) {
        case PauseButtonState::kResume:
          return StripIcon::kPlay;
        case PauseButtonState::kStop:
          return StripIcon::kStop;
        case PauseButtonState::kPause:
          return shown_.paused ? StripIcon::kPlay : StripIcon::kPause;
      }
  }
  return StripIcon::kNone;
}

void GtkDownloadWindow::Update(const DownloadView& view) {
  if (window_ == nullptr) return;
  if (page_ != nullptr) choosePage(view);
  shown_ = view;
  // A title the page made stays until the page makes the next (a page not there to answer
  // makes none).
  if (page_ == nullptr || !page_->loaded()) pageTitle_.clear();
  if (pageTitle_.empty()) gtk_window_set_title(GTK_WINDOW(window_), view.title.c_str());
  setText(kIdTitleLine, view.addressLine);
  setText(kIdFileLine, view.fileLine);
  setText(kIdProgressText, view.progressText);
  setText(kIdTimeLine, view.timeLine);
  setText(kIdStatusLine, view.statusLine);
  if (!view.pauseText.empty() || setup_.compactButtons) setText(kIdPause, view.pauseText);
  setText(kIdCancel, view.closeText.empty() && !setup_.compactButtons ? "Cancel" : view.closeText);
  if (progress_ != nullptr)
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(progress_), view.percent / 100.0);
  pushToPage(view);
  pump_.kick();
}

const char* GtkDownloadWindow::stateWord(const DownloadView& view) {
  return view.finished ? "finished" : "downloading";
}

std::string GtkDownloadWindow::filled(const std::string& address, const DownloadView& view,
                                      const char* state) const {
  return FillFromFields(address, view.page, state, setup_.instanceId, backgroundColour_);
}

// Which page the window shows, before the view is taken: the first page once the first view
// brings the file, the window's own page again when a pause or resume leaves the error page,
// the start page again for a new file, the resume page when a file of the program's own is
// resumed. Its address is filled in from the view.
void GtkDownloadWindow::choosePage(const DownloadView& view) {
  const DownloadView& before = shown_;
  // The resume page is for a run that goes on from an earlier one.
  const std::string& ownPage =
      setup_.freshStart || setup_.resumePage.empty() ? setup_.startPage : setup_.resumePage;
  if (!pageChosen_) {
    pageChosen_ = true;
    page_->show(filled(ownPage, view, setup_.freshStart ? "starting" : stateWord(view)));
    page_->setRefresh(setup_.refreshMinutes, setup_.refreshStepMs);
  } else if (errorShown_ && view.paused != before.paused && !view.finished) {
    errorShown_ = false;
    page_->show(filled(ownPage, view, stateWord(view)));
  } else if (view.page.fileNumber != before.page.fileNumber && !view.finished &&
             !setup_.startPage.empty() &&
             (setup_.reloadForNewFile || setup_.startPage.find('%') != std::string::npos)) {
    page_->show(filled(setup_.startPage, view, stateWord(view)));
  } else if (before.paused && !view.paused && !view.finished && !setup_.resumePage.empty() &&
             g_ascii_strncasecmp(view.page.fileName.c_str(), "haulmark", 8) == 0) {
    page_->show(filled(setup_.resumePage, view, stateWord(view)));
  }
}

void GtkDownloadWindow::pushToPage(const DownloadView& view) {
  if (page_ == nullptr) return;
  if (view.finished && !finishShown_ && !setup_.finishPage.empty()) {
    finishShown_ = true;
    errorShown_ = false;  // the finish page stays, whatever the run's last state changes
    page_->show(filled(setup_.finishPage, view, "finished"));
  }
  char speed[32];
  std::snprintf(speed, sizeof speed, "%0.1f", view.speedKBs);
  page_->set("hmpSetTitle", {view.title});
  page_->set("hmpSetFileName", {view.fileLine, ""});
  page_->set("hmpSetURL", {view.addressLine, ""});
  page_->set("hmpSetProgress", {view.progressText});
  page_->set("hmpSetTime", {view.timeLine});
  page_->set("hmpSetPercent", {std::to_string(view.percent)});
  page_->set("hmpSetKps", {speed});
  page_->set("hmpSetButton", {PlainText(view.pauseText)});
  page_->set("hmpSetRunWhenDone", {view.runWhenDone ? "1" : "0"});
  page_->set("hmpSetCustom", {view.page.custom});
  const std::string number = std::to_string(view.page.fileNumber);
  const std::string count = std::to_string(view.page.fileCount);
  page_->set("hmpSetXofY", {number, count});
  page_->set("hmpSetXofYText", {view.page.fileCount >= 2 ? "File " + number + " of " + count : ""});
  page_->set("hmpSetFilePercent", {std::to_string(view.percent)});
  page_->set("hmpSetTotalPercent", {std::to_string(view.page.percentDone)});
  page_->set("hmpSetProgressBytes",
             {std::to_string(view.page.bytesDone), std::to_string(view.page.bytesTotal)});
  if (view.page.remainSeconds >= 0)
    page_->set("hmpSetRemainSec", {std::to_string(view.page.remainSeconds)});
  if (view.page.elapsedSeconds >= 0)
    page_->set("hmpSetElapsedSec", {std::to_string(view.page.elapsedSeconds)});
  if (view.page.resumes >= 0) page_->set("hmpSetResumes", {view.page.resumes ? "1" : "0"});
  if (screenWidth_ > 0)
    page_->set("hmpSetScreenSize", {std::to_string(screenWidth_), std::to_string(screenHeight_)});
  page_->ask("hmpMakeTitle", {view.page.fileName, view.page.description, view.page.totalPercentText,
                              view.page.filePercentText, number, count});
}

// The page's answer to hmpMakeTitle, made plain text; none (or nothing left of it) brings the
// program's own title back.
void GtkDownloadWindow::onPageTitle(const std::string& text) {
  if (window_ == nullptr) return;
  pageTitle_ = PageTitleText(text);
  gtk_window_set_title(GTK_WINDOW(window_),
                       (pageTitle_.empty() ? shown_.title : pageTitle_).c_str());
}

void GtkDownloadWindow::resizeClient(int width, int height) {
  if (window_ == nullptr || page_ == nullptr) return;
  setup_.pageWidth = width;
  setup_.pageHeight = height;
  gtk_widget_set_size_request(page_->widget(), width, height);
  if (setup_.pageOnly) gtk_widget_set_size_request(fixed_, width, height);
  gtk_window_resize(GTK_WINDOW(window_), width, height);
}

void GtkDownloadWindow::onBridge(const BridgeCall& call) {
  if (call.name == "hmpClose") {
    postCommand(kCmdFinishLater);
  } else if (call.name == "hmpSetWindowSize" && call.args.size() == 2) {
    const int width = std::atoi(call.args[0].c_str()), height = std::atoi(call.args[1].c_str());
    if (width > 50 && height > 50) resizeClient(width, height);
  } else if (call.name == "hmpSetSpeedLimit" && call.args.size() == 1) {
    host_.post(target_, WM_COMMAND_MSG, static_cast<uintptr_t>(kCmdSpeedLimit),
               std::atoi(call.args[0].c_str()));
  } else if (call.name == "hmpAddDownload" && call.args.size() == 1) {
    // The page is the build's own (WebPage judged the call); what it adds must still be a
    // download from the web, not a local file.
    if (!AddableDownload(call.args[0])) {
      std::fprintf(stderr, "note: a page's download refused (not a web address)\n");
      return;
    }
    added_.push_back(call.args[0]);
    postCommand(kCmdAddDownload);
  } else if (call.name == "hmpSetRunWhenDone" && call.args.size() == 1) {
    // The script hands over the value's low byte.
    host_.post(target_, WM_COMMAND_MSG, static_cast<uintptr_t>(kCmdRunWhenDone),
               std::atoi(call.args[0].c_str()) != 0 ? kRunWhenDoneOn : kRunWhenDoneOff);
  }
}

bool GtkDownloadWindow::TakeAddedDownload(std::string& text) {
  if (added_.empty()) return false;
  text = std::move(added_.front());
  added_.pop_front();
  return true;
}

bool GtkDownloadWindow::EditProxySettings(ProxyForm& form) {
  // One window at a time: a page's button:proxy may be pressed again while it is up.
  if (proxyOpen_) return false;
  proxyOpen_ = true;
  const bool saved =
      RunProxyWindow(host_, pump_, form, window_ != nullptr ? GTK_WINDOW(window_) : nullptr);
  proxyOpen_ = false;
  return saved;
}

bool GtkDownloadWindow::AskLogin(const std::string& prompt, int timeoutSeconds, std::string& user,
                                 std::string& password) {
  if (window_ != nullptr) gtk_window_present(GTK_WINDOW(window_));
  return AskLoginWindow(host_, pump_, window_, prompt, timeoutSeconds, user, password);
}

// Only for the picture of a closing window: a short run can end before the page's web process
// has started, loaded and painted on a busy machine, and a picture of an empty page says
// nothing.
void GtkDownloadWindow::waitForPage() {
  if (page_ == nullptr || page_->address().empty()) return;
  host_.pumpUntil(
      +[](void* page) { return static_cast<WebPage*>(page)->loaded(); }, page_.get(), kPageWaitMs);
  host_.pumpUntil(
      +[](void*) { return false; }, nullptr, kPaintWaitMs);
}

void GtkDownloadWindow::Close() {
  if (window_ == nullptr) return;
  if (!host_.screenshotPath.empty()) waitForPage();
  if (!host_.screenshotPath.empty() && !SaveWindowPicture(window_, host_.screenshotPath))
    std::fprintf(stderr, "note: no picture of the window written to %s\n",
                 host_.screenshotPath.c_str());
  page_.reset();
  if (fadeTimer_ != 0) g_source_remove(fadeTimer_);
  fadeTimer_ = 0;
  fadeStep_ = 0;
  gtk_widget_destroy(window_);
  window_ = fixed_ = progress_ = nullptr;
  controls_.clear();
  pump_.kick();
}

}  // namespace ui::gtk
