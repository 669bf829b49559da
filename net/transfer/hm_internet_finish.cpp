// Finishing an item and moving on to the next one. Exactly one connection of an item claims
// the finish; the others are stopped. The finisher books the statistics, tidies the file,
// runs it or reads it as a proxy configuration when asked, and then either takes over the next
// item of the list (same object, same window, new item) or tells its owner that it is done.
#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/store/ini_data.h"
#include "app/store/no_case.h"
#include "app/store/safe_single_lock.h"
#include "app/store/settings.h"
#include "items/download_item.h"
#include "net/output/file_cache.h"
#include "net/proxy/proxy_auto_config.h"
#include "net/transfer/hm_internet.h"
#include "net/transfer/http_protocol.h"

namespace transfer {
namespace {

constexpr std::string_view kFinishingLock = "HM_FinishingOne";
constexpr std::string_view kUpdatingLock = "HM_Updating";
constexpr std::string_view kStatsSection = "Stats";

// The items being finished, with the file each was being finished into. Kept here until the
// item carries its own mark; a mark counts only while the item still saves to the same file,
// so an item object reused for another download is not taken as finished.
std::mutex marksMutex;
std::map<const items::DownloadItem*, std::string>& finishingMarks() {
  static std::map<const items::DownloadItem*, std::string> marks;
  return marks;
}

bool hasFinishingMark(const items::DownloadItem* item) {
  std::lock_guard<std::mutex> hold(marksMutex);
  const auto it = finishingMarks().find(item);
  return it != finishingMarks().end() && it->second == item->GetFile();
}

void setFinishingMark(const items::DownloadItem* item) {
  std::lock_guard<std::mutex> hold(marksMutex);
  finishingMarks()[item] = item->GetFile();
}

void clearFinishingMark(const items::DownloadItem* item) {
  std::lock_guard<std::mutex> hold(marksMutex);
  finishingMarks().erase(item);
}

bool isTorrentItem(const items::DownloadItem* item) {
  return !item->GetTorrentFile().empty();
}

int32_t sharedSetting(std::string_view name, int32_t def) {
  return GetSetting(settings::kSharedConfig, name, def);
}

std::string siblingLockName(int32_t itemNumber) {
  return "HM_OtherHMI" + std::to_string(itemNumber);
}

}  // namespace

bool CHMInternet::claimFinish() {
  CSafeSingleLock lock(kFinishingLock, true);
  if (hasFinishingMark(item_)) return false;
  setFinishingMark(item_);
  return true;
}

bool CHMInternet::isTorrentFile() const {
  if (EndsWithNoCase(localPath_.empty() ? item_->GetFile() : localPath_, ".torrent")) return true;
  return http_ != nullptr && EqualsNoCase(http_->ContentType(), "application/x-bittorrent");
}

void CHMInternet::stopSiblings(bool torrent) {
  CSafeSingleLock lock(siblingLockName(itemNumber_), true);
  if (torrent) finishing_ = true;
  for (size_t i = 0; i < siblings_.size(); ++i) {
    CHMInternet* sibling = siblings_[i];  // read again each time: pumping may change the table
    if (sibling == nullptr || sibling == this) continue;
    if (torrent) {
      sibling->finishing_ = true;
      if (sibling->scheme_ == URLScheme::kPeer) continue;
    }
    sibling->StopConnection(true);
    pumpMessages();
    if (destroying_) return;
  }
}

void CHMInternet::bookStatistics() {
  CIniData* store = Context().buildData;
  if (store == nullptr) return;
  const int64_t done = std::max<int64_t>(0, store->GetInt64(kStatsSection, "TotalDone"));
  const int64_t elapsed = std::max<int64_t>(0, store->GetInt64(kStatsSection, "TotalElapsed"));
  store->SetInt64(kStatsSection, "TotalDone", done + item_->GetSize());
  store->SetInt64(kStatsSection, "TotalElapsed",
                  elapsed + std::max<int32_t>(0, item_->GetElapsed()));
  if (Context().saveBuildData) Context().saveBuildData();
}

bool CHMInternet::takeOverAfterFinish() {
  if (sharedSetting("DoDLTorrents", 1) != 0 && isTorrentFile()) return false;
  int32_t next = -1;
  {
    CSafeSingleLock lock(kUpdatingLock, true);
    next = Context().nextItem(itemNumber_);
  }
  return next >= 0 && TakeOverItem(next);
}

void CHMInternet::FinishTransfer(ProtocolCode code) {
  if (destroying_ || item_ == nullptr) return;
  const bool torrent = isTorrentItem(item_);
  const bool segmented = torrent || segmentedItem();

  // The speed of this address is worth keeping for the next choice between alternates.
  const int32_t slot = alternateSlotOf(address_);
  if (slot >= 0) alternateSlot_ = slot;
  if (items::AlternateStats* stats = item_->GetAlternateStats(alternateSlot_))
    stats->speedKBs = static_cast<int32_t>(speed_);
  item_->MarkDirty();
  if (output_ != nullptr) output_->Flush();

  // A connection on a segment of an item with segments left has not finished the item; a
  // connection without a segment fetched the whole file. Segmented items get their own rules
  // with the segment map.
  if (!torrent && segmented && segment_ >= 0 && !item_->AllSegmentsDone()) {
    StopConnection(true);
    return;
  }
  if (!claimFinish()) {  // another connection finishes this item
    StopConnection(true);
    return;
  }
  if (segmented) {
    stopSiblings(torrent);
    if (destroying_) return;
  }

  const std::string path = item_->GetFile();
  if (path.empty() && quiet()) {
    if (!TakeOverNextItem() && !destroying_) postEvent(kEvGaveUp);
    return;
  }
  bookStatistics();

  if (received_ > 0 || segmented) {
    postEvent(kEvStage, kStageFinishedWithData);
    item_->SetPercentText("100%");
    item_->SetEstimateText("0:00:00");
  } else {
    postEvent(kEvStage, kStageFinishedNoData);
  }
  if (!torrent) StopConnection(true);
  finishing_ = true;
  if (torrent) {
    sendEvent(kEvFinishingTorrent);
    if (destroying_) return;
  }

  // Run when done. A BitTorrent file is opened by the program itself when it fetches torrents.
  const bool torrentFile = isTorrentFile();
  const bool fetchTorrents = sharedSetting("DoDLTorrents", 1) != 0;
  const bool torrentLeft = item_->GetRunWhenDone() != 0 && fetchTorrents && torrentFile;
  bool verifySent = false;
  bool verified = true;
  if (!torrentLeft) {
    // Every finished file passes the build's checks before anything else happens to it: before
    // it is run, and before the connection moves on to the next item, which would otherwise
    // take the file for done unchecked. The owner answers at once when there are no checks.
    verifySent = true;
    verified = sendEvent(kEvVerifyWholeFile) == 1;
    if (destroying_) return;
  }
  if (item_->GetRunWhenDone() != 0 && !torrentLeft && verified && Context().runFile)
    Context().runFile(path);

  const bool errorBody = http_ != nullptr && http_->ErrorBody();
  if (!errorBody && verified) {
    // Only a .pac file the build asked for, that passed its checks, and only with the user's
    // yes.
    const proxy::AutoConfigOffer offer{item_->GetFirstAddress(), path, quiet()};
    proxy::OfferAutoConfig(
        offer,
        [](const std::string& proxy) {
          return proxy::AskToUseAutoConfigProxy(Context().prompter(), proxy);
        },
        [this](const std::string& line) { TransferLog(line, false, false); });
  }

  if (takeOverAfterFinish() || destroying_) return;
  postClosingEvents(code, verifySent, torrentLeft);
}

void CHMInternet::postClosingEvents(ProtocolCode code, bool verifySent, bool torrentLeft) {
  // An FTP control connection of a torrent item stays for the next item when there is one.
  const bool ftpStillOpen = code == ProtocolCode::kFtp && mainSocket_ != nullptr;
  if (!(isTorrentItem(item_) && ftpStillOpen) || Context().nextItem(itemNumber_) < 0)
    postEvent(kEvNoMoreWork);

  if (!verifySent) {
    sendEvent(kEvVerifyWholeFile);
    if (destroying_) return;
  }
  bool close = sendEvent(kEvSecondHidden) != 0;
  if (destroying_) return;
  if (!close) {
    close = sendEvent(kEvOwnerHidden) != 0;
    if (destroying_) return;
  }
  close = close || quiet() || Context().closeWhenDone;
  if (torrentLeft) return;
  if (close) {
    pumpMessages();
    if (destroying_) return;
  }
  // One more chance: the list may have gained an item while the owner answered.
  if (takeOverAfterFinish() || destroying_) return;
  // The connection's window is never disabled here, so a closing owner always gets "run over".
  postEvent(close ? kEvRunOver : kEvItemCompleteStay);
}

bool CHMInternet::TakeOverNextItem() {
  // The new item's file failing to open while a takeover prepares it must not move the
  // connection on again from inside that takeover.
  if (destroying_ || takingOver_) return false;
  const int32_t next = Context().nextItem(itemNumber_);
  return next >= 0 && TakeOverItem(next);
}

bool CHMInternet::TakeOverItem(int32_t number) {
  if (destroying_) return false;
  if (output_ != nullptr) {
    output_->Flush();
    output_->Close();
    output_.reset();
  }
  if (number < 0 || number == itemNumber_) return false;
  if (quiet()) {
    const int open = Context().openDownloadWindows ? Context().openDownloadWindows() : 1;
    if (sharedSetting("ResumeCount", 2) < open) return false;
  }
  items::DownloadItem* next = Context().item(number);
  if (next == nullptr || next->IsEmpty()) return false;

  // What a refused takeover goes back to.
  items::DownloadItem* const oldItem = item_;
  const int32_t oldNumber = itemNumber_;
  const int32_t oldSegment = segment_;
  const std::string oldAddress = address_;
  const std::string oldUser = user_, oldPassword = password_, oldPath = localPath_;
  auto goBack = [&] {
    item_ = oldItem;
    itemNumber_ = oldNumber;
    segment_ = oldSegment;
    address_ = oldAddress;
    user_ = oldUser;
    password_ = oldPassword;
    localPath_ = oldPath;
    return false;
  };

  char shortAddress[16];
  std::snprintf(shortAddress, sizeof shortAddress, "#%02i", static_cast<int>(number));
  address_ = shortAddress;
  item_ = next;
  itemNumber_ = number;
  busyRetries_ = 0;
  busyPauseCountdown_ = -1;
  connectRetries_ = 0;
  ftpWaitCountdown_ = -1;
  user_.clear();
  password_.clear();
  proxyUser_.clear();
  proxyPassword_.clear();
  sendEvent(kEvReconnecting, 2);
  if (destroying_) return false;
  const intptr_t accepted = sendEvent(kEvAcceptNextItem);
  if (destroying_) return false;
  if (accepted == 0) return goBack();

  // The new item starts whole, on its own address; its siblings are the owner's to set.
  segment_ = -1;
  alternateSlot_ = 0;
  alternateSwitches_ = 0;
  siblings_.fill(nullptr);
  address_ = next->GetAddress();
  takingOver_ = true;
  const bool ready = setupResumePosition(false) && prepareAddress(false) && openOutputFile(false);
  if (destroying_) return false;
  takingOver_ = false;
  if (!ready) return goBack();

  resetRequest();
  TransferLog("Re-Used Window.\r\n", false, true);
  fileMode_ = false;
  // The owner learns whether the old item was finished (it then leaves the list) before the
  // connection becomes an ordinary one of the new item.
  if (Context().moveItemOwner) Context().moveItemOwner(this, oldNumber, number);
  finishing_ = false;
  failed_ = false;
  clearFinishingMark(next);
  postEvent(kEvMovedItem, static_cast<intptr_t>(number) * 65536 + oldNumber);
  // The next file starts as soon as the queue has run, not half a second or a second later:
  // a build of many small files would otherwise spend most of its time waiting.
  startPending_ = true;
  platform::Post(handle(), kMsgStartRequest);
  return true;
}

}  // namespace transfer
