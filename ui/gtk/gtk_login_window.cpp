/*
 * Asks for a user name and password in a modal dialog and hands them back only when OK ends it. A
 * Countdown on AskLoginWindow's stack is shared by a 250 ms timer and the change signals of both
 * fields. The timer ends the dialog as cancelled at the deadline, while a change in either field
 * stops it. The strings passed in prefill the fields and stay as they were unless OK is chosen.
 */
#include "ui/gtk/gtk_login_window.h"

#include "ui/gtk/button_looks.h"
#include "ui/gtk/dialog_window.h"
#include "ui/gtk/glib_pump.h"
#include "ui/gtk/window_templates.h"

namespace ui::gtk {

namespace {

constexpr int kOk = 1;
constexpr int kCancel = 2;
// Longer names and passwords are not taken, as the fields of the login form allow.
constexpr int kFieldLimit = 80;
// The seconds left show on Cancel only during the last minute.
constexpr int kCornerFromSeconds = 60;

struct Countdown {
  const DesktopHost* host = nullptr;
  DialogWindow* window = nullptr;
  GtkWidget* cancel = nullptr;
  uint64_t deadlineMs = 0;
  guint timer = 0;

  // Can be called again and again, as every change to a field lands here; a zero timer means there
  // is no source left to remove.
  void stop() {
    if (timer != 0) g_source_remove(timer);
    timer = 0;
    SetCornerText(cancel, "");
  }
};

gboolean onTick(gpointer data) {
  auto* countdown = static_cast<Countdown*>(data);
  const uint64_t now = countdown->host->nowMs();
  // Rounds up, so 1 ms left still counts as 1 and 1500 ms as 2; 0 comes only at the deadline. The
  // comparison comes first because the unsigned difference would wrap once now has passed it.
  const int left = now >= countdown->deadlineMs
                       ? 0
                       : static_cast<int>((countdown->deadlineMs - now + 999) / 1000);
  if (left == 0) {
    // Returning G_SOURCE_REMOVE drops the source, so the id is cleared here or the later stop()
    // would remove it a second time.
    countdown->timer = 0;
    SetCornerText(countdown->cancel, "");
    countdown->window->end(kCancel);
    return G_SOURCE_REMOVE;
  }
  SetCornerText(countdown->cancel, left < kCornerFromSeconds ? std::to_string(left) : "");
  return G_SOURCE_CONTINUE;
}

}  // namespace

bool AskLoginWindow(const DesktopHost& host, GlibPump& pump, GtkWidget* parent,
                    const std::string& prompt, int timeoutSeconds, std::string& user,
                    std::string& password) {
  // Declared first so that it outlives the window whose fields signal it.
  Countdown countdown;
  DialogWindow box(host, pump, *DialogTemplateFor(kLoginTemplate), "Enter User Name and Password",
                   "login");
  if (parent != nullptr) {
    gtk_window_set_transient_for(GTK_WINDOW(box.window()), GTK_WINDOW(parent));
    gtk_window_set_position(GTK_WINDOW(box.window()), GTK_WIN_POS_CENTER_ON_PARENT);
  }
  if (!prompt.empty()) box.setText(kIdLoginText, prompt);
  GtkWidget* userField = box.control(kIdLoginUser);
  GtkWidget* passwordField = box.control(kIdLoginPassword);
  gtk_entry_set_max_length(GTK_ENTRY(userField), kFieldLimit);
  gtk_entry_set_max_length(GTK_ENTRY(passwordField), kFieldLimit);
  gtk_entry_set_visibility(GTK_ENTRY(passwordField), FALSE);
  // Filled before the changed signals are connected below, otherwise the prefill itself would
  // count as typing.
  gtk_entry_set_text(GTK_ENTRY(userField), user.c_str());
  gtk_entry_set_text(GTK_ENTRY(passwordField), password.c_str());
  gtk_entry_set_activates_default(GTK_ENTRY(userField), TRUE);
  gtk_entry_set_activates_default(GTK_ENTRY(passwordField), TRUE);

  countdown.host = &host;
  countdown.window = &box;
  countdown.cancel = box.control(kCancel);
  // Zero or less means no time limit: no timer starts.
  if (timeoutSeconds > 0) {
    countdown.deadlineMs = host.nowMs() + static_cast<uint64_t>(timeoutSeconds) * 1000;
    onTick(&countdown);
    countdown.timer = g_timeout_add(250, onTick, &countdown);
  }
  // Someone is answering: the question no longer gives way by itself.
  for (GtkWidget* field : {userField, passwordField})
    g_signal_connect(field, "changed", G_CALLBACK(+[](GtkEditable*, gpointer data) {
                       static_cast<Countdown*>(data)->stop();
                     }),
                     &countdown);

  box.onButton = [&](int id) { box.end(id == kOk ? kOk : kCancel); };
  box.onClose = [&] { box.end(kCancel); };
  // The user's name is asked first, unless the item already has one.
  GtkWidget* focus = user.empty() ? userField : passwordField;
  const bool ok = box.runModal(focus, box.control(kOk)) == kOk;
  // The timer holds a pointer to the local countdown, so it must be gone before this function
  // returns.
  countdown.stop();
  if (ok) {
    user = gtk_entry_get_text(GTK_ENTRY(userField));
    password = gtk_entry_get_text(GTK_ENTRY(passwordField));
  }
  return ok;
}

}  // namespace ui::gtk
