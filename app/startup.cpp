/*
 * Takes a run from its identity through the pages before the download window to the window itself.
 * InitInstance drives the steps and hands the window's result to finish. setUpIdentity must come
 * first because the data paths derive from the names it sets, and setUpBuildData next because the
 * later steps read list_ and buildStore_. firstSlot_ links the steps: the title is taken from that
 * item, chooseFile moves it to 0, and the window request carries it. newData_ separates a first
 * run from a resumed one and switches the start web page, the alternate addresses and the check of
 * existing files.
 */
#include "app/startup.h"

#include <algorithm>
#include <cstdio>
#include <random>

#include "app/build_data.h"
#include "app/build_strings.h"
#include "app/names.h"
#include "app/store/no_case.h"
#include "app/store/placeholders.h"
#include "app/store/settings.h"
#include "net/url/url.h"
#include "platform/file.h"
#include "platform/named_lock.h"
#include "platform/paths.h"
#include "platform/shell.h"
#include "resources/strings.h"
#include "ui/model/message_box.h"
#include "ui/model/startup_face.h"

int ExitCodeFor(RunEnd end) {
  switch (end) {
    case RunEnd::kFinished:
      return 0;
    case RunEnd::kUnfinished:
      return 3;
    case RunEnd::kStoppedEarly:
      return 4;
    case RunEnd::kError:
      return 1;
  }
  // Reached when the value is none of the four enumerators; it then counts as an error.
  return 1;
}

// Later tests override earlier ones, so their order matters. InitInstance passes height 0: style 0
// first becomes window 166 with chooser 175, then the height test below changes the chooser to
// 176. Style 6 with height 0 keeps window 165 but gets pages 163, 164 and 176.
WindowTemplates ChooseWindowTemplates(int windowStyle, bool wizBitmap, int sidePictureHeight,
                                      int width, int height) {
  WindowTemplates t;
  static constexpr int kWindows[] = {129, 158, 157, 159, 161, 162, 165, 167, 168, 169};
  // A style outside 0 to 9 falls back to window 129, yet it does not count as style 0 in the tests
  // below, so style 12 never gets the compact window.
  t.window = windowStyle >= 0 && windowStyle <= 9 ? kWindows[windowStyle] : 129;
  bool withPicture = windowStyle == 0 || windowStyle == 6 || wizBitmap;
  if (windowStyle == 0 && sidePictureHeight <= 120) {
    // A short picture gets the compact window with the plain Save To and proxy pages.
    t.window = 166;
    t.saveTo = 163;
    t.proxy = 164;
    t.chooseFile = 175;
    withPicture = false;
  } else if (!withPicture) {
    t.saveTo = 163;
    t.proxy = 164;
    t.chooseFile = 176;
  }
  // Must follow the compact case, whose chooser it replaces. It applies to each style, even one
  // that would show a picture.
  if (sidePictureHeight < 10) {
    t.saveTo = 163;
    t.proxy = 164;
    t.chooseFile = 176;
  }
  if (windowStyle == 9) {
    t.pageOnly = true;
    t.width = width;
    t.height = height;
  }
  return t;
}

CHaulmarkUnoApp::CHaulmarkUnoApp(StartupOptions options, DownloadWindow& window)
    : options_(std::move(options)), window_(window) {}

CHaulmarkUnoApp::~CHaulmarkUnoApp() = default;

