// Pause and resume, closing (finish later, delete), shutdown, the questions the window asks,
// the end of the run, and the window's run for start-up.
#include <algorithm>
#include <cstdio>

#include "app/build_data.h"
#include "app/existing_files.h"
#include "app/store/ini_data.h"
#include "app/store/no_case.h"
#include "app/store/settings.h"
#include "control/download_controller.h"
#include "control/progress.h"
#include "items/download_item.h"
#include "items/download_list.h"
#include "items/slot_errors.h"
#include "net/transfer/transfer_context.h"
#include "net/transfer/transfer_events.h"
#include "platform/file.h"
#include "platform/shell.h"
#include "platform/volume.h"
#include "resources/strings.h"
#include "ui/model/message_box.h"

namespace control {
namespace {

using transfer::CHMInternet;
constexpr int kQuietNoticeSeconds = 10;  // how long a notice stays in the quiet mode

std::string elapsedLine(const items::DownloadItem& item) {
  return ElapsedLine(item.GetElapsed(), static_cast<uint64_t>(item.GetSize()));
}

}  // namespace

void CHaulmarkDlg::setPauseButton(ui::PauseButtonState state) {
  pauseState_ = state;
  static constexpr int kTexts[] = {170, 172, 290};
  view_.pauseText = buttonText(kTexts[static_cast<int>(state)]);
  view_.pauseState = state;
}

std::string CHaulmarkDlg::buttonText(int id) const {
  return compactButtons_ ? std::string() : resources::LoadString(id);
}

std::string CHaulmarkDlg::statusText(int full, int compact) const {
  return resources::LoadString(compactButtons_ ? compact : full);
}

void CHaulmarkDlg::refreshView() {
  view_.paused = paused_;
  view_.finished = finished_;
  if (item_ == nullptr || item_->IsEmpty()) return;  // between two files
  std::array<CHMInternet*, kConnectionSlots> connections{};
  for (size_t i = 0; i < connections.size(); ++i)
    connections[i] = slots_[i].get();
  const FileFigures file = ReadFileFigures(*item_, connections);
  const BuildTotals totals = ReadBuildTotals(buildStore_);
  const FileFigures widened = WidenFigures(file, totals, {currentIndex_, finished_});
  const bool segmented = item_->IsSegmented();
  const bool complete = FileComplete({segmented, finished_, item_->AllSegmentsDone(), file,
                                      static_cast<uint64_t>(item_->GetSize())});
  view_.percent = finished_ ? 100 : FilePercent(file, segmented);
  view_.progressText = ProgressText(widened, complete);

  const uint64_t now = loop() != nullptr ? loop()->NowMs() : 0;
  if (!finished_ && now >= lastSampleMs_ + 1000) {
    lastSampleMs_ = now;
    const TimeUpdate time =
        UpdateSpeedAndTime(sampler_, *item_, connections,
                           {now, SpeedMode::kFull, paused_, complete, widened, basicTimeFormat_});
    if (time.timeLine) view_.timeLine = *time.timeLine;
    view_.speedKBs = sampler_.CurrentSpeed();
    if (time.remainSeconds) view_.page.remainSeconds = *time.remainSeconds;
    if (time.sampled)
      view_.page.elapsedSeconds =
          PageElapsedSeconds(item_->GetElapsed(), totals, finished_).value_or(-1);
  }

  const std::string path = item_->GetFile();
  const std::string description = item_->GetDescription();
  view_.fileLine = FileNameOf(path);
  view_.addressLine = AddressLine(AddressText({description, item_->GetAddress(), false, 0, 0}),
                                  currentIndex_, totals.totalFiles);
  const TitleText title = MakeTitle(
      {finished_, file, segmented, totals, currentIndex_, description, view_.fileLine, title_});
  view_.title = title.full;
  view_.page.description = description;
  view_.page.filePercentText = title.progress;
  view_.runWhenDone = item_->GetRunWhenDone() != 0;
  view_.page.fileNumber = currentIndex_ + 1;
  view_.page.fileCount = std::max(totals.totalFiles, 1);
  view_.page.fileName = view_.fileLine;
  view_.page.fileSize = item_->GetSize();
  view_.page.custom = item_->GetCustom();
  view_.page.percentDone = OverallPercent(widened, view_.percent, totals, currentIndex_);
  view_.page.totalPercentText = std::to_string(view_.page.percentDone) + "%";
  // The size is unknown while the length is (or what arrived already exceeds it).
  view_.page.bytesDone = widened.Present();
  view_.page.bytesTotal =
      widened.length > 0 && widened.Present() <= widened.Total() ? widened.Total() : 0;
  const CHMInternet* primary = slots_[0].get();
  if (view_.statusLine.empty() && primary != nullptr) view_.statusLine = primary->StatusText();
  face_.Update(view_);
  if (primary != nullptr && !primary->StatusText().empty()) view_.statusLine.clear();
}

void CHaulmarkDlg::stopAll(bool pump) {
  for (auto& conn : slots_) {
    if (!conn) continue;
    conn->StopConnection(false);
    if (pump && loop() != nullptr) loop()->RunUntilIdle();
    if (closing_) return;
  }
}

void CHaulmarkDlg::togglePause() {
  if (finished_) return finalAction();
  if (paused_) {
    startTimers();
    paused_ = false;
    postState(transfer::kStageDataStarted);
    const bool resumes = item_->GetResumeAnswer() == resources::LoadString(234);
    setPauseButton(resumes ? ui::PauseButtonState::kPause : ui::PauseButtonState::kStop);
    if (item_->GetRolledBack() == 0) {
      const int64_t rollback = int64_t{GetSetting(settings::kSharedConfig, "Rollback", 4)} * 1024;
      item_->SetStart(std::max<int64_t>(0, (item_->GetStart() - rollback) / 1024 * 1024));
      item_->SetRolledBack(1);
    }
    if (item_->GetTorrentFile().empty()) {
      // One connection for a file downloaded whole; the others go.
      for (int i = 0; i < kConnectionSlots; ++i) {
        auto& conn = slots_[static_cast<size_t>(i)];
        if (!conn) continue;
        if (i == 0) {
          conn->StopConnection(true);
          platform::Post(conn->handle(), transfer::kMsgStartRequest);
        } else {
          conn->StopConnection(false);
          conn.reset();
        }
      }
    }
    refreshView();
    return;
  }
  stopAll(false);
  stopTimers();
  paused_ = true;
  view_.timeLine = elapsedLine(*item_);
  const CHMInternet* primary = slots_[0].get();
  if (primary != nullptr && primary->ServerEnded()) {
    view_.statusLine = statusText(148, 169);
    postState(7);
  } else {
    postState(stoppedByConnection_ ? 2 : 6);
  }
  stoppedByConnection_ = false;
  setPauseButton(ui::PauseButtonState::kResume);
  refreshView();
}

void CHaulmarkDlg::finalAction() {
  stopAll(false);
  paused_ = true;
  const std::string path = item_ != nullptr ? item_->GetFile() : std::string();
  const std::string working = path + ".Haulmark";
  if (platform::FileExists(working) && platform::FileSize(working) == 0)
    platform::RemoveFile(working);
  if (!path.empty() && platform::FileExists(path)) {
    if (!platform::OpenWithDefaultHandler(path)) {
      char text[1024];
      std::snprintf(text, sizeof text, resources::LoadString(456).c_str(), path.c_str());
      ui::ShowMessage(text, ui::MB_OK | ui::MB_ICONEXCLAMATION, 180);
    }
  }
  cancelOperation();
}

void CHaulmarkDlg::cancelOperation() {
  userStop_ = true;
  stopAll(true);
  if (closing_) return;
  if (!paused_ && !finished_) togglePause();
  scheduleClose(300);
}

void CHaulmarkDlg::scheduleClose(uint32_t ms) {
  closeTimerArmed_ = true;
  if (!face_.ShowsWindow() || loop() == nullptr || !loop()->SetTimer(handle(), kTimerClose, ms)) {
    closeTimerArmed_ = false;
    platform::Post(handle(), kMsgCloseRequest);
  }
}

void CHaulmarkDlg::requestClose() {
  if (userStop_) {
    if (GetSetting(settings::kSharedConfig, "UserStopAuto", 1) != 0)
      transfer::Context().autoClose = false;
    ignoreCloseWhenDone_ = true;
  }
  if (finished_) {
    platform::Post(handle(), kMsgShutdown);
    return;
  }
  const int answer =
      ui::ShowMessage(resources::LoadString(119), ui::MB_YESNOCANCEL | ui::MB_ICONQUESTION);
  if (closing_) return;
  if (answer == ui::IDCANCEL) return;
  if (answer == ui::IDYES) {
    stopAll(false);
    platform::Post(handle(), kMsgShutdown);
    return;
  }
  const CHMInternet* primary = slots_[0].get();
  if (primary != nullptr && (primary->TotalReceived() > 0 || item_->GetStart() > 0)) {
    if (ui::ShowMessage(resources::LoadString(187), ui::MB_YESNO | ui::MB_ICONQUESTION) !=
        ui::IDYES)
      return;
    if (closing_) return;
  }
  deleting_ = true;
  const std::string path = item_->GetFile();
  stopAll(false);
  for (auto& conn : slots_)
    conn.reset();  // the file must be closed before it goes
  list_.ReleaseItem(std::to_string(currentIndex_));
  if (path.find('*') == std::string::npos) {
    platform::RemoveFile(path);
    platform::RemoveFile(path + ".txt");
    platform::RemoveFile(path + ".log");
  }
  platform::Post(handle(), kMsgShutdown);
}

void CHaulmarkDlg::shutdown() {
  if (closing_) return;
  closing_ = true;
  if (finished_) list_.ReleaseItem(std::to_string(currentIndex_));
  hidden_ = false;
  for (auto& conn : slots_) {
    if (!conn) continue;
    conn->SetEventsEnabled(false);
    conn->StopConnection(false);
    conn.reset();
  }
  if (loop() != nullptr) loop()->KillTimer(handle(), kTimerMain);
  timersRunning_ = false;
  closed_ = true;
  // Where the window stood, for the next run of the program to open it there.
  int x = 0, y = 0;
  if (face_.Position(x, y)) {
    SetSetting(settings::kSharedConfig, "LastX", x);
    SetSetting(settings::kSharedConfig, "LastY", y);
  }
  face_.Close();
}

void CHaulmarkDlg::onLoginNeeded(intptr_t id, intptr_t lParam) {
  CHMInternet* conn = findConnection(id);
  if (id < -1 || conn == nullptr) return;
  conn->StopConnection(false);
  char prompt[1024];
  if (lParam == 1) {
    std::snprintf(prompt, sizeof prompt, resources::LoadString(176).c_str(),
                  conn->HostName().c_str());
  } else {
    const std::string realm = conn->LoginRealm().empty() ? "this site" : conn->LoginRealm();
    std::snprintf(prompt, sizeof prompt, resources::LoadString(173).c_str(), realm.c_str(),
                  conn->HostName().c_str());
  }
  std::string user = item_->GetUser();
  std::string password = item_->GetPassword();
  // Left unanswered, the question gives way so that an unattended run goes on; sooner in the
  // quiet mode, where nobody is expected to answer.
  const int timeoutSeconds = transfer::Context().quiet() ? 90 : 180;
  if (face_.AskLogin(prompt, timeoutSeconds, user, password)) {
    item_->SetUser(user);
    item_->SetPassword(password);
    conn->SetAddress(item_->GetAddress());
    conn->SetLogin(user, password);
    conn->StartAfter(0);
    return;
  }
  if (!transfer::Context().quiet()) {
    if (!paused_) togglePause();
    return;
  }
  // Nobody can give a login: the file is given up for this run like one the server does not
  // have (kept in the list, the run ends unfinished), instead of a close request that would
  // ask whether to finish later and wait for an answer that cannot come.
  items::SlotErrors::Instance().Set(currentIndex_, resources::LoadString(377));
  givenUp_.insert(currentIndex_);
  shutdown();
}

// The publisher's page (its help page first), in the user's browser.
void CHaulmarkDlg::openWebPage() {
  BuildData build(buildStore_);
  std::string page = build.WebPageHelp();
  if (page.empty()) page = build.WebPage();
  if (!page.empty()) platform::OpenWithDefaultHandler(page);
}

void CHaulmarkDlg::onFileNotFound() {
  BuildData build(buildStore_);
  std::string page = build.WebPageHelp();
  if (page.empty()) page = build.WebPage();
  if (page.empty()) {
    ui::ShowMessage(resources::LoadString(1453), ui::MB_OK | ui::MB_ICONEXCLAMATION);
    return;
  }
  if (ui::ShowMessage(resources::LoadString(1453) + resources::LoadString(1454),
                      ui::MB_YESNO | ui::MB_ICONEXCLAMATION) == ui::IDYES)
    platform::OpenWithDefaultHandler(page);
}

void CHaulmarkDlg::checkFreeSpace() {
  if (freeSpaceWarned_ || item_ == nullptr || transfer::Context().quiet()) return;
  freeSpaceWarned_ = true;
  std::array<CHMInternet*, kConnectionSlots> connections{};
  for (size_t i = 0; i < connections.size(); ++i)
    connections[i] = slots_[i].get();
  const int64_t size = item_->GetSize();
  const int64_t present = static_cast<int64_t>(ReadFileFigures(*item_, connections).Present());
  const int64_t free = platform::freeBytes(item_->GetFile());
  // The download goes on either way: the user may make room meanwhile.
  if (size > 0 && free >= 0 && size - present > free)
    ui::ShowMessage(resources::LoadString(1256), ui::MB_OK | ui::MB_ICONINFORMATION, 48);
}

intptr_t CHaulmarkDlg::verifyWholeFile() {
  if (item_ == nullptr) return 1;
  if (item_->HasExtraInfo(items::kUnverified)) return reportUnverified();
  const bool wholeFileDigest = !item_->GetDigest().empty() || !item_->GetSha256().empty();
  if (!wholeFileDigest && item_->GetPieceChecksum(0).empty()) return 1;
  // Every piece passed its check as it arrived (a segment is done only then): reading the
  // whole file back once more would prove nothing new.
  if (!wholeFileDigest && item_->IsSegmented() && item_->AllSegmentsDone()) return 1;
  if (VerifyExistingFile(*item_, nullptr)) return 1;
  // A file that does not match its checksums is not done: it stays in the list, and the run
  // ends unfinished so the next start fetches what is wrong again.
  givenUp_.insert(currentIndex_);
  item_->SetStart(0);
  items::SlotErrors::Instance().Set(currentIndex_, "ERR:Checksum: ");
  return 0;
}

// The file is whole but its checks were set aside after too many failed: it is kept, never
// opened or run for the user, who is told so plainly; the run does not end as a success.
intptr_t CHaulmarkDlg::reportUnverified() {
  if (!unverified_.insert(currentIndex_).second) return 0;
  items::SlotErrors::Instance().Set(currentIndex_, resources::LoadString(1481));
  const std::string path = item_->GetFile();
  std::string text = resources::LoadString(1482);
  const size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, path);
  for (auto& conn : slots_)
    if (conn) conn->TransferLog(text, false, true);
  // Told even in the quiet mode, where other boxes become log lines: an unattended run must
  // not leave an unverified file behind without a word. There the box gives way soon.
  ui::ShowMessage(text, ui::MB_OK | ui::MB_ICONEXCLAMATION,
                  transfer::Context().quiet() ? kQuietNoticeSeconds : 180);
  return 0;
}

