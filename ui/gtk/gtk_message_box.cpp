/*
 * Builds a message box from a style word, runs it until there is an answer and returns that
 * answer. Button clicks, keys and the close box all do the same thing: they write a non-zero
 * number into a BoxState on ShowGtkMessage's stack, and the host's pump waits for that number to
 * appear. The countdown timer only repaints the seconds; the time limit itself is the one given to
 * the pump. The window is destroyed before the function returns, so its handlers do not outlive
 * the state they point to.
 */
#include "ui/gtk/gtk_message_box.h"

#include <gtk/gtk.h>

#include "ui/gtk/button_looks.h"
#include "ui/gtk/dialog_window.h"
#include "ui/gtk/glib_pump.h"
#include "ui/gtk/gtk_download_window.h"
#include "ui/gtk/message_markup.h"

namespace ui::gtk {

namespace {

struct BoxState {
  const DesktopHost* host = nullptr;
  // 0 means no answer yet, so an answer code of 0 would never end the wait.
  int answer = 0;
  GtkWidget* countdownButton = nullptr;
  const char* countdownCaption = "";
  uint64_t deadlineMs = 0;
};

const char* iconFor(uint32_t style) {
  // The icon is one value in these four bits, not a set of flags, so the whole field is compared.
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

// Under a minute left, the button that answers on time-out shows the seconds at its right edge.
constexpr int kCornerFromSeconds = 60;

gboolean onCountdown(gpointer data) {
  auto* state = static_cast<BoxState*>(data);
  const uint64_t now = state->host->nowMs();
  const int left =
      now >= state->deadlineMs ? 0 : static_cast<int>((state->deadlineMs - now + 999) / 1000);
  // The seconds are rounded up: 59001 ms left gives 60 and a blank corner, 59000 ms gives 59 and
  // is the first to show.
  SetCornerText(state->countdownButton, left < kCornerFromSeconds ? std::to_string(left) : "");
  return G_SOURCE_CONTINUE;
}

gboolean onKey(GtkWidget* window, GdkEventKey* key, gpointer data) {
  // Ctrl and Alt combinations are left to GTK, which handles the buttons' underlined mnemonics
  // such as Alt+Y.
  if ((key->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) != 0) return FALSE;
  int typed = 0;
  if (key->keyval == GDK_KEY_Return || key->keyval == GDK_KEY_KP_Enter) {
    typed = '\r';
  } else if (key->keyval == GDK_KEY_Escape) {
    typed = 27;
  } else {
    typed = static_cast<int>(gdk_keyval_to_unicode(key->keyval));
  }
  const auto style =
      static_cast<uint32_t>(GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(window), "hm-style")));
  int answer = AcceleratorAnswer(style, typed);
  // Escape where the keys have none closes the box, as its close box does.
  if (answer == 0 && typed == 27) answer = CloseAnswer(style);
  // Keys that stand for no answer go on to GTK, which moves the focus and presses the focused
  // button.
  if (answer == 0) return FALSE;
  static_cast<BoxState*>(data)->answer = answer;
  return TRUE;
}

}  // namespace

