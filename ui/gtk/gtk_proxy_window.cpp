/*
 * Edits a ProxyForm in a dialog with a master check box and three tabs. The form holds the state:
 * fill() writes it to the controls, read() takes the controls back, and enable() greys and hides
 * controls from the form alone, so read() has to come before it. Turning a box over runs that
 * whole circle through changed(). A tab is checked when the user leaves it, and all three are
 * checked before the dialog ends as saved. updating_ keeps the code's own changes from being taken
 * for the user's.
 */
#include "ui/gtk/gtk_proxy_window.h"

#include <array>
#include <map>
#include <string>

#include "ui/gtk/dialog_window.h"
#include "ui/gtk/glib_pump.h"

namespace ui::gtk {

namespace {

using Controls = std::map<int, GtkWidget*>;

constexpr int kAnswerSaved = 1;
constexpr int kAnswerCancelled = 2;
// Posted from the tab control's signal: leaving a tab was refused, its problem is to be told.
constexpr int kTabRefused = -100;

// These arrays run in step with the ProxyTab values, tabs_ and the notebook's page numbers. Casts
// between them rely on that one order, so a tab is added or moved in all of them together.
constexpr std::array kTabTemplates = {kProxyHttpTab, kProxyFtpTab, kProxySocksTab};
constexpr std::array kTabNames = {"HTTP Proxy", "FTP Proxy", "SOCKS Proxy"};
constexpr std::array kHostIds = {kIdHttpHost, kIdFtpHost, kIdSocksHost};
constexpr std::array kPortIds = {kIdHttpPort, kIdFtpPort, kIdSocksPort};
constexpr std::array kFindIds = {kIdHttpFind, kIdFtpFind, kIdSocksFind};

std::string trimmed(const char* text) {
  std::string s = text != nullptr ? text : "";
  const size_t first = s.find_first_not_of(" \t");
  // A blank text must leave here: first is npos and substr would throw. Two spaces, then a b, then
  // a tab give first 2 and last 4, so the three characters a b remain.
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

GtkEntry* entryOf(GtkWidget* widget) {
  // A combo box with a text field holds its entry as its child. The two type lists do not come
  // through here; they are read by index.
  return GTK_IS_COMBO_BOX(widget) ? GTK_ENTRY(gtk_bin_get_child(GTK_BIN(widget)))
                                  : GTK_ENTRY(widget);
}
std::string entryText(GtkWidget* widget) {
  return trimmed(gtk_entry_get_text(entryOf(widget)));
}
void setEntryText(GtkWidget* widget, const std::string& text) {
  gtk_entry_set_text(entryOf(widget), text.c_str());
}
bool checked(GtkWidget* widget) {
  return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widget)) != FALSE;
}
void setChecked(GtkWidget* widget, bool on) {
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(widget), on ? TRUE : FALSE);
}
// What a control was put on the layout as (a wrapped text sits in a holder).
GtkWidget* placedOf(GtkWidget* widget) {
  // Climbs to the direct child of the GtkFixed, so that hiding the result hides the holder too.
  while (gtk_widget_get_parent(widget) != nullptr && !GTK_IS_FIXED(gtk_widget_get_parent(widget)))
    widget = gtk_widget_get_parent(widget);
  return widget;
}

class ProxyWindow {
 public:
  ProxyWindow(const DesktopHost& host, GlibPump& pump, ProxyForm& form, GtkWindow* parent)
      : host_(host),
        form_(form),
        dialog_(host, pump, *DialogTemplateFor(kProxyTemplate),
                "Proxy Server Settings -- XHaulmarkParcelX", "proxy") {
    GtkWidget* window = dialog_.window();
    if (parent != nullptr) {
      gtk_window_set_transient_for(GTK_WINDOW(window), parent);
      gtk_window_set_modal(GTK_WINDOW(window), TRUE);
      gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER_ON_PARENT);
    }
    dialog_.setText(kIdNext,
                    form_.wizard ? HostText(host_, 912, "Next") : HostText(host_, 794, "OK"));
    dialog_.setButtonIcon(kIdNext, form_.wizard ? StripIcon::kPlay : StripIcon::kCheck);
    dialog_.setText(kIdCancel, HostText(host_, 328, "Cancel"));
    dialog_.setButtonIcon(kIdCancel, StripIcon::kCross);

