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

std::vector<intptr_t> IdsAfterRemoval(std::vector<intptr_t> ids, size_t removed) {
  if (removed >= ids.size()) return ids;
  ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(removed));
  for (size_t slot = 0; slot < ids.size(); ++slot)
    if (ids[slot] >= kRenumberedIds) ids[slot] = kRenumberedIds + static_cast<intptr_t>(slot);
  return ids;
}

int32_t SpreadStart(int32_t first, int32_t count, int32_t i, int32_t n) {
  if (n <= 0) return first;
  return first + static_cast<int32_t>(int64_t{count - first} * i / n);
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
    if (window == this || window->item_ == nullptr || window->closed_) continue;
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
    for (const auto& conn : window->slots_) {
      if (!conn) continue;
      const std::string server =
          serverOf(conn->Address().empty() ? window->item_->GetAddress() : conn->Address());
      for (size_t i = 0; i < servers.size(); ++i)
        open[i] += servers[i] == server ? 1 : 0;
    }
  return ServerRoom(open);
}

int CHaulmarkDlg::OccupiedSlots() const {
  int n = 0;
  for (const auto& conn : slots_)
    n += conn ? 1 : 0;
  return n;
}

void CHaulmarkDlg::shareSiblings() {
  if (item_ == nullptr) return;
  CSafeSingleLock lock("HM_OtherHMI" + std::to_string(currentIndex_), true);
  for (auto& conn : slots_) {
    if (!conn) continue;
    std::array<CHMInternet*, transfer::kMaxSiblings> others{};
    size_t k = 0;
    for (auto& other : slots_)
      if (other && other != conn) others[k++] = other.get();
    conn->SetSiblings(others);
  }
}

void CHaulmarkDlg::CheckAcceleration() {
  if (closing_ || item_ == nullptr || finished_) return;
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
  CHMInternet* primary = slots_[0].get();
  if (closing_ || item_ == nullptr || item_->GetSize() == 0) return;
  if (primary != nullptr && primary->SingleConnectionMode()) return;
  const std::string path = item_->GetFile();
  if (item_->IsSegmented() && !finished_ && !platform::FileExists(path)) item_->SetSegmented(0);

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
  int32_t first = 0;
  if (fresh) first = std::max(0, item_->MakeSegments());
  const int32_t count = item_->SegmentCount();

  const int32_t n = ConnectionTarget(wanted, usedAlternates(*item_), item_->CountUndoneSegments(),
                                     OccupiedSlots(), otherWindowsConnections(), serverRoom());
  item_->SetSegmentConnections(n);
  // The primary keeps its stream: it fills what it is in and owns the first segment left.
  if (fresh && primary != nullptr) primary->SetSegment(first);

  for (int32_t i = 0; i < n && i < kConnectionSlots; ++i) {
    auto& slot = slots_[static_cast<size_t>(i)];
    if (slot) continue;
    const int32_t id = fresh ? SpreadStart(first, count, i, n) : -1;
    auto conn = std::make_unique<CHMInternet>();
    if (!conn->Create(handle(), i, id, item_, currentIndex_)) break;
    slot = std::move(conn);
    shareSiblings();
    // A connection the addresses have no room for is not made, and no more after it.
    if (!slot->ChooseAlternateForConnection()) {
      slot.reset();
      shareSiblings();
      break;
    }
    if (!fresh && !slot->PickSegment(false)) {
      slot.reset();
      break;
    }
    if (!fresh || id != first) platform::Post(slot->handle(), transfer::kMsgStartRequest);
  }
  shareSiblings();
  refreshView();
}

void CHaulmarkDlg::RemoveConnection(intptr_t id) {
  if (id < 0) return;
  removeSlot(findSlot(id));
}