int ButtonsFor(uint32_t style, BoxButton (&buttons)[3]) {
  // Only the entries counted by the return value are written; the rest of the array stays as it
  // was. An unknown set falls to a lone OK, so there is always at least one button.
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
  // A second default needs a second button: with OK alone the index stays 0, so defaultButton
  // below is never null.
  const int defaultIndex = (request.style & MB_DEFBUTTON2) && count > 1 ? 1 : 0;
  BoxState state;
  state.host = &host;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), request.title.c_str());
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
  GtkWidget* grid = gtk_grid_new();
  gtk_container_set_border_width(GTK_CONTAINER(grid), kBoxBorder);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 12);
  gtk_grid_set_row_spacing(GTK_GRID(grid), 12);
  GtkWidget* image = nullptr;
  if (const char* icon = iconFor(request.style); icon != nullptr && (request.style & 0xF0) != 0x40)
    image = gtk_image_new_from_icon_name(icon, GTK_ICON_SIZE_DIALOG);
  else
    image = ProgramIconImage(32);  // information and plain boxes carry the program icon
  gtk_widget_set_valign(image, GTK_ALIGN_START);
  gtk_grid_attach(GTK_GRID(grid), image, 0, 0, 1, 1);
  SetProgramIcon(window);
  GtkWidget* text = gtk_label_new(nullptr);
  std::string shownText;
  // Carriage returns are dropped so that CR LF line ends leave just the line feed the label breaks
  // on.
  for (char c : request.text)
    if (c != '\r') shownText += c;
  if (HasMarkup(shownText)) {
    gtk_label_set_markup(GTK_LABEL(text), MarkupToPango(shownText).c_str());
  } else {
    // Plain text goes in as it is, because Pango would reject a stray & or < as broken markup.
    gtk_label_set_text(GTK_LABEL(text), shownText.c_str());
  }
  gtk_label_set_selectable(GTK_LABEL(text), FALSE);
  gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(text), 60);
  gtk_label_set_xalign(GTK_LABEL(text), 0);
  gtk_widget_set_hexpand(text,
                         TRUE);  // a row of buttons wider than the text widens the text's column
  gtk_grid_attach(GTK_GRID(grid), text, 1, 0, 1, 1);
  // Equal buttons at their own width, the row centred (a button box would widen them).
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, kBoxButtonGap);
  gtk_box_set_homogeneous(GTK_BOX(row), TRUE);
  gtk_widget_set_halign(row, GTK_ALIGN_CENTER);
  GtkWidget* defaultButton = nullptr;
  for (int i = 0; i < count; ++i) {
    GtkWidget* button = NewIconButton(buttons[i].caption, StripIcon::kNone, 0);
    gtk_widget_set_size_request(button, kBoxButtonWidth, -1);
    g_object_set_data(G_OBJECT(button), "hm-answer", GINT_TO_POINTER(buttons[i].answer));
    g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton* b, gpointer s) {
                       static_cast<BoxState*>(s)->answer =
                           GPOINTER_TO_INT(g_object_get_data(G_OBJECT(b), "hm-answer"));
                     }),
                     &state);
    gtk_container_add(GTK_CONTAINER(row), button);
    if (i == defaultIndex) defaultButton = button;
    // If no button has the time-out answer, no seconds are shown, yet the box still times out.
    if (buttons[i].answer == timeoutAnswer) {
      state.countdownButton = button;
      state.countdownCaption = buttons[i].caption;
    }
  }
  gtk_grid_attach(GTK_GRID(grid), row, 0, 1, 2, 1);
  gtk_container_add(GTK_CONTAINER(window), grid);
  const int closed = CloseAnswer(request.style);
  g_object_set_data(G_OBJECT(window), "hm-style", GUINT_TO_POINTER(request.style));
  g_signal_connect(window, "key-press-event", G_CALLBACK(onKey), &state);
  g_object_set_data(G_OBJECT(window), "hm-closed", GINT_TO_POINTER(closed));
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer s) {
                     static_cast<BoxState*>(s)->answer =
                         GPOINTER_TO_INT(g_object_get_data(G_OBJECT(w), "hm-closed"));
                     // TRUE stops GTK from destroying the window, which is still needed for the
                     // picture and is destroyed below.
                     return TRUE;
                   }),
                   &state);

  guint countdown = 0;
  // A negative time-out waits without limit; 0 counts as timed and gives the pump a limit of 0 ms.
  const bool timed = request.timeoutSeconds >= 0;
  if (timed && state.countdownButton != nullptr) {
    state.deadlineMs = host.nowMs() + static_cast<uint64_t>(request.timeoutSeconds) * 1000;
    onCountdown(&state);
    countdown = g_timeout_add(250, onCountdown, &state);
  }
  // GTK takes a widget as the default only if it can be one and already sits in a window, hence
  // this order.
  gtk_widget_set_can_default(defaultButton, TRUE);
  gtk_widget_show_all(window);
  gtk_widget_grab_default(defaultButton);
  gtk_widget_grab_focus(defaultButton);
  pump.kick();

  const bool answered = host.pumpUntil(
      +[](void* s) { return static_cast<BoxState*>(s)->answer != 0; }, &state,
      timed ? int64_t{request.timeoutSeconds} * 1000 : -1);
  // With 30 seconds and IDNO as timeoutAnswer, a Yes/No box nobody touches returns IDNO. Without a
  // limit, a wait that ends unanswered counts as closing the box.
  const int answer = answered ? state.answer : (timed ? timeoutAnswer : closed);
  if (!host.screenshotPath.empty())
    SaveWindowPicture(window, PicturePath(host.screenshotPath, "box"));
  // The timer goes before the window, as its callback writes to a button in it.
  if (countdown != 0) g_source_remove(countdown);
  gtk_widget_destroy(window);
  pump.kick();
  return answer;
}

}  // namespace ui::gtk
