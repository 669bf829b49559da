#pragma once
// The boundary between the program and the desktop face, which lives in a shared object
// loaded at run time (see docs/desktop-face.md). Only this header is seen by both sides. The
// module links GTK and WebKitGTK; the program does not, so it still starts where they are
// missing. Both sides are built together by the same compiler, so C++ interfaces may cross;
// the module never calls into the program except through the host table below (it does not
// see the program's symbols).
#include <cstdint>
#include <string>

#include "ui/model/download_face.h"
#include "ui/model/message_box.h"
#include "ui/model/startup_face.h"

namespace ui::gtk {

// What the program offers the module. Every call happens on the UI thread unless noted.
struct DesktopHost {
  // Posts a message to a target of the program's event loop. Any thread.
  bool (*post)(uintptr_t target, uint32_t msg, uintptr_t wParam, intptr_t lParam) = nullptr;
  // Runs the program's event loop until done(arg) is true or the time passes (< 0: no limit);
  // false on time-out or when the loop is quitting. The wait of every modal window.
  bool (*pumpUntil)(bool (*done)(void*), void* arg, int64_t timeoutMs) = nullptr;
  // The loop's clock, in milliseconds.
  uint64_t (*nowMs)() = nullptr;
  // The module's own target: posting pumpMessage to it makes the program call
  // DesktopModule::Pump on the UI thread. The module's poll thread posts it when GLib's
  // sources are ready.
  uintptr_t pumpTarget = 0;
  uint32_t pumpMessage = 0;
  // Runs fn(arg) on the UI thread from the program's loop, after the current GLib dispatch has
  // returned: a GTK signal handler that must open a modal window (which pumps the loop, and
  // with it GLib) hands the work over through this, since GLib's sources cannot be run again
  // from inside their own dispatch.
  void (*later)(void (*fn)(void*), void* arg) = nullptr;
  // A file to write a picture of each window to when it closes (empty: none).
  std::string screenshotPath;

  // For the start-up pages and the small windows.
  // A numbered text of the program, names applied; empty when it has no such text.
  std::string (*text)(int id) = nullptr;
  // The name placeholders applied to a text.
  std::string (*applyNames)(const std::string& text) = nullptr;
  // The program's current message box (the pages' questions go through it too).
  int (*message)(const MessageBoxRequest& request) = nullptr;
  // Bytes the user may still write where path is; -1 when that cannot be asked.
  int64_t (*freeBytes)(const std::string& path) = nullptr;
  // The file system holding path: its name ("FAT", "ext4"; empty when unknown) and the largest
  // file it can hold.
  void (*fileSystem)(const std::string& path, std::string& name, int64_t& maxFileSize) = nullptr;
  // Makes a folder and its missing parents.
  bool (*makeDirs)(const std::string& path) = nullptr;
  // Opens a web address with the desktop's default handler.
  bool (*openAddress)(const std::string& address) = nullptr;
  // The program's HTML page of that number ("res:N"); empty when it has none.
  std::string (*htmlPage)(int number) = nullptr;
  // The folder that holds the user's documents folder (the home folder), with its final '/':
  // the Save To page shows paths below it without it.
  std::string homePrefix;
};

// How the download window is built: the template and the pages of the run.
struct WindowSetup {
  int templateId = 129;
  bool pageOnly = false;
  int pageWidth = 0, pageHeight = 0;  // client size of the page-only template
  std::string startPage;              // shown when the window opens (empty: no page)
  std::string resumePage;             // shown instead when the run goes on from an earlier one
  std::string finishPage;             // shown when the run ends
  // The first run of the program (not one going on from an earlier run).
  bool freshStart = true;
  // Load the start page again for each new file (it is anyway when its address has a '%').
  bool reloadForNewFile = false;
  // Load the shown page again every that many minutes (0: never), counted in steps of
  // refreshStepMs (half a minute; tests shorten it).
  int refreshMinutes = 0;
  int refreshStepMs = 30000;
  // Where a "res:N" page is written to be shown (the data folder's <dataName>.htm; empty: such
  // pages are not shown).
  std::string pageFile;
  std::string instanceId;   // for %UNIQUEID% in page addresses
  std::string optionsText;  // the Options button's caption
  // The About box: "XHaulmarkParcelX Version 1.2.3" with the names applied, the rights line
  // and the publisher's web address (empty: none).
  std::string aboutVersion;
  std::string aboutRights;
  std::string webAddress;
  // The "Powered by" line at the bottom left (empty: none) and the address its link opens.
  std::string poweredByText;
  std::string poweredByAddress;
  // The Options menu: the publisher's web page entry (empty: none; it posts kCmdOpenWebPage)
  // and whether it offers the About box.
  std::string webPageMenuText;
  bool aboutInOptions = true;
  // Shown in place of a page that cannot be loaded (empty: the page area stays as it is).
  std::string errorPage;
  // Where the window stood at the end of the last run (-1: nowhere yet).
  int lastX = -1, lastY = -1;
  // The buttons: compact ones show their images without captions; plain ones (for screen
  // readers) their captions without images. The pause button's text starts textOffset pixels
  // after its image's left edge, resumeTextOffset while it offers to resume.
  bool compactButtons = false;
  bool plainButtons = false;
  int textOffset = 20;
  int resumeTextOffset = 13;
  // The build's or the user's Debug flag: the page offers the browser's own context menu and
  // its inspector.
  bool debugPage = false;
  // The Options menu offers the transfer details (the DebugDotHDRFile setting).
  bool transferDetails = false;
  // The window offers no minimize box.
  bool disableMinimize = false;
  // What a click on the side picture opens (empty: nothing).
  std::string sidePictureAddress;
  // A translucent window: at rest it shows with this alpha (0..255) and turns opaque while the
  // pointer is over it.
  bool translucent = false;
  int alpha = 192;
};

class DesktopModule {
 public:
  virtual ~DesktopModule() = default;
  virtual void SetWindowSetup(const WindowSetup& setup) = 0;
  virtual DownloadFace& Download() = 0;
  // The splash, the start page, Choose File, Save To, the existing-files windows, the text
  // viewer.
  virtual StartupFace& Startup() = 0;
  // A modal box; timeoutAnswer is what it answers when its time-out runs out.
  virtual int ShowMessage(const MessageBoxRequest& request, int timeoutAnswer) = 0;
  // GLib's sources are ready (or were changed): dispatch them and wait again.
  virtual void Pump() = 0;
};

// The module's single entry point. nullptr when the desktop cannot be used (no display that
// GTK can open), with the reason in error.
using OpenDesktopFn = DesktopModule* (*)(const DesktopHost* host, std::string* error);
inline constexpr const char* kOpenDesktopSymbol = "hm_open_desktop";

}  // namespace ui::gtk
