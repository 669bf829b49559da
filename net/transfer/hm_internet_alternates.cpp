// The alternate addresses (mirrors) of an item as one connection sees them: taking in an
// address a server announced, dropping an address that failed, moving the connection on to the
// next usable address, choosing an address for a new connection, and moving to the nearest or
// the fastest mirror once they have been measured.
#include <algorithm>
#include <random>
#include <string>

#include "app/store/no_case.h"
#include "items/download_item.h"
#include "net/transfer/alternates_probe.h"
#include "net/transfer/hm_internet.h"
#include "net/url/url.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "resources/strings.h"

namespace transfer {
namespace {

constexpr int32_t kPerAddressLimit = 10;  // connections of one item on one address

bool endsWithTorrent(std::string_view address) {
  constexpr std::string_view kSuffix = ".torrent";
  return address.size() >= kSuffix.size() &&
         EqualsNoCase(address.substr(address.size() - kSuffix.size()), kSuffix);
}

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

int32_t usedSlots(items::DownloadItem* item) {
  int32_t used = 0;
  for (int32_t n = 0; n < items::kAlternateCount; ++n)
    used += item->GetAlternate(n).empty() ? 0 : 1;
  return used;
}

}  // namespace

bool CHMInternet::hasAlternates() const {
  return item_ != nullptr && item_->GetHasAlternates() != 0;
}

int32_t CHMInternet::alternateSlotOf(std::string_view address) const {
  if (item_ == nullptr || address.empty()) return -1;
  for (int32_t n = 0; n < items::kAlternateCount; ++n)
    if (item_->GetAlternate(n) == address) return n;
  return -1;
}

int32_t CHMInternet::siblingsOn(std::string_view address) const {
  int32_t count = 0;
  for (const CHMInternet* sibling : siblings_)
    if (sibling != nullptr && sibling != this && sibling->address_ == address) ++count;
  return count;
}

void CHMInternet::addAlternate(std::string_view address) {
  if (item_ == nullptr || address.empty() || address == item_->GetAddress()) return;
  if (alternateSlotOf(address) >= 0) return;
  int32_t slot = -1;
  if (usedSlots(item_) == 0) {
    // The item's own address becomes the first mirror so that it stays in the rotation.
    item_->SetAlternate(0, item_->GetAddress());
    item_->SetAlternateUser(0, item_->GetUser());
    item_->SetAlternatePassword(0, item_->GetPassword());
    slot = 1;
  } else {
    for (int32_t n = items::kAlternateCount - 1; n >= 0 && slot < 0; --n)
      if (item_->GetAlternate(n).empty()) slot = n;
    if (slot < 0) return;  // the table is full
  }
  item_->SetAlternate(slot, address);
  item_->SetHasAlternates(1);
  item_->MarkDirty();
  postEvent(kEvNewAlternate, slot);
}

void CHMInternet::removeAlternate(std::string_view address) {
  if (item_ == nullptr) return;
  const std::string gone(address);  // address may refer to a slot or a sibling being changed
  if (isTorrentItem(item_) || item_->IsSegmented()) {
    // A mirror that still delivers to a sibling is kept.
    for (const CHMInternet* sibling : siblings_)
      if (sibling != nullptr && sibling != this && sibling->address_ == gone &&
          sibling->transferring_ && sibling->received_ > 0) {
        item_->MarkDirty();
        return;
      }
  }
  for (int32_t n = 0; n < items::kAlternateCount; ++n) {
    if (item_->GetAlternate(n) != gone) continue;
    item_->SetAlternate(n, "");
    item_->SetAlternateUser(n, "");
    item_->SetAlternatePassword(n, "");
    if (items::AlternateStats* stats = item_->GetAlternateStats(n)) {
      stats->latencyMs = 10000;
      stats->speedKBs = 0;
    }
  }
  for (size_t i = 0; i < siblings_.size(); ++i) {
    CHMInternet* sibling = siblings_[i];
    if (sibling != nullptr && sibling != this && sibling->address_ == gone)
      sibling->switchToNextAlternate();
    if (destroying_) return;
  }
  if (usedSlots(item_) == 0) item_->SetHasAlternates(0);
  item_->MarkDirty();
  postEvent(kEvAddressPrepared);
}

int32_t CHMInternet::pickNextAlternate(bool segmented) const {
  const int32_t current = alternateSlotOf(address_);
  auto usable = [&](int32_t n, bool checkLimit) {
    const std::string address = item_->GetAlternate(n);
    if (address.empty() || endsWithTorrent(address)) return false;
    return !checkLimit || siblingsOn(address) < kPerAddressLimit;
  };
  if (settings_.findFastest) {
    if (current <= 0 || searchUpward()) {
      for (int32_t n = current + 1; n < items::kAlternateCount; ++n)
        if (usable(n, true)) return n;
    } else {
      for (int32_t n = current - 1; n >= 0; --n)
        if (usable(n, true)) return n;
    }
  }
  for (int32_t n = current + 1; n < items::kAlternateCount; ++n)
    if (usable(n, true)) return n;
  for (int32_t n = 0; n < items::kAlternateCount; ++n) {
    if (!usable(n, false)) continue;
    // Segmented items never crowd more connections onto a full address.
    if (segmented && !usable(n, true)) return -1;
    return n;
  }
  return -1;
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

    const int32_t slot = pickNextAlternate(segmented);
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
    const int64_t last = stats->lastSwitchTick;
    if (last != 0 && now - static_cast<uint64_t>(last) < uint64_t(settings_.busyPause) * 1000) {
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
  if (torrent) {
    StopConnection(true);
    postEvent(kEvNotNeeded);
  } else if (segmented) {
    const int32_t addresses = std::max<int32_t>(1, usedSlots(item_));
    if (item_->GetSegmentConnections() < addresses * kPerAddressLimit) {
      BusyRetry(false, 0);
      return true;
    }
    StopConnection(true);
    postEvent(kEvNotNeeded);
  }
  return false;
}

bool CHMInternet::ChooseAlternateForConnection() {
  if (item_ == nullptr) return false;
  int32_t chosen = -1;
  // First an address nobody uses yet, so that new connections spread over the mirrors.
  for (int32_t n = 0; n < items::kAlternateCount && chosen < 0; ++n) {
    const std::string address = item_->GetAlternate(n);
    if (!address.empty() && !endsWithTorrent(address) && siblingsOn(address) == 0) chosen = n;
  }
  for (int32_t n = 0; n < items::kAlternateCount && chosen < 0; ++n) {
    const std::string address = item_->GetAlternate(n);
    if (!address.empty() && siblingsOn(address) < kPerAddressLimit) chosen = n;
  }
  if (chosen < 0) {
    // Without mirrors the item's own address carries up to its ten connections.
    if (item_->IsSegmented() && !hasAlternates() &&
        item_->GetSegmentConnections() <= kPerAddressLimit)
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
  const int32_t current = alternateSlotOf(address_);
  const int32_t best = item_->GetAlternateStats(0)->latencyMs;
  const int32_t here =
      current >= 0 ? int32_t{item_->GetAlternateStats(current)->latencyMs} : kUnmeasuredLatency;
  if (current >= 0) alternateSlot_ = current;  // the table was reordered
  if (current >= 0 && StaysOnAlternate(here, best)) return false;
  for (int32_t n = 0; n < items::kAlternateCount; ++n) {
    const std::string address = item_->GetAlternate(n);
    if (address.empty() || siblingsOn(address) >= kPerAddressLimit) continue;
    if (n == current) return false;
    StopConnection(true);
    if (destroying_) return false;
    moveToAlternate(n);
    return true;
  }
  return false;
}

void CHMInternet::SwitchToFasterAlternate(bool restart) {
  if (item_ == nullptr || !hasAlternates()) return;
  const int32_t current = std::max(0, alternateSlotOf(address_));
  const int32_t floor = item_->GetAlternateStats(current)->speedKBs * 3 / 2;
  int32_t fastest = -1;
  int32_t top = floor;
  for (int32_t n = 0; n < items::kAlternateCount; ++n) {
    const int32_t speed = item_->GetAlternateStats(n)->speedKBs;
    if (!item_->GetAlternate(n).empty() && speed > top) {
      top = speed;
      fastest = n;
    }
  }
  if (fastest < 0 || item_->GetAlternate(fastest) == address_) return;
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
