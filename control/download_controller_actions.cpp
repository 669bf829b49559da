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
  const bool finished = Finished();
  view_.paused = Paused();
  view_.finished = finished;
  if (item_ == nullptr || item_->IsEmpty()) return;  // between two files
  const std::array<CHMInternet*, kConnectionSlots> connections = slots_.Pointers();
  const FileFigures file = ReadFileFigures(*item_, connections);
  const BuildTotals totals = ReadBuildTotals(buildStore_);
  const int32_t index = currentIndex_.value;
  const FileFigures widened = WidenFigures(file, totals, {index, finished});
  const bool segmented = item_->IsSegmented();
  const bool complete = FileComplete({segmented, finished, item_->AllSegmentsDone(), file,
                                      static_cast<uint64_t>(item_->GetSize())});
  view_.percent = finished ? 100 : FilePercent(file, segmented);
  view_.progressText = ProgressText(widened, complete);

  const uint64_t now = loop() != nullptr ? loop()->NowMs() : 0;
  if (!finished && now >= lastSampleMs_ + 1000) {
    lastSampleMs_ = now;
    const TimeUpdate time =
        UpdateSpeedAndTime(sampler_, *item_, connections,
                           {now, SpeedMode::kFull, Paused(), complete, widened, basicTimeFormat_});
    if (time.timeLine) view_.timeLine = *time.timeLine;
    view_.speedKBs = sampler_.CurrentSpeed();
    if (time.remainSeconds) view_.page.remainSeconds = *time.remainSeconds;
    if (time.sampled)
      view_.page.elapsedSeconds =
          PageElapsedSeconds(item_->GetElapsed(), totals, finished).value_or(-1);
  }

  const std::string path = item_->GetFile();
  const std::string description = item_->GetDescription();
  view_.fileLine = FileNameOf(path);
  view_.addressLine = AddressLine(AddressText({description, item_->GetAddress(), false, 0, 0}),
                                  index, totals.totalFiles);
  const TitleText title =
      MakeTitle({finished, file, segmented, totals, index, description, view_.fileLine, title_});
  view_.title = title.full;
  view_.page.description = description;
  view_.page.filePercentText = title.progress;
  view_.runWhenDone = item_->GetRunWhenDone() != 0;
  view_.page.fileNumber = index + 1;
  view_.page.fileCount = std::max(totals.totalFiles, 1);
  view_.page.fileName = view_.fileLine;
  view_.page.fileSize = item_->GetSize();
  view_.page.custom = item_->GetCustom();
  view_.page.percentDone = OverallPercent(widened, view_.percent, totals, index);
  view_.page.totalPercentText = std::to_string(view_.page.percentDone) + "%";
  // The size is unknown while the length is (or what arrived already exceeds it).
  view_.page.bytesDone = widened.Present();
  view_.page.bytesTotal =
      widened.length > 0 && widened.Present() <= widened.Total() ? widened.Total() : 0;
  const CHMInternet* primary = slots_.Primary();
  if (view_.statusLine.empty() && primary != nullptr) view_.statusLine = primary->StatusText();
  face_.Update(view_);
  if (primary != nullptr && !primary->StatusText().empty()) view_.statusLine.clear();
}

void CHaulmarkDlg::stopAll(bool pump) {
  for (int32_t n = 0; n < ConnectionSlots::kCount; ++n) {
    CHMInternet* conn = slots_.At(SlotNumber{n});
    if (conn == nullptr) continue;
    conn->StopConnection(false);
    if (pump && loop() != nullptr) loop()->RunUntilIdle();
    if (run_.Closing()) return;
  }
}

void CHaulmarkDlg::togglePause() {
  switch (State()) {
    case RunState::kDownloading:
      return pause();
    case RunState::kPaused:
      return resume();
    case RunState::kFinished:
      return finalAction();
    case RunState::kClosing:
    case RunState::kClosed:
      return;
  }
}

void CHaulmarkDlg::resume() {
  startTimers();
  setState(RunState::kDownloading);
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
    if (CHMInternet* primary = slots_.Primary()) {
      primary->StopConnection(true);
      platform::Post(primary->handle(), transfer::kMsgStartRequest);
    }
    closeExtraConnections();
  }
  refreshView();
}

