// The controller's messages, its one-second tick, and the move from one file to the next.
#include "control/download_controller.h"

#include <algorithm>
#include <random>

#include "app/script.h"
#include "app/store/dev_log.h"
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

// Names the lock held while the destructor, Start and onMovedItem change the item owner table.
constexpr std::string_view kUpdatingLock = "HM_Updating";

// True once in n calls on average; n must be at least 1, or the range 0 to n - 1 is invalid.
bool oneIn(int n) {
  static std::minstd_rand random(std::random_device{}());
  return std::uniform_int_distribution<int>(0, n - 1)(random) == 0;
}

}  // namespace

// Registers and opens nothing: that is left to Start, which can report failure.
CHaulmarkDlg::CHaulmarkDlg(items::DownloadList& list, CIniData& buildStore, ui::DownloadFace& face)
    : list_(list), buildStore_(buildStore), face_(face) {}

// The state turns to closing first, so OnMessage ignores whatever reaches the window while it is
// taken apart. Unregister comes last, after the connections that were created with this window's
// handle are gone.
CHaulmarkDlg::~CHaulmarkDlg() {
  if (!run_.Closing()) setState(RunState::kClosing);
  leavePool();
  // The pointer Take returns is dropped at once, which destroys the connection.
  for (int32_t n = 0; n < ConnectionSlots::kCount; ++n)
    slots_.Take(SlotNumber{n});
  {
    CSafeSingleLock lock(kUpdatingLock, true);
    ItemOwnerTable::Process().ReleaseAll(this);
  }
  transfer::TransferContext& context = transfer::Context();
  // Both hooks capture this window, so they must not be called once it is gone.
  context.nextItemIndex = nullptr;
  context.moveItemOwner = nullptr;
  Unregister();
}

void CHaulmarkDlg::installContext() {
  transfer::TransferContext& context = transfer::Context();
  context.list = &list_;
  context.buildData = &buildStore_;
  context.saveBuildData = [this] { buildStore_.Save(); };
  context.nextItemIndex = [this](int32_t current) {
    return NextItemIndex(ItemNumber{current}).value;
  };
  context.openDownloadWindows = [] { return 1; };
  // A null conn, or one that is not finishing, counts as given up: the old item stays in the list
  // and its number goes into givenUp_, which NextItemIndex skips.
  context.moveItemOwner = [this](CHMInternet* conn, int32_t oldIndex, int32_t newIndex) {
    const ItemNumber oldItem{oldIndex};
    // A finished file leaves the list; one given up on stays for the next run but is not taken
    // up again in this one (two failing files would otherwise hand over to each other for ever).
    if (conn != nullptr && conn->IsFinishing() && givenUp_.count(oldItem) == 0)
      list_.ReleaseItem(std::to_string(oldIndex));
    else
      givenUp_.insert(oldItem);
    ItemOwnerTable::Process().Move(oldItem, ItemNumber{newIndex}, this);
  };
  context.runFile = [](const std::string& path) { platform::OpenWithDefaultHandler(path); };
  context.prompts = &ui::FacePrompts();
}

// Registers first, because the face and the connection are both given the window's handle. A false
// return can leave the window in the pool or the item owned; the destructor undoes both.
bool CHaulmarkDlg::Start(ItemNumber itemIndex, const std::string& title) {
  if (Register() == platform::kNoTarget) return false;
  joinPool();
  installContext();
  title_ = title;
  basicTimeFormat_ = GetSetting(settings::kSharedConfig, "BasicTimeFmt", 0) != 0;
  compactButtons_ = GetSetting(settings::kSharedConfig, "Smaller", 0) != 0;
  currentIndex_ = itemIndex;
  item_ = list_.Item(itemIndex.value);
  if (item_ == nullptr) return false;
  {
    // From here on the owner table names this window for the item; NextItemIndex asks that table
    // before it offers a number.
    CSafeSingleLock lock(kUpdatingLock, true);
    ItemOwnerTable::Process().Set(itemIndex, this);
  }
  face_.Open(handle());
  auto conn = std::make_unique<CHMInternet>();
  if (!conn->Create(handle(), kPrimarySlot.value, kNoSegment.value, item_, itemIndex.value))
    return false;
  conn->PrepareConnection();
  // The table must hold the connection before the lines below, which reach it through Primary().
  slots_.Put(kPrimarySlot, std::move(conn));
  // An item already in segments goes on with them: the primary takes a segment still to do.
  if (item_->IsSegmented() && item_->GetTorrentFile().empty()) slots_.Primary()->PickSegment(false);
  view_.closeText = buttonText(328);
  setPauseButton(ui::PauseButtonState::kPause);
  startTimers();
  // The request is posted, so Start returns before the connection handles it. A torrent item gets
  // no start request here.
  if (item_->GetTorrentFile().empty())
    platform::Post(slots_.Primary()->handle(), transfer::kMsgStartRequest);
  refreshView();
  return true;
}