// False means that the lock was not obtained, and the run then ends with kStoppedEarly. A missing
// data folder still gives true with dataFolder_ empty, which the caller has to test before using a
// path.
bool CHaulmarkUnoApp::setUpIdentity() {
  const std::string& program = options_.programPath;
  const size_t slash = program.find_last_of('/');
  fileName_ = slash == std::string::npos ? program : program.substr(slash + 1);
  // One copy per program file: a second start of the same file ends silently.
  SetInstanceProgramPath(program);
  // Kept in a member so that the lock outlasts this method; a local one would be gone before the
  // download starts.
  oneCopy_ = std::make_unique<platform::NamedLock>("HM_Run-" + fileName_ + InstanceId());
  if (!oneCopy_->tryAcquire(0)) return false;

  // Programs here rarely carry an extension: the whole name then names the data files, so
  // that two such programs never share them.
  const size_t dot = fileName_.find_last_of('.');
  // "setup.bin" gives "setup" and "a.tar.gz" gives "a.tar". A leading dot is not taken as an
  // extension, since ".tool" would leave an empty name.
  dataName_ = dot == std::string::npos || dot == 0 ? fileName_ : fileName_.substr(0, dot);
  // The list, the build data and the page live in a folder only this user can reach; without
  // one nothing is written (a shared folder would let another user prepare those files).
  dataFolder_ = platform::PrivateDataFolder("HaulmarkParcel");
  if (dataFolder_.empty()) return true;
  listPath_ = dataFolder_ + dataName_ + ".data";
  pagePath_ = dataFolder_ + dataName_ + ".htm";

  SetSetting(settings::kCustomizedApps, dataName_, 1);
  // Written at each start that has a data folder, so a different value stored under these names is
  // replaced the next time a program starts.
  for (const auto& [name, value] : {std::pair<const char*, int>{"BusyPause", 15},
                                    {"FileCache", 0},
                                    {"FileCacheKB", 100},
                                    {"Rollback", 0},
                                    {"DotHaulmark", 0}})
    SetSetting(settings::kSharedConfig, name, value);
  return true;
}

// What the start web page's address may carry before anything is downloaded: the first file of
// the list, the build's count, nothing done yet.
ui::PageFields CHaulmarkUnoApp::startupPageFields(BuildData& build) {
  ui::PageFields fields;
  // The stored count can be negative until recountTotals has run; the page then gets 1.
  fields.fileCount = std::max(build.TotalFiles(), 1);
  fields.instanceId = InstanceId();
  const int32_t slot = list_->FirstItemSlot();
  if (items::DownloadItem* item = slot >= 0 ? list_->Item(slot) : nullptr) {
    fields.fileNumber = slot + 1;
    // Before Save To the item has no path yet: the name its address gives.
    const std::string path = item->GetFile();
    // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, so the whole text is
    // kept. An empty path gives an empty name and leads to the fallbacks below.
    fields.fileName = path.substr(path.find_last_of("\\/") + 1);
    if (fields.fileName.empty()) fields.fileName = item->GetUrlFileName();
    if (fields.fileName.empty()) fields.fileName = GetURLFileName(item->GetAddress());
    fields.fileSize = item->GetSize();
    fields.custom = item->GetCustom();
  }
  return fields;
}

