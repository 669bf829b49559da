/*
 * Builds the windows of start-up, largely as DialogWindow objects filled from templates, and turns
 * what the user does in them into return values. The page methods take the splash down first, then
 * wait, in a modal run or in the host's pumpUntil, until a handler has set an answer. The splash
 * and the checking window are members instead: they stay up between calls, and their update and
 * close methods do nothing when the window is absent. Messages, disk figures and folder creation
 * come through callbacks in the host, which are tested for null before use.
 */
#include "ui/gtk/gtk_startup_windows.h"

#include <cstdio>

#include "ui/gtk/dialog_window.h"
#include "ui/gtk/glib_pump.h"
#include "ui/gtk/gtk_download_window.h"
#include "ui/gtk/gtk_proxy_window.h"
#include "ui/gtk/save_page_rules.h"
#include "ui/gtk/web_page.h"

namespace ui::gtk {

namespace {

// Answers start at 1 because 0 means that none has come yet: the start page waits until its result
// is non-zero.
constexpr int kAnswerNext = 1;
constexpr int kAnswerCancel = 2;
// Page commands of the start web page.
constexpr int kCmdPageOk = 2089;
constexpr int kCmdPageCancel = 2082;
constexpr int kCmdPageReload = 2080;
constexpr int kCmdPageReloadToo = 2081;
constexpr int kCmdPageAbout = 2070;

constexpr const char* kCredits =
    "XHaulmarkParcelX downloads its files with several connections each, checks every piece it "
    "receives and resumes where it stopped.\n\n"
    "Built with GTK, WebKitGTK and OpenSSL.\n"
    "All trademarks are the property of their respective owners.";

// The address as the link shows it: without "http://" and a final '/'.
std::string linkText(std::string address) {
  // Each scheme is matched in lower case and only at the very start. This text is for display: the
  // click handler opens the unshortened address.
  for (const char* scheme : {"http://", "https://"})
    if (address.rfind(scheme, 0) == 0) address.erase(0, std::string(scheme).size());
  if (!address.empty() && address.back() == '/') address.pop_back();
  return address;
}

// Puts value in place of the first "%s" by plain text replacement, not printf, so a percent sign
// in a translated pattern or in a file name has no special effect. "disk is %s." with "vfat" gives
// "disk is vfat."; a pattern without "%s" comes back unchanged and the value is dropped.
std::string format(const std::string& pattern, const std::string& value) {
  std::string out;
  const size_t at = pattern.find("%s");
  if (at == std::string::npos) return pattern;
  return pattern.substr(0, at) + value + pattern.substr(at + 2);
}

void pagesButtons(const DesktopHost& host, DialogWindow& page) {
  page.setText(kIdNext, HostText(host, 912, "Next"));
  page.setText(kIdCancel, HostText(host, 328, "Cancel"));
  page.setButtonIcon(kIdNext, StripIcon::kPlay);
  page.setButtonIcon(kIdCancel, StripIcon::kCross);
}

}  // namespace

// An empty AboutInfo is valid, and the start web page passes one: the version line then falls back
// to the program name and the link is hidden. The handlers capture locals by reference, which
// works because the box runs modally inside this call.
void ShowAboutBox(const DesktopHost& host, GlibPump& pump, const AboutInfo& about) {
  DialogWindow box(host, pump, *DialogTemplateFor(kAboutTemplate), "About XHaulmarkParcelX",
                   "about");
  box.setText(kIdVersionLine, about.version.empty() ? "XHaulmarkParcelX" : about.version);
  box.setText(kIdRightsLine, about.rights);
  box.setText(kIdCredits, kCredits);
  GtkWidget* link = box.control(kIdWebLink);
  if (about.webAddress.empty()) {
    // Hiding alone would not last: a later gtk_widget_show_all on the box would bring the link
    // back without this flag.
    gtk_widget_set_no_show_all(link, TRUE);
    gtk_widget_hide(link);
  } else {
    box.setText(kIdWebLink, linkText(about.webAddress));
    gtk_button_set_relief(GTK_BUTTON(link), GTK_RELIEF_NONE);
  }
  box.onButton = [&](int id) {
    if (id == kIdWebLink && host.openAddress != nullptr) host.openAddress(about.webAddress);
    if (id == 1) box.end(1);
  };
  box.onClose = [&] { box.end(2); };
  box.runModal(box.control(1));
}

// Both references are kept, not copied, so the host and the pump must outlive this object.
GtkStartupWindows::GtkStartupWindows(const DesktopHost& host, GlibPump& pump)
    : host_(host), pump_(pump) {}

// Defined here rather than in the header because the unique_ptr members need the complete
// DialogWindow type to delete it.
GtkStartupWindows::~GtkStartupWindows() = default;

// The small splash: the program icon and "Starting...", without a frame, in the middle of the
// screen, never taking the focus.
void GtkStartupWindows::ShowSplash() {
  // A splash that was clicked away still counts as present, so a second call does not bring it
  // back.
  if (splash_ != nullptr) return;
  splash_ = std::make_unique<DialogWindow>(host_, pump_, *DialogTemplateFor(kSplashTemplate), "",
                                           "splash");
  gtk_window_set_decorated(GTK_WINDOW(splash_->window()), FALSE);
  gtk_window_set_keep_above(GTK_WINDOW(splash_->window()), TRUE);
  gtk_window_set_type_hint(GTK_WINDOW(splash_->window()), GDK_WINDOW_TYPE_HINT_SPLASHSCREEN);
  // A plain GTK window does not ask for button presses, so without this mask the click handler
  // below might not be called.
  gtk_widget_add_events(splash_->window(), GDK_BUTTON_PRESS_MASK);
  g_signal_connect(splash_->window(), "button-press-event",
                   G_CALLBACK(+[](GtkWidget* w, GdkEventButton*, gpointer) {
                     // A click only hides the widget. The DialogWindow stays in splash_ until
                     // HideSplash releases it, so the object is not destroyed from inside its own
                     // signal.
                     gtk_widget_hide(w);
                     return TRUE;
                   }),
                   nullptr);
  splash_->show(false);
}

// May be called with no splash up, which is why the pages call it without checking. The picture is
// taken before the reset because it needs the window.
void GtkStartupWindows::HideSplash() {
  if (splash_ == nullptr) return;
  splash_->savePicture();
  splash_.reset();
}

// Only an explicit Yes counts. Without a message callback the answer is false, so the page that
// asked stays open.
bool GtkStartupWindows::reallyAbort() {
  MessageBoxRequest question;
  question.text = HostText(host_, 112,
                           "Your files have not been downloaded to your computer.  Really abort "
                           "this download?");
  question.style = MB_YESNO | MB_ICONQUESTION;
  return host_.message != nullptr && host_.message(question) == IDYES;
}

bool GtkStartupWindows::ShowStartWebPage(const std::string& url, const std::string& title,
                                         int width, int height, const std::string& errorPage,
                                         const PageFields& fields) {
  HideSplash();
  // Made before the addresses are filled in, because the window's colour is one of the values that
  // go into them.
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // The names first, then the run's values, as the download window fills its pages.
  const std::string colour = WindowColour(window);
  const auto fill = [&](const std::string& page) {
    return FillFromFields(WithNames(host_, page), fields, "starting", fields.instanceId, colour);
  };
  const std::string address = fill(url);
  const std::string errorAddress = fill(errorPage);
  gtk_window_set_title(GTK_WINDOW(window), WithNames(host_, title).c_str());
  SetProgramIcon(window);
  // Stays 0 while the page is open. The command handler and the close box write the answer here,
  // and pumpUntil below watches it.
  int result = 0;
  WebPage::Events events;
  // Null until the WebPage exists: the events are moved into its constructor, so the handlers
  // capture this pointer by reference and test it before use.
  WebPage* shown = nullptr;
  events.command = [&](int command) {
    if (command == kCmdPageOk) result = kAnswerNext;
    if (command == kCmdPageCancel) result = kAnswerCancel;
    // From WebKit's signal: the modal box opens from the program's loop instead.
    if (command == kCmdPageAbout && host_.later != nullptr)
      host_.later(
          +[](void* self) {
            // The callback is a plain function pointer, so the object travels as the void pointer
            // and has to be alive when the host's loop runs it.
            auto* windows = static_cast<GtkStartupWindows*>(self);
            ShowAboutBox(windows->host_, windows->pump_, {});
          },
          this);
    if ((command == kCmdPageReload || command == kCmdPageReloadToo) && shown != nullptr)
      shown->show(address);
    // The browser's own error text is never shown: the build's error page stands in, once (an
    // error page that fails itself is not tried again).
    if (command == kCmdErrorPage && shown != nullptr && !errorAddress.empty() &&
        shown->address() != errorAddress)
      shown->show(errorAddress);
  };
  events.resource = [this](int number) {
    return host_.htmlPage != nullptr ? host_.htmlPage(number) : std::string();
  };
  auto page = std::make_unique<WebPage>(std::move(events), false);
  // Set before the first show, since a "res:" page is written to this file.
  page->setPageFile(pageFile_);
  shown = page.get();
  // Each dimension is judged alone, and 50 or less counts as not given: 50 by 400 gives 640 by
  // 400.
  gtk_widget_set_size_request(page->widget(), width > 50 ? width : 640, height > 50 ? height : 480);
  gtk_container_add(GTK_CONTAINER(window), page->widget());
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer out) {
                     *static_cast<int*>(out) = kAnswerCancel;
                     // TRUE stops GTK from destroying the window on its own. It must survive the
                     // wait, because the picture is taken from it afterwards and it is destroyed
                     // explicitly below.
                     return TRUE;
                   }),
                   &result);
  gtk_widget_show_all(window);
  page->show(address);
  pump_.kick();
  host_.pumpUntil(
      +[](void* out) { return *static_cast<int*>(out) != 0; }, &result, -1);
  if (!host_.screenshotPath.empty())
    SaveWindowPicture(window, PicturePath(host_.screenshotPath, "startpage"));
  // The page goes before the window that contains it, and both go before the locals that the
  // handlers refer to.
  page.reset();
  gtk_widget_destroy(window);
  pump_.kick();
  return result == kAnswerNext;
}

