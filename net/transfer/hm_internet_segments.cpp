// The segment map while bytes arrive: booking positions, checking and marking a completed
// segment, running on into the next one or jumping to the best free one.
//
// A segmented request asks for everything from the segment's position to the end of the file;
// the connection keeps its stream for as long as the following segments are untouched, and
// stops and starts again elsewhere when someone else already fetches them.
#include <cstdio>
#include <vector>

#include "app/store/no_case.h"
#include "app/store/safe_single_lock.h"
#include "app/store/sha1.h"
#include "items/download_item.h"
#include "net/output/file_cache.h"
#include "net/transfer/hm_internet.h"
#include "platform/file.h"
#include "ui/model/download_face.h"
#include "ui/model/message_box.h"

namespace transfer {
namespace {

constexpr int64_t kTouchedBytes = 4000;  // a segment fetched deeper than this is partly done
constexpr int32_t kRunOnSeconds = 60;    // a sibling this close to its end runs on by itself
constexpr int32_t kUnknownSeconds = 999;
constexpr int32_t kMostPieceFailures = 5;
constexpr size_t kHashBlock = 16384;

bool checkableLength(size_t n) {
  return n == 10 || n == 32 || n == 40;
}

// SHA-1 of [start, start + length) of the file at path, clipped to its end; empty when start
// lies at or past the end. A read error hashes what was read (the comparison then fails).
std::string hashFileRange(const std::string& path, int64_t start, int64_t length) {
  platform::File file;
  if (!file.Open(path, platform::File::Mode::Read)) return {};
  const int64_t size = file.Size();
  if (start >= size || !file.Seek(start)) return {};
  if (start + length > size) length = size - start;
  CSHA1 sha;
  std::vector<char> buffer(kHashBlock);
  while (length > 0) {
    const size_t want = length < int64_t(kHashBlock) ? size_t(length) : kHashBlock;
    const int64_t got = file.Read(buffer.data(), want);
    if (got <= 0) break;
    sha.Update(buffer.data(), size_t(got));
    length -= got;
  }
  sha.Final();
  return sha.DigestHex();
}

// Position of segment n. The item rebuilds its whole layout when segment 0 reads 0, which
// would wipe the progress of every other segment; 0 is simply the untouched start of segment 0.
int64_t positionOf(items::DownloadItem& item, int32_t n) {
  return n == 0 ? item.StoredSegmentPosition(0) : item.SegmentPosition(n);
}

}  // namespace

CHMInternet* CHMInternet::siblingOn(int32_t n, bool activeOnly) const {
  for (CHMInternet* sibling : siblings_) {
    if (sibling == nullptr || sibling == this || sibling->segment_ != n) continue;
    if (activeOnly && !sibling->receivingBytes()) continue;
    return sibling;
  }
  return nullptr;
}

bool CHMInternet::SegmentClaimed(int32_t n, bool activeOnly) const {
  CSafeSingleLock lock(segmentLockName(), true);
  return siblingOn(n, activeOnly) != nullptr;
}

int32_t CHMInternet::SegmentTimeLeft(int32_t n) const {
  if (item_ == nullptr) return kUnknownSeconds;
  double speed = 0;
  {
    CSafeSingleLock lock(segmentLockName(), true);
    const CHMInternet* sibling = siblingOn(n, false);
    if (sibling == nullptr) return kUnknownSeconds;
    speed = sibling->speed_;
  }
  if (speed <= 0) return kUnknownSeconds;
  const int64_t size = item_->GetSegmentSize();
  const int64_t remaining = size - (positionOf(*item_, n) - int64_t{n} * size);
  return static_cast<int32_t>(static_cast<double>(remaining) / 1024.0 / speed);
}

void CHMInternet::OnSegmentData() {
  if (destroying_ || !segmentedItem()) return;
  const int32_t s = segment_;
  const int64_t pos = start_ + received_;
  const int64_t size = item_->GetSegmentSize();
  const bool last = s >= item_->SegmentCount() - 1;
  const bool complete = last ? pos >= item_->GetSize() : pos >= int64_t{s + 1} * size;
  if (!complete) {
    item_->SetSegmentPosition(s, pos);
    return;
  }
  bool passed = false;
  {
    // A connection about to stop waits on this lock, so the check in progress finishes first.
    CSafeSingleLock verify("HMVerify-" + std::to_string(itemNumber_) + "-" + std::to_string(slot_),
                           true);
    if (output_) output_->WriteHeldBytes();
    passed = CheckPiece(s);
    if (passed) item_->MarkSegmentDone(s, slot_);
  }
  if (destroying_) return;
  if (!passed) {
    if (startingOver_) return;  // the owner starts the whole file over
    // Bad bytes are not kept: the segment starts again from its first byte, on this
    // connection, which owns it already.
    item_->SetSegmentPosition(s, int64_t{s} * size);
    item_->ResetSegment(s);
    StopConnection(true);
    if (!destroying_) platform::Post(handle(), kMsgStartRequest);
    return;
  }
  if (item_->AllSegmentsDone()) {
    item_->SetSegmentPosition(s, pos);
    if (finishing_) return;
    postEvent(kEvAllSegmentsDone);
    StopConnection(true);
    return;
  }
  // The stream may have been stopped by the check (checksums dropped): start elsewhere.
  if (mainSocket_ && ContinueIntoNextSegment()) {
    start_ += received_;
    expected_ = expected_ > received_ ? expected_ - received_ : 0;
    lastSampleReceived_ -= received_;
    received_ = 0;
    return;
  }
  if (!PickSegment(true) && !destroying_) {
    StopConnection(true);
    postEvent(kEvNoSegmentLeft);
  }
}

bool CHMInternet::ContinueIntoNextSegment() {
  if (item_ == nullptr || segment_ < 0) return false;
  const int32_t next = segment_ + 1;
  if (next >= item_->SegmentCount() || item_->IsSegmentDone(next)) return false;
  if (positionOf(*item_, next) - int64_t{next} * item_->GetSegmentSize() > kTouchedBytes)
    return false;
  CHMInternet* idle = nullptr;
  {
    CSafeSingleLock lock(segmentLockName(), true);
    if (CHMInternet* sibling = siblingOn(next, false)) {
      if (sibling->receivingBytes()) return false;
      idle = sibling;
    }
    segment_ = next;
  }
  if (idle != nullptr)
    idle->PickSegment(true);  // it has nothing yet: it goes elsewhere, this stream goes on
  else
    postEvent(kEvTookSegment);
  return true;
}

bool CHMInternet::PickSegment(bool post) {
  if (destroying_ || item_ == nullptr) return false;
  const int32_t count = item_->SegmentCount();
  const int64_t size = item_->GetSegmentSize();
  int32_t partly = -1;
  int32_t best = -1, bestLength = 0;
  bool fresh = true;
  for (int32_t j = 0; j < count && fresh; ++j)
    fresh = !item_->IsSegmentDone(j) && positionOf(*item_, j) == int64_t{j} * size;
  const bool first = slot_ == 0 && (count == 0 || fresh);
  if (!first) {
    CSafeSingleLock lock(segmentLockName(), true);
    int32_t runStart = -1, runLength = 0;
    for (int32_t j = 0; j < count; ++j) {
      const bool free = !item_->IsSegmentDone(j) && siblingOn(j, post) == nullptr;
      if (!free) {
        runLength = 0;
        continue;
      }
      if (positionOf(*item_, j) - int64_t{j} * size > kTouchedBytes) {
        partly = j;  // partly fetched and left: taken before anything untouched
        break;
      }
      if (runLength++ == 0) runStart = j;
      if (runLength > bestLength) {
        bestLength = runLength;
        best = runStart;
      }
    }
  }
  if (post) StopConnection(true);
  if (destroying_) return false;

  int32_t choice = -1;
  const auto runsOnSoon = [&](int32_t before) {
    return SegmentClaimed(before, false) && SegmentTimeLeft(before) < kRunOnSeconds;
  };
  if (first) {
    choice = 0;
  } else if (partly >= 0) {
    const bool leaveIt = partly > 0 && item_->CountUndoneSegments() == 2 && runsOnSoon(partly - 1);
    choice = leaveIt ? -1 : partly;
  } else if (bestLength == 2 && best > 0 && SegmentClaimed(best - 1, false)) {
    choice = runsOnSoon(best - 1) ? -1 : best + 1;
  } else if (bestLength > 0) {
    // The middle of the run: its front is left to whoever runs on into it.
    choice = bestLength <= 2 ? best : bestLength == 3 ? best + 1 : best + (bestLength - 1) / 2 + 1;
  }
  if (choice < 0) return false;
  segment_ = choice;
  if (post) platform::Post(handle(), kMsgStartRequest);
  postEvent(kEvTookSegment);
  return true;
}

bool CHMInternet::CheckPiece(int32_t n) {
  if (!item_->GetTorrentFile().empty()) return true;
  // Set aside after too many failures: the file can finish, but only as an unverified one.
  if (item_->HasExtraInfo(items::kUnverified)) return true;
  const std::string wanted = item_->GetPieceChecksum(n);
  char line[160];
  if (!checkableLength(wanted.size())) {
    std::snprintf(line, sizeof line, "Piece %i Done", n);
    TransferLog(line, false, false);
    return true;
  }
  const int64_t size = item_->GetSegmentSize();
  const int64_t from = int64_t{n} * size;
  std::string got = output_ ? output_->HashCachedRange(from, size) : std::string();
  if (got.empty()) got = hashFileRange(item_->GetFile(), from, size);
  if (wanted.size() == 10) got = got.substr(0, 10);
  if (EqualsNoCase(got, wanted)) return true;

  std::snprintf(line, sizeof line, "Piece %i Checksum Failed!  File=%s....  Wanted=%s....", n,
                got.substr(0, 10).c_str(), wanted.substr(0, 10).c_str());
  TransferLog(line, false, true);
  if (++pieceFailures_ < kMostPieceFailures) return false;

  // The file on the server has changed since the checksums were made: say so once and go on
  // without checking pieces. The checksums themselves stay (they are the publisher's): the
  // item is marked, and the finished file is reported as unverified and never run.
  StopConnection(true);
  if (destroying_) return false;
  item_->AddExtraInfo(items::kUnverified);
  char text[800];
  std::snprintf(text, sizeof text,
                "%i Checksums have Failed!  This file does not match the one originally to be "
                "downloaded by XHaulmarkParcelX.  The file probably was updated on the server, "
                "but the checksums being used are out of date.\r\n\r\n"
                "XHaulmarkParcelX will continue without the checksums, but the file cannot be "
                "verified: it will not be opened or run when done.\r\n\r\nVisit the "
                "website to check for updates?",
                pieceFailures_);
  if (showMessage(text, ui::MB_YESNO | ui::MB_ICONEXCLAMATION, kBoxSeconds) == ui::IDYES &&
      platform::IsTarget(owner_))
    platform::Post(owner_, ui::WM_COMMAND_MSG, ui::kCmdOpenWebPage);
  if (destroying_) return false;
  // The pieces kept so far passed the old checksums: they are the old file's.
  AskStartOver(0, "Checksums out of date.  Starting the file over.\r\n");
  return false;
}

void CHMInternet::AskStartOver(int64_t size, std::string_view why) {
  TransferLog(why, false, true);
  startingOver_ = true;
  StopConnection(true);
  if (!destroying_) postEvent(kEvFileReplaced, static_cast<intptr_t>(size));
}

}  // namespace transfer