// Each early return comes before the window opens. Only the last line passes through finish; a
// refused start page goes to endFinished directly.
RunEnd CHaulmarkUnoApp::InitInstance() {
  if (!setUpIdentity()) return RunEnd::kStoppedEarly;
  if (dataFolder_.empty()) {
    ui::ShowMessage("No private folder for this program's files: the data folder (" +
                        platform::DataHome() +
                        ") cannot be made, nor one in the temporary folder. Set HOME or "
                        "XDG_DATA_HOME to a folder of yours.",
                    ui::MB_OK | ui::MB_ICONERROR);
    return RunEnd::kError;
  }
  ui::StartupFace& face = ui::CurrentStartupFace();
  face.ShowSplash();

  // Here kFinished only means that the data is ready and start-up goes on; the other values end
  // the run.
  if (const RunEnd end = setUpBuildData(); end != RunEnd::kFinished) return end;
  BuildData build(*buildStore_);
  SetPlaceholderNames(build.AppName(), build.Name());
  ApplyBuildStrings(*buildStore_);

  if (newData_ && !build.StartupWebPage().empty()) {
    face.SetPageFile(pagePath_);
    const std::string name = build.Name().empty() ? build.AppName() : build.Name();
    if (!face.ShowStartWebPage(build.StartupWebPage(),
                               ApplyNamePlaceholders(name.empty() ? "XHaulmarkParcelX" : name),
                               build.StartupWebPageX(), build.StartupWebPageY(),
                               build.ErrorWebPage(), startupPageFields(build))) {
      OpenAbortPage(*buildStore_, "0", "0");
      return endFinished();
    }
  }

  const bool debug = build.Debug() || GetSetting(settings::kSharedConfig, "Debug", 0) != 0;
  firstSlot_ = list_->FirstItemSlot();
  // The list can be empty on a first run too, when the script's item conditions dropped
  // everything. decideTitle relies on this return, as it uses the item in firstSlot_ without a
  // null test.
  if (firstSlot_ < 0) {
    face.HideSplash();
    ui::ShowMessage(resources::LoadString(resources::kIdsNothingToDo),
                    ui::MB_OK | ui::MB_ICONINFORMATION);
    buildStore_->Save();
    return RunEnd::kFinished;
  }
  if (newData_) pickAlternates();
  decideTitle();

  // A title such as "A/B" becomes "A-B" for the launcher; title_ itself stays as it is.
  std::string launcherName = title_;
  for (char& c : launcherName)
    if (c == '\\' || c == '/') c = '-';
  // Without a desktop folder (a server, a minimal session) the launcher goes to the user's
  // application menu instead, rather than creating a desktop nobody looks at.
  std::string launcherFolder = platform::UserFolderPath(platform::UserFolder::Desktop);
  if (!platform::IsFolder(launcherFolder)) {
    launcherFolder = platform::DataHome() + "/applications";
    platform::MakeDirs(launcherFolder);
  }
  shortcutPath_ = launcherFolder + "/" + MakeSafeFileName("Finish Downloading " + launcherName) +
                  platform::kLauncherSuffix;
  // Clears a launcher left by an earlier run under the same title.
  platform::RemoveFile(shortcutPath_);

  if (options_.report) {
    face.HideSplash();
    face.ShowText(title_, buildReport());
    return RunEnd::kStoppedEarly;
  }
  if (options_.debug) SetSetting(settings::kSharedConfig, "DebugDotHDRFile", 1);

  // There is no side picture among the program's images yet.
  const WindowTemplates templates = ChooseWindowTemplates(
      build.WindowStyle(), build.WizBitmap(), 0, build.WindowWidth(), build.WindowHeight());

  // The choice is recorded in the build store and saved below, so a resumed run does not ask
  // again. chooseFile is called last in the test because it shows a page and removes items.
  if (build.UserChoose() && !build.UserChoosen() && !chooseFile()) {
    OpenAbortPage(*buildStore_, "0", "0");
    return RunEnd::kStoppedEarly;
  }
  if (build.TotalFiles() < 0) recountTotals(*buildStore_);
  if (!chooseSaveFolder()) {
    OpenAbortPage(*buildStore_, "0", "0");
    return RunEnd::kStoppedEarly;
  }
  redirectSystemFolders();
  if (newData_) {
    RunEnd end;
    // end has no value until checkExistingFiles returns false, so that method must set it on each
    // false return.
    if (!checkExistingFiles(end)) return end;
  }
  for (int32_t slot = 0; slot < items::DownloadList::kSlotCount; ++slot) {
    items::DownloadItem* item = list_->Item(slot);
    // Positions are rebuilt only where position 1 is still 0; a resumed item that already has them
    // keeps its own.
    if (item && !item->IsEmpty() && item->IsSegmented() && item->SegmentPosition(1) == 0)
      item->RebuildSegmentPositions();
  }
  // Writes the choices and totals out before the window runs.
  buildStore_->Save();
  face.HideSplash();

  // The request refers to the list and the build store instead of copying them, so both must stay
  // in place until Run returns.
  DownloadWindowRequest request{*list_,    firstSlot_, *buildStore_, title_,   downloadFolder_,
                                templates, debug,      newData_,     pagePath_};
  return finish(window_.Run(request));
}

