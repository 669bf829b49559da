// DownloadItem: the resume point, the segment layout and the piece checksums.
#include <algorithm>

#include "app/store/settings.h"
#include "items/download_item.h"
#include "items/download_item_internal.h"
#include "platform/file.h"
#include "platform/volume.h"

namespace items {
namespace {

// Below this many bytes per segment a file gets fewer segments; never fewer than 10 and never
// more than 499 (one of the 500 places stays free).
constexpr int64_t kBytesPerSegment = 200'000;
constexpr int32_t kMinSegments = 10;
constexpr int32_t kMostMadeSegments = kMaxSegments - 1;
constexpr char kNotDone = 'n';
constexpr int32_t kDefaultRollbackKb = 4;

}  // namespace

// ---- Resume point ----

int64_t DownloadItem::GetStart() const {
  const int64_t start = start_;
  if (start <= 0 || IsSegmented()) return start;
  std::string file;
  {
    Guard guard(*this);
    file = slotOf(Text::kFile);
  }
  return rollBack(file, start);
}

// After a crash the recorded point may be ahead of what reached the disk: the tail of the file
// may not have been written out, and what was written last may be damaged. So when the file is
// shorter than the point, go back a cluster (two when more than a cluster is missing) and the
// user's rollback margin, to a whole KB. The item stays clean: nothing it knew was lost.
int64_t DownloadItem::rollBack(const std::string& file, int64_t start) const {
  if (start <= 0) return start;
  int64_t length = file.empty() ? -1 : platform::FileSize(file);
  if (length < 0) length = 0;  // a missing file holds nothing
  if (length >= start) return start;
  const int64_t cluster = platform::clusterSize(file);
  const int64_t clusters = start - length > cluster ? 2 : 1;
  const int64_t rollbackKb = GetSetting(settings::kSharedConfig, "Rollback", kDefaultRollbackKb);
  const int64_t moved = length - clusters * cluster - rollbackKb * 1024;
  const int64_t result = moved < 0 ? 0 : moved / 1024 * 1024;
  start_ = result;
  return result;
}

// ---- Segment map ----

void DownloadItem::SetSegmentConnections(int32_t n) {
  if (n > kMaxSegments) n = kMaxSegments;
  if (const int32_t count = segmentCount_; count > 0 && n > count) n = count;
  if (n < 1) n = 1;
  setNumber(Number::kSegmentConnections, n);
}

void DownloadItem::clampConnectionsToMap() {
  const int32_t count = segmentCount_;
  auto& connections = numbers_[static_cast<size_t>(Number::kSegmentConnections)];
  if (count > 0 && connections > count) connections = count;
}

std::string DownloadItem::GetSegmentMap() const {
  std::string marks;
  const int32_t count = segmentCount_;
  marks.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i)
    marks += segmentMarks_[static_cast<size_t>(i)].load(std::memory_order_relaxed);
  return marks;
}

void DownloadItem::SetSegmentMap(std::string_view marks) {
  if (marks.size() > static_cast<size_t>(kMaxSegments)) marks = marks.substr(0, kMaxSegments);
  {
    // The serialiser must see the map and its length change together.
    Guard guard(*this);
    for (size_t i = 0; i < marks.size(); ++i)
      segmentMarks_[i].store(marks[i], std::memory_order_relaxed);
    segmentCount_ = static_cast<int32_t>(marks.size());
  }
  // A connection count read before the map may exceed it.
  clampConnectionsToMap();
  MarkDirty();
}

void DownloadItem::SetSegmentSize(int64_t bytes) {
  if (bytes < 0) bytes = 0;
  if (segmentSize_ == bytes) return;
  segmentSize_ = bytes;
  MarkDirty();
}

int64_t DownloadItem::SegmentPosition(int32_t n) {
  if (n < 0 || n >= segmentCount_) return 0;
  // Only a segment after the first can have lost its position (0 is segment 0's own start):
  // rebuilding for segment 0 would wipe the progress of every other segment.
  if (n > 0 && segmentPositions_[static_cast<size_t>(n)] == 0) RebuildSegmentPositions();
  return segmentPositions_[static_cast<size_t>(n)];
}

