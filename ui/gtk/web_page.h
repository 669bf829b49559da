#pragma once
// The hosted page of the download window: a WebKitGTK view with window.external injected,
// button: links turned into commands, and the program's values handed to the page's hmpSet...
// functions (or written into the elements of matching ids). Values given before the page has
// loaded are kept and handed over, with every other value, once it has.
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
  };

  WebPage(Events events, bool debug);
  ~WebPage();
  WebPage(const WebPage&) = delete;
  WebPage& operator=(const WebPage&) = delete;

  GtkWidget* widget() const { return view_; }
  // Shows the address (nothing for an empty one).
  void show(const std::string& address);
  // Hands the page a value; repeated values are not sent again, except after a new page.
  void set(const std::string& function, std::vector<std::string> args);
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
  void pushAll();
  void run(const std::string& script);

  Events events_;
  GtkWidget* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  std::string address_;
  bool loaded_ = false;
  // The latest value of each function, in the order first given.
  std::vector<std::string> order_;
  std::map<std::string, std::vector<std::string>> values_;
};

}  // namespace ui::gtk
