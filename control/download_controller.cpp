// The controller's messages, its one-second tick, and the move from one file to the next.
#include "control/download_controller.h"

#include <algorithm>
#include <random>

#include "app/script.h"
#include "app/store/ini_data.h"
#include "app/store/safe_single_lock.h"
#include "app/store/settings.h"
#include "control/item_owner_table.h"
#include "items/download_item.h"
#include "items/download_list.h"
#include "net/proxy/proxy_form_settings.h"
#include "net/transfer/transfer_context.h"
#include "net/transfer/transfer_events.h"
#include "platform/shell.h"
#include "resources/strings.h"
#include "ui/model/message_box.h"

namespace control {
namespace {

using transfer::CHMInternet;

constexpr std::string_view kUpdatingLock = "HM_Updating";

bool oneIn(int n) {
  static std::minstd_rand random(std::random_device{}());
  return std::uniform_int_distribution<int>(0, n - 1)(random) == 0;
}

}  // namespace

CHaulmarkDlg::CHaulmarkDlg(items::DownloadList& list, CIniData& buildStore, ui::DownloadFace& face)
    : list_(list), buildStore_(buildStore), face_(face) {}

CHaulmarkDlg::~CHaulmarkDlg() {
  closing_ = true;
  leavePool();
  for (auto& slot : slots_)
    slot.reset();
  {
    CSafeSingleLock lock(kUpdatingLock, true);
    ItemOwnerTable::Process().ReleaseAll(this);
  }
  transfer::TransferContext& context = transfer::Context();
  context.nextItemIndex = nullptr;
  context.moveItemOwner = nullptr;
  Unregister();
}

void CHaulmarkDlg::installContext() {
  transfer::TransferContext& context = transfer::Context();
  context.list = &list_;
  context.buildData = &buildStore_;
  context.saveBuildData = [this] { buildStore_.Save(); };
  context.nextItemIndex = [this](int32_t current) { return NextItemIndex(current); };
  context.openDownloadWindows = [] { return 1; };
  context.moveItemOwner = [this](CHMInternet* conn, int32_t oldItem, int32_t newItem) {
    // A finished file leaves the list; one given up on stays for the next run but is not taken
    // up again in this one (two failing files would otherwise hand over to each other for ever).
    if (conn != nullptr && conn->IsFinishing() && givenUp_.count(oldItem) == 0)
      list_.ReleaseItem(std::to_string(oldItem));
    else
      givenUp_.insert(oldItem);
    ItemOwnerTable::Process().Move(oldItem, newItem, this);
  };
  context.runFile = [](const std::string& path) { platform::OpenWithDefaultHandler(path); };
  context.prompts = &ui::FacePrompts();
}

bool CHaulmarkDlg::Start(int32_t itemIndex, const std::string& title) {
  if (Register() == platform::kNoTarget) return false;
  joinPool();
  installContext();
  title_ = title;
  basicTimeFormat_ = GetSetting(settings::kSharedConfig, "BasicTimeFmt", 0) != 0;
  compactButtons_ = GetSetting(settings::kSharedConfig, "Smaller", 0) != 0;
  currentIndex_ = itemIndex;
  item_ = list_.Item(itemIndex);
  if (item_ == nullptr) return false;
  {
    CSafeSingleLock lock(kUpdatingLock, true);
    ItemOwnerTable::Process().Set(itemIndex, this);
  }
  face_.Open(handle());
  auto conn = std::make_unique<CHMInternet>();
  if (!conn->Create(handle(), 0, -1, item_, itemIndex)) return false;
  conn->PrepareConnection();
  slots_[0] = std::move(conn);
  // An item already in segments goes on with them: the primary takes a segment still to do.
  if (item_->IsSegmented() && item_->GetTorrentFile().empty()) slots_[0]->PickSegment(false);
  view_.closeText = buttonText(328);
  setPauseButton(ui::PauseButtonState::kPause);
  startTimers();
  if (item_->GetTorrentFile().empty())
    platform::Post(slots_[0]->handle(), transfer::kMsgStartRequest);
  refreshView();
  return true;
}

int32_t CHaulmarkDlg::NextItemIndex(int32_t current) const {
  const int32_t scan = std::min(list_.HighestSlot() + 2, 100);
  for (int32_t i = 0; i < scan; ++i) {
    if (i == current || givenUp_.count(i) != 0) continue;
    const items::DownloadItem* item = list_.Item(i);
    if (item == nullptr || item->IsEmpty() || item->GetAddress().empty()) continue;
    if (!ItemOwnerTable::Process().FreeFor(i, this)) continue;
    return i;
  }
  return -1;
}

// ---- Messages ----

intptr_t CHaulmarkDlg::OnMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  if (closing_) return 0;
  if (msg == WM_TIMER) {
    onTimer(wParam);
    return 0;
  }
  if (msg == ui::WM_COMMAND_MSG) {
    onCommand(static_cast<int>(wParam), lParam);
    return 0;
  }
  return onEvent(msg, wParam, lParam);
}

