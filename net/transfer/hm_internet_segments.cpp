// The segment map while bytes arrive: booking positions, checking and marking a completed
// segment, running on into the next one or jumping to the best free one.
//
// A segmented request asks for everything from the segment's position to the end of the file;
// the connection keeps its stream for as long as the following segments are untouched, and
// stops and starts again elsewhere when someone else already fetches them.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/store/no_case.h"
#include "app/store/safe_single_lock.h"
#include "app/store/sha1.h"
#include "items/download_item.h"
#include "net/output/file_cache.h"
#include "net/transfer/hm_internet.h"
#include "net/transfer/segment_map.h"
#include "platform/file.h"
#include "ui/model/download_face.h"
#include "ui/model/message_box.h"

namespace transfer {
namespace {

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

SegmentLayout CHMInternet::segmentLayout() const {
  return {item_->SegmentCount(), item_->GetSegmentSize(), item_->GetSize()};
}

SegmentMap CHMInternet::segmentMap() const {
  const SegmentLayout layout = segmentLayout();
  std::vector<SegmentState> segments(static_cast<size_t>(std::max(layout.count, 0)));
  for (int32_t j = 0; j < layout.count; ++j)
    segments[static_cast<size_t>(j)] = {item_->IsSegmentDone(j), positionOf(*item_, j)};
  return SegmentMap(layout, std::move(segments));
}

std::vector<SiblingView> CHMInternet::segmentSiblings(std::vector<CHMInternet*>* order) const {
  std::vector<SiblingView> views;
  for (CHMInternet* sibling : siblings_) {
    if (sibling == nullptr || sibling == this) continue;
    views.push_back(
        {sibling->segment_, sibling->received_, sibling->speed_, sibling->transferring_});
    if (order != nullptr) order->push_back(sibling);
  }
  return views;
}

bool CHMInternet::SegmentClaimed(int32_t n, bool activeOnly) const {
  CSafeSingleLock lock(segmentLockName(), true);
  return SiblingOn(segmentSiblings(), n, activeOnly) >= 0;
}

int32_t CHMInternet::SegmentTimeLeft(int32_t n) const {
  if (item_ == nullptr) return kUnknownSeconds;
  std::vector<SiblingView> siblings;
  {
    CSafeSingleLock lock(segmentLockName(), true);
    siblings = segmentSiblings();
  }
  SegmentMap map = segmentMap();
  map.SetSiblings(std::move(siblings));
  return map.TimeLeft(n);
}

void CHMInternet::OnSegmentData() {
  if (destroying_ || !segmentedItem()) return;
  const int32_t s = segment_;
  const int64_t pos = start_ + received_;
  const SegmentLayout layout = segmentLayout();
  if (!layout.CompletedAt(s, pos)) {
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
    item_->SetSegmentPosition(s, layout.StartOf(s));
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
  SegmentMap map = segmentMap();
  if (!map.MayRunInto(segment_ + 1)) return false;
  CHMInternet* idle = nullptr;
  {
    CSafeSingleLock lock(segmentLockName(), true);
    std::vector<CHMInternet*> order;
    map.SetSiblings(segmentSiblings(&order));
    const RunOn answer = map.RunOnFrom(segment_);
    if (!answer.agrees) return false;
    if (answer.idleSibling >= 0) idle = order[static_cast<size_t>(answer.idleSibling)];
    segment_ += 1;
  }
  if (idle != nullptr)
    idle->PickSegment(true);  // it has nothing yet: it goes elsewhere, this stream goes on
  else
    postEvent(kEvTookSegment);
  return true;
}

bool CHMInternet::PickSegment(bool post) {
  if (destroying_ || item_ == nullptr) return false;
  SegmentMap before = segmentMap();
  if (!before.StartsAtZero(slot_)) {
    CSafeSingleLock lock(segmentLockName(), true);
    before.SetSiblings(segmentSiblings());
  }
  const PickScan scan = before.Scan(slot_, post);
  if (post) StopConnection(true);
  if (destroying_) return false;

  // The choice reads the map again after the stop, and the siblings only when it needs them.
  SegmentMap after = post ? segmentMap() : std::move(before);
  if (after.ChoiceAsksSiblings(scan)) {
    CSafeSingleLock lock(segmentLockName(), true);
    after.SetSiblings(segmentSiblings());
  }
  const int32_t choice = after.Choose(scan);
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
