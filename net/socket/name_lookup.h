#pragma once
// Host-name lookups before a connect: the process-wide DnsCache, and NameLookup, which asks the
// system resolver on a worker thread and posts the answer to its owner.
//
// A lookup's worker shares its result slot with the NameLookup (shared ownership), so a worker
// that outlives its requester writes into memory that is still alive and is freed by whichever
// side lets go last; its message to a gone owner is dropped by the loop.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/event_loop.h"

// Host names and the addresses found for them, sorted by name without regard to case. The
// addresses of a name are kept together, as one JoinAddresses text ("::1,127.0.0.1"), in the
// resolver's order.
class DnsCache {
 public:
  // The process's cache; lives until exit.
  static DnsCache& Instance();

  // Bisection: the index of the name when found (*found true), else where it would go.
  size_t Find(std::string_view host, bool* found) const;
  // The cached address, or empty.
  std::string Lookup(std::string_view host) const;
  // Adds host at its sorted place unless it is there already. False when it was there.
  bool Insert(std::string_view host, std::string_view address);
  // Forgets a host (after a failed connect, so the next attempt asks again).
  void Remove(std::string_view host);
  void Clear();
  size_t size() const;
  std::vector<std::string> hosts() const;

 private:
  size_t findLocked(std::string_view host, bool* found) const;

  mutable std::mutex mutex_;
  std::vector<std::string> hosts_;
  std::vector<std::string> addresses_;
};

// Completion message of a lookup: wParam = lookup id, lParam = error << 16 (0 on success).
inline constexpr uint32_t kNameLookupDoneMsg = WM_USER + 1258;

// Whether a completion's lParam means success: below 0x10000, or one of the errors the system
// also reports for lookups that did find the host (10035, 10036, 87, 0xFFFF, 10055, 10014).
bool NameLookupSucceeded(intptr_t lParam);

// What to do about a host before connecting.
enum class LookupPlan {
  kNothing,     // "in." followed by no letter: nothing further is done for it
  kUseCached,   // the cache knows it: connect to the cached address
  kConnectNow,  // an address, or a proxy is in use (an HTTP proxy, or a SOCKS 5 proxy for this
                // host: the proxy resolves the name)
  kLookUp,      // start a NameLookup
};
LookupPlan PlanNameLookup(std::string_view host, bool proxyInUse, std::string* cachedAddress);

// Adds a successful lookup to the cache when HaulmarkCacheDNS (SharedConfig, default 1) is on.
void RememberLookup(std::string_view host, std::string_view address);

class NameLookup {
 public:
  NameLookup() = default;
  ~NameLookup();  // a worker still running finishes on its own; its answer is dropped
  NameLookup(const NameLookup&) = delete;
  NameLookup& operator=(const NameLookup&) = delete;

  // Starts looking host up on a worker thread; when it is done, msg goes to owner (see
  // kNameLookupDoneMsg). Returns the lookup id (never 0), or 0 when no thread could start.
  // A lookup in progress is forgotten first.
  uintptr_t Start(std::string host, platform::TargetHandle owner,
                  uint32_t msg = kNameLookupDoneMsg);
  // On the completion message: when id is this object's current lookup, gives its addresses
  // as a JoinAddresses text (empty on failure) and error, and forgets the lookup. False for a stale
  // id.
  bool Take(uintptr_t id, std::string* address, int* error);
  // Forgets the lookup in progress; its completion will be stale.
  void Cancel();
  uintptr_t currentId() const { return id_; }

 private:
  struct Slot;
  std::shared_ptr<Slot> slot_;
  uintptr_t id_ = 0;
};