void CHaulmarkDlg::endOfRun() {
  // A file given up on (its checks failed, or it could not be fetched) is still in the list:
  // the run is unfinished, whichever file came last.
  const bool left = std::any_of(givenUp_.begin(), givenUp_.end(), [&](int32_t slot) {
    const items::DownloadItem* item = list_.Item(slot);
    return item != nullptr && !item->IsEmpty();
  });
  if (left) {
    shutdown();
    return;
  }
  stopTimers();
  finished_ = true;
  paused_ = true;
  view_.percent = 100;
  postState(transfer::kStageFinishedWithData);
  const std::string path = item_ != nullptr ? item_->GetFile() : std::string();
  view_.pauseText = buttonText(EndsWithNoCase(path, ".exe") ? 831 : 832);
  if (item_ != nullptr) view_.timeLine = elapsedLine(*item_);
  view_.statusLine.clear();
  view_.closeText = buttonText(171);
  view_.page.remainSeconds = -1;
  view_.page.elapsedSeconds =
      PageElapsedSeconds(0, ReadBuildTotals(buildStore_), true).value_or(-1);
  refreshView();
  const bool closeWhenDone =
      !ignoreCloseWhenDone_ && buildStore_.GetInt("Parcel", "CloseWhenDone", 0) != 0;
  if (transfer::Context().quiet() || closeWhenDone) scheduleClose(300);
}

DownloadWindowResult ControllerDownloadWindow::Run(DownloadWindowRequest& request) {
  DownloadWindowResult result;
  platform::EventLoop* loop = platform::EventLoop::Current();
  std::unique_ptr<platform::EventLoop> ownLoop;
  if (loop == nullptr) {
    ownLoop = platform::EventLoop::Create();
    loop = ownLoop.get();
  }
  if (loop == nullptr) return result;
  // The build's speed limit, in KB/s of 1024 bytes; the hosted page may change it meanwhile.
  transfer::Context().speedLimitBytes =
      std::max<int64_t>(0, BuildData(request.buildStore).SpeedLimitKPS()) * 1024;
  CHaulmarkDlg window(request.list, request.buildStore, face_);
  if (!window.Start(request.firstSlot, request.title)) return result;
  loop->PumpUntil([&] { return window.Closed(); }, platform::EventLoop::kInfinite);
  result.finished = window.Finished() || request.list.FirstItemSlot() < 0;
  result.deleting = window.Deleting();
  result.percentDone = window.PercentDone();
  result.unverified = window.Unverified();
  return result;
}

}  // namespace control
