#pragma once
// The hosted page of the download window: a WebKitGTK view with window.external injected,
// button: links turned into commands, and the program's values handed to the page's hmpSet...
// functions (or written into the elements of matching ids). Values given before the page has
// loaded are kept and handed over, with every other value, once it has.
//
// The page's calls with an effect (window.external calls that reach the program, button:
// links) are taken only from the top document while it shows one of the pages the program
// itself showed (JudgePageCall); the rest are refused with a note on stderr. The view downloads
// nothing of its own.
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ui/gtk/page_bridge.h"

namespace ui::gtk {

class WebPage {
 public:
  struct Events {
    // A button: link, or kCmdErrorPage when the page cannot be loaded.
    std::function<void(int command)> command;
    std::function<void(const BridgeCall& call)> bridge;  // window.external with an effect
    // The answer to ask(): the text a page function returned, or "" when it has no such
    // function or answered no text.
    std::function<void(const std::string& function, const std::string& text)> answer;
    // The program's HTML page of a number, for "res:N" addresses; empty when it has none.
    std::function<std::string(int number)> resource;
  };

  WebPage(Events events, bool debug);
  ~WebPage();
  WebPage(const WebPage&) = delete;
  WebPage& operator=(const WebPage&) = delete;

  GtkWidget* widget() const { return view_; }
  // Shows the address (nothing for an empty one). "res:N" is the program's page N, written to
  // the page file and shown from there; an unknown number (or no page file) shows nothing and
  // keeps the page as it is.
  void show(const std::string& address);
  void setPageFile(const std::string& path) { pageFile_ = path; }
  // The file: address the last "res:" page was shown from; empty when none was.
  const std::string& writtenFile() const { return writtenFile_; }
  // Hands the page a value; repeated values are not sent again, except after a new page.
  void set(const std::string& function, std::vector<std::string> args);
  // Loads the page again every that many minutes (0: never) while it is seen; stepMs is the
  // length of a counting step, half a minute but for tests.
  void setRefresh(int minutes, int stepMs = PageRefresh::kStepMs);
  // Asks the page's function for a text; Events::answer gets it when it arrives (the page's
  // script runs apart from the program). Asked again when the arguments change and whenever a
  // new page has loaded; an answer to an earlier question is dropped.
  void ask(const std::string& function, std::vector<std::string> args);
  bool loaded() const { return loaded_; }
  const std::string& address() const { return address_; }
  // Where the page really is now (a link may have taken it elsewhere); empty when nowhere.
  std::string currentAddress() const;

 private:
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self);
  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                               gpointer self);
  static void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result,
                              gpointer self);
  static void onDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer self);
  // Whether a call of the page (from the top document or a frame in it) is taken now.
  PageCallVerdict judge(bool mainFrame) const;
  void pushAll();
  void run(const std::string& script);
  struct Question {
    std::vector<std::string> args;
    uint64_t number = 0;  // the latest asking; only its answer counts
  };
  void put(const std::string& function, Question& question);
  static void onAnswer(GObject* view, GAsyncResult* result, gpointer pending);

  Events events_;
  GtkWidget* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  std::string address_;
  std::string pageFile_;
  std::string writtenFile_;
  std::string shownUri_;  // what address_ was loaded as (the file of a "res:" page)
  // The top document's address; empty while a new one loads.
  std::string committed_;
  std::vector<std::string> ownSources_;  // PageSource of every address shown
  WebKitWebContext* context_ = nullptr;  // shared by the views: its downloads are filtered
  bool loaded_ = false;
  // The latest value of each function, in the order first given.
  std::vector<std::string> order_;
  std::map<std::string, std::vector<std::string>> values_;
  std::map<std::string, Question> questions_;
  uint64_t asked_ = 0;
  GCancellable* cancel_ = nullptr;  // answers still on their way when the page goes
  PageRefresh refresh_;
  guint refreshTimer_ = 0;
};

}  // namespace ui::gtk