intptr_t CHaulmarkDlg::onEvent(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  namespace ev = transfer;
  const intptr_t id = static_cast<intptr_t>(wParam);
  switch (msg) {
    case kMsgShutdown:
      hidden_ = false;
      shutdown();
      return 0;
    case kMsgCloseRequest:
      requestClose();
      return 0;
    case ev::kEvRetryChosen: {
      CHMInternet* primary = slots_[0].get();
      if (primary == nullptr || !primary->IsBusy()) paused_ = true;
      if (paused_ && !finished_) togglePause();
      return 0;
    }
    case kMsgPauseRequest:
    case ev::kEvFailureShown:
      if (id < -1) return 0;
      if (msg == ev::kEvFailureShown && transfer::Context().quiet()) {
        // An unattended run has nobody to press Resume: it ends, unfinished and resumable.
        // Posted, not done here: this may be a sent question, and the sender must outlive it.
        givenUp_.insert(currentIndex_);
        platform::Post(handle(), kMsgShutdown);
        return 0;
      }
      if (lParam == 1) stoppedByConnection_ = true;
      if (!paused_) togglePause();
      return 0;
    case ev::kEvStopped:
      if (id >= -1) onConnectionStopped();
      return 0;
    case ev::kEvStatusChanged:
    case ev::kEvRedirected:
      refreshView();
      return 0;
    case ev::kEvLoginNeeded:
      onLoginNeeded(id, lParam);
      return 0;
    case ev::kEvResumeState:
      if (id >= -1) onResumeSupport(lParam);
      return 0;
    case ev::kEvRunOver:
      onCloseAfterRun();
      return 0;
    case ev::kEvGaveUp:
      if (item_ != nullptr && item_->IsSegmented() && anyTransferring() && findSlot(id) >= 0) {
        RemoveConnection(id);  // the others carry its work
        return 0;
      }
      givenUp_.insert(currentIndex_);
      shutdown();
      return 0;
    case ev::kEvStage:
      onStateCode(id, lParam);
      return 0;
    case ev::kEvNoMoreWork:
      if (id == -2 || id == -3) CheckAcceleration();
      onNoMoreWork(id);
      return 0;
    case ev::kEvMovedItem:
      if (id >= -1) onMovedItem(lParam);
      return 0;
    case ev::kEvSecondHidden:
      return 0;
    case ev::kEvOwnerHidden:
      return hidden_ ? 1 : 0;
    case ev::kEvAcceptNextItem:
      return onAcceptNextItem(id);
    case ev::kEvNotNeeded:
      RemoveConnection(id);
      return 0;
    case kMsgCheckAcceleration:
    case ev::kEvNewAlternate:
      CheckAcceleration();
      return 0;
    case ev::kEvAllSegmentsDone:
      onAllSegmentsDone();
      return 0;
    case ev::kEvFileReplaced:
      if (findConnection(id) != nullptr) startFileOver(lParam);
      return 0;
    case ev::kEvTookSegment:
      onSegmentTaken();
      return 0;
    case ev::kEvNotFound:
      if (findConnection(id) != nullptr) onFileNotFound();
      return 0;
    case ev::kEvVerifyWholeFile:
      return verifyWholeFile();
    default:
      return 0;
  }
}