int64_t DownloadItem::StoredSegmentPosition(int32_t n) const {
  if (n < 0 || n >= segmentCount_) return 0;
  return segmentPositions_[static_cast<size_t>(n)];
}

void DownloadItem::SetSegmentPosition(int32_t n, int64_t position) {
  if (n < 0 || n >= segmentCount_) return;
  if (position < 0) position = 0;
  auto& stored = segmentPositions_[static_cast<size_t>(n)];
  if (stored == position) return;
  stored = position;
  MarkDirty();
}

void DownloadItem::RebuildSegmentPositions() {
  const int32_t count = segmentCount_;
  if (count <= 0) return;
  const int64_t each = size_ / count;
  bool changed = segmentSize_ != each;
  segmentSize_ = each;
  for (int32_t j = 0; j < count; ++j) {
    auto& position = segmentPositions_[static_cast<size_t>(j)];
    changed = changed || position != j * each;
    position = j * each;
  }
  if (changed) MarkDirty();
}

int32_t DownloadItem::MakeSegments() {
  int32_t first = 0;
  {
    Guard guard(*this);
    const int64_t size = size_;
    if (IsSegmented() || size == 0) return -1;
    numbers_[static_cast<size_t>(Number::kSegmented)] = 1;
    int64_t count = size / kBytesPerSegment;
    if (count < kMinSegments) count = kMinSegments;
    if (count > kMostMadeSegments) count = kMostMadeSegments;
    const int64_t each = size / count;
    // What the single connection already fetched from the start is done; it goes on from
    // the returned segment with the stream it has.
    const int64_t progress = start_;
    for (int32_t j = 0; j < count; ++j) {
      const int64_t position = j * each;
      const bool fetched = position < progress;
      segmentMarks_[static_cast<size_t>(j)].store(fetched ? '0' : kNotDone,
                                                  std::memory_order_relaxed);
      segmentPositions_[static_cast<size_t>(j)] = position;
      if (fetched) first = j + 1;
    }
    segmentSize_ = each;
    segmentCount_ = static_cast<int32_t>(count);
  }
  MarkDirty();
  return first;
}

bool DownloadItem::MarkSegmentDone(int32_t n, int32_t mark) {
  if (n < 0 || n >= segmentCount_) return false;
  char expected = kNotDone;
  const char done = static_cast<char>('0' + mark);
  if (!segmentMarks_[static_cast<size_t>(n)].compare_exchange_strong(expected, done)) return false;
  MarkDirty();
  return true;
}

void DownloadItem::ResetSegment(int32_t n) {
  if (n < 0 || n >= segmentCount_) return;
  segmentMarks_[static_cast<size_t>(n)].store(kNotDone, std::memory_order_relaxed);
  MarkDirty();
}

bool DownloadItem::IsSegmentDone(int32_t n) const {
  if (n < 0 || n >= segmentCount_) return true;
  return segmentMarks_[static_cast<size_t>(n)].load(std::memory_order_relaxed) != kNotDone;
}

int32_t DownloadItem::CountUndoneSegments() const {
  int32_t undone = 0;
  const int32_t count = segmentCount_;
  for (int32_t i = 0; i < count; ++i)
    if (segmentMarks_[static_cast<size_t>(i)].load(std::memory_order_relaxed) == kNotDone) ++undone;
  return undone;
}

// ---- Piece checksums ----

std::string DownloadItem::GetPieceChecksum(int32_t n) const {
  if (n < 0 || n >= kMaxSegments) return {};
  Guard guard(*this);
  return pieceChecksums_[static_cast<size_t>(n)];
}

void DownloadItem::SetPieceChecksum(int32_t n, std::string_view checksum) {
  if (n < 0 || n >= kMaxSegments) return;
  if (const int32_t count = segmentCount_; count > 0 && n >= count) return;
  std::string value = checksumText(checksum);
  {
    Guard guard(*this);
    pieceChecksums_[static_cast<size_t>(n)] = std::move(value);
  }
  MarkDirty();
}

bool DownloadItem::HasIntegrityChecks() const {
  if (!GetDigest().empty() || !GetSha256().empty()) return true;
  for (int32_t n = 0; n < std::max(SegmentCount(), 1); ++n)
    if (!GetPieceChecksum(n).empty()) return true;
  return false;
}

}  // namespace items