// Returns false at once for an empty list, with the splash untouched. chosenSlot is written only
// when the user pressed Next, so the caller's value survives a cancel.
bool GtkStartupWindows::ChooseFile(const std::vector<ChooseFileEntry>& entries,
                                   int32_t& chosenSlot) {
  if (entries.empty()) return false;
  HideSplash();
  DialogWindow page(host_, pump_, *DialogTemplateFor(kChooseFileTemplate),
                    "Choose File -- XHaulmarkParcelX", "choosefile");
  pagesButtons(host_, page);
  GtkWidget* list = page.control(kIdVersionList);
  for (const ChooseFileEntry& entry : entries)
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(list), WithNames(host_, entry.text).c_str());
  gtk_combo_box_set_active(GTK_COMBO_BOX(list), 0);
  // Cancel, Escape and the close box all ask first: the user may not want to lose the run.
  page.onClose = [&] {
    if (reallyAbort()) page.end(kAnswerCancel);
  };
  page.onButton = [&](int id) {
    if (id == kIdNext) page.end(kAnswerNext);
    if (id == kIdCancel) page.onClose();
  };
  if (page.runModal(page.control(kIdNext)) != kAnswerNext) return false;
  const int index = gtk_combo_box_get_active(GTK_COMBO_BOX(list));
  // GTK reports -1 when no row is active; that, or an index past the end, falls back to the first
  // entry, which exists because an empty list was refused above. The result is the entry's slot,
  // not its row number.
  chosenSlot = entries[index >= 0 && static_cast<size_t>(index) < entries.size() ? index : 0].slot;
  return true;
}

