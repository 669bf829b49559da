#pragma once
// What the download window shows and asks, independent of how it is drawn. The controller
// fills a DownloadView and hands it to the face whenever something changed; the face turns the
// user's keys or clicks into the window's commands, posted to the window's handle.
#include <cstdint>
#include <functional>
#include <string>

#include "ui/model/proxy_form.h"

namespace ui {

// Commands of the download window (WM_COMMAND ids).
inline constexpr int kCmdPauseResume = 1057;
inline constexpr int kCmdCancel = 1056;
// Turns the run-when-done flag over; posted with lParam kRunWhenDoneOff or kRunWhenDoneOn it
// sets the flag instead (a page's window.external.hmpSetRunWhenDone).
inline constexpr int kCmdRunWhenDone = 2077;
inline constexpr intptr_t kRunWhenDoneOff = 1;
inline constexpr intptr_t kRunWhenDoneOn = 2;
inline constexpr int kCmdProxySettings = 2078;
inline constexpr int kCmdFinishLater = 2080;
inline constexpr int kCmdTogglePause = 2081;
inline constexpr int kCmdCancelMenu = 2082;
inline constexpr int kCmdOpenFolder = 2084;
inline constexpr int kCmdErrorPage = 2088;      // the hosted page could not be loaded
inline constexpr int kCmdCopyDebugText = 2090;  // every connection's log, to the clipboard
inline constexpr int kCmdOpenWebPage =
    2100;  // the publisher's web page, with the desktop's handler
inline constexpr int kCmdOpenWebPageToo = 2110;
inline constexpr int kCmdTransferDetails = 2120;  // the first connection's log, in a viewer
// Not a control of the window: a hosted page sets the speed limit of every transfer, lParam in
// KB/s (0 or less: none).
inline constexpr int kCmdSpeedLimit = 2901;
// Not a control either: the face has downloads a page added (DownloadFace::TakeAddedDownload).
inline constexpr int kCmdAddDownload = 2902;
inline constexpr uint32_t WM_COMMAND_MSG = 0x0111;

enum class PauseButtonState { kPause = 0, kResume = 1, kStop = 2 };

// What a hosted page's address may carry (the current file and the run's figures), and what
// the page is told besides the window's texts.
struct PageFields {
  int fileNumber = 1;  // the current file's number, from 1 (a new number is a new file)
  int fileCount = 1;   // the build's number of files
  std::string fileName;
  int64_t fileSize = 0;
  std::string custom;      // the item's Custom text
  int percentDone = 0;     // of the whole run
  std::string instanceId;  // for the start-up page (the download window has its own)
  // What else a page is told: the bytes present and the file's size (0: unknown), the
  // estimated seconds left (-1: no estimate, the length is unknown), the seconds spent on the
  // build's files (-1: not told, a build of one file), and whether the server resumes (-1: not
  // known yet).
  uint64_t bytesDone = 0;
  uint64_t bytesTotal = 0;
  int64_t remainSeconds = -1;
  int64_t elapsedSeconds = -1;
  int resumes = -1;
  // For a page that writes the title itself: the item's description, the overall percent
  // ("37%") and the title's progress part ("42%", "1.50MB" while the size is unknown, "100%").
  std::string description;
  std::string totalPercentText;
  std::string filePercentText;
};

struct DownloadView {
  std::string title;
  std::string fileLine;     // the file being downloaded
  std::string addressLine;  // where it comes from
  std::string progressText;
  std::string timeLine;
  std::string statusLine;
  int percent = 0;
  double speedKBs = 0;
  bool paused = false;
  bool finished = false;
  std::string pauseText;  // the pause button's caption ("&Pause", "&Resume", "&Run..." ...)
  PauseButtonState pauseState = PauseButtonState::kPause;  // until the run is finished
  std::string closeText;                                   // the close button's caption
  bool runWhenDone = false;  // the file is run (or opened) when it is done
  PageFields page;
};

class DownloadFace {
 public:
  virtual ~DownloadFace() = default;
  // The window opens; commands go to window (a message target handle) as WM_COMMAND_MSG.
  virtual void Open(uintptr_t window) = 0;
  // Something shown changed.
  virtual void Update(const DownloadView& view) = 0;
  // A server asks for a login: prompt shows what for; user and password come filled in with
  // what the item has. False when the user declined, or let timeoutSeconds pass without
  // touching either field (an unattended download goes on without the login).
  virtual bool AskLogin(const std::string& prompt, int timeoutSeconds, std::string& user,
                        std::string& password) = 0;
  // The proxy settings window with "OK" (Options menu, a page's button:proxy): true when the
  // user saved, form then holding what is to be stored. A face without such a window shows
  // nothing and answers false.
  virtual bool EditProxySettings(ProxyForm& form) {
    (void)form;
    return false;
  }
  // The window's top-left corner on the screen, to be offered again next time; false when it
  // has none worth keeping (no window, or minimized or hidden).
  virtual bool Position(int& x, int& y) {
    (void)x;
    (void)y;
    return false;
  }
  // A download a page of the window asked for ("url=...|name=..." or an address), oldest first;
  // false when there is none left.
  virtual bool TakeAddedDownload(std::string& text) {
    (void)text;
    return false;
  }
  // The window's "Copy Debug Text to Clipboard": text goes to the desktop's clipboard (a face
  // without one has nothing to put it on).
  virtual void CopyText(const std::string& text) { (void)text; }
  // The transfer details: a viewer showing log() until the user closes it, following the lines
  // that arrive meanwhile (the run goes on).
  virtual void ShowDetails(const std::function<std::string()>& log) { (void)log; }
  // The window closes.
  virtual void Close() = 0;
  // Whether there is a window to look at: its last state stays up a moment before it closes.
  virtual bool ShowsWindow() const { return true; }
};

}  // namespace ui