void CHaulmarkDlg::onCommand(int id, intptr_t lParam) {
  switch (id) {
    case ui::kCmdPauseResume:
      stoppedByConnection_ = false;
      if (!finished_ && !paused_)
        for (auto& conn : slots_)
          if (conn) conn->TransferLog("User Paused", false, false);
      togglePause();
      return;
    case ui::kCmdCancel:
    case ui::kCmdCancelMenu:
      cancelOperation();
      return;
    case ui::kCmdFinishLater:
      stopAll(false);
      platform::Post(handle(), kMsgShutdown);
      return;
    case ui::kCmdTogglePause:
      togglePause();
      return;
    case ui::kCmdRunWhenDone:
      if (item_ == nullptr) return;
      if (lParam == ui::kRunWhenDoneOff || lParam == ui::kRunWhenDoneOn)
        item_->SetRunWhenDone(lParam == ui::kRunWhenDoneOn ? 1 : 0);
      else
        item_->SetRunWhenDone(item_->GetRunWhenDone() != 0 ? 0 : 1);
      refreshView();
      return;
    case ui::kCmdAddDownload: {
      // Saved beside the current file; the run takes them up after it.
      const std::string file = item_ != nullptr ? item_->GetFile() : std::string();
      const size_t slash = file.rfind('/');
      std::string text;
      while (face_.TakeAddedDownload(text)) {
        CHMScript script(list_);
        if (slash != std::string::npos) script.SetDownloadFolder(file.substr(0, slash + 1));
        script.AddItem(text, "", "", "", false);
      }
      return;
    }
    case ui::kCmdSpeedLimit:
      transfer::Context().speedLimitBytes = lParam > 0 ? int64_t{lParam} * 1024 : 0;
      return;
    case ui::kCmdProxySettings: {
      // Connections read the settings as they start, so what is saved here applies to every
      // connection made afterwards (those already open keep their way).
      ui::ProxyForm form = proxy::LoadProxyForm(proxy::ReadSystemProxy(), false);
      if (face_.EditProxySettings(form)) proxy::SaveProxyForm(form);
      return;
    }
    case ui::kCmdOpenWebPage:
    case ui::kCmdOpenWebPageToo:
      openWebPage();
      return;
    case ui::kCmdCopyDebugText:
      face_.CopyText(debugText());
      return;
    case ui::kCmdTransferDetails:
      // The first connection of the moment each time: it may be replaced while the viewer is up.
      face_.ShowDetails([this] {
        const CHMInternet* primary = slots_[0].get();
        if (primary == nullptr) return std::string();
        const std::string& log = primary->LogText();
        const size_t start = log.find_first_not_of(" \t\r\n");
        return start == std::string::npos ? std::string() : log.substr(start);
      });
      return;
    case ui::kCmdOpenFolder:
      if (item_ != nullptr) {
        const std::string path = item_->GetFile();
        platform::OpenWithDefaultHandler(path.substr(0, path.find_last_of('/') + 1));
      }
      return;
    default:
      return;
  }
}

// Every connection's log under a heading that numbers its slot from 1.
std::string CHaulmarkDlg::debugText() const {
  std::string text;
  for (size_t slot = 0; slot < slots_.size(); ++slot)
    if (slots_[slot] != nullptr)
      text += "********** Process #" + std::to_string(slot + 1) + "**********\r\n" +
              slots_[slot]->LogText();
  return text;
}

void CHaulmarkDlg::onTimer(uintptr_t id) {
  if (slots_[0] == nullptr && id != kTimerClose && id != kTimerShutdownAgain) return;
  switch (id) {
    case kTimerMain:
      return mainTick();
    case kTimerAutoClose:
      loop()->KillTimer(handle(), kTimerAutoClose);
      if (finished_ && transfer::Context().quiet()) scheduleClose(300);
      return;
    case kTimerClose:
      loop()->KillTimer(handle(), kTimerClose);
      if (closeTimerArmed_) {
        closeTimerArmed_ = false;
        platform::Post(handle(), kMsgCloseRequest);
      }
      return;
    case kTimerShutdownAgain:
      loop()->KillTimer(handle(), kTimerShutdownAgain);
      shutdown();
      return;
    default:
      return;
  }
}

