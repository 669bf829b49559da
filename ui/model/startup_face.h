#pragma once
// The windows start-up shows before the download window: the splash, the start web page, the
// Choose File and Save To pages, the existing-files question and the file-checking window, and
// the text viewer of the report. Each face implements them its own way.
#include <cstdint>
#include <string>
#include <vector>

#include "ui/model/download_face.h"
#include "ui/model/proxy_form.h"

namespace ui {

struct ChooseFileEntry {
  int32_t slot = 0;  // the item's slot
  std::string text;  // its description, or its address's file name
};

struct SaveToPage {
  int64_t largestSize = -1;  // the largest item size, for the file-system limits
  int64_t neededSize = -1;   // the run's total, for the free-space line
  bool folderMode = false;   // choose a folder (several files) rather than a file path
  std::string name;          // the window title of the run
  std::string description;   // the page's explanation, placeholders applied
  std::string path;          // in: the proposed folder or file; out: the chosen one
};

// The answers of the existing-files window are its button ids.
enum class ExistingFilesChoice : int {
  kDeleteAndRestart = 1,
  kContinue = 7,
  kCancel = 2,
};

class StartupFace {
 public:
  virtual ~StartupFace() = default;

  virtual void ShowSplash() = 0;
  virtual void HideSplash() = 0;
  // The build's start web page in a window; false when the user cancelled it. errorPage stands
  // in for a page that cannot be loaded (empty: none); fields fill the addresses' placeholders.
  virtual bool ShowStartWebPage(const std::string& url, const std::string& title, int width,
                                int height, const std::string& errorPage,
                                const PageFields& fields) = 0;
  // Where the program's own pages ("res:N") are written to be shown; nothing before it is told.
  virtual void SetPageFile(const std::string& path) { (void)path; }
  // False when cancelled; otherwise chosenSlot holds the entry's slot.
  virtual bool ChooseFile(const std::vector<ChooseFileEntry>& entries, int32_t& chosenSlot) = 0;
  // False when cancelled; otherwise page.path holds the choice (a folder ends with '/').
  virtual bool SaveTo(SaveToPage& page) = 0;
  virtual ExistingFilesChoice AskExistingFiles() = 0;
  // The proxy page, offered when the system uses a proxy and the program has none configured
  // yet: the proxy settings with "Next" (form.wizard). False when the user cancelled it;
  // otherwise form holds what is to be stored.
  virtual bool EditProxySettings(ProxyForm& form) = 0;
  // The file-checking window: opened on the first text, closed by CloseChecking.
  virtual void ShowChecking(const std::string& text) = 0;
  virtual void SetCheckingProgress(int percent) = 0;
  virtual void CloseChecking() = 0;
  // A text in a viewer window (the report); returns when the user closes it.
  virtual void ShowText(const std::string& title, const std::string& text) = 0;
};

// The face in use; nullptr restores a quiet default that takes every page's default answer and
// cancels nothing (for tests and tools).
void SetStartupFace(StartupFace* face);
StartupFace& CurrentStartupFace();

}  // namespace ui