// Draws a number from 0 to 15 up to 16 times and takes the first alternate that is not empty.
// Draws can repeat, so with a single alternate filled about 36% of runs, (15/16)^16, keep the
// item's own address.
void CHaulmarkUnoApp::pickAlternates() {
  std::mt19937 random(std::random_device{}());
  for (int32_t slot = 0; slot < items::DownloadList::kSlotCount; ++slot) {
    items::DownloadItem* item = list_->Item(slot);
    if (!item || item->IsEmpty() || !item->GetHasAlternates()) continue;
    const std::string address = item->GetAddress();
    // The length test comes first because size() - 8 would wrap for a shorter address.
    if (address.size() >= 8 && EqualsNoCase(address.substr(address.size() - 8), ".torrent"))
      continue;
    for (int attempt = 0; attempt < 16; ++attempt) {
      const std::string alternate = item->GetAlternate(static_cast<int32_t>(random() % 16));
      if (alternate.empty()) continue;
      item->SetAddress(alternate);
      break;
    }
  }
}

// The first source that is not empty wins, and placeholders are replaced last so that they work in
// whichever one it was. firstSlot_ must already name an item.
void CHaulmarkUnoApp::decideTitle() {
  BuildData build(*buildStore_);
  title_ = build.Title();
  if (title_.empty()) title_ = build.Name();
  if (title_.empty()) title_ = list_->Item(firstSlot_)->GetDescription();
  if (title_.empty()) title_ = build.AppName();
  if (title_.empty()) title_ = dataName_;
  title_ = ApplyNamePlaceholders(title_);
}

std::string CHaulmarkUnoApp::buildReport() {
  std::string text = "Files To Be Downloaded:\r\n";
  const bool encoded = list_->Flags().encodeUrls;
  for (int32_t slot = 0; slot < items::DownloadList::kSlotCount; ++slot) {
    items::DownloadItem* item = list_->Item(slot);
    if (!item || item->IsEmpty()) continue;
    // Addresses the build keeps encoded are never shown whole.
    text += encoded ? "URL: .../" + GetURLFileName(item->GetAddress()) + "\r\n"
                    : "URL: " + item->GetAddress() + "\r\n";
    text += "   Name:\t" + item->GetDescription() + "\r\n   File:\t" + item->GetFile() +
            "\r\n   Size:\t" + std::to_string(item->GetSize()) + "\r\n   Done:\t" +
            item->GetDoneText() + "\r\n";
  }
  return text;
}

bool CHaulmarkUnoApp::chooseFile() {
  std::vector<ui::ChooseFileEntry> entries;
  for (int32_t slot = 0; slot < items::DownloadList::kSlotCount; ++slot) {
    items::DownloadItem* item = list_->Item(slot);
    if (!item || item->IsEmpty()) continue;
    std::string text = item->GetDescription();
    if (text.empty()) text = GetURLFileName(item->GetAddress());
    // The slot is stored with the text because empty slots are skipped: items in slots 2 and 5
    // become entries 0 and 1.
    entries.push_back({slot, text});
  }
  ui::CurrentStartupFace().HideSplash();
  int32_t chosen = -1;
  // Cancelling returns before an item is removed, so the list is still whole.
  if (!ui::CurrentStartupFace().ChooseFile(entries, chosen) || !list_->Item(chosen)) return false;
  for (const ui::ChooseFileEntry& entry : entries)
    if (entry.slot != chosen) list_->Item(entry.slot)->Remove();
  // Comes after the removal, since the entries hold the slot numbers from before the exchange.
  list_->ExchangeSlots(0, chosen);
  firstSlot_ = 0;
  BuildData build(*buildStore_);
  build.SetUserChoosen();
  // The totals now describe the one remaining item, in slot 0 after the exchange.
  build.SetTotalSize(list_->Item(0)->GetSize());
  build.SetTotalFiles(1);
  return true;
}
