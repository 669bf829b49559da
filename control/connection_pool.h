#pragma once
// The rules of the download window's connection pool that need no window: when to accelerate,
// how many connections an item gets and on which segment each one starts.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "control/ids.h"

namespace control {

inline constexpr int64_t kSmallestAccelerated = 5'000'000;  // bytes
inline constexpr int32_t kAccelerateSeconds = 60;           // estimated time left that is worth it
inline constexpr int32_t kConnectionsPerAddress = 10;
inline constexpr int32_t kProcessConnections = 20;  // over all download windows
inline constexpr int32_t kServerConnections = 20;   // to one server, over the whole process

// Whether an item of size bytes, estimated to need estimatedSeconds more, gets more
// connections now.
bool ShouldAccelerate(bool accelerate, int64_t size, int32_t estimatedSeconds);

// How many connections to open: wanted ("Connections"), at most 10 per address (the item's own
// address, or each non-empty alternate), within the process budget (open: connections this
// window has already, others: connections of the other windows) and the room left on the
// item's servers (ServerRoom), at least 1, never more than the segments still undone.
int32_t ConnectionTarget(int32_t wanted, int32_t alternates, int32_t undone, int32_t open,
                         int32_t others, int32_t serverRoom = kServerConnections);

// Room on the servers of an item: for each of its addresses, 20 less the connections the
// process has open to that address's server; summed and kept within 0..20.
int32_t ServerRoom(const std::vector<int32_t>& openPerAddress);

// The segment connection i of n starts on when the segments from first to count - 1 are still
// to fetch: evenly spread over them.
SegmentNumber SpreadStart(SegmentNumber first, int32_t count, int32_t i, int32_t n);

}  // namespace control
