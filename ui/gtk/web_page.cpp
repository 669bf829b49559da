#include "ui/gtk/web_page.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "ui/model/download_face.h"

namespace ui::gtk {

namespace {

// Handed over after the values whenever a page has loaded.
constexpr const char* kVersion = "104";

}  // namespace

WebPage::WebPage(Events events, bool debug) : events_(std::move(events)) {
  cancel_ = g_cancellable_new();
  content_ = webkit_user_content_manager_new();
  // window.external in the top document only; the relay to the program in every frame, in a
  // world of its own where the channel is the only one registered (page_bridge.h).
  WebKitUserScript* bridge =
      webkit_user_script_new(BridgeScript().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, bridge);
  webkit_user_script_unref(bridge);
  WebKitUserScript* relay = webkit_user_script_new_for_world(
      BridgeRelayScript().c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, relay);
  webkit_user_script_unref(relay);
  // The page is part of a window, not a document to copy from: its text cannot be selected
  // (fields the user types into still can).
  WebKitUserStyleSheet* dialogLook = webkit_user_style_sheet_new(
      "html, body { -webkit-user-select: none; user-select: none; }",
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
  webkit_user_content_manager_add_style_sheet(content_, dialogLook);
  webkit_user_style_sheet_unref(dialogLook);
  g_signal_connect(content_, (std::string("script-message-received::") + kBridgeChannel).c_str(),
                   G_CALLBACK(onScriptMessage), this);
  webkit_user_content_manager_register_script_message_handler_in_world(content_, kBridgeChannel,
                                                                       kBridgeWorld);
  view_ = webkit_web_view_new_with_user_content_manager(content_);
  g_object_ref_sink(view_);
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view_));
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, debug);
  // Software drawing: a virtual display has no GPU, and the window's picture must show the
  // page.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(onLoadFailed), this);
  // The page downloads nothing: whatever it would save goes no further than a note.
  context_ = webkit_web_view_get_context(WEBKIT_WEB_VIEW(view_));
  g_signal_connect(context_, "download-started", G_CALLBACK(onDownloadStarted), this);
  // Painted: seen on the screen since the last reload (a hidden window draws nothing).
  g_signal_connect_after(view_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer self) {
                           static_cast<WebPage*>(self)->refresh_.painted = true;
                           return FALSE;
                         }),
                         this);
  if (!debug)
    g_signal_connect(view_, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                    WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                     nullptr);
}

WebPage::~WebPage() {
  if (refreshTimer_ != 0) g_source_remove(refreshTimer_);
  g_cancellable_cancel(cancel_);
  g_object_unref(cancel_);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(content_, this);
  webkit_user_content_manager_unregister_script_message_handler_in_world(content_, kBridgeChannel,
                                                                         kBridgeWorld);
  if (context_ != nullptr) g_signal_handlers_disconnect_by_data(context_, this);
  g_object_unref(view_);
  g_object_unref(content_);
}

void WebPage::show(const std::string& address) {
  if (address.empty()) return;
  std::string uri = address;
  if (const int number = ResourcePageNumber(address); number > 0) {
    const std::string html = events_.resource ? events_.resource(number) : std::string();
    if (html.empty() || pageFile_.empty()) return;
    if (!g_file_set_contents(pageFile_.c_str(), html.data(), static_cast<gssize>(html.size()),
                             nullptr))
      return;
    gchar* fileUri = g_filename_to_uri(pageFile_.c_str(), nullptr, nullptr);
    if (fileUri == nullptr) return;
    uri = writtenFile_ = fileUri;
    g_free(fileUri);
  }
  address_ = address;
  shownUri_ = uri;
  // What the program itself shows is the build's own; the page's calls are judged by it.
  if (std::string source = PageSource(uri);
      !source.empty() &&
      std::find(ownSources_.begin(), ownSources_.end(), source) == ownSources_.end())
    ownSources_.push_back(std::move(source));
  loaded_ = false;
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view_), uri.c_str());
}

void WebPage::setRefresh(int minutes, int stepMs) {
  if (refreshTimer_ != 0) g_source_remove(refreshTimer_);
  refreshTimer_ = 0;
  refresh_ = PageRefresh();
  if (minutes <= 0) return;
  refresh_.period = minutes * 2;
  refreshTimer_ = g_timeout_add(
      static_cast<guint>(stepMs),
      +[](gpointer self) -> gboolean {
        auto* page = static_cast<WebPage*>(self);
        if (page->refresh_.Step() && !page->address_.empty()) page->show(page->address_);
        return G_SOURCE_CONTINUE;
      },
      this);
}

std::string WebPage::currentAddress() const {
  const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(view_));
  return uri != nullptr ? uri : "";
}

void WebPage::set(const std::string& function, std::vector<std::string> args) {
  auto it = values_.find(function);
  if (it != values_.end() && it->second == args) return;
  if (it == values_.end()) order_.push_back(function);
  values_[function] = args;
  if (loaded_) run(PageCallScript(function, args));
}

namespace {

struct PendingAnswer {
  WebPage* page;
  std::string function;
  uint64_t number;
};

}  // namespace

void WebPage::ask(const std::string& function, std::vector<std::string> args) {
  Question& question = questions_[function];
  if (question.number != 0 && question.args == args) return;
  question.args = std::move(args);
  question.number = ++asked_;
  if (loaded_) put(function, question);
}

