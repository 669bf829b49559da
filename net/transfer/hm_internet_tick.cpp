// The one-second tick (time-outs, countdowns, the occasional flush), busy retries and the
// start of the data.
#include <algorithm>
#include <cstdio>
#include <random>

#include "app/store/settings.h"
#include "items/download_item.h"
#include "items/download_list.h"
#include "net/output/file_cache.h"
#include "net/output/output_file_setup.h"
#include "net/socket/name_lookup.h"
#include "net/transfer/ftp_protocol.h"
#include "net/transfer/hm_internet.h"
#include "net/transfer/http_protocol.h"
#include "resources/strings.h"
#include "ui/model/message_box.h"

namespace transfer {
namespace {

uint32_t drawRandom() {
  static std::minstd_rand random(std::random_device{}());
  return static_cast<uint32_t>(random());
}

std::string formatInt(int id, int value) {
  char out[256];
  std::snprintf(out, sizeof out, resources::LoadString(id).c_str(), value);
  return out;
}

std::string formatHostCount(int id, const std::string& host, int count) {
  std::string out(host.size() + 128, '\0');
  const int n =
      std::snprintf(out.data(), out.size(), resources::LoadString(id).c_str(), host.c_str(), count);
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

}  // namespace

void CHMInternet::onTick() {
  if (destroying_ || item_ == nullptr) return;
  ++ticks_;
  const bool torrent = !item_->GetTorrentFile().empty();

  // 1. Silence on an open connection.
  ++secondsWithoutData_;
  if (settings_.doDataTimeout && mainSocket_ && secondsWithoutData_ > dataTimeout_) {
    secondsWithoutData_ = 0;
    StopConnection(!torrent);
    char line[96];
    std::snprintf(line, sizeof line, "Data Timeout (%i seconds since got data)", dataTimeout_);
    TransferLog(line, false, true);
    if (hasAlternates() && switchToNextAlternate()) return;
    return StartAfter(500);
  }

  // 2. A trickle is a stall too.
  if (tooSlow()) return;

  // 3. Once per process, after a long silence: a filtering program may be the cause.
  if (secondsWithoutData_ > 20) checkForFilterProgram();

  // 4. A lost readiness notice must not stall the transfer.
  if (ticks_ % 4 == 0 && mainSocket_ && !mainSocket_->closed()) {
    std::string peek;
    if (mainSocket_->PeekBytes(peek, 1) > 0) {
      if (mainSocket_->kind() == SocketKind::FtpControl)
        ftp_->OnControlMessage(kSocketReceiveOffset, 0);
      else
        http_->OnReadable();
    }
    if (destroying_) return;
  }

  // 5. FTP wait countdown.
  if (ftpWaitCountdown_ > 0 && !finishing_) {
    if (--ftpWaitCountdown_ == 0) {
      StartRequest();
    } else {
      setStatus(formatInt(182, ftpWaitCountdown_));
    }
  }

  // 6. Connect countdown.
  if (connectCountdown_ > 0 && --connectCountdown_ == 0) {
    connectTimedOut();
    if (destroying_) return;
  }

  // 7. End of the share: the close path finishes what all expected bytes have completed.
  if (!torrent) endOfShareCheck();
  if (destroying_) return;

  // 8. Now and then, write what is held and save the item.
  if (output::PeriodicCommitTick(output_.get(), [] { return drawRandom(); }) &&
      Context().list != nullptr)
    Context().list->FlushItem(*item_);

  // 9. Busy pause.
  if (busyPauseCountdown_ > 0 && !finishing_) {
    if (mainSocket_) {
      busyPauseCountdown_ = -1;
    } else if (--busyPauseCountdown_ == 0) {
      // A segment may have been taken over while we waited: pick again before starting.
      if (segmentedItem() && !PickSegment(false)) {
        if (!destroying_) postEvent(kEvNoSegmentLeft);
        return;
      }
      if (!destroying_) StartRequest();
      return;
    }
    if (busyPauseCountdown_ > 0) setStatus(formatInt(182, busyPauseCountdown_));
  }
}

bool CHMInternet::tooSlow() {
  if (!transferring_ || !mainSocket_ || settings_.lowSpeedLimit <= 0 ||
      settings_.lowSpeedTime <= 0) {
    lowSpeedSeconds_ = 0;
    return false;
  }
  const int64_t at = start_ + received_;
  if (lowSpeedSeconds_ == 0) lowSpeedFrom_ = at;
  if (++lowSpeedSeconds_ < settings_.lowSpeedTime) return false;
  lowSpeedSeconds_ = 0;
  if (at - lowSpeedFrom_ >= settings_.lowSpeedLimit) {
    slowStalls_ = 0;
    return false;
  }
  char line[128];
  std::snprintf(line, sizeof line, "Too Slow (%lld bytes in %i seconds)",
                static_cast<long long>(at - lowSpeedFrom_), settings_.lowSpeedTime);
  TransferLog(line, false, true);
  StopConnection(true);
  if (destroying_) return true;
  if (hasAlternates() && switchToNextAlternate()) return true;
  if (destroying_) return true;
  if (++slowStalls_ > settings_.retryConnectTimes) {
    // The server keeps the connection alive without ever delivering: the item is given up
    // with a clear reason instead of being held for ever.
    recordItemError(resources::LoadString(373) + "the server sends too slowly");
    failed_ = true;
    if (!quiet()) {
      showMessage(std::string(line) + ": the server keeps sending too slowly.\r\n\r\n" + address_,
                  ui::MB_OK | ui::MB_ICONEXCLAMATION, kBoxSeconds);
      if (destroying_) return true;
    }
    failTransfer(false);
    return true;
  }
  StartAfter(500);
  return true;
}

void CHMInternet::connectTimedOut() {
  connectCountdown_ = -1;
  DnsCache::Instance().Remove(host_);
  if (address_.rfind("torrpeer:", 0) == 0) return postEvent(kEvPeerEnded);
  StopConnection(true);
  char line[64];
  std::snprintf(line, sizeof line, "Connect Timeout (%i seconds)", settings_.connectTimeout);
  TransferLog(line, false, true);
  if ((!settings_.busyReconnect && !hasAlternates()) ||
      ++connectRetries_ > settings_.busyRetryTimes) {
    if (!quiet())
      showMessage(resources::LoadString(150), ui::MB_OK | ui::MB_ICONEXCLAMATION, kBoxSeconds);
    if (destroying_) return;
    postEvent(kEvFailureShown, 1);
    return;
  }
  BusyRetry(true, 0);
}

void CHMInternet::endOfShareCheck() {
  if (endOfShareMark_) {
    endOfShareMark_ = false;
    if (expected_ > 0 && received_ >= expected_) runCloseNotifications();
    return;
  }
  if (segmentedItem())
    endOfShareMark_ = item_->AllSegmentsDone();
  else
    endOfShareMark_ = expected_ > 0 && received_ >= expected_;
}

void CHMInternet::runCloseNotifications() {
  // The close handlers may delete the sockets: call each only while it still exists.
  if (mainSocket_ && mainSocket_->kind() == SocketKind::HttpConnection) http_->OnClose(0);
  if (mainSocket_ && mainSocket_->kind() == SocketKind::FtpControl) ftp_->OnAllDataIn();
}

void CHMInternet::checkForFilterProgram() {
  TransferContext& context = Context();
  if (context.filterCheckDone) return;
  context.filterCheckDone = true;
  // No desktop here names its filtering programs' windows; there is nothing to look for, and
  // the warning (shown only where such a window is found) never comes.
}

void CHMInternet::BusyRetry(bool tryAlternate, int32_t pauseSeconds) {
  if (destroying_ || handle() == platform::kNoTarget) return;
  StopConnection(true);
  if (tryAlternate && switchToNextAlternate()) return;
  if (busyRetries_ > settings_.busyRetryTimes) {
    char text[512];
    std::snprintf(text, sizeof text, resources::LoadString(189).c_str(), host_.c_str());
    setStatus(text);
    connectRetries_ = 0;
    if (quiet() && !TakeOverNextItem()) postEvent(kEvGaveUp);
    return;
  }
  busyText_ = formatHostCount(183, host_, busyRetries_);
  sendEvent(kEvBusyReport);
  if (destroying_) return;
  ++busyRetries_;
  postEvent(kEvStage, kStageBusyWait);
  busyPauseCountdown_ = pauseSeconds > 0 ? pauseSeconds : settings_.busyPause;
  if (!tickRunning_) StartAfter(500);
}

void CHMInternet::onDataStart() {
  setStatus({});
  connectCountdown_ = -1;
  dataStartOffset_ = start_;
  item_->SetRolledBack(0);
  transferring_ = true;

  if (expected_ > 0 && !segmentedItem()) {
    const int64_t size = item_->GetSize();
    if (size > 0 && size != start_ + expected_) {
      TransferLog("Size Change: " + std::to_string(size) + " to " +
                      std::to_string(start_ + expected_) + ".\r\n",
                  false, true);
    }
    item_->SetSize(start_ + expected_);
  }
  if (item_->GetSize() == 0 && expected_ > 0) item_->SetSize(start_ + expected_);

  secondsWithoutData_ = 0;
  connectRetries_ = 0;
  busyRetries_ = 1;
  if (Context().list != nullptr) Context().list->FlushItem(*item_);

  if (!settings_.findFastest || !hasAlternates()) {
    probeDone_ = true;
  } else if (!probeDone_) {
    postEvent(kEvStage, kStageProbing);
    StartAlternatesProbe();
  }
  if (settings_.alwaysAuto && !quiet()) Context().autoClose = true;
  if (start_ > 0) item_->SetResumeNumber(std::max(1, item_->GetResumeNumber() + 1));
  item_->SetResumeAnswer(resources::LoadString(resumable_ ? 234 : 235));
  postEvent(kEvResumeState, resumable_ ? 1 : 0);
  postEvent(kEvStage, kStageDataStarted);
  postEvent(kEvStatusChanged);

  if (resumable_)
    dataTimeout_ =
        settings_.dataTimeoutSec > 10 ? settings_.dataTimeoutSec : settings_.dataTimeoutMin * 60;
  else
    dataTimeout_ = settings_.dataTimeout2Min * 60;

  if (start_ == 0 && !quiet()) output::CheckDiskFormatLimit(*item_, Context().prompter());
}

}  // namespace transfer