void CHaulmarkDlg::startTimers() {
  if (timersRunning_) return;
  timersRunning_ = loop() != nullptr && loop()->SetTimer(handle(), kTimerMain, 1000);
}

void CHaulmarkDlg::stopTimers() {
  if (!timersRunning_ || anyTransferring()) return;
  loop()->KillTimer(handle(), kTimerMain);
  timersRunning_ = false;
}

void CHaulmarkDlg::mainTick() {
  transfer::TransferContext& context = transfer::Context();
  if (finished_) {
    if (context.quiet()) loop()->SetTimer(handle(), kTimerAutoClose, 3000);
    return;
  }
  refreshView();
  if (checkAcceleration_ && item_->GetElapsed() > 2) {
    checkAcceleration_ = false;
    platform::Post(handle(), kMsgCheckAcceleration);
  }
  if (anyTransferring()) CountTransferSecond(*item_, buildStore_);
  context.bytesThisSecond = 0;
  context.secondStartMs = loop()->NowMs();

  const double speed = view_.speedKBs;
  ++tickCounter_;
  if (tickCounter_ >= 8 || (tickCounter_ >= 6 && speed >= 7) ||
      (tickCounter_ >= 4 && speed >= 15) || (tickCounter_ >= 2 && speed >= 30)) {
    tickCounter_ = speed == 0 ? 6 : 0;
    separateSharedSegment();
    if (oneIn(10)) list_.RequestSave();
  }
  segmentedPauseState();

  if (item_->GetTorrentFile().empty() && !finished_) {
    const CHMInternet* primary = slots_[0].get();
    const int64_t size = item_->GetSize();
    const int64_t present =
        primary != nullptr ? primary->StartOffset() + primary->Received() : item_->GetStart();
    const bool wasSet = allBytesPresent_;
    // A segmented item is whole when its map is: no single stream tells.
    allBytesPresent_ =
        item_->IsSegmented() ? item_->AllSegmentsDone() : size > 0 && present >= size;
    if (wasSet && allBytesPresent_) {
      // Every byte is on disk but the connection did not end: finish the file now.
      for (auto& conn : slots_)
        if (conn && !conn->IsFinishing()) platform::Post(conn->handle(), transfer::kMsgFinishNow);
      allBytesPresent_ = false;
    }
  }
}

int CHaulmarkDlg::findSlot(intptr_t id) const {
  for (int i = 0; i < kConnectionSlots; ++i)
    if (slots_[static_cast<size_t>(i)] && slots_[static_cast<size_t>(i)]->SegmentNumber() == id)
      return i;
  return -1;
}

CHMInternet* CHaulmarkDlg::findConnection(intptr_t id) const {
  const int slot = findSlot(id);
  return slot < 0 ? nullptr : slots_[static_cast<size_t>(slot)].get();
}

bool CHaulmarkDlg::anyTransferring() const {
  for (const auto& conn : slots_)
    if (conn && conn->IsTransferring()) return true;
  return false;
}

void CHaulmarkDlg::postState(intptr_t code) {
  platform::Post(handle(), transfer::kEvStage, static_cast<uintptr_t>(kWindowId), code);
}

void CHaulmarkDlg::onConnectionStopped() {
  paused_ = true;
  if (!anyTransferring()) {
    const CHMInternet* primary = slots_[0].get();
    if (finished_) {
      postState(transfer::kStageFinishedWithData);
    } else if (primary != nullptr && primary->ServerEnded()) {
      view_.statusLine = statusText(148, 169);
      postState(7);
    } else {
      postState(stoppedByConnection_ ? 2 : 6);
    }
  }
  stoppedByConnection_ = false;
  setPauseButton(ui::PauseButtonState::kResume);
  refreshView();
}

