// Pause and resume, closing (finish later, delete), shutdown, the questions the window asks,
// the end of the run, and the window's run for start-up.
#include <algorithm>
#include <cstdio>

#include "app/existing_files.h"
#include "app/store/ini_data.h"
#include "app/store/settings.h"
#include "control/download_controller.h"
#include "items/download_item.h"
#include "items/download_list.h"
#include "items/slot_errors.h"
#include "net/transfer/transfer_context.h"
#include "net/transfer/transfer_events.h"
#include "platform/file.h"
#include "platform/shell.h"
#include "resources/strings.h"
#include "ui/model/message_box.h"

namespace control {
namespace {

using transfer::CHMInternet;

bool endsWithNoCase(const std::string& text, std::string_view end) {
  if (text.size() < end.size()) return false;
  for (size_t i = 0; i < end.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[text.size() - end.size() + i])) != end[i])
      return false;
  return true;
}

std::string elapsedLine(const items::DownloadItem& item) {
  const int32_t elapsed = item.GetElapsed();
  if (elapsed < 1) return {};
  char text[128];
  const double average = static_cast<double>(item.GetSize()) / elapsed / 1024.0;
  std::snprintf(text, sizeof text, resources::LoadString(988).c_str(), elapsed / 3600,
                elapsed / 60 % 60, elapsed % 60, average);
  return text;
}

}  // namespace

void CHaulmarkDlg::setPauseButton(ui::PauseButtonState state) {
  pauseState_ = state;
  static constexpr int kTexts[] = {170, 172, 290};
  view_.pauseText = resources::LoadString(kTexts[static_cast<int>(state)]);
}

void CHaulmarkDlg::refreshView() {
  view_.title = title_;
  view_.paused = paused_;
  view_.finished = finished_;
  if (item_ == nullptr || item_->IsEmpty()) return;  // between two files
  const std::string path = item_->GetFile();
  view_.fileLine = path.substr(path.find_last_of('/') + 1);
  view_.addressLine = item_->GetAddress();
  const CHMInternet* primary = slots_[0].get();
  const int64_t size = item_->GetSize();
  const int64_t present = primary != nullptr && primary->Received() > 0
                              ? primary->StartOffset() + primary->Received()
                              : item_->GetStart();
  if (finished_) {
    view_.percent = 100;
  } else if (size > 0) {
    view_.percent = static_cast<int>(std::min<int64_t>(100, present * 100 / size));
  }
  if (primary != nullptr && !finished_) {
    const uint64_t now = loop() != nullptr ? loop()->NowMs() : 0;
    if (now >= lastSampleMs_ + 1000 || lastSampleMs_ == 0) {
      const std::string left = const_cast<CHMInternet*>(primary)->UpdateSpeed();
      view_.speedKBs = primary->Speed();
      if (primary->IsTransferring() && !paused_) view_.timeLine = left;
      lastSampleMs_ = now;
    }
  }
  char text[160];
  if (size > 0)
    std::snprintf(text, sizeof text, "%lld of %lld bytes", static_cast<long long>(present),
                  static_cast<long long>(size));
  else
    std::snprintf(text, sizeof text, "%lld bytes", static_cast<long long>(present));
  view_.progressText = text;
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
    view_.statusLine = resources::LoadString(148);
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
  if (loop() == nullptr || !loop()->SetTimer(handle(), kTimerClose, ms)) {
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
  face_.Close();
}

void CHaulmarkDlg::onLoginNeeded(intptr_t id, intptr_t lParam) {
  CHMInternet* conn = findConnection(id);
  if (id < -1 || conn == nullptr) return;
  conn->StopConnection(false);
  char prompt[1024];
  if (lParam == 1)
    std::snprintf(prompt, sizeof prompt, resources::LoadString(176).c_str(),
                  conn->Address().c_str());
  else
    std::snprintf(prompt, sizeof prompt, resources::LoadString(173).c_str(), "this site",
                  conn->Address().c_str());
  std::string user = item_->GetUser();
  std::string password = item_->GetPassword();
  if (face_.AskLogin(prompt, user, password)) {
    item_->SetUser(user);
    item_->SetPassword(password);
    conn->SetAddress(item_->GetAddress());
    conn->StartAfter(0);
    return;
  }
  if (!transfer::Context().quiet()) {
    if (!paused_) togglePause();
    return;
  }
  items::SlotErrors::Instance().Set(currentIndex_, resources::LoadString(377));
  scheduleClose(300);
}

void CHaulmarkDlg::onFileNotFound() {
  const std::string text = resources::LoadString(1453);
  ui::ShowMessage(text, ui::MB_OK | ui::MB_ICONEXCLAMATION);
}

intptr_t CHaulmarkDlg::verifyWholeFile() {
  if (item_ == nullptr) return 1;
  if (item_->GetDigest().empty() && item_->GetPieceChecksum(0).empty()) return 1;
  if (VerifyExistingFile(*item_, nullptr)) return 1;
  // A file that does not match its checksums is not done: it stays in the list, and the run
  // ends unfinished so the next start fetches what is wrong again.
  givenUp_.insert(currentIndex_);
  item_->SetStart(0);
  items::SlotErrors::Instance().Set(currentIndex_, "ERR:Checksum: ");
  return 0;
}

void CHaulmarkDlg::endOfRun() {
  if (givenUp_.count(currentIndex_) != 0) {
    shutdown();
    return;
  }
  stopTimers();
  finished_ = true;
  paused_ = true;
  view_.percent = 100;
  postState(transfer::kStageFinishedWithData);
  const std::string path = item_ != nullptr ? item_->GetFile() : std::string();
  view_.pauseText = resources::LoadString(endsWithNoCase(path, ".exe") ? 831 : 832);
  if (item_ != nullptr) view_.timeLine = elapsedLine(*item_);
  view_.statusLine.clear();
  view_.closeText = resources::LoadString(171);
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
  CHaulmarkDlg window(request.list, request.buildStore, face_);
  if (!window.Start(request.firstSlot, request.title)) return result;
  loop->PumpUntil([&] { return window.Closed(); }, platform::EventLoop::kInfinite);
  result.finished = window.Finished() || request.list.FirstItemSlot() < 0;
  result.deleting = window.Deleting();
  result.percentDone = window.PercentDone();
  return result;
}

}  // namespace control
