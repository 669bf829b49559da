// The segment rules of a segmented item, from plain figures (see segment_map.h).
#include "net/transfer/segment_map.h"

#include <utility>

namespace transfer {

// Answers segment questions by pure calculation over a layout, segment states and sibling views.
// Scan records either a partly fetched segment or the longest free run, and Choose turns that
// record into a segment number or -1. Both lean on the same small queries, whose out-of-range
// answers let callers probe neighbours without bounds checks. With 1000-byte segments and an item
// of 2500, segment 1 completes at 2000 but the last one at 2500.
bool SegmentLayout::CompletedAt(int32_t n, int64_t pos) const {
  const bool last = n >= count - 1;
  return last ? pos >= itemSize : pos >= StartOf(n + 1);
}

int32_t SiblingOn(std::span<const SiblingView> siblings, int32_t n, bool activeOnly) {
  for (size_t i = 0; i < siblings.size(); ++i) {
    const SiblingView& sibling = siblings[i];
    if (sibling.segment != n) continue;
    // Skipping rather than returning lets a later sibling that is receiving on the same segment
    // still be found.
    if (activeOnly && !sibling.Receiving()) continue;
    return static_cast<int32_t>(i);
  }
  return -1;
}

SegmentMap::SegmentMap(SegmentLayout layout, std::vector<SegmentState> segments,
                       std::vector<SiblingView> siblings)
    : layout_(layout), segments_(std::move(segments)), siblings_(std::move(siblings)) {}

bool SegmentMap::Done(int32_t n) const {
  // Counting outside numbers as done keeps them from ever looking free or open to running on.
  if (n < 0 || n >= Count()) return true;
  return segments_[static_cast<size_t>(n)].done;
}

int64_t SegmentMap::Position(int32_t n) const {
  if (n < 0 || n >= Count()) return 0;
  return segments_[static_cast<size_t>(n)].position;
}

int32_t SegmentMap::Undone() const {
  int32_t undone = 0;
  for (const SegmentState& segment : segments_)
    undone += segment.done ? 0 : 1;
  return undone;
}

bool SegmentMap::Touched(int32_t n) const {
  return Position(n) - layout_.StartOf(n) > kTouchedBytes;
}

int32_t SegmentMap::SiblingOn(int32_t n, bool activeOnly) const {
  return transfer::SiblingOn(siblings_, n, activeOnly);
}

int32_t SegmentMap::TimeLeft(int32_t n) const {
  const int32_t sibling = SiblingOn(n, false);
  if (sibling < 0) return kUnknownSeconds;
  const double speed = siblings_[static_cast<size_t>(sibling)].speed;
  if (speed <= 0) return kUnknownSeconds;
  const int64_t remaining = layout_.segmentSize - (Position(n) - layout_.StartOf(n));
  // Speed is in KB/s, so 1048576 bytes left at 50 gives 20.48, cut to 20 seconds.
  return static_cast<int32_t>(static_cast<double>(remaining) / 1024.0 / speed);
}

bool SegmentMap::MayRunInto(int32_t next) const {
  return next < Count() && !Done(next) && !Touched(next);
}

RunOn SegmentMap::RunOnFrom(int32_t from) const {
  RunOn answer;
  if (from < 0 || !MayRunInto(from + 1)) return answer;
  const int32_t sibling = SiblingOn(from + 1, false);
  if (sibling >= 0 && siblings_[static_cast<size_t>(sibling)].Receiving()) return answer;
  answer.agrees = true;
  answer.idleSibling = sibling;
  return answer;
}

bool SegmentMap::StartsAtZero(int32_t slot) const {
  if (slot != 0) return false;
  for (int32_t j = 0; j < Count(); ++j)
    if (Done(j) || Position(j) != layout_.StartOf(j)) return false;
  return true;
}

PickScan SegmentMap::Scan(int32_t slot, bool activeOnly) const {
  PickScan scan;
  scan.first = StartsAtZero(slot);
  if (scan.first) return scan;
  int32_t runStart = -1, runLength = 0;
  for (int32_t j = 0; j < Count(); ++j) {
    const bool free = !Done(j) && SiblingOn(j, activeOnly) < 0;
    if (!free) {
      runLength = 0;
      continue;
    }
    if (Touched(j)) {
      scan.partly = j;  // partly fetched and left: taken before anything untouched
      // The run figures may be incomplete here, which is harmless because Choose looks at partly
      // first.
      break;
    }
    if (runLength++ == 0) runStart = j;
    // Strictly greater, so the earlier of two equally long runs is kept.
    if (runLength > scan.runLength) {
      scan.runLength = runLength;
      scan.runStart = runStart;
    }
  }
  return scan;
}

bool SegmentMap::runsOnSoon(int32_t before) const {
  return Claimed(before, false) && TimeLeft(before) < kRunOnSeconds;
}

// Mirrors the conditions under which Choose consults siblings; change both together, or Choose may
// decide on siblings that were not read.
bool SegmentMap::ChoiceAsksSiblings(const PickScan& scan) const {
  if (scan.first) return false;
  if (scan.partly >= 0) return scan.partly > 0 && Undone() == 2;
  return scan.runLength == 2 && scan.runStart > 0;
}

int32_t SegmentMap::Choose(const PickScan& scan) const {
  if (scan.first) return 0;
  if (scan.partly >= 0) {
    const bool leaveIt = scan.partly > 0 && Undone() == 2 && runsOnSoon(scan.partly - 1);
    return leaveIt ? -1 : scan.partly;
  }
  const int32_t start = scan.runStart, length = scan.runLength;
  // With segments 3 and 4 free and a sibling on 2, this takes 4 and leaves 3 to that sibling, or
  // takes nothing if it needs under 60 seconds.
  if (length == 2 && start > 0 && Claimed(start - 1, false))
    return runsOnSoon(start - 1) ? -1 : start + 1;
  // From start 0, a length of 3 gives segment 1, 4 gives 2 and 5 gives 3.
  if (length <= 0) return -1;
  // The middle of the run: its front is left to whoever runs on into it.
  return length <= 2 ? start : length == 3 ? start + 1 : start + (length - 1) / 2 + 1;
}

}  // namespace transfer