void WebPage::put(const std::string& function, Question& question) {
  question.number = ++asked_;
  const std::string script = PageAskScript(function, question.args);
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view_), script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, cancel_,
                                      onAnswer, new PendingAnswer{this, function, question.number});
}

void WebPage::onAnswer(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingAnswer> pending(static_cast<PendingAnswer*>(data));
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  std::string text;
  if (value != nullptr && jsc_value_is_string(value)) {
    char* answer = jsc_value_to_string(value);
    text = answer != nullptr ? answer : "";
    g_free(answer);
  }
  if (value != nullptr) g_object_unref(value);
  // Cancelled: the page is gone.
  const bool gone = error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (error != nullptr) g_error_free(error);
  if (gone) return;
  WebPage* page = pending->page;
  auto it = page->questions_.find(pending->function);
  if (it == page->questions_.end() || it->second.number != pending->number) return;
  if (page->events_.answer) page->events_.answer(pending->function, text);
}

void WebPage::pushAll() {
  for (const std::string& function : order_)
    run(PageCallScript(function, values_[function]));
  for (auto& [function, question] : questions_)
    put(function, question);
  run(PageCallScript("hmpVersion", {kVersion}));
  run("if (typeof window.hmpOnLoad === 'function') window.hmpOnLoad();");
}

void WebPage::run(const std::string& script) {
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view_), script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

gboolean WebPage::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self) {
  auto* page = static_cast<WebPage*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // What WebKit cannot show, or what the server marks to be saved, it would download.
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(
        webkit_response_policy_decision_get_response(response));
    const char* disposition =
        headers != nullptr ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
    const bool attachment =
        disposition != nullptr && g_ascii_strncasecmp(disposition, "attachment", 10) == 0;
    if (webkit_response_policy_decision_is_mime_type_supported(response) && !attachment) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    std::fprintf(stderr, "note: a download by the page refused\n");
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);  // a page opens no windows
    return TRUE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string address = uri != nullptr ? uri : "";
  // The program's own page may be a file (its "res:" page is); the page itself may not wander
  // off to files.
  if (address == page->address_ || address == page->shownUri_) return FALSE;
  const LinkAction link = ActionForLink(address);
  if (link.kind == LinkAction::kNavigate) return FALSE;
  webkit_policy_decision_ignore(decision);
  if (link.kind != LinkAction::kCommand) return TRUE;
  // WebKit does not say which frame asked: the relay keeps the links clicked inside frames from
  // coming here. A server's redirect to a button: address is no one's click.
  const PageCallVerdict verdict = webkit_navigation_action_is_redirect(action)
                                      ? PageCallVerdict::kElsewhere
                                      : page->judge(true);
  if (verdict != PageCallVerdict::kTaken) {
    std::fprintf(stderr, "note: a page's button: link refused (%s)\n", RefusalText(verdict));
    return TRUE;
  }
  if (page->events_.command) page->events_.command(link.command);
  return TRUE;
}

PageCallVerdict WebPage::judge(bool mainFrame) const {
  const std::string current = currentAddress();
  return JudgePageCall({mainFrame, committed_, current}, ownSources_);
}

void WebPage::onDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer self) {
  if (webkit_download_get_web_view(download) != WEBKIT_WEB_VIEW(static_cast<WebPage*>(self)->view_))
    return;
  webkit_download_cancel(download);
  std::fprintf(stderr, "note: a download by the page cancelled\n");
}

void WebPage::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* page = static_cast<WebPage*>(self);
  // The old document may run on until the new one is committed; neither is judged meanwhile.
  if (event == WEBKIT_LOAD_STARTED) {
    page->loaded_ = false;
    page->committed_.clear();
  }
  if (event == WEBKIT_LOAD_COMMITTED) page->committed_ = page->currentAddress();
  if (event != WEBKIT_LOAD_FINISHED) return;
  page->loaded_ = true;
  page->pushAll();
}

// A page that cannot be loaded (no server, no such host, a broken answer) shows none of
// WebKit's own error text: the window is told, and may show the build's error page instead. A
// load that was only stopped (a refused link, a newer address) is no failure.
gboolean WebPage::onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error,
                               gpointer self) {
  auto* page = static_cast<WebPage*>(self);
  if (error != nullptr &&
      (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
       g_error_matches(error, WEBKIT_POLICY_ERROR,
                       WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)))
    return FALSE;
  if (page->events_.command) page->events_.command(kCmdErrorPage);
  return TRUE;
}

void WebPage::onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result,
                              gpointer self) {
  auto* page = static_cast<WebPage*>(self);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  BridgeCall call;
  const bool known = ParseBridgeCall(text, call);
  g_free(text);
  if (!known) return;
  const PageCallVerdict verdict = page->judge(call.mainFrame);
  const bool link = call.name == kFrameLinkCall;
  if (verdict != PageCallVerdict::kTaken) {
    // The name is one of the bridge's own; the arguments (addresses, perhaps with a login) stay
    // out of the note.
    std::fprintf(stderr, "note: a page's %s refused (%s)\n",
                 link ? "button: link" : call.name.c_str(), RefusalText(verdict));
    return;
  }
  if (link) {
    const LinkAction action = ActionForLink(call.args[0]);
    if (action.kind == LinkAction::kCommand && page->events_.command)
      page->events_.command(action.command);
    return;
  }
  if (page->events_.bridge) page->events_.bridge(call);
}

}  // namespace ui::gtk