// Fills the page from request and writes back only request.path, and only when Next is accepted.
// The lambdas share the variable shown, which goes with the text in the path field.
bool GtkStartupWindows::SaveTo(SaveToPage& request) {
  HideSplash();
  DialogWindow page(host_, pump_, *DialogTemplateFor(kSaveToTemplate),
                    "Save To -- XHaulmarkParcelX", "saveto");
  pagesButtons(host_, page);
  if (!request.description.empty()) page.setText(kIdPageText, request.description);
  if (request.folderMode) page.setText(kIdBrowse, "Dir");
  page.setText(kIdFreeLabel, HostText(host_, 120, "Space free on drive:"));
  ShownPath shown = ShowPath(request.path, host_.homePrefix);
  page.setText(kIdPath, shown.shown);
  const std::string neededLabel = HostText(host_, 123, "Space needed on drive:");
  const std::string warning = HostText(host_, 124, "Not enough free space!");

  // TakePath gets the field's text together with the ShownPath it came from, so code that sets a
  // new path has to replace both.
  auto currentPath = [&] {
    return TakePath(page.text(kIdPath), shown, host_.homePrefix, request.folderMode);
  };
  // Recomputes the space lines for the path now in the field. Without a freeBytes callback
  // SpaceFor receives -1. The warning is emptied again when space suffices, and it only informs:
  // next does not test it.
  auto updateSpace = [&] {
    const std::string path = currentPath();
    const SpaceLines lines = SpaceFor(host_.freeBytes != nullptr ? host_.freeBytes(path) : -1,
                                      request.neededSize, neededLabel);
    page.setText(kIdFreeText, lines.freeText);
    page.setText(kIdNeededLabel, lines.neededLabel);
    page.setText(kIdNeededText, lines.neededText);
    page.setText(kIdWarning, lines.notEnough ? warning : "");
  };
  updateSpace();
  // Enter in the path field clicks Next, so it passes through the same checks as the button. The
  // swapped connection hands the button to the handler as its first argument.
  g_signal_connect_swapped(page.control(kIdPath), "activate",
                           G_CALLBACK(+[](gpointer next) { gtk_button_clicked(GTK_BUTTON(next)); }),
                           page.control(kIdNext));

  auto browse = [&] {
    const std::string old = currentPath();
    const bool folder = request.folderMode;
    const std::string title = folder
                                  ? format(HostText(host_, 105, "Select the folder for saving %s."),
                                           WithNames(host_, request.name))
                                  : WithNames(host_, request.name);
    GtkWidget* chooser = gtk_file_chooser_dialog_new(
        title.c_str(), GTK_WINDOW(page.window()),
        folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel",
        GTK_RESPONSE_CANCEL, folder ? "_Select" : "_Save", GTK_RESPONSE_ACCEPT, nullptr);
    // The search starts one character before the last, so a final slash is not taken as the
    // separator. For "/data/a.zip" it finds position 5, which gives the folder "/data/" and the
    // name "a.zip". In folder mode the whole path is used and this position is ignored.
    const size_t slash = old.rfind('/', old.size() > 1 ? old.size() - 2 : 0);
    const std::string folderPart =
        folder ? old : old.substr(0, slash == std::string::npos ? 0 : slash + 1);
    // The folder is made before the chooser opens, so that the chooser has an existing place to
    // start in.
    if (host_.makeDirs != nullptr && !folderPart.empty()) host_.makeDirs(folderPart);
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), folderPart.c_str());
    if (!folder)
      gtk_file_chooser_set_current_name(
          GTK_FILE_CHOOSER(chooser),
          old.substr(slash == std::string::npos ? 0 : slash + 1).c_str());
    // GTK's ids for Cancel and Accept are both non-zero, so 0 can mean that the chooser is still
    // open.
    int response = 0;
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkDialog*, int id, gpointer out) {
                       *static_cast<int*>(out) = id;
                     }),
                     &response);
    gtk_widget_show_all(chooser);
    pump_.kick();
    host_.pumpUntil(
        +[](void* out) { return *static_cast<int*>(out) != 0; }, &response, -1);
    if (response == GTK_RESPONSE_ACCEPT) {
      // The name is null when the choice has no local path; the old path then stays. The returned
      // string belongs to the caller, hence the copy and g_free.
      if (gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
        std::string path = chosen;
        g_free(chosen);
        if (!folder) {
          path = WithExtensionOf(path, old);
          const size_t cut = path.rfind('/');
          // A file directly under the root has its slash at 0 and needs no folder. For
          // "/data/new/a.zip" the cut is at 9, so "/data/new" is made.
          if (host_.makeDirs != nullptr && cut != std::string::npos && cut > 0)
            host_.makeDirs(path.substr(0, cut));
        }
        // Replaced before the text is set: a change of the field runs updateSpace, which reads
        // shown through currentPath.
        shown = ShowPath(path, host_.homePrefix);
        page.setText(kIdPath, shown.shown);
      }
    }
    gtk_widget_destroy(chooser);
    pump_.kick();
    updateSpace();
  };

  // Accepts the path unless the largest file exceeds what the disk's file system can hold. With no
  // file system name, as when the callback is null, the limit is not tested.
  auto next = [&] {
    const std::string path = currentPath();
    std::string name;
    int64_t maxFileSize = 0;
    if (host_.fileSystem != nullptr) host_.fileSystem(path, name, maxFileSize);
    if (!name.empty() && BeyondFileSystemLimit(request.largestSize, maxFileSize)) {
      MessageBoxRequest refusal;
      refusal.text = format(HostText(host_, 118,
                                     "The format of this disk is %s.  The size of this file is "
                                     "larger than this will allow!\r\nYou must select a "
                                     "different disk for saving this file."),
                            name);
      refusal.style = MB_OK | MB_ICONEXCLAMATION;
      if (host_.message != nullptr) host_.message(refusal);
      return;  // the page stays: another place must be chosen
    }
    request.path = path;
    page.end(kAnswerNext);
  };

  // Closing the window cancels without a question, while the Cancel button asks through
  // reallyAbort first.
  page.onClose = [&] { page.end(kAnswerCancel); };
  page.onButton = [&](int id) {
    if (id == kIdNext) next();
    if (id == kIdBrowse) browse();
    if (id == kIdCancel && reallyAbort()) page.end(kAnswerCancel);
  };
  // Passes the address of the local updateSpace, so the free-space lines follow each edit of the
  // path while the page runs.
  g_signal_connect_swapped(page.control(kIdPath), "changed", G_CALLBACK(+[](gpointer update) {
                             (*static_cast<decltype(updateSpace)*>(update))();
                           }),
                           &updateSpace);
  return page.runModal(page.control(kIdNext)) == kAnswerNext;
}

