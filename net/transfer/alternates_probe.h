#pragma once
// Measuring and ordering the alternate addresses of an item by how far away their hosts are,
// and the worker thread that does the measuring while the download goes on.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/event_loop.h"

namespace items {
class DownloadItem;
}

namespace transfer {

inline constexpr int32_t kUnmeasuredLatency = 10000;  // also an empty slot
inline constexpr int32_t kCloseEnoughMs = 100;        // a mirror this near is never left

// A connection on an address currentMs away stays there when the best one is bestMs away: it is
// within 5/4 of the best, or near enough anyway.
bool StaysOnAlternate(int32_t currentMs, int32_t bestMs);

// Empties every slot that repeats an earlier address, then orders the slots by latency, lowest
// first and empty ones last; logins and latencies move with their addresses, empty slots read
// 10000 ms and speed 0. The item is marked changed.
void SortAlternatesByLatency(items::DownloadItem& item);

// How the probe measures one host (PingHost by default). Tests put in a table of their own.
using ProbeMeasure = int32_t (*)(const std::string& host);
void SetProbeMeasure(ProbeMeasure measure);

// Starts the one probe thread of the process over the addresses (slot order, "" for an empty
// slot). For each address it posts kMsgProbeReport (wParam the slot, lParam -1) to target just
// before measuring and again with the latency afterwards; at the end kMsgProbeDone. With fewer
// than two addresses nothing is measured, only kMsgProbeDone is posted. A target that is gone
// ends the thread at its next post. False when a probe is running already.
bool StartProbeThread(platform::TargetHandle target, std::vector<std::string> addresses);

// A probe thread is running.
bool ProbeRunning();

}  // namespace transfer