void CHaulmarkDlg::onStateCode(intptr_t id, intptr_t code) {
  if (id != kWindowId && findConnection(id) == nullptr) return;
  switch (code) {
    case transfer::kStageDataStarted:
      statusCode_ = 0;
      startTimers();
      if (findSlot(id) == 0) {
        checkAcceleration_ = true;
        checkFreeSpace();
      }
      break;
    case transfer::kStageRequestStarting:
      if (finished_) break;
      if (!anyTransferring() && loop() != nullptr && item_ != nullptr) {
        std::array<CHMInternet*, kConnectionSlots> connections{};
        for (size_t i = 0; i < connections.size(); ++i)
          connections[i] = slots_[i].get();
        sampler_.Restart(loop()->NowMs(), ReadFileFigures(*item_, connections).received);
      }
      paused_ = false;
      setPauseButton(ui::PauseButtonState::kPause);
      statusCode_ = 242;
      startTimers();
      break;
    case transfer::kStageProbing:
      statusCode_ = 1001;
      break;
    case 6:
      statusCode_ = 187;
      break;
    default:
      break;
  }
  refreshView();
}

void CHaulmarkDlg::onResumeSupport(intptr_t lParam) {
  view_.statusLine.clear();
  if (lParam == 0) {
    view_.statusLine = statusText(126, 482);
    view_.page.resumes = 0;
    setPauseButton(ui::PauseButtonState::kStop);
  } else if (item_ != nullptr && !item_->IsSegmented()) {
    const std::string answer = item_->GetResumeAnswer();
    if (answer == resources::LoadString(234)) {
      view_.page.resumes = 1;
      if (item_->GetResumeNumber() > 0) {
        char text[64];
        std::snprintf(text, sizeof text, statusText(184, 481).c_str(), item_->GetResumeNumber());
        view_.statusLine = text;
      }
      setPauseButton(ui::PauseButtonState::kPause);
    } else {
      if (answer == resources::LoadString(235)) view_.page.resumes = 0;
      setPauseButton(ui::PauseButtonState::kStop);
    }
  }
  refreshView();
}

void CHaulmarkDlg::onNoMoreWork(intptr_t id) {
  if (id == -4 || id == -9 || id == -5 || id == -6 || id == -2 || id == -3) return;
  const CHMInternet* conn = findConnection(id);
  const bool torrent = item_ != nullptr && !item_->GetTorrentFile().empty();
  if (!torrent && id >= -1 && conn != nullptr && !conn->IsFinishing()) return;  // still has work
  endOfRun();
}

void CHaulmarkDlg::onCloseAfterRun() {
  scheduleClose(300);
}

void CHaulmarkDlg::resetFileCounters() {
  sampler_.Reset();
  finished_ = false;
  allBytesPresent_ = false;
  view_.speedKBs = 0;
  view_.percent = 0;
  view_.progressText.clear();
  view_.timeLine.clear();
  view_.statusLine.clear();
  view_.page.remainSeconds = -1;
  view_.page.resumes = -1;
}

intptr_t CHaulmarkDlg::onAcceptNextItem(intptr_t id) {
  const int slot = findSlot(id);
  if (slot < 0) return 0;
  if (slot != 0) std::swap(slots_[0], slots_[static_cast<size_t>(slot)]);
  for (int i = 1; i < kConnectionSlots; ++i) {
    if (!slots_[static_cast<size_t>(i)]) continue;
    slots_[static_cast<size_t>(i)]->StopConnection(false);
    slots_[static_cast<size_t>(i)].reset();
  }
  resetFileCounters();
  refreshView();
  return 1;
}

void CHaulmarkDlg::onMovedItem(intptr_t lParam) {
  const int32_t newIndex = static_cast<int32_t>(lParam / 65536);
  const int32_t oldIndex = static_cast<int32_t>(lParam % 65536);
  currentIndex_ = newIndex;
  item_ = list_.Item(newIndex);
  resetFileCounters();
  {
    CSafeSingleLock lock(kUpdatingLock, true);
    ItemOwnerTable::Process().Move(oldIndex, newIndex, this);
  }
  view_.closeText = buttonText(328);
  startTimers();
  refreshView();
}

}  // namespace control