// The button ids in the template are the values of ExistingFilesChoice, so an id can serve as the
// answer directly. The switch turns anything it does not know into kCancel, the choice that
// neither deletes nor continues.
ExistingFilesChoice GtkStartupWindows::AskExistingFiles() {
  HideSplash();
  DialogWindow box(host_, pump_, *DialogTemplateFor(kExistingFilesTemplate), "XHaulmarkParcelX",
                   "existing");
  box.onButton = [&](int id) { box.end(id); };
  box.onClose = [&] { box.end(static_cast<int>(ExistingFilesChoice::kCancel)); };
  switch (box.runModal(box.control(1))) {
    case static_cast<int>(ExistingFilesChoice::kDeleteAndRestart):
      return ExistingFilesChoice::kDeleteAndRestart;
    case static_cast<int>(ExistingFilesChoice::kContinue):
      return ExistingFilesChoice::kContinue;
    default:
      return ExistingFilesChoice::kCancel;
  }
}

bool GtkStartupWindows::EditProxySettings(ProxyForm& form) {
  HideSplash();
  return RunProxyWindow(host_, pump_, form, nullptr);
}

// Not modal: it returns while the window stays up. A further call reuses the window, replaces the
// text and sets the bar back to 0.
void GtkStartupWindows::ShowChecking(const std::string& text) {
  if (checking_ == nullptr) {
    checking_ = std::make_unique<DialogWindow>(host_, pump_, *DialogTemplateFor(kCheckingTemplate),
                                               "XHaulmarkParcelX", "checking");
    gtk_window_set_keep_above(GTK_WINDOW(checking_->window()), TRUE);
    // Asks the window manager for no close button, as the program ends this window itself through
    // CloseChecking.
    gtk_window_set_deletable(GTK_WINDOW(checking_->window()), FALSE);
    checking_->show(false);
  }
  checking_->setText(kIdSplashText, text);
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(checking_->control(kIdCheckBar)), 0);
  pump_.kick();
}

