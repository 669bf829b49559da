#pragma once
// The segment rules of a segmented item, worked out from plain figures: how far each segment
// is and what the item's other connections (its siblings) are doing. Which free segment a
// connection takes, whether it may run on into the next segment with the stream it has, how
// long a sibling still needs for its segment, and when a block has completed its segment.
//
// The connection (hm_internet_segments.cpp) reads the item and its siblings into these types,
// under the item's sibling lock wherever it scans the siblings, and carries out the answer:
// it books positions, checks pieces, stops and starts. Nothing here touches the item, a socket
// or a lock. See docs/transfer-connection.md.
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace transfer {

inline constexpr int64_t kTouchedBytes = 4000;  // a segment fetched deeper than this is partly done
inline constexpr int32_t kRunOnSeconds = 60;    // a sibling this close to its end runs on by itself
inline constexpr int32_t kUnknownSeconds = 999;

// How the item is cut: segment n covers [n × segmentSize, (n+1) × segmentSize); the last one
// runs to the item's end.
struct SegmentLayout {
  int32_t count = 0;
  int64_t segmentSize = 0;
  int64_t itemSize = 0;

  int64_t StartOf(int32_t n) const { return int64_t{n} * segmentSize; }
  // The stream of segment n has reached pos: the segment is complete.
  bool CompletedAt(int32_t n, int64_t pos) const;
};

// One segment of the map.
struct SegmentState {
  bool done = false;
  int64_t position = 0;  // the first byte not known to be written
};

// Another connection of the item, as the segment rules see it.
struct SiblingView {
  int32_t segment = -1;  // -1: none
  int64_t received = 0;  // bytes of its current request
  double speed = 0;      // KB/s
  bool transferring = false;
  // Bytes are flowing: it holds its segment against a connection that is choosing afresh.
  bool Receiving() const { return transferring && received > 0; }
};

// The first sibling on segment n (activeOnly: one receiving bytes), or -1.
int32_t SiblingOn(std::span<const SiblingView> siblings, int32_t n, bool activeOnly);

// Where the scan of PickSegment ended. The choice is made from it afterwards, once the
// connection has stopped (the stop may change the map).
struct PickScan {
  bool first = false;     // slot 0 on an untouched map: segment 0, nothing scanned
  int32_t partly = -1;    // the first free segment fetched more than kTouchedBytes deep
  int32_t runStart = -1;  // the longest run of free segments (the first on a tie)...
  int32_t runLength = 0;  // ...and its length
};

// The answer of ContinueIntoNextSegment.
struct RunOn {
  bool agrees = false;
  int32_t idleSibling = -1;  // a sibling on the next segment without bytes yet: it moves away
};

class SegmentMap {
 public:
  // segments: layout.count entries, segment 0 first.
  SegmentMap(SegmentLayout layout, std::vector<SegmentState> segments,
             std::vector<SiblingView> siblings = {});
  // The siblings, read separately where they must be read under the sibling lock.
  void SetSiblings(std::vector<SiblingView> siblings) { siblings_ = std::move(siblings); }

  const SegmentLayout& Layout() const { return layout_; }
  int32_t Count() const { return static_cast<int32_t>(segments_.size()); }
  bool Done(int32_t n) const;         // true outside the map
  int64_t Position(int32_t n) const;  // 0 outside the map
  int32_t Undone() const;
  // Someone fetched segment n more than kTouchedBytes past its start.
  bool Touched(int32_t n) const;

  int32_t SiblingOn(int32_t n, bool activeOnly) const;
  bool Claimed(int32_t n, bool activeOnly) const { return SiblingOn(n, activeOnly) >= 0; }
  // Whole seconds the first sibling on n needs to finish it; kUnknownSeconds when nobody is on
  // it or its speed is not above 0.
  int32_t TimeLeft(int32_t n) const;

  // ---- Running on ----
  // The segment after the stream's may be fetched with the same stream as far as the map
  // tells: it exists, is not done and nobody fetched into it. The siblings are not asked.
  bool MayRunInto(int32_t next) const;
  // A connection on segment from runs on into from + 1 when MayRunInto says so and no sibling
  // on it is receiving bytes; an idle sibling there is sent elsewhere.
  RunOn RunOnFrom(int32_t from) const;

  // ---- Choosing a segment ----
  // A connection in slot 0 starts the item at segment 0 while the whole map is untouched.
  bool StartsAtZero(int32_t slot) const;
  // The scan of the map for a connection in slot. A free segment is one not done and without
  // a sibling on it (activeOnly: without a sibling receiving bytes on it). Siblings are asked
  // only when StartsAtZero is false.
  PickScan Scan(int32_t slot, bool activeOnly) const;
  // The choice after the scan; -1 takes nothing. A partly fetched segment first, unless it is
  // one of the last two and the sibling before it runs on into it within kRunOnSeconds; else
  // the middle of the longest free run, leaving its front to whoever runs on into it.
  int32_t Choose(const PickScan& scan) const;
  // Whether Choose will ask the siblings (so they need to be read).
  bool ChoiceAsksSiblings(const PickScan& scan) const;
  // Scan and choose on the same map.
  int32_t Pick(int32_t slot, bool activeOnly) const { return Choose(Scan(slot, activeOnly)); }

 private:
  bool runsOnSoon(int32_t before) const;

  SegmentLayout layout_;
  std::vector<SegmentState> segments_;
  std::vector<SiblingView> siblings_;
};

}  // namespace transfer
