// The alternate addresses (mirrors) of an item as one connection sees them: taking in an
// address a server announced, dropping an address that failed, moving the connection on to the
// next usable address, choosing an address for a new connection, and moving to the nearest or
// the fastest mirror once they have been measured.
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "items/download_item.h"
#include "net/transfer/alternate_table.h"
#include "net/transfer/alternates_probe.h"
#include "net/transfer/hm_internet.h"
#include "net/url/url.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "resources/strings.h"

namespace transfer {
namespace {

static_assert(kAlternateSlots == items::kAlternateCount);

bool isTorrentItem(const items::DownloadItem* item) {
  return !item->GetTorrentFile().empty();
}

uint64_t nowMs() {
  platform::EventLoop* loop = platform::EventLoop::Current();
  return loop != nullptr ? loop->NowMs() : platform::Clock::Steady().NowMs();
}

// Which way the search for a faster mirror goes from the current slot: mostly downward, so
// connections spread over the table instead of piling onto the next slot.
bool searchUpward() {
  static std::minstd_rand draw{std::random_device{}()};
  return draw() % 10 > 5;
}

}  // namespace

AlternateTable CHMInternet::alternateTable() const {
  AlternateEntries slots;
  for (int32_t n = 0; n < kAlternateSlots; ++n) {
    AlternateEntry& slot = slots[static_cast<size_t>(n)];
    slot.address = item_->GetAlternate(n);
    const items::AlternateStats* stats = item_->GetAlternateStats(n);
    slot.latencyMs = stats->latencyMs;
    slot.speedKBs = stats->speedKBs;
    slot.lastSwitchTick = stats->lastSwitchTick;
  }
  std::vector<AlternateSibling> siblings;
  for (const CHMInternet* sibling : siblings_)
    if (sibling != nullptr && sibling != this)
      siblings.push_back({sibling->address_, sibling->receivingBytes()});
  return AlternateTable(std::move(slots), std::move(siblings));
}

bool CHMInternet::hasAlternates() const {
  return item_ != nullptr && item_->GetHasAlternates() != 0;
}

int32_t CHMInternet::alternateSlotOf(std::string_view address) const {
  if (item_ == nullptr) return -1;
  return alternateTable().SlotOf(address);
}

void CHMInternet::addAlternate(std::string_view address) {
  if (item_ == nullptr) return;
  const AlternatePlacement placement = alternateTable().Add(address, item_->GetAddress());
  if (placement.slot < 0) return;
  if (placement.ownAddressFirst) {
    item_->SetAlternate(0, item_->GetAddress());
    item_->SetAlternateUser(0, item_->GetUser());
    item_->SetAlternatePassword(0, item_->GetPassword());
  }
  item_->SetAlternate(placement.slot, address);
  item_->SetHasAlternates(1);
  item_->MarkDirty();
  postEvent(kEvNewAlternate, placement.slot);
}

void CHMInternet::removeAlternate(std::string_view address) {
  if (item_ == nullptr) return;
  const std::string gone(address);  // address may refer to a slot or a sibling being changed
  AlternateTable table = alternateTable();
  // A mirror that still delivers to a sibling is kept.
  if (table.Keeps(gone, isTorrentItem(item_) || item_->IsSegmented())) {
    item_->MarkDirty();
    return;
  }
  for (const int32_t n : table.Remove(gone)) {
    item_->SetAlternate(n, "");
    item_->SetAlternateUser(n, "");
    item_->SetAlternatePassword(n, "");
    if (items::AlternateStats* stats = item_->GetAlternateStats(n)) {
      stats->latencyMs = kUnmeasuredLatency;
      stats->speedKBs = 0;
    }
  }
  for (size_t i = 0; i < siblings_.size(); ++i) {
    CHMInternet* sibling = siblings_[i];  // read again each time: a switch may change the table
    if (sibling != nullptr && sibling != this && sibling->address_ == gone)
      sibling->switchToNextAlternate();
    if (destroying_) return;
  }
  // The siblings' switches may have dropped other addresses too.
  if (alternateTable().UsedSlots() == 0) item_->SetHasAlternates(0);
  item_->MarkDirty();
  postEvent(kEvAddressPrepared);
}

bool CHMInternet::moveToAlternate(int32_t slot) {
  const std::string address = item_->GetAlternate(slot);
  const std::string user = item_->GetAlternateUser(slot);
  const std::string password = item_->GetAlternatePassword(slot);
  address_ = address;
  user_ = user;
  password_ = password;
  alternateSlot_ = slot;
  item_->SetAddress(address);
  item_->SetUser(user);
  item_->SetPassword(password);
  return prepareAddress(false);
}

bool CHMInternet::switchToNextAlternate() {
  if (item_ == nullptr || destroying_) return false;
  const bool torrent = isTorrentItem(item_);
  const bool segmented = torrent || item_->IsSegmented();
  // Each failed preparation empties a slot, so this ends after at most one round per slot.
  for (int32_t attempt = 0; attempt <= items::kAlternateCount; ++attempt) {
    StopConnection(true);
    if (destroying_) return false;
    if (!hasAlternates()) {
      if (torrent) postEvent(kEvNotNeeded);
      return false;
    }
    if (alternateSwitches_ > alternateSwitchLimit_) return false;

    const AlternateTable table = alternateTable();
    const int32_t current = table.SlotOf(address_);
    // The draw is made only where the search could go either way.
    const bool upward = !settings_.findFastest || current <= 0 || searchUpward();
    const int32_t slot = table.PickNext(current, settings_.findFastest, upward, segmented);
    if (slot < 0) break;
    const std::string chosen = item_->GetAlternate(slot);
    if (!moveToAlternate(slot)) {
      if (destroying_) return false;
      removeAlternate(chosen);
      if (destroying_) return false;
      continue;
    }
    items::AlternateStats* stats = item_->GetAlternateStats(slot);
    const uint64_t now = nowMs();
    if (AlternateTable::SwitchedTooRecently(stats->lastSwitchTick, now, settings_.busyPause)) {
      // Round and round the mirrors too fast: give them a rest as for a busy server.
      for (int32_t n = 0; n < items::kAlternateCount; ++n)
        item_->GetAlternateStats(n)->lastSwitchTick = 0;
      BusyRetry(false, 0);
      return true;
    }
    stats->lastSwitchTick = static_cast<int64_t>(now);
    stats->switchCount = stats->switchCount + 1;
    ++alternateSwitches_;
    TransferLog("Switching to Alternate", false, false);
    StartAfter(500);
    return true;
  }

  // No address left to move to.
  switch (AlternateTable::WhenNoneLeft(torrent, segmented, item_->GetSegmentConnections(),
                                       alternateTable().UsedSlots())) {
    case NoAlternateLeft::kBusyWait:
      BusyRetry(false, 0);
      return true;
    case NoAlternateLeft::kNotNeeded:
      StopConnection(true);
      postEvent(kEvNotNeeded);
      return false;
    case NoAlternateLeft::kGiveUp:
      break;
  }
  return false;
}

bool CHMInternet::ChooseAlternateForConnection() {
  if (item_ == nullptr) return false;
  const int32_t chosen = alternateTable().ForNewConnection();
  if (chosen < 0) {
    // Without mirrors the item's own address carries up to its ten connections.
    if (AlternateTable::OwnAddressCarries(item_->IsSegmented(), hasAlternates(),
                                          item_->GetSegmentConnections()))
      return PrepareConnection();
    return false;
  }
  address_ = item_->GetAlternate(chosen);
  user_ = item_->GetAlternateUser(chosen);
  password_ = item_->GetAlternatePassword(chosen);
  alternateSlot_ = chosen;
  return PrepareConnection();
}

bool CHMInternet::SwitchToBestAlternate() {
  if (item_ == nullptr || !hasAlternates()) return false;
  SortAlternatesByLatency(*item_);
  const AlternateTable table = alternateTable();
  const int32_t current = table.SlotOf(address_);
  if (current >= 0) alternateSlot_ = current;  // the table was reordered
  const int32_t best = table.BestMove(current);
  if (best < 0) return false;
  StopConnection(true);
  if (destroying_) return false;
  moveToAlternate(best);
  return true;
}

void CHMInternet::SwitchToFasterAlternate(bool restart) {
  if (item_ == nullptr || !hasAlternates()) return;
  const int32_t fastest = alternateTable().Faster(address_);
  if (fastest < 0) return;
  StopConnection(true);
  if (destroying_) return;
  if (!moveToAlternate(fastest)) {
    if (!destroying_) switchToNextAlternate();
    return;
  }
  TransferLog("Switching to Fastest Alternate", false, false);
  ++alternateSwitches_;
  if (restart) StartAfter(500);
}

void CHMInternet::StartAlternatesProbe() {
  if (item_ == nullptr || probeDone_) return;
  std::vector<std::string> addresses;
  for (int32_t n = 0; n < items::kAlternateCount; ++n)
    addresses.push_back(item_->GetAlternate(n));
  // One probe at a time in the process; a busy one leaves this item for a later start.
  StartProbeThread(handle(), std::move(addresses));
}

void CHMInternet::onProbeReport(int32_t slot, intptr_t latency) {
  if (item_ == nullptr || slot < 0 || slot >= items::kAlternateCount) return;
  if (latency < 0) {
    setStatus(resources::LoadString(319) + GetURLHost(item_->GetAlternate(slot)) + "...");
    return;
  }
  item_->GetAlternateStats(slot)->latencyMs = static_cast<int32_t>(latency);
  item_->MarkDirty();
}

void CHMInternet::onProbeDone() {
  probeDone_ = true;
  postEvent(kEvStage, kStageProbeDone);
  if (item_ == nullptr || destroying_ || !(IsBusy() || transferring_)) return;
  const bool moved = SwitchToBestAlternate();
  if (destroying_ || address_.empty()) return;
  if (!status_.empty()) setStatus("");
  // A connection left where it was keeps its stream; one that moved starts on the new address.
  if (moved) StartAfter(500);
}

}  // namespace transfer