void GtkStartupWindows::SetCheckingProgress(int percent) {
  if (checking_ == nullptr) return;
  // GTK takes a fraction from 0 to 1, so the percentage is limited first: 130 becomes 1.0 and 37
  // becomes 0.37. Dividing by 100.0 avoids an integer division that would give 0 for everything
  // below 100.
  const int clamped = percent < 0 ? 0 : percent > 100 ? 100 : percent;
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(checking_->control(kIdCheckBar)), clamped / 100.0);
  pump_.kick();
}

void GtkStartupWindows::CloseChecking() {
  if (checking_ == nullptr) return;
  checking_->savePicture();
  checking_.reset();
}

// Blocks until the viewer is closed. The value given to end is not used, since the method returns
// nothing.
void GtkStartupWindows::ShowText(const std::string& title, const std::string& text) {
  HideSplash();
  DialogWindow viewer(host_, pump_, *DialogTemplateFor(kViewTextTemplate),
                      title.empty() ? "XHaulmarkParcelX" : title, "text");
  gtk_window_set_resizable(GTK_WINDOW(viewer.window()), TRUE);
  viewer.setText(kIdViewText, text);
  viewer.onClose = [&] { viewer.end(kAnswerCancel); };
  viewer.runModal();
}

}  // namespace ui::gtk