    notebook_ = dialog_.control(kIdProxyTabs);
    for (size_t i = 0; i < tabs_.size(); ++i) {
      // buildPanel puts the tab's controls into tabs_[i] by id, where the calls below look them
      // up, so the panels come before fillLists(), fill() and connect().
      GtkWidget* page = dialog_.buildPanel(*DialogTemplateFor(kTabTemplates[i]), tabs_[i]);
      gtk_notebook_append_page(GTK_NOTEBOOK(notebook_), page, gtk_label_new(kTabNames[i]));
    }
    ApplyTemplateFont(notebook_);
    // The lists come first because fill() selects entries by index, and the signals last so that
    // the first filling reaches no handler.
    fillLists();
    fill();
    connect();
    // The box decides which of the two is shown; showing the window must not show both.
    gtk_widget_show_all(notebook_);
    gtk_widget_set_no_show_all(notebook_, TRUE);
    gtk_widget_show_all(placedOf(dialog_.control(kIdProxyExplained)));
    gtk_widget_set_no_show_all(placedOf(dialog_.control(kIdProxyExplained)), TRUE);
    enable();

    dialog_.onClose = [this] { dialog_.end(kAnswerCancelled); };
    dialog_.onButton = [this](int id) { pressed(id); };
  }

  bool run() { return dialog_.runModal(dialog_.control(kIdNext)) == kAnswerSaved; }

 private:
  Controls& tab(ProxyTab t) { return tabs_[static_cast<size_t>(t)]; }

  void fillLists() {
    const std::array<const std::vector<std::string>*, 3> hosts = {&form_.httpHosts, &form_.ftpHosts,
                                                                  &form_.socksHosts};
    for (size_t i = 0; i < tabs_.size(); ++i)
      for (const std::string& host : *hosts[i])
        gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(tabs_[i][kHostIds[i]]), host.c_str());
    for (const std::string& type : form_.ftpTypes)
      gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(tab(ProxyTab::kFtp)[kIdFtpType]),
                                     type.c_str());
    // The order fixes the indexes that fill() and read() use: 0 is SOCKS 4 and 1 is SOCKS 5.
    GtkWidget* socksTypes = tab(ProxyTab::kSocks)[kIdSocksType];
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(socksTypes),
                                   HostText(host_, 995, "SOCKS 4").c_str());
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(socksTypes),
                                   HostText(host_, 996, "SOCKS 5").c_str());
  }

  // keepBox is false for the SOCKS tab, whose login is handled without a keep-password box;
  // looking up an absent id with [] would add a null widget to the map.
  static void fillLogin(Controls& c, const ProxyLogin& login, bool keepBox) {
    setChecked(c[kIdProxyLogin], login.on);
    setEntryText(c[kIdProxyUser], login.user);
    if (keepBox) setChecked(c[kIdProxyKeepPassword], login.keepPassword);
    setEntryText(c[kIdProxyPassword], login.password);
  }

  static void readLogin(Controls& c, ProxyLogin& login, bool keepBox) {
    login.on = checked(c[kIdProxyLogin]);
    login.user = entryText(c[kIdProxyUser]);
    // Unlike the other texts the password is not trimmed, since blanks may belong to it.
    login.password = gtk_entry_get_text(GTK_ENTRY(c[kIdProxyPassword]));
    if (keepBox) SetKeepPassword(login, checked(c[kIdProxyKeepPassword]));
  }

  // The form into the controls.
  void fill() {
    // The setters below can emit signals. Without the flag the first one would run changed(),
    // whose read() would overwrite the form from controls not yet filled.
    updating_ = true;
    setChecked(dialog_.control(kIdUseProxy), form_.useProxy);
    Controls& http = tab(ProxyTab::kHttp);
    setEntryText(http[kIdHttpHost], form_.http.host);
    setEntryText(http[kIdHttpPort], form_.http.port);
    setChecked(http[kIdHttpForFtp], form_.http.forFtp);
    setChecked(http[kIdHttpNoCache], form_.http.noCache);
    fillLogin(http, form_.http.login, true);

    Controls& ftp = tab(ProxyTab::kFtp);
    setEntryText(ftp[kIdFtpHost], form_.ftp.host);
    setEntryText(ftp[kIdFtpPort], form_.ftp.port);
    // A type that is not in the list stays at -1, which selects nothing and which read() turns
    // into an empty type.
    int type = -1;
    for (size_t i = 0; i < form_.ftpTypes.size(); ++i)
      if (form_.ftpTypes[i] == form_.ftp.type) type = static_cast<int>(i);
    gtk_combo_box_set_active(GTK_COMBO_BOX(ftp[kIdFtpType]), type);
    setChecked(ftp[kIdFtpWithHttp], form_.ftp.withHttp);
    fillLogin(ftp, form_.ftp.login, true);

    Controls& socks = tab(ProxyTab::kSocks);
    setEntryText(socks[kIdSocksHost], form_.socks.host);
    setEntryText(socks[kIdSocksPort], form_.socks.port);
    // Any type but kSocks5 shows as SOCKS 4, and read() likewise takes any index but 1 as kSocks4.
    gtk_combo_box_set_active(GTK_COMBO_BOX(socks[kIdSocksType]),
                             form_.socks.type == kSocks5 ? 1 : 0);
    setChecked(socks[kIdSocksForHttp], form_.socks.forHttp);
    setChecked(socks[kIdSocksForFtp], form_.socks.forFtp);
    fillLogin(socks, form_.socks.login, false);
    updating_ = false;
  }

  // The controls into the form.
  void read() {
    form_.useProxy = checked(dialog_.control(kIdUseProxy));
    Controls& http = tab(ProxyTab::kHttp);
    form_.http.host = entryText(http[kIdHttpHost]);
    form_.http.port = entryText(http[kIdHttpPort]);
    form_.http.forFtp = checked(http[kIdHttpForFtp]);
    form_.http.noCache = checked(http[kIdHttpNoCache]);
    readLogin(http, form_.http.login, true);

    Controls& ftp = tab(ProxyTab::kFtp);
    form_.ftp.host = entryText(ftp[kIdFtpHost]);
    form_.ftp.port = entryText(ftp[kIdFtpPort]);
    const int type = gtk_combo_box_get_active(GTK_COMBO_BOX(ftp[kIdFtpType]));
    form_.ftp.type = type >= 0 && static_cast<size_t>(type) < form_.ftpTypes.size()
                         ? form_.ftpTypes[type]
                         : std::string();
    form_.ftp.withHttp = checked(ftp[kIdFtpWithHttp]);
    readLogin(ftp, form_.ftp.login, true);

    Controls& socks = tab(ProxyTab::kSocks);
    form_.socks.host = entryText(socks[kIdSocksHost]);
    form_.socks.port = entryText(socks[kIdSocksPort]);
    form_.socks.type =
        gtk_combo_box_get_active(GTK_COMBO_BOX(socks[kIdSocksType])) == 1 ? kSocks5 : kSocks4;
    form_.socks.forHttp = checked(socks[kIdSocksForHttp]);
    form_.socks.forFtp = checked(socks[kIdSocksForFtp]);
    readLogin(socks, form_.socks.login, false);
  }

  void enable() {
    const ProxyEnabling e = EnablingFor(form_);
    gtk_widget_set_visible(notebook_, e.tabs);
    // The explanation is the start-up page's: from the menu the window simply shows no tabs.
    gtk_widget_set_visible(placedOf(dialog_.control(kIdProxyExplained)), !e.tabs && form_.wizard);
    const auto sensitive = [](GtkWidget* w, bool on) { gtk_widget_set_sensitive(w, on); };
    Controls& http = tab(ProxyTab::kHttp);
    sensitive(http[kIdProxyUser], e.httpUser);
    sensitive(http[kIdProxyKeepPassword], e.httpKeep);
    sensitive(http[kIdProxyPassword], e.httpPassword);
    Controls& ftp = tab(ProxyTab::kFtp);
    sensitive(ftp[kIdProxyUser], e.ftpUser);
    sensitive(ftp[kIdProxyKeepPassword], e.ftpKeep);
    sensitive(ftp[kIdProxyPassword], e.ftpPassword);
    Controls& socks = tab(ProxyTab::kSocks);
    sensitive(socks[kIdProxyLogin], e.socksLogin);
    sensitive(socks[kIdProxyUser], e.socksUser);
    sensitive(socks[kIdProxyPassword], e.socksPassword);
  }

  // A box was turned over or a type chosen.
  void changed() {
    if (updating_) return;
    // Taken before read() overwrites it: only the step from off to on looks up the system's
    // proxies, so turning over another box later does not bring them in again.
    const bool wasOn = form_.useProxy;
    read();
    // Turning proxies on brings the system's proxies into the tabs that have none yet.
    if (form_.useProxy && !wasOn) FillEmptyTabsFromSystem(form_);
    fill();  // also empties a password whose "Password:" box was cleared
    enable();
  }

  void connect() {
    const auto onToggle =
        +[](GtkWidget*, gpointer self) { static_cast<ProxyWindow*>(self)->changed(); };
    g_signal_connect(dialog_.control(kIdUseProxy), "toggled", G_CALLBACK(onToggle), this);
    // Check buttons of the tabs are found by their type. The text fields and the FTP type list get
    // no handler here; the next read() picks them up.
    for (Controls& c : tabs_)
      for (auto& [id, widget] : c)
        if (GTK_IS_CHECK_BUTTON(widget))
          g_signal_connect(widget, "toggled", G_CALLBACK(onToggle), this);
    g_signal_connect(tab(ProxyTab::kSocks)[kIdSocksType], "changed", G_CALLBACK(onToggle), this);
    g_signal_connect(notebook_, "switch-page",
                     G_CALLBACK(+[](GtkNotebook* notebook, GtkWidget*, guint, gpointer self) {
                       static_cast<ProxyWindow*>(self)->leavingTab(notebook);
                     }),
                     this);
  }

  // From the tab control's signal, before the switch: a tab whose fields are not acceptable
  // is not left. The switch goes on and is undone from the modal loop, which also tells the
  // problem: a switch refused inside the signal leaves the tab control believing the other tab
  // has the focus, so that a second click on it does nothing.
  void leavingTab(GtkNotebook* notebook) {
    if (updating_) return;
    // The handler runs ahead of the notebook's own, so this is still the tab being left; -1 means
    // there is none yet.
    const int current = gtk_notebook_get_current_page(notebook);
    if (current < 0) return;
    read();
    const ProxyCheck check = CheckProxyTab(form_, static_cast<ProxyTab>(current));
    if (check.ok()) return;
    // The posted number carries no details, so the tab and its problem wait here until pressed()
    // receives kTabRefused.
    refused_ = static_cast<ProxyTab>(current);
    refusedProblem_ = check.problem;
    dialog_.post(kTabRefused);
  }

  void showTab(ProxyTab t) {
    // Going back also emits switch-page; with the flag down leavingTab() would check the other tab
    // and could refuse this very return.
    updating_ = true;
    gtk_notebook_set_current_page(GTK_NOTEBOOK(notebook_), static_cast<int>(t));
    updating_ = false;
  }

  void tell(const std::string& text, uint32_t icon) {
    MessageBoxRequest box;
    box.text = text;
    box.style = MB_OK | icon;
    // Without a message handler nothing is shown, and tellProblem() still moves the focus.
    if (host_.message != nullptr) host_.message(box);
  }

  void tellProblem(ProxyTab t, ProxyProblem problem) {
    showTab(t);
    tell(ProxyProblemText(problem), MB_ICONEXCLAMATION);
    const size_t i = static_cast<size_t>(t);
    // A bad port or a missing user has its own field; other problems point to the host.
    GtkWidget* field = problem == ProxyProblem::kBadPort  ? tabs_[i][kPortIds[i]]
                       : problem == ProxyProblem::kNoUser ? tabs_[i][kIdProxyUser]
                                                          : tabs_[i][kHostIds[i]];
    gtk_widget_grab_focus(GTK_WIDGET(entryOf(field)));
  }

  void pressed(int id) {
    // This number comes from leavingTab(), not from a button. It and Cancel are dealt with before
    // read(), as neither needs the controls.
    if (id == kTabRefused) return tellProblem(refused_, refusedProblem_);
    if (id == kIdCancel) return dialog_.end(kAnswerCancelled);
    read();
    for (size_t i = 0; i < kFindIds.size(); ++i) {
      // The index doubles as the tab: kIdFtpFind is found at 1, which selects the FTP tab and its
      // name in kTabNames.
      if (id != kFindIds[i]) continue;
      if (FindSystemProxy(form_, static_cast<ProxyTab>(i))) {
        fill();
        enable();
      } else {
        tell(std::string("This computer's settings name no ") + kTabNames[i] + " server.",
             MB_ICONINFORMATION);
      }
      return;
    }
    if (id != kIdNext) return;
    // All three tabs are checked, not just the one in front, and the first problem keeps the
    // window open on its tab.
    for (ProxyTab t : {ProxyTab::kHttp, ProxyTab::kFtp, ProxyTab::kSocks}) {
      const ProxyCheck check = CheckProxyTab(form_, t);
      if (!check.ok()) return tellProblem(t, check.problem);
    }
    dialog_.end(kAnswerSaved);
  }

  const DesktopHost& host_;
  ProxyForm& form_;
  DialogWindow dialog_;
  GtkWidget* notebook_ = nullptr;
  // Controls by id, one map for each tab. The login ids repeat from tab to tab, so a single map
  // would mix them up.
  std::array<Controls, 3> tabs_;
  bool updating_ = false;
  ProxyTab refused_ = ProxyTab::kHttp;
  ProxyProblem refusedProblem_ = ProxyProblem::kNone;
};

}  // namespace

// Blocks until the window ends; true only when it was saved. The form is edited in place as the
// user works, so after false it may already hold changes.
bool RunProxyWindow(const DesktopHost& host, GlibPump& pump, ProxyForm& form, GtkWindow* parent) {
  ProxyWindow window(host, pump, form, parent);
  return window.run();
}

}  // namespace ui::gtk