// Searches from 0 each time, so the lowest usable number wins, not the one after current. With a
// highest slot of 3 it looks at 0 to 4; numbers above 99 are never reached. Returns kNoItem when
// nothing is left.
ItemNumber CHaulmarkDlg::NextItemIndex(ItemNumber current) const {
  const int32_t scan = std::min(list_.HighestSlot() + 2, 100);
  for (int32_t i = 0; i < scan; ++i) {
    const ItemNumber number{i};
    if (number == current || givenUp_.count(number) != 0) continue;
    const items::DownloadItem* item = list_.Item(i);
    if (item == nullptr || item->IsEmpty() || item->GetAddress().empty()) continue;
    if (!ItemOwnerTable::Process().FreeFor(number, this)) continue;
    return number;
  }
  return kNoItem;
}

// ---- Messages ----

intptr_t CHaulmarkDlg::OnMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  // Timers, commands and events still queued when the run closes end here, so the handlers below
  // start on a run that is not closing.
  if (run_.Closing()) return 0;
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
  // The sender's id travels as an unsigned value; the cast back to signed restores negative
  // notices such as -2.
  const ConnectionId id{static_cast<intptr_t>(wParam)};
  switch (msg) {
    case kMsgShutdown:
      hidden_ = false;
      shutdown();
      return 0;
    case kMsgCloseRequest:
      requestClose();
      return 0;
    case ev::kEvRetryChosen: {
      // Resumes a paused run, and one whose primary connection is idle.
      const CHMInternet* primary = slots_.Primary();
      if (!Finished() && (primary == nullptr || !primary->IsBusy() || Paused())) resume();
      return 0;
    }
    case kMsgPauseRequest:
    case ev::kEvFailureShown:
      if (!FromConnection(id)) return 0;
      if (msg == ev::kEvFailureShown && transfer::Context().quiet()) {
        // An unattended run has nobody to press Resume: it ends, unfinished and resumable.
        // Posted, not done here: this may be a sent question, and the sender must outlive it.
        givenUp_.insert(currentIndex_);
        platform::Post(handle(), kMsgShutdown);
        return 0;
      }
      // Kept until onConnectionStopped, which can then post state 2 instead of 6.
      if (lParam == 1) stoppedByConnection_ = true;
      if (!Paused()) pause();
      return 0;
    case ev::kEvStopped:
      if (FromConnection(id)) onConnectionStopped();
      return 0;
    case ev::kEvStatusChanged:
    case ev::kEvRedirected:
      refreshView();
      return 0;
    case ev::kEvLoginNeeded:
      onLoginNeeded(id, lParam);
      return 0;
    case ev::kEvResumeState:
      if (FromConnection(id)) onResumeSupport(lParam);
      return 0;
    case ev::kEvRunOver:
      onCloseAfterRun();
      return 0;
    case ev::kEvGaveUp:
      // The id must still be in the table and some connection must be transferring. Otherwise the
      // whole item is given up: NextItemIndex will not offer it again in this window, and the run
      // shuts down.
      if (item_ != nullptr && item_->IsSegmented() && anyTransferring() && slots_.Find(id)) {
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
      // These two ids are notices, not connections: they only ask for an acceleration check, and
      // onNoMoreWork returns at once for them.
      if (id == ConnectionId{-2} || id == ConnectionId{-3}) CheckAcceleration();
      onNoMoreWork(id);
      return 0;
    case ev::kEvMovedItem:
      if (FromConnection(id)) onMovedItem(lParam);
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
      // A report from a connection that has left the table is ignored. lParam is the size of the
      // new file; startFileOver takes a negative one as 0.
      if (slots_.FindConnection(id) != nullptr) startFileOver(lParam);
      return 0;
    case ev::kEvTookSegment:
      onSegmentTaken();
      return 0;
    case ev::kEvNotFound:
      if (slots_.FindConnection(id) != nullptr) onFileNotFound();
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
      // This pause is the user's, so a mark left by a connection must not turn the state posted
      // later into 2.
      stoppedByConnection_ = false;
      // The same command also resumes, so the log line is written only when a running download is
      // about to pause.
      if (State() == RunState::kDownloading)
        for (CHMInternet* conn : slots_.Open())
          conn->TransferLog("User Paused", false, false);
      togglePause();
      return;
    case ui::kCmdCancel:
    case ui::kCmdCancelMenu:
      cancelOperation();
      return;
    case ui::kCmdFinishLater:
      // The connections are stopped now, but the shutdown is posted, so this command returns
      // before the window goes down.
      stopAll(false);
      platform::Post(handle(), kMsgShutdown);
      return;
    case ui::kCmdTogglePause:
      togglePause();
      return;
    case ui::kCmdRunWhenDone:
      if (item_ == nullptr) return;
      // An explicit on or off sets the value; any other lParam flips the present one.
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
        // The folder keeps its final slash: "/d/a.bin" gives "/d/". Without a slash in the path no
        // folder is set.
        if (slash != std::string::npos) script.SetDownloadFolder(file.substr(0, slash + 1));
        script.AddItem(text, "", "", "", false);
      }
      return;
    }
    case ui::kCmdSpeedLimit:
      // lParam is in units of 1024 bytes, so 500 becomes 512000; it is widened before the
      // multiplication so that large values do not overflow. Zero and negative values store 0.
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
        const CHMInternet* primary = slots_.Primary();
        if (primary == nullptr) return std::string();
        const std::string& log = primary->LogText();
        const size_t start = log.find_first_not_of(" \t\r\n");
        return start == std::string::npos ? std::string() : log.substr(start);
      });
      return;
    case ui::kCmdOpenFolder:
      if (item_ != nullptr) {
        const std::string path = item_->GetFile();
        // "/d/a.bin" opens "/d/". When there is no slash, npos + 1 wraps to 0 and the path is
        // empty.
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
  for (int32_t n = 0; n < ConnectionSlots::kCount; ++n)
    if (const CHMInternet* conn = slots_.At(SlotNumber{n}))
      text += "********** Process #" + std::to_string(n + 1) + "**********\r\n" + conn->LogText();
  return text;
}

