#pragma once
// The alternate addresses (mirrors) of an item and the rules that choose among them, worked out
// from plain figures: the 16 slots with the run-time figures of each, and the addresses the
// item's other connections (its siblings) work on. Which slot a new connection takes, where a
// connection whose address failed goes next, when it moves to the nearest or the fastest
// mirror, where an announced mirror goes and which slots a failed address empties.
//
// The connection (hm_internet_alternates.cpp) reads the item and its siblings into a table,
// asks it, and carries out the answer on the item: it moves address and login, stops and
// prepares itself, and tells its owner. Nothing here touches the item or a socket. Logins are
// not part of the table: they move with their slot, which the connection does. See
// docs/alternates.md.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/transfer/alternates_probe.h"

namespace transfer {

inline constexpr int32_t kAlternateSlots = 16;
inline constexpr int32_t kPerAddressLimit = 10;  // connections of one item on one address

// One slot: an address ("" for an empty slot) and what was measured of it.
struct AlternateEntry {
  std::string address;
  int32_t latencyMs = kUnmeasuredLatency;
  int32_t speedKBs = 0;
  int64_t lastSwitchTick = 0;  // when a connection last moved to it; 0: never
};

// Another connection of the item, as the alternate rules see it.
struct AlternateSibling {
  std::string address;
  bool receiving = false;  // transferring, with bytes received
};

// Where an announced mirror goes.
struct AlternatePlacement {
  int32_t slot = -1;             // -1: it is not taken
  bool ownAddressFirst = false;  // the table was empty: the item's own address goes to slot 0
};

// What a connection does when no slot will take it after its address failed.
enum class NoAlternateLeft {
  kGiveUp,     // the switch did not happen; the caller goes on without alternates
  kBusyWait,   // wait and retry as for a busy server (a segmented item wanting connections)
  kNotNeeded,  // stop; the owner removes the connection
};

using AlternateEntries = std::array<AlternateEntry, kAlternateSlots>;

class AlternateTable {
 public:
  explicit AlternateTable(AlternateEntries slots, std::vector<AlternateSibling> siblings = {});

  const AlternateEntry& Slot(int32_t n) const { return slots_[static_cast<size_t>(n)]; }
  int32_t UsedSlots() const;
  // The lowest slot holding address; -1 when none does, and for an empty address.
  int32_t SlotOf(std::string_view address) const;
  // Siblings working on address.
  int32_t SiblingsOn(std::string_view address) const;

  // ---- Adding and removing ----
  // A mirror a server announced: not taken when empty, the item's own address or in a slot
  // already. Into an empty table the item's address goes first (slot 0) and the mirror into
  // slot 1; otherwise the mirror takes the highest empty slot; a full table drops it. The table
  // takes the answer in.
  AlternatePlacement Add(std::string_view address, std::string_view itemAddress);
  // A failed address is kept while a sibling of a segmented (or torrent) item still receives
  // bytes from it.
  bool Keeps(std::string_view address, bool segmented) const;
  // Empties every slot holding address (latency unmeasured, speed 0) and returns them.
  std::vector<int32_t> Remove(std::string_view address);

  // ---- Choosing ----
  // For a connection just made: the lowest slot nobody uses (a ".torrent" address is not
  // handed out so), else the lowest with room; -1 when none.
  int32_t ForNewConnection() const;
  // Without a slot, a segmented item without alternates keeps its own address for up to
  // kPerAddressLimit planned connections.
  static bool OwnAddressCarries(bool segmented, bool hasAlternates, int32_t plannedConnections);
  // After the address in slot current failed (-1: it is in no slot). With findFastest the
  // search goes up from current (always from slot 0 or none, else when upward, a random draw
  // of the caller) or down, over slots with room that do not end in ".torrent"; then up from
  // current; then the lowest such slot of any fill, which a segmented item refuses when it is
  // full. -1: none.
  int32_t PickNext(int32_t current, bool findFastest, bool upward, bool segmented) const;
  // A slot last moved to less than restSeconds ago: the connections go round the mirrors too
  // fast and rest as for a busy server.
  static bool SwitchedTooRecently(int64_t lastSwitchTick, uint64_t nowMs, int32_t restSeconds);
  static NoAlternateLeft WhenNoneLeft(bool torrent, bool segmented, int32_t plannedConnections,
                                      int32_t usedSlots);
  // On a table sorted by latency: the slot to move to from slot current, or -1 to stay. A
  // connection stays within 5/4 of the best latency or under 100 ms (StaysOnAlternate), else
  // takes the nearest address with room unless that is its own.
  int32_t BestMove(int32_t current) const;
  // The slot whose measured speed is the highest above 3/2 of the speed of address's slot
  // (slot 0 when address is in none), unless it holds address itself; -1: none.
  int32_t Faster(std::string_view address) const;

 private:
  bool usable(int32_t n, bool checkLimit) const;

  AlternateEntries slots_;
  std::vector<AlternateSibling> siblings_;
};

}  // namespace transfer
