// The address and resume position of a request, the output file, and the bytes of the body.
#include <algorithm>
#include <cstdio>
#include <thread>

#include "app/store/safe_single_lock.h"
#include "app/store/settings.h"
#include "items/download_item.h"
#include "items/download_list.h"
#include "net/output/file_cache.h"
#include "net/output/output_file_setup.h"
#include "net/transfer/hm_internet.h"
#include "net/transfer/http_protocol.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "resources/strings.h"
#include "ui/model/message_box.h"

namespace transfer {
namespace {

// read/write, create, keep, shared; never through a symbolic link planted at the name
constexpr uint32_t kOpenKeep = CFile64::kOutputFlags | CFile64::modeNoFollow;
// read/write, create or cut, shared; never through a symbolic link
constexpr uint32_t kOpenFresh = 0x1042 | CFile64::modeNoFollow;

std::string folderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Whether the host part of an address (credentials already taken out) names a port.
bool namesPort(std::string_view address) {
  const size_t scheme = address.find("://");
  if (scheme == std::string_view::npos) return false;
  const size_t from = scheme + 3;
  const size_t end = address.find_first_of("/?", from);
  std::string_view host = address.substr(from, end == std::string_view::npos ? end : end - from);
  // The colons of an IPv6 address in brackets are its own.
  if (!host.empty() && host.front() == '[' && host.find(']') != std::string_view::npos)
    host.remove_prefix(host.find(']'));
  return host.find(':') != std::string_view::npos;
}

}  // namespace

int64_t CHMInternet::rolledBack(int64_t offset) const {
  if (offset <= 0) return 0;
  return std::max<int64_t>(0, offset - int64_t{settings_.rollbackKb} * 1024);
}

bool CHMInternet::prepareAddress(bool showMessage) {
  if (!setupResumePosition(showMessage)) return false;
  std::string address = address_;
  std::string user, password;
  SplitURLLogin(address, user, password);
  if (!user.empty()) user_ = user;
  if (!password.empty()) password_ = password;
  path_.clear();
  ParseURL(address, scheme_, host_, path_, port_);
  // A secure address without a port of its own means the secure port, not the plain one:
  // 443 for https; for ftps 990 (TLS from the first byte), or 21 when "FtpsExplicit" says the
  // servers take AUTH TLS on their plain port.
  if (!namesPort(address)) {
    if (address.rfind("https://", 0) == 0) port_ = 443;
    if (address.rfind("ftps://", 0) == 0)
      port_ = GetSetting(settings::kSharedConfig, "FtpsExplicit", 0) != 0 ? 21 : 990;
  }
  if (scheme_ == URLScheme::kFtp && user_.empty() && password_.empty()) {
    user_ = "anonymous";
    password_ = GetSetting(settings::kSharedConfig, "EMail", "haulmark@");
  }
  http_->AddressPrepared();
  postEvent(kEvAddressPrepared);
  return true;
}

bool CHMInternet::setupResumePosition(bool showMessage) {
  const bool segmented = segmentedItem();
  if (item_->IsSegmented() && item_->AllSegmentsDone() && segment_ >= 0) {
    FinishTransfer(ProtocolCode::kNone);
    return false;
  }
  localPath_ = item_->GetFile();
  if (address_.rfind("torrpeer:", 0) != 0) {
    if (segmented) {
      start_ = item_->SegmentPosition(segment_);
      if (address_.empty() || address_[0] == '#') address_ = item_->GetAddress();
    } else {
      address_ = item_->GetAddress();
      start_ = rolledBack(item_->GetStart());
    }
  }
  received_ = 0;
  lastSampleReceived_ = 0;
  writesDone_ = 0;
  http10_ = !segmented && item_->GetStupid() != 0;
  mirrorListMode_ = item_->GetFml() != 0;
  if (fileName_.empty() && sendEvent(kEvOwnerHidden) != 0) {
    const size_t slash = localPath_.find_last_of('/');
    fileName_ = slash == std::string::npos ? localPath_ : localPath_.substr(slash + 1);
    postEvent(kEvReconnecting, 1);
  }
  if (destroying_) return false;
  user_ = item_->GetUser();
  password_ = item_->GetPassword();
  postEvent(kEvLoginChanged);
  if (http10_) {
    start_ = 0;
    postEvent(kEvResumeState, 0);
  }
  if (address_.empty()) {
    if (showMessage && !quiet())
      this->showMessage(resources::LoadString(117), ui::MB_OK | ui::MB_ICONEXCLAMATION,
                        kBoxSeconds);
    return false;
  }
  if (item_->GetRolledBack() == 0) {
    start_ = std::max<int64_t>(0, (start_ - int64_t{settings_.rollbackKb} * 1024) / 1024 * 1024);
    item_->SetRolledBack(1);
  }
  return true;
}

bool CHMInternet::openOutputFile(bool fresh) {
  if (destroying_) return false;
  const bool segmented = segmentedItem();
  localPath_ = item_->GetFile();
  start_ = segmented ? item_->SegmentPosition(segment_) : rolledBack(item_->GetStart());
  if (localPath_.empty()) {
    if (quiet() && !TakeOverNextItem()) postEvent(kEvGaveUp);
    return false;
  }
  if (!fresh && (localPath_.find('*') != std::string::npos ||
                 (localPath_.find('?') != std::string::npos && address_.rfind("ftp://", 0) == 0)))
    return true;  // a wildcard name: the FTP listing names the files

  platform::MakeDirs(folderOf(localPath_));
  // Whether this item brings the file into being: only such a file may it remove later.
  const bool existed = platform::FileExists(localPath_);
  int openError = 0;
  for (;;) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      {
        CSafeSingleLock lock("HM_OtherHMI" + std::to_string(itemNumber_), true);
        if (output_) {
          output_->Close();
          output_.reset();
        }
        auto file = std::make_unique<CFileCache>(localPath_, fresh ? kOpenFresh : kOpenKeep);
        if (file->IsOpen())
          output_ = std::move(file);
        else
          openError = file->GetLastError();
      }
      if (output_) break;
      if (attempt == 2) break;
      // The folder may come back (a disk being re-inserted): wait a second, messages running.
      for (int i = 0; i < 10 && !destroying_; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pumpMessages();
      }
      if (destroying_) return false;
    }
    if (output_) {
      if (!existed) item_->AddExtraInfo(items::kMadeFile);
      break;
    }
    char text[2048];
    std::snprintf(text, sizeof text, resources::LoadString(107).c_str(), localPath_.c_str());
    const std::string message =
        std::string(text) + "\r\n" + platform::SystemErrorText(openError).substr(0, 255);
    if (!quiet() &&
        showMessage(message, ui::MB_RETRYCANCEL | ui::MB_DEFBUTTON2 | ui::MB_ICONEXCLAMATION,
                    kBoxSeconds) == ui::IDRETRY &&
        !destroying_)
      continue;
    TransferLog(message, false, true);
    if (!destroying_ && !TakeOverNextItem()) postEvent(kEvGaveUp);
    return false;
  }
  // Each finished piece is checked against its checksum: hashing the bytes on their way to the
  // disk saves reading every piece back.
  if (segmented && !item_->GetPieceChecksum(segment_).empty())
    output_->HashPiecesWritten(item_->GetSegmentSize(), item_->GetSize());

  if (!fresh && item_->GetTorrentFile().empty()) {
    bool placed = false;
    if (segmented) {
      placed = output_->Seek(start_) == start_;
    } else {
      const int64_t length = output_->GetLength();
      if (length < start_ && length > 1) start_ = rolledBack(length);
      placed = output_->Seek(start_) == start_;
      item_->SetStart(start_);
      if (!placed && length > 1) {
        start_ = rolledBack(length);
        placed = output_->Seek(start_) == start_;
        item_->SetStart(start_);
      }
      if (!placed) start_ = item_->GetStart();
    }
    if (!placed) {
      recordItemError(resources::LoadString(1422));
      output_->Close();
      output_.reset();
      return false;
    }
  }
  localPath_ = item_->GetFile();
  return true;
}