void CHaulmarkDlg::onTimer(uintptr_t id) {
  // Without a primary connection there is nothing to measure, but a pending close or a repeated
  // shutdown must still go through.
  if (slots_.Primary() == nullptr && id != kTimerClose && id != kTimerShutdownAgain) return;
  switch (id) {
    case kTimerMain:
      return mainTick();
    case kTimerAutoClose:
      // Timers repeat until killed, as the main tick relies on, so the ones meant to fire once
      // kill themselves first.
      loop()->KillTimer(handle(), kTimerAutoClose);
      if (Finished() && transfer::Context().quiet()) scheduleClose(300);
      return;
    case kTimerClose:
      loop()->KillTimer(handle(), kTimerClose);
      // The flag is cleared before posting, so one arming gives at most one close request, even if
      // another tick is already queued.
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
  // Without a loop the flag stays false, and a later call tries again.
  timersRunning_ = loop() != nullptr && loop()->SetTimer(handle(), kTimerMain, 1000);
}

void CHaulmarkDlg::stopTimers() {
  // The tick goes on while any connection transfers, since it refreshes the figures and counts the
  // transfer time.
  if (!timersRunning_ || anyTransferring()) return;
  loop()->KillTimer(handle(), kTimerMain);
  timersRunning_ = false;
}

void CHaulmarkDlg::mainTick() {
  transfer::TransferContext& context = transfer::Context();
  if (Finished()) {
    if (context.quiet()) loop()->SetTimer(handle(), kTimerAutoClose, 3000);
    return;
  }
  refreshView();
  // Armed when the primary's data starts or the file is started over, and cleared before posting,
  // so each arming gives one check. The wait lets a speed estimate form first.
  if (checkAcceleration_ && item_->GetElapsed() > 2) {
    checkAcceleration_ = false;
    platform::Post(handle(), kMsgCheckAcceleration);
  }
  if (anyTransferring()) CountTransferSecond(*item_, buildStore_);
  // The byte count and its start time are reset together; otherwise bytes of one second would be
  // set against the start of another.
  context.bytesThisSecond = 0;
  context.secondStartMs = loop()->NowMs();

  const double speed = view_.speedKBs;
  ++tickCounter_;
  // The faster the download, the sooner a round comes: every 2 ticks from 30 KB/s, 4 from 15, 6
  // from 7, otherwise 8. At 20 KB/s the counter reaches 4 and the round runs.
  if (tickCounter_ >= 8 || (tickCounter_ >= 6 && speed >= 7) ||
      (tickCounter_ >= 4 && speed >= 15) || (tickCounter_ >= 2 && speed >= 30)) {
    // At speed 0 the count resumes at 6, so the next round comes after two more ticks instead of
    // eight.
    tickCounter_ = speed == 0 ? 6 : 0;
    separateSharedSegment();
    // A save is asked for in about one round of ten, so at 30 KB/s or more roughly every 20
    // seconds.
    if (oneIn(10)) list_.RequestSave();
  }
  segmentedPauseState();

  if (item_->GetTorrentFile().empty() && !Finished()) {
    const CHMInternet* primary = slots_.Primary();
    const int64_t size = item_->GetSize();
    // Bytes from before a resume count too: a stream started at 600 that has received 400 has 1000
    // present.
    const int64_t present =
        primary != nullptr ? primary->StartOffset() + primary->Received() : item_->GetStart();
    const bool wasSet = allBytesPresent_;
    // A segmented item is whole when its map is: no single stream tells.
    allBytesPresent_ =
        item_->IsSegmented() ? item_->AllSegmentsDone() : size > 0 && present >= size;
    // Two ticks in a row must find the file whole, which gives the connections about a second to
    // end by themselves.
    if (wasSet && allBytesPresent_) {
      // Every byte is on disk but the connection did not end: finish the file now.
      for (CHMInternet* conn : slots_.Open())
        if (!conn->IsFinishing()) platform::Post(conn->handle(), transfer::kMsgFinishNow);
      // Starts the two-tick wait again, so the finish message is not repeated on the very next
      // tick.
      allBytesPresent_ = false;
    }
  }
}

bool CHaulmarkDlg::anyTransferring() const {
  for (const CHMInternet* conn : slots_.Open())
    if (conn->IsTransferring()) return true;
  return false;
}

// The code comes back through the window's own queue, so onStateCode sees it after the current
// handler has returned. kWindowId lets it pass there without a matching connection.
void CHaulmarkDlg::postState(intptr_t code) {
  platform::Post(handle(), transfer::kEvStage, static_cast<uintptr_t>(kWindowId.value), code);
}

std::string CHaulmarkDlg::logName() const {
  return "item " + std::to_string(currentIndex_.value) + " window";
}

void CHaulmarkDlg::setState(RunState next) {
  const RunState old = run_.State();
  if (old == next) return;
  // A refused change is only logged. The caller gets no answer, so code that depends on the new
  // state has to read it back.
  const bool moved = run_.Set(next);
  const std::string change =
      "[" + std::string(RunStateName(old)) + "] -> [" + std::string(RunStateName(next)) + "]";
  if (!moved) {
    HM_LOG(kWarn, logName(), "run " + change + " refused");
    return;
  }
  HM_LOG(kDebug, logName(), "run " + change);
  CHMInternet* primary = slots_.Primary();
  if (primary != nullptr && primary->Settings().traceStates)
    primary->TransferLog(change, false, false);
}

void CHaulmarkDlg::onConnectionStopped() {
  // A finished run stays finished (it counts as paused).
  if (!Paused()) setState(RunState::kPaused);
  // The state is posted only once the last connection has stopped. While others of a segmented
  // item still transfer, the next tick's segmentedPauseState turns the run back to downloading.
  if (!anyTransferring()) {
    const CHMInternet* primary = slots_.Primary();
    if (Finished()) {
      postState(transfer::kStageFinishedWithData);
    } else if (primary != nullptr && primary->ServerEnded()) {
      view_.statusLine = statusText(148, 169);
      postState(7);
    } else {
      // onStateCode gives 6 a status of its own, while 2 leaves the status code as it was.
      postState(stoppedByConnection_ ? 2 : 6);
    }
  }
  stoppedByConnection_ = false;
  setPauseButton(ui::PauseButtonState::kResume);
  refreshView();
}

void CHaulmarkDlg::onStateCode(ConnectionId id, intptr_t code) {
  // A late report from a connection already out of the table must not change the status; the
  // window's own reports carry kWindowId.
  if (id != kWindowId && slots_.FindConnection(id) == nullptr) return;
  switch (code) {
    case transfer::kStageDataStarted:
      statusCode_ = 0;
      startTimers();
      // Only the primary's first data arms the acceleration check; otherwise each extra connection
      // it opens would ask for another.
      if (slots_.Find(id) == kPrimarySlot) {
        checkAcceleration_ = true;
        checkFreeSpace();
      }
      break;
    case transfer::kStageRequestStarting:
      if (Finished()) break;
      // Sampling restarts from the bytes already received, so a resumed file's old part does not
      // count as speed. While others transfer, a restart would throw away their running estimate.
      if (!anyTransferring() && loop() != nullptr && item_ != nullptr)
        sampler_.Restart(loop()->NowMs(), ReadFileFigures(*item_, slots_.Pointers()).received);
      setState(RunState::kDownloading);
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

// An lParam of 0 means the transfer cannot be resumed. For any other value a segmented item only
// has its status line cleared, while a single stream is judged by the answer stored in the item.
void CHaulmarkDlg::onResumeSupport(intptr_t lParam) {
  view_.statusLine.clear();
  if (lParam == 0) {
    view_.statusLine = statusText(126, 482);
    view_.page.resumes = 0;
    setPauseButton(ui::PauseButtonState::kStop);
  } else if (item_ != nullptr && !item_->IsSegmented()) {
    const std::string answer = item_->GetResumeAnswer();
    // The answer is compared as text, so it must have been stored with exactly the wording of this
    // resource string.
    if (answer == resources::LoadString(234)) {
      view_.page.resumes = 1;
      if (item_->GetResumeNumber() > 0) {
        char text[64];
        // The format comes from the string resources and must take exactly the one number passed.
        // Longer results are cut to 63 characters.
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

void CHaulmarkDlg::onNoMoreWork(ConnectionId id) {
  // Notices of the window's own, not a connection's end.
  for (const intptr_t notice : {-4, -9, -5, -6, -2, -3})
    if (id == ConnectionId{notice}) return;
  // conn may be null. A torrent item, or an id with no connection behind it, goes straight on to
  // endOfRun.
  const CHMInternet* conn = slots_.FindConnection(id);
  const bool torrent = item_ != nullptr && !item_->GetTorrentFile().empty();
  // A connection that still has work is not the end.
  if (!torrent && FromConnection(id) && conn != nullptr && !conn->IsFinishing()) return;
  endOfRun();
}

void CHaulmarkDlg::onCloseAfterRun() {
  scheduleClose(300);
}

void CHaulmarkDlg::resetFileCounters() {
  // The old file's samples must go, or its byte counts would distort the speed of the next one.
  sampler_.Reset();
  // A new file after the end: the run is no longer finished, and still paused.
  if (Finished()) setState(RunState::kPaused);
  allBytesPresent_ = false;
  view_.speedKBs = 0;
  view_.percent = 0;
  view_.progressText.clear();
  view_.timeLine.clear();
  view_.statusLine.clear();
  view_.page.remainSeconds = -1;
  // Here -1 stands for not known yet; onResumeSupport later sets 0 or 1.
  view_.page.resumes = -1;
}

intptr_t CHaulmarkDlg::onAcceptNextItem(ConnectionId id) {
  const std::optional<SlotNumber> slot = slots_.Find(id);
  if (!slot) return 0;
  // The connection must be in slot 0 before the extras are closed: one asking from slot 3 would
  // otherwise be destroyed by the next call. The old primary takes its slot and is closed instead.
  if (*slot != kPrimarySlot) slots_.SwapWithPrimary(*slot);
  closeExtraConnections();
  resetFileCounters();
  refreshView();
  return 1;
}

void CHaulmarkDlg::onMovedItem(intptr_t lParam) {
  // Both numbers share one value, new * 65536 + old: 327682 is a move from item 2 to item 5. The
  // old number must be below 65536 for this to hold.
  const ItemNumber newIndex{static_cast<int32_t>(lParam / 65536)};
  const ItemNumber oldIndex{static_cast<int32_t>(lParam % 65536)};
  currentIndex_ = newIndex;
  item_ = list_.Item(newIndex.value);
  resetFileCounters();
  {
    CSafeSingleLock lock(kUpdatingLock, true);
    // Giving up the old item and taking the new one happen under one hold of the lock, so others
    // that take it never see the move half done.
    ItemOwnerTable::Process().Move(oldIndex, newIndex, this);
  }
  view_.closeText = buttonText(328);
  startTimers();
  refreshView();
}

}  // namespace control
