#pragma once
// The whole life of a run: one copy per program file, the build data and the download list, the
// first-run checks, the pages before the download window, the window itself, and what is left
// behind afterwards (nothing for a finished run; the list and a resume launcher otherwise).
#include <cstdint>
#include <memory>
#include <string>

#include "app/store/ini_data.h"
#include "items/download_list.h"
#include "ui/model/download_face.h"

namespace platform {
class NamedLock;
}
class BuildData;

enum class RunEnd {
  kFinished,      // every file done, or nothing left to do: no traces left
  kUnfinished,    // the window closed with work left: list kept, launcher made
  kStoppedEarly,  // a page cancelled, a second copy, the report: nothing removed
  kError,         // no build data, an unreadable list, a failure the user was told about
};

// The exit status a run ends with.
int ExitCodeFor(RunEnd end);

struct WindowTemplates {
  int window = 129;
  int saveTo = 146;
  int proxy = 153;
  int chooseFile = 175;
  bool pageOnly = false;
  int width = 0, height = 0;  // client size of the page-only style
};
// sidePictureHeight: height of the wizard pages' side picture (0 when there is none).
WindowTemplates ChooseWindowTemplates(int windowStyle, bool wizBitmap, int sidePictureHeight,
                                      int width, int height);

struct DownloadWindowRequest {
  items::DownloadList& list;
  int32_t firstSlot;
  CIniData& buildStore;
  std::string title;
  std::string downloadFolder;  // ends with '/'
  WindowTemplates templates;
  bool debug = false;
  bool freshStart = false;  // the program's first run, not one going on from an earlier run
  std::string pageFile{};   // where the hosted page's own HTML pages are written to be shown
};

struct DownloadWindowResult {
  bool finished = false;  // every file done
  bool deleting = false;  // the user cancelled and deleted the download
  int percentDone = 0;    // of the whole run, for the abort page
  // A file was finished without passing the checks the build gives for it: the run is not a
  // plain success even when nothing is left to fetch.
  bool unverified = false;
};

// The download window, run modally by start-up.
class DownloadWindow {
 public:
  virtual ~DownloadWindow() = default;
  virtual DownloadWindowResult Run(DownloadWindowRequest& request) = 0;
};

struct StartupOptions {
  std::string programPath;
  bool report = false;  // list the build's files and end
  bool debug = false;   // keep header files and offer the transfer details
  // --save-to: the folder the files go to, whether or not the build shows a Save To page.
  std::string saveTo;
};

class CHaulmarkUnoApp {
 public:
  CHaulmarkUnoApp(StartupOptions options, DownloadWindow& window);
  ~CHaulmarkUnoApp();

  RunEnd InitInstance();

  // What the run decided, for the window and for tests.
  const std::string& DataName() const { return dataName_; }
  const std::string& DataFolder() const { return dataFolder_; }
  const std::string& ListPath() const { return listPath_; }
  const std::string& ShortcutPath() const { return shortcutPath_; }
  const std::string& DownloadFolder() const { return downloadFolder_; }
  const std::string& Title() const { return title_; }

 private:
  bool setUpIdentity();
  ui::PageFields startupPageFields(BuildData& build);
  RunEnd setUpBuildData();
  void recountTotals(CIniData& store);
  void pickAlternates();
  void decideTitle();
  std::string buildReport();
  bool chooseFile();
  bool chooseSaveFolder();
  void redirectSystemFolders();
  bool checkExistingFiles(RunEnd& end);
  void deleteFile(const std::string& ending);
  RunEnd finish(const DownloadWindowResult& result);
  RunEnd endFinished();
  void familyCleanUp();

  StartupOptions options_;
  DownloadWindow& window_;
  std::unique_ptr<platform::NamedLock> oneCopy_;
  std::string fileName_, dataName_, dataFolder_, listPath_, pagePath_, shortcutPath_;
  std::string title_, downloadFolder_;
  bool newData_ = false;
  std::unique_ptr<items::DownloadList> list_;
  std::unique_ptr<CIniData> buildStore_;
  int32_t firstSlot_ = -1;
};