void CHaulmarkDlg::removeSlot(int slot) {
  if (slot < 0 || slot >= kConnectionSlots || item_ == nullptr) return;
  if (!slots_[static_cast<size_t>(slot)]) return;
  CHMInternet* conn = slots_[static_cast<size_t>(slot)].get();
  if (slot == 0 && OccupiedSlots() == 1) {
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
  // Later slots move down one, so slot 0 is never empty while others run; slot numbers and the
  // ids that follow them move along.
  std::vector<std::unique_ptr<CHMInternet>> left;
  std::vector<intptr_t> ids;
  for (auto& one : slots_)
    if (one) {
      ids.push_back(one->SegmentNumber());
      left.push_back(std::move(one));
    }
  const auto gone =
      std::find_if(left.begin(), left.end(), [&](const auto& c) { return c.get() == conn; });
  ids = IdsAfterRemoval(ids, static_cast<size_t>(gone - left.begin()));
  left.erase(gone);
  for (size_t i = 0; i < left.size(); ++i) {
    left[i]->SetSlot(static_cast<int32_t>(i));
    left[i]->SetSegment(static_cast<int32_t>(ids[i]));
    slots_[i] = std::move(left[i]);
  }
  shareSiblings();
  const int32_t planned = item_->GetSegmentConnections();
  if (planned <= 1) {
    // Alone on the file: when it will take minutes more, the fastest mirror is worth a move.
    CHMInternet* primary = slots_[0].get();
    if (primary != nullptr && primary->SecondsLeft() == 0) primary->UpdateSpeed();
    if (primary != nullptr && primary->SecondsLeft() > kSlowAloneSeconds)
      primary->SwitchToFasterAlternate(true);
  } else {
    item_->SetSegmentConnections(planned - 1);
  }
  refreshView();
}

void CHaulmarkDlg::onAllSegmentsDone() {
  if (slots_[0] == nullptr || slots_[0]->IsFinishing()) return;
  // A report sent just before the file was started over is stale: the file is one stream now.
  if (item_ == nullptr || !item_->IsSegmented()) return;
  for (int i = 1; i < kConnectionSlots; ++i)
    if (slots_[static_cast<size_t>(i)]) slots_[static_cast<size_t>(i)]->StopConnection(false);
  platform::Post(slots_[0]->handle(), transfer::kMsgFinishNow);
  refreshView();
}

// The file on the server changed under a download that already holds bytes of the old one,
// spread over segments or checked by pieces: going on would finish a mixture of the two files.
// Every connection stops, the bytes here are dropped, and one connection starts the new file at
// byte 0; the usual acceleration check may spread it again. The piece checksums stay: they are
// the publisher's (an item whose checks were set aside carries its own mark).
void CHaulmarkDlg::startFileOver(int64_t size) {
  if (closing_ || finished_ || item_ == nullptr || slots_[0] == nullptr) return;
  if (slots_[0]->IsFinishing()) return;
  for (int i = 1; i < kConnectionSlots; ++i) {
    auto& slot = slots_[static_cast<size_t>(i)];
    if (!slot) continue;
    slot->StopConnection(false);
    slot.reset();
  }
  shareSiblings();
  CHMInternet* primary = slots_[0].get();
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
  for (int i = 0; i < kConnectionSlots; ++i) {
    CHMInternet* a = slots_[static_cast<size_t>(i)].get();
    if (a == nullptr || a->SegmentNumber() < 0) continue;
    for (int j = i + 1; j < kConnectionSlots; ++j) {
      CHMInternet* b = slots_[static_cast<size_t>(j)].get();
      if (b == nullptr || b->SegmentNumber() != a->SegmentNumber()) continue;
      const bool aLoses = !(b->Received() < a->Received());
      CHMInternet* loser = aLoses ? a : b;
      const CHMInternet* winner = aLoses ? b : a;
      // A loser with nowhere else to go leaves. So does one that took the same segment again
      // (the winner was still connecting, so the segment looked free): the two would otherwise
      // take it from each other without end, reconnecting hundreds of times a second. Removed
      // by its slot: by its segment number the winner could be taken instead.
      if (!loser->PickSegment(true) || loser->SegmentNumber() == winner->SegmentNumber())
        removeSlot(aLoses ? i : j);
      return;
    }
  }
  refreshView();
}

void CHaulmarkDlg::separateSharedSegment() {
  if (item_ == nullptr || !item_->IsSegmented() || !oneIn(3)) return;
  if (item_->AllSegmentsDone()) {
    for (auto& conn : slots_)
      if (conn && !conn->IsFinishing()) platform::Post(conn->handle(), transfer::kMsgFinishNow);
    return;
  }
  for (int i = 0; i < kConnectionSlots; ++i) {
    CHMInternet* a = slots_[static_cast<size_t>(i)].get();
    if (a == nullptr || a->SegmentNumber() < 0) continue;
    for (int j = i + 1; j < kConnectionSlots; ++j) {
      CHMInternet* b = slots_[static_cast<size_t>(j)].get();
      if (b == nullptr || b->SegmentNumber() != a->SegmentNumber()) continue;
      if (a->IsBusy() && b->IsBusy() && a->Received() > 0 && b->Received() > 0)
        (b->Received() < a->Received() ? b : a)->PickSegment(true);
      return;
    }
  }
}

// A segmented download is paused exactly while no connection transfers.
void CHaulmarkDlg::segmentedPauseState() {
  if (item_ == nullptr || !item_->IsSegmented() || finished_) return;
  const bool transferring = anyTransferring();
  if (transferring && paused_) {
    paused_ = false;
    bool resumable = false;
    for (const auto& conn : slots_)
      resumable = resumable || (conn && conn->Resumable());
    setPauseButton(resumable ? ui::PauseButtonState::kPause : ui::PauseButtonState::kStop);
    postState(transfer::kStageDataStarted);
  } else if (!transferring && !paused_) {
    paused_ = true;
    setPauseButton(ui::PauseButtonState::kResume);
    postState(6);
  }
}

}  // namespace control
