// The connections of a segmented download: when an item is accelerated, how many connections
// it gets and where each starts, and what happens when one is no longer needed.
#include "control/connection_pool.h"

#include <algorithm>
#include <random>
#include <vector>

#include "app/build_data.h"
#include "app/store/safe_single_lock.h"
#include "control/download_controller.h"
#include "items/download_item.h"
#include "net/output/output_file_setup.h"
#include "net/transfer/transfer_context.h"
#include "net/transfer/transfer_events.h"
#include "net/url/url.h"
#include "platform/file.h"

namespace control {

using transfer::CHMInternet;

constexpr int32_t kSlowAloneSeconds = 180;

bool ShouldAccelerate(bool accelerate, int64_t size, int32_t estimatedSeconds) {
  return accelerate && size >= kSmallestAccelerated && estimatedSeconds >= kAccelerateSeconds;
}

int32_t ConnectionTarget(int32_t wanted, int32_t alternates, int32_t undone, int32_t open,
                         int32_t others, int32_t serverRoom) {
  const int32_t perItem = kConnectionsPerAddress * std::max(1, alternates);
  const int32_t budget = std::max(0, kProcessConnections - others);
  int32_t n = std::min({wanted, perItem, budget + open, serverRoom + open});
  n = std::max(n, 1);
  return std::min(n, undone);
}

int32_t ServerRoom(const std::vector<int32_t>& openPerAddress) {
  int32_t room = 0;
  for (int32_t open : openPerAddress)
    room += kServerConnections - open;
  return std::clamp(room, 0, kServerConnections);
}

SegmentNumber SpreadStart(SegmentNumber first, int32_t count, int32_t i, int32_t n) {
  if (n <= 0) return first;
  return SegmentNumber{first.value + static_cast<int32_t>(int64_t{count - first.value} * i / n)};
}

namespace {

int32_t usedAlternates(const items::DownloadItem& item) {
  int32_t n = 0;
  for (int32_t i = 0; i < items::kAlternateCount; ++i)
    n += item.GetAlternate(i).empty() ? 0 : 1;
  return n;
}

bool oneIn(int n) {
  static std::minstd_rand random(std::random_device{}());
  return std::uniform_int_distribution<int>(0, n - 1)(random) == 0;
}

// The download windows of the process; all run on the user-interface thread.
std::vector<const CHaulmarkDlg*>& poolWindows() {
  static std::vector<const CHaulmarkDlg*> windows;
  return windows;
}

std::string serverOf(const std::string& address) {
  return address.empty() ? std::string() : GetURLHost(address);
}

}  // namespace

void CHaulmarkDlg::joinPool() {
  auto& windows = poolWindows();
  if (std::find(windows.begin(), windows.end(), this) == windows.end()) windows.push_back(this);
}

void CHaulmarkDlg::leavePool() {
  auto& windows = poolWindows();
  windows.erase(std::remove(windows.begin(), windows.end(), this), windows.end());
}

int32_t CHaulmarkDlg::otherWindowsConnections() const {
  int32_t used = 0;
  for (const CHaulmarkDlg* window : poolWindows()) {
    if (window == this || window->item_ == nullptr || window->Closed()) continue;
    const items::DownloadItem& item = *window->item_;
    used += item.IsSegmented() ? std::max(1, item.GetSegmentConnections()) : 1;
  }
  return used;
}

int32_t CHaulmarkDlg::serverRoom() const {
  std::vector<std::string> servers;
  for (int32_t n = 0; n < items::kAlternateCount; ++n)
    if (!item_->GetAlternate(n).empty()) servers.push_back(serverOf(item_->GetAlternate(n)));
  if (servers.empty()) servers.push_back(serverOf(item_->GetAddress()));
  std::vector<int32_t> open(servers.size(), 0);
  for (const CHaulmarkDlg* window : poolWindows())
    for (const CHMInternet* conn : window->slots_.Open()) {
      const std::string server =
          serverOf(conn->Address().empty() ? window->item_->GetAddress() : conn->Address());
      for (size_t i = 0; i < servers.size(); ++i)
        open[i] += servers[i] == server ? 1 : 0;
    }
  return ServerRoom(open);
}

void CHaulmarkDlg::shareSiblings() {
  if (item_ == nullptr) return;
  CSafeSingleLock lock("HM_OtherHMI" + std::to_string(currentIndex_.value), true);
  slots_.ShareSiblings();
}

void CHaulmarkDlg::CheckAcceleration() {
  if (run_.Closing() || item_ == nullptr || Finished()) return;
  BuildData build(buildStore_);
  const int32_t wanted = build.Connections();
  if (item_->IsSegmented() && OccupiedSlots() >= wanted) return;
  if (item_->GetSize() < kSmallestAccelerated) return;
  lastSampleMs_ = 0;  // a fresh estimate
  refreshView();
  if (ShouldAccelerate(build.Accelerate(), item_->GetSize(), sampler_.EstimatedSeconds()))
    OpenConnections(wanted);
}

void CHaulmarkDlg::OpenConnections(int32_t wanted) {
  CHMInternet* primary = slots_.Primary();
  if (run_.Closing() || item_ == nullptr || item_->GetSize() == 0) return;
  if (primary != nullptr && primary->SingleConnectionMode()) return;
  const std::string path = item_->GetFile();
  if (item_->IsSegmented() && !Finished() && !platform::FileExists(path)) item_->SetSegmented(0);

  const bool fresh = !item_->IsSegmented();
  const output::PreallocateHooks hooks{
      [this](std::string_view text) {
        view_.statusLine = std::string(text);
        refreshView();
      },
      {},
      transfer::Context().quiet() ? nullptr : &transfer::Context().prompter(),
      true};
  if (output::PreallocateForSegments(path, item_->GetSize(), hooks) ==
      output::PreallocateResult::kFailed)
    return;
  view_.statusLine.clear();
  SegmentNumber first{0};
  if (fresh) first = SegmentNumber{std::max(0, item_->MakeSegments())};
  const int32_t count = item_->SegmentCount();

  const int32_t n = ConnectionTarget(wanted, usedAlternates(*item_), item_->CountUndoneSegments(),
                                     OccupiedSlots(), otherWindowsConnections(), serverRoom());
  item_->SetSegmentConnections(n);
  // The primary keeps its stream: it fills what it is in and owns the first segment left.
  if (fresh && primary != nullptr) primary->SetSegment(first.value);

  for (int32_t i = 0; i < n && i < kConnectionSlots; ++i) {
    const SlotNumber slot{i};
    if (slots_.At(slot) != nullptr) continue;
    const SegmentNumber segment = fresh ? SpreadStart(first, count, i, n) : kNoSegment;
    auto made = std::make_unique<CHMInternet>();
    if (!made->Create(handle(), slot.value, segment.value, item_, currentIndex_.value)) break;
    CHMInternet& conn = *made;
    slots_.Put(slot, std::move(made));
    shareSiblings();
    // A connection the addresses have no room for is not made, and no more after it.
    if (!conn.ChooseAlternateForConnection()) {
      slots_.Take(slot);
      shareSiblings();
      break;
    }
    if (!fresh && !conn.PickSegment(false)) {
      slots_.Take(slot);
      break;
    }
    if (!fresh || segment != first) platform::Post(conn.handle(), transfer::kMsgStartRequest);
  }
  shareSiblings();
  refreshView();
}

void CHaulmarkDlg::RemoveConnection(ConnectionId id) {
  if (id.value < 0) return;
  if (const std::optional<SlotNumber> slot = slots_.Find(id)) removeSlot(*slot);
}

void CHaulmarkDlg::removeSlot(SlotNumber slot) {
  CHMInternet* conn = slots_.At(slot);
  if (conn == nullptr || item_ == nullptr) return;
  if (slot == kPrimarySlot && OccupiedSlots() == 1) {
    // The only connection left carries on alone over what is still undone; without segments
    // there is nothing to carry on with, and the window shows it stopped.
    if (!item_->IsSegmented()) return onConnectionStopped();
    if (!item_->GetTorrentFile().empty()) return;
    conn->StopConnection(true);
    // A server that answers every range with the whole file has no segments to give: asking
    // again would bring the same answer, hundreds of times a second. The file is fetched
    // whole instead; its piece checksums still hold and are checked at the end.
    if (!conn->Resumable()) return fetchWhole(*conn);
    if (item_->IsSegmented() && !conn->PickSegment(false)) return;
    platform::Post(conn->handle(), transfer::kMsgStartRequest);
    return;
  }
  conn->StopConnection(false);
  // Later slots move down, so slot 0 is never empty while others run; slot numbers and the ids
  // that follow them move along.
  slots_.Remove(slot);
  shareSiblings();
  const int32_t planned = item_->GetSegmentConnections();
  if (planned <= 1) {
    // Alone on the file: when it will take minutes more, the fastest mirror is worth a move.
    CHMInternet* primary = slots_.Primary();
    if (primary != nullptr && primary->SecondsLeft() == 0) primary->UpdateSpeed();
    if (primary != nullptr && primary->SecondsLeft() > kSlowAloneSeconds)
      primary->SwitchToFasterAlternate(true);
  } else {
    item_->SetSegmentConnections(planned - 1);
  }
  refreshView();
}

void CHaulmarkDlg::onAllSegmentsDone() {
  CHMInternet* primary = slots_.Primary();
  if (primary == nullptr || primary->IsFinishing()) return;
  // A report sent just before the file was started over is stale: the file is one stream now.
  if (item_ == nullptr || !item_->IsSegmented()) return;
  for (const SlotNumber slot : ConnectionSlots::ExtraSlots())
    if (CHMInternet* conn = slots_.At(slot)) conn->StopConnection(false);
  platform::Post(slots_.Primary()->handle(), transfer::kMsgFinishNow);
  refreshView();
}

// The file on the server changed under a download that already holds bytes of the old one,
// spread over segments or checked by pieces: going on would finish a mixture of the two files.
void CHaulmarkDlg::closeExtraConnections() {
  for (const SlotNumber slot : ConnectionSlots::ExtraSlots()) {
    CHMInternet* conn = slots_.At(slot);
    if (conn == nullptr) continue;
    conn->StopConnection(false);
    slots_.Take(slot);
  }
}

// Every connection stops, the bytes here are dropped, and one connection starts the new file at
// byte 0; the usual acceleration check may spread it again. The piece checksums stay: they are
// the publisher's (an item whose checks were set aside carries its own mark).
void CHaulmarkDlg::startFileOver(int64_t size) {
  if (run_.Closing() || Finished() || item_ == nullptr || slots_.Primary() == nullptr) return;
  if (slots_.Primary()->IsFinishing()) return;
  closeExtraConnections();
  shareSiblings();
  CHMInternet* primary = slots_.Primary();
  primary->StopConnection(true);
  item_->SetSize(std::max<int64_t>(size, 0));
  platform::File file;
  if (file.Open(item_->GetFile(), platform::File::Mode::ReadWrite)) file.SetSize(0);
  checkAcceleration_ = true;
  fetchWhole(*primary);
}

void CHaulmarkDlg::fetchWhole(CHMInternet& conn) {
  item_->SetSegmented(0);
  item_->SetSegmentConnections(0);
  item_->SetStart(0);
  conn.SetSegment(-1);
  if (transfer::Context().list != nullptr) transfer::Context().list->FlushItem(*item_);
  platform::Post(conn.handle(), transfer::kMsgStartRequest);
  refreshView();
}

// Two connections on one segment: the one with fewer bytes goes elsewhere (the lower slot on a
// tie); when there is nowhere to go it is dropped.
void CHaulmarkDlg::onSegmentTaken() {
  const auto pair = slots_.SharedSegment();
  if (!pair) return refreshView();
  const auto [first, second] = *pair;
  CHMInternet* a = slots_.At(first);
  CHMInternet* b = slots_.At(second);
  const bool aLoses = !(b->Received() < a->Received());
  CHMInternet* loser = aLoses ? a : b;
  const CHMInternet* winner = aLoses ? b : a;
  // A loser with nowhere else to go leaves. So does one that took the same segment again (the
  // winner was still connecting, so the segment looked free): the two would otherwise take it
  // from each other without end, reconnecting hundreds of times a second. Removed by its slot:
  // by its segment number the winner could be taken instead.
  if (!loser->PickSegment(true) || loser->SegmentNumber() == winner->SegmentNumber())
    removeSlot(aLoses ? first : second);
}

void CHaulmarkDlg::separateSharedSegment() {
  if (item_ == nullptr || !item_->IsSegmented() || !oneIn(3)) return;
  if (item_->AllSegmentsDone()) {
    for (CHMInternet* conn : slots_.Open())
      if (!conn->IsFinishing()) platform::Post(conn->handle(), transfer::kMsgFinishNow);
    return;
  }
  const auto pair = slots_.SharedSegment();
  if (!pair) return;
  CHMInternet* a = slots_.At(pair->first);
  CHMInternet* b = slots_.At(pair->second);
  if (a->IsBusy() && b->IsBusy() && a->Received() > 0 && b->Received() > 0)
    (b->Received() < a->Received() ? b : a)->PickSegment(true);
}

// A segmented download is paused exactly while no connection transfers.
void CHaulmarkDlg::segmentedPauseState() {
  if (item_ == nullptr || !item_->IsSegmented() || Finished()) return;
  const bool transferring = anyTransferring();
  if (transferring && Paused()) {
    setState(RunState::kDownloading);
    bool resumable = false;
    for (const CHMInternet* conn : slots_.Open())
      resumable = resumable || conn->Resumable();
    setPauseButton(resumable ? ui::PauseButtonState::kPause : ui::PauseButtonState::kStop);
    postState(transfer::kStageDataStarted);
  } else if (!transferring && !Paused()) {
    setState(RunState::kPaused);
    setPauseButton(ui::PauseButtonState::kResume);
    postState(6);
  }
}

}  // namespace control