void CHaulmarkDlg::pause() {
  stopAll(false);
  stopTimers();
  setState(RunState::kPaused);
  view_.timeLine = elapsedLine(*item_);
  const CHMInternet* primary = slots_.Primary();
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
  stopAll(false);  // the run is finished, and so counts as paused already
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
  if (run_.Closing()) return;
  if (State() == RunState::kDownloading) pause();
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
  if (Finished()) {
    platform::Post(handle(), kMsgShutdown);
    return;
  }
  const int answer =
      ui::ShowMessage(resources::LoadString(119), ui::MB_YESNOCANCEL | ui::MB_ICONQUESTION);
  if (run_.Closing()) return;
  if (answer == ui::IDCANCEL) return;
  if (answer == ui::IDYES) {
    stopAll(false);
    platform::Post(handle(), kMsgShutdown);
    return;
  }
  const CHMInternet* primary = slots_.Primary();
  if (primary != nullptr && (primary->TotalReceived() > 0 || item_->GetStart() > 0)) {
    if (ui::ShowMessage(resources::LoadString(187), ui::MB_YESNO | ui::MB_ICONQUESTION) !=
        ui::IDYES)
      return;
    if (run_.Closing()) return;
  }
  deleting_ = true;
  const std::string path = item_->GetFile();
  stopAll(false);
  for (int32_t n = 0; n < ConnectionSlots::kCount; ++n)
    slots_.Take(SlotNumber{n});  // the file must be closed before it goes
  list_.ReleaseItem(std::to_string(currentIndex_.value));
  if (path.find('*') == std::string::npos) {
    platform::RemoveFile(path);
    platform::RemoveFile(path + ".txt");
    platform::RemoveFile(path + ".log");
  }
  platform::Post(handle(), kMsgShutdown);
}

void CHaulmarkDlg::shutdown() {
  if (run_.Closing()) return;
  setState(RunState::kClosing);
  if (Finished()) list_.ReleaseItem(std::to_string(currentIndex_.value));
  hidden_ = false;
  for (int32_t n = 0; n < ConnectionSlots::kCount; ++n) {
    CHMInternet* conn = slots_.At(SlotNumber{n});
    if (conn == nullptr) continue;
    conn->SetEventsEnabled(false);
    conn->StopConnection(false);
    slots_.Take(SlotNumber{n});
  }
  if (loop() != nullptr) loop()->KillTimer(handle(), kTimerMain);
  timersRunning_ = false;
  setState(RunState::kClosed);
  // Where the window stood, for the next run of the program to open it there.
  int x = 0, y = 0;
  if (face_.Position(x, y)) {
    SetSetting(settings::kSharedConfig, "LastX", x);
    SetSetting(settings::kSharedConfig, "LastY", y);
  }
  face_.Close();
}

void CHaulmarkDlg::onLoginNeeded(ConnectionId id, intptr_t lParam) {
  CHMInternet* conn = slots_.FindConnection(id);
  if (!FromConnection(id) || conn == nullptr) return;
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
    if (!Paused()) pause();
    return;
  }
  // Nobody can give a login: the file is given up for this run like one the server does not
  // have (kept in the list, the run ends unfinished), instead of a close request that would
  // ask whether to finish later and wait for an answer that cannot come.
  items::SlotErrors::Instance().Set(currentIndex_.value, resources::LoadString(377));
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
  const int64_t size = item_->GetSize();
  const int64_t present =
      static_cast<int64_t>(ReadFileFigures(*item_, slots_.Pointers()).Present());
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
  items::SlotErrors::Instance().Set(currentIndex_.value, "ERR:Checksum: ");
  return 0;
}

// The file is whole but its checks were set aside after too many failed: it is kept, never
// opened or run for the user, who is told so plainly; the run does not end as a success.
intptr_t CHaulmarkDlg::reportUnverified() {
  if (!unverified_.insert(currentIndex_).second) return 0;
  items::SlotErrors::Instance().Set(currentIndex_.value, resources::LoadString(1481));
  const std::string path = item_->GetFile();
  std::string text = resources::LoadString(1482);
  const size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, path);
  for (CHMInternet* conn : slots_.Open())
    conn->TransferLog(text, false, true);
  // Told even in the quiet mode, where other boxes become log lines: an unattended run must
  // not leave an unverified file behind without a word. There the box gives way soon.
  ui::ShowMessage(text, ui::MB_OK | ui::MB_ICONEXCLAMATION,
                  transfer::Context().quiet() ? kQuietNoticeSeconds : 180);
  return 0;
}

void CHaulmarkDlg::endOfRun() {
  // A file given up on (its checks failed, or it could not be fetched) is still in the list:
  // the run is unfinished, whichever file came last.
  const bool left = std::any_of(givenUp_.begin(), givenUp_.end(), [&](ItemNumber number) {
    const items::DownloadItem* item = list_.Item(number.value);
    return item != nullptr && !item->IsEmpty();
  });
  if (left) {
    shutdown();
    return;
  }
  stopTimers();
  setState(RunState::kFinished);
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
  if (!window.Start(ItemNumber{request.firstSlot}, request.title)) return result;
  loop->PumpUntil([&] { return window.Closed(); }, platform::EventLoop::kInfinite);
  result.finished = window.Finished() || request.list.FirstItemSlot() < 0;
  result.deleting = window.Deleting();
  result.percentDone = window.PercentDone();
  result.unverified = window.Unverified();
  return result;
}

}  // namespace control
