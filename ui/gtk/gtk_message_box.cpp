#include "ui/gtk/gtk_message_box.h"

#include <gtk/gtk.h>

#include "ui/gtk/glib_pump.h"
#include "ui/gtk/gtk_download_window.h"

namespace ui::gtk {

namespace {

struct BoxState {
  const DesktopHost* host = nullptr;
  int answer = 0;
  GtkWidget* countdownButton = nullptr;
  const char* countdownCaption = "";
  uint64_t deadlineMs = 0;
};

const char* iconFor(uint32_t style) {
  switch (style & 0xF0) {
    case MB_ICONERROR:
      return "dialog-error";
    case MB_ICONQUESTION:
      return "dialog-question";
    case MB_ICONEXCLAMATION:
      return "dialog-warning";
    case MB_ICONINFORMATION:
      return "dialog-information";
    default:
      return nullptr;
  }
}

gboolean onCountdown(gpointer data) {
  auto* state = static_cast<BoxState*>(data);
  const uint64_t now = state->host->nowMs();
  const int left =
      now >= state->deadlineMs ? 0 : static_cast<int>((state->deadlineMs - now + 999) / 1000);
  gtk_button_set_label(GTK_BUTTON(state->countdownButton),
                       CountdownCaption(state->countdownCaption, left).c_str());
  return G_SOURCE_CONTINUE;
}

// The answer of a box closed from its frame: Cancel when it has one, else its last button.
int closedAnswer(const BoxButton (&buttons)[3], int count) {
  for (int i = 0; i < count; ++i)
    if (buttons[i].answer == IDCANCEL) return IDCANCEL;
  return buttons[count - 1].answer;
}

std::string boxPicturePath(const std::string& path) {
  const size_t dot = path.rfind('.');
  const size_t slash = path.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + "-box";
  return path.substr(0, dot) + "-box" + path.substr(dot);
}

}  // namespace

int ButtonsFor(uint32_t style, BoxButton (&buttons)[3]) {
  switch (style & 0xF) {
    case MB_OKCANCEL:
      buttons[0] = {"_OK", IDOK};
      buttons[1] = {"_Cancel", IDCANCEL};
      return 2;
    case MB_YESNOCANCEL:
      buttons[0] = {"_Yes", IDYES};
      buttons[1] = {"_No", IDNO};
      buttons[2] = {"_Cancel", IDCANCEL};
      return 3;
    case MB_YESNO:
      buttons[0] = {"_Yes", IDYES};
      buttons[1] = {"_No", IDNO};
      return 2;
    case MB_RETRYCANCEL:
      buttons[0] = {"_Retry", IDRETRY};
      buttons[1] = {"_Cancel", IDCANCEL};
      return 2;
    default:
      buttons[0] = {"_OK", IDOK};
      return 1;
  }
}

std::string CountdownCaption(const char* caption, int secondsLeft) {
  return std::string(caption) + " (" + std::to_string(secondsLeft) + ")";
}

int ShowGtkMessage(const DesktopHost& host, GlibPump& pump, const MessageBoxRequest& request,
                   int timeoutAnswer) {
  BoxButton buttons[3];
  const int count = ButtonsFor(request.style, buttons);
  const int defaultIndex = (request.style & MB_DEFBUTTON2) && count > 1 ? 1 : 0;
  BoxState state;
  state.host = &host;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), request.title.c_str());
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
  GtkWidget* grid = gtk_grid_new();
  gtk_container_set_border_width(GTK_CONTAINER(grid), 12);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 12);
  gtk_grid_set_row_spacing(GTK_GRID(grid), 12);
  if (const char* icon = iconFor(request.style))
    gtk_grid_attach(GTK_GRID(grid), gtk_image_new_from_icon_name(icon, GTK_ICON_SIZE_DIALOG), 0, 0,
                    1, 1);
  GtkWidget* text = gtk_label_new(request.text.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(text), 60);
  gtk_label_set_xalign(GTK_LABEL(text), 0);
  gtk_grid_attach(GTK_GRID(grid), text, 1, 0, 1, 1);
  GtkWidget* row = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
  gtk_button_box_set_layout(GTK_BUTTON_BOX(row), GTK_BUTTONBOX_END);
  gtk_box_set_spacing(GTK_BOX(row), 6);
  GtkWidget* defaultButton = nullptr;
  for (int i = 0; i < count; ++i) {
    GtkWidget* button = gtk_button_new_with_mnemonic(buttons[i].caption);
    g_object_set_data(G_OBJECT(button), "hm-answer", GINT_TO_POINTER(buttons[i].answer));
    g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton* b, gpointer s) {
                       static_cast<BoxState*>(s)->answer =
                           GPOINTER_TO_INT(g_object_get_data(G_OBJECT(b), "hm-answer"));
                     }),
                     &state);
    gtk_container_add(GTK_CONTAINER(row), button);
    if (i == defaultIndex) defaultButton = button;
    if (buttons[i].answer == timeoutAnswer) {
      state.countdownButton = button;
      state.countdownCaption = buttons[i].caption;
    }
  }
  gtk_grid_attach(GTK_GRID(grid), row, 0, 1, 2, 1);
  gtk_container_add(GTK_CONTAINER(window), grid);
  const int closed = closedAnswer(buttons, count);
  g_object_set_data(G_OBJECT(window), "hm-closed", GINT_TO_POINTER(closed));
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer s) {
                     static_cast<BoxState*>(s)->answer =
                         GPOINTER_TO_INT(g_object_get_data(G_OBJECT(w), "hm-closed"));
                     return TRUE;
                   }),
                   &state);

  guint countdown = 0;
  const bool timed = request.timeoutSeconds >= 0;
  if (timed && state.countdownButton != nullptr) {
    state.deadlineMs = host.nowMs() + static_cast<uint64_t>(request.timeoutSeconds) * 1000;
    onCountdown(&state);
    countdown = g_timeout_add(250, onCountdown, &state);
  }
  gtk_widget_set_can_default(defaultButton, TRUE);
  gtk_widget_show_all(window);
  gtk_widget_grab_default(defaultButton);
  gtk_widget_grab_focus(defaultButton);
  pump.kick();

  const bool answered = host.pumpUntil(
      +[](void* s) { return static_cast<BoxState*>(s)->answer != 0; }, &state,
      timed ? int64_t{request.timeoutSeconds} * 1000 : -1);
  const int answer = answered ? state.answer : (timed ? timeoutAnswer : closed);
  if (!host.screenshotPath.empty()) SaveWindowPicture(window, boxPicturePath(host.screenshotPath));
  if (countdown != 0) g_source_remove(countdown);
  gtk_widget_destroy(window);
  pump.kick();
  return answer;
}

}  // namespace ui::gtk
