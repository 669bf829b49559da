#pragma once
// The download window on the desktop: a GTK window laid out from its template, or for the
// page-only template a window exactly the build's page size, holding the hosted page. It shows
// the same DownloadView the terminal gets and posts the same commands.
#include <gtk/gtk.h>

#include <deque>
#include <map>
#include <memory>
#include <string>

#include "ui/gtk/button_looks.h"
#include "ui/gtk/desktop_module.h"
#include "ui/gtk/web_page.h"

namespace ui::gtk {

class GlibPump;

class GtkDownloadWindow final : public DownloadFace {
 public:
  GtkDownloadWindow(const DesktopHost& host, GlibPump& pump);
  ~GtkDownloadWindow() override;

  void setSetup(const WindowSetup& setup) { setup_ = setup; }

  void Open(uintptr_t window) override;
  void Update(const DownloadView& view) override;
  bool AskLogin(const std::string& prompt, int timeoutSeconds, std::string& user,
                std::string& password) override;
  bool Position(int& x, int& y) override;
  void Close() override;
  bool TakeAddedDownload(std::string& text) override;
  bool EditProxySettings(ProxyForm& form) override;
  void CopyText(const std::string& text) override;
  void ShowDetails(const std::function<std::string()>& log) override;

 private:
  void build();
  GtkWidget* addControl(GtkWidget* fixed, const struct ControlPlace& place);
  void setText(int id, const std::string& text);
  StripIcon buttonIcon(int id) const;
  int buttonTextOffset(int id) const;
  void openOnClick(GtkWidget* widget, const std::string& address);
  static void onButtonClicked(GtkButton* button, gpointer self);
  static void onMenuItem(GtkMenuItem* item, gpointer self);
  static gboolean onKey(GtkWidget*, GdkEventKey* key, gpointer self);
  void showOptionsMenu(GtkWidget* button);
  void showWindowMenu(const GdkEvent* event);
  void postCommand(int command);
  void onPageCommand(int command);
  void addPoweredBy(int clientHeight);
  void place();
  void fade(int step);
  static gboolean onFadeTick(gpointer self);
  void showAbout();
  void onBridge(const BridgeCall& call);
  void onPageTitle(const std::string& text);
  void resizeClient(int width, int height);
  void pushToPage(const DownloadView& view);
  void choosePage(const DownloadView& view);
  static const char* stateWord(const DownloadView& view);
  // A page address with its placeholders filled in from a view.
  std::string filled(const std::string& address, const DownloadView& view, const char* state) const;
  void waitForPage();

  const DesktopHost& host_;
  GlibPump& pump_;
  WindowSetup setup_;
  uintptr_t target_ = 0;
  GtkWidget* window_ = nullptr;
  GtkWidget* fixed_ = nullptr;
  GtkWidget* progress_ = nullptr;
  std::map<int, GtkWidget*> controls_;
  std::unique_ptr<WebPage> page_;
  bool finishShown_ = false;
  bool pageChosen_ = false;       // the first page was chosen (with the first view)
  std::string backgroundColour_;  // the window's colour, for %BGCOLOR%
  int screenWidth_ = 0, screenHeight_ = 0;
  std::deque<std::string> added_;  // downloads the page added, for the controller
  DownloadView shown_;
  // The title a page's hmpMakeTitle made (empty: the program's own, shown_.title, is shown).
  std::string pageTitle_;
  bool aboutOpen_ = false;
  bool proxyOpen_ = false;
  // The error page stands in for a page that failed; the next pause or resume goes back.
  bool errorShown_ = false;
  std::string errorAddress_;  // the error page's address as last shown
  int windowWidth_ = 0, windowHeight_ = 0;
  // The translucent window's fade: its alpha, the step under way and its 50 ms timer.
  int alpha_ = 255;
  int fadeStep_ = 0;
  guint fadeTimer_ = 0;
};

// The window's theme colour as six lower-case hex digits ("ffffff" when the theme has none).
std::string WindowColour(GtkWidget* window);
// A page address with its placeholders filled in from a page's fields.
std::string FillFromFields(const std::string& address, const PageFields& fields,
                           const std::string& state, const std::string& instanceId,
                           const std::string& colour);

// A picture of the window's client area as PNG; false when it cannot be taken.
bool SaveWindowPicture(GtkWidget* window, const std::string& path);

// "&Pause" as GTK writes a mnemonic ("_Pause"), and as plain text ("Pause").
std::string MnemonicText(const std::string& text);
std::string PlainText(const std::string& text);

}  // namespace ui::gtk