size_t CHMInternet::readAllowance(bool ftp) {
  TransferContext& context = Context();
  const int64_t limit = context.speedLimitBytes;
  // Without a speed limit, large reads: fewer wake-ups, system calls and writes per megabyte.
  size_t cap = limit > 0 ? kMaxRead : kBulkRead;
  const bool segmented = segmentedItem();
  if (segmented && item_->GetSegmentSize() > 10)
    cap = static_cast<size_t>(std::min<int64_t>(cap, item_->GetSegmentSize() - 10));
  const bool nearlyDone =
      (secondsLeft_ >= 1 && secondsLeft_ <= 14) || (expected_ > 0 && expected_ - received_ < 50000);
  if (limit <= 0 || nearlyDone || limit - context.bytesThisSecond >= int64_t{32000}) return cap;
  if (context.bytesThisSecond > limit) {
    speedLimitWait(ftp ? kTimerFtpSpeedWait : kTimerHttpSpeedWait);
    if (std::find(timers_.begin(), timers_.end(), ftp ? kTimerFtpSpeedWait : kTimerHttpSpeedWait) !=
        timers_.end())
      return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 1;
  }
  const int64_t part = (limit - context.bytesThisSecond) / 8;
  return static_cast<size_t>(std::clamp<int64_t>(part, ftp ? 1 : 5, static_cast<int64_t>(cap)));
}

bool CHMInternet::takeBodyBytes(const char* data, size_t n, bool write) {
  received_ += static_cast<int64_t>(n);
  totalReceived_ += static_cast<int64_t>(n);
  Context().bytesThisSecond += static_cast<int64_t>(n);
  answered_ = true;
  secondsWithoutData_ = 0;
  if (!write || !output_) return true;
  if (output_->Write(data, n)) {
    ++writesDone_;
    return true;
  }
  writeFailed();
  return false;
}

void CHMInternet::writeFailed() {
  const bool firstWrite = writesDone_ == 0;
  // Bytes that did not reach the file are not progress: the resume point stays where the
  // file really ends.
  received_ = std::max<int64_t>(0, (output_ ? output_->GetPosition() : start_) - start_);
  StopConnection(true);
  if (destroying_) return;
  const bool segmented = segmentedItem();
  TransferLog(output::WriteFailureText(output::WriteFailurePath::kMainReceive, localPath_), false,
              true);
  failed_ = true;
  if (quiet() || firstWrite || segmented) {
    if (!TakeOverNextItem()) postEvent(kEvGaveUp);
    return;
  }
  // The connection stays stopped: the user has seen why, and the item is never finished.
  output::ShowWriteFailure(output::WriteFailurePath::kMainReceive, localPath_,
                           Context().prompter());
}

void CHMInternet::afterBodyData() {
  if (segmentedItem()) return OnSegmentData();  // the segment map books segment data
  if (output_) item_->SetStart(output_->GetPosition());
  // Every expected byte is in: end the request now rather than at the next tick or when a
  // keep-alive server times the connection out, which costs seconds per file.
  if (expected_ > 0 && received_ >= expected_) platform::Post(handle(), kMsgBodyComplete);
}

}  // namespace transfer
