/*
 * Decides how a host is to be reached before a connect and, when the system resolver is needed,
 * asks it away from the requester's thread. Planning consults the shared cache before it looks at
 * the host's form or the proxy settings. A started lookup fills a shared slot and then posts its
 * id, with which the requester collects the result. Storing that result in the cache is a separate
 * call, so a lookup by itself never changes the cache.
 */
#include "net/socket/name_lookup.h"

#include <atomic>
#include <system_error>
#include <thread>

#include "app/store/no_case.h"
#include "app/store/settings.h"
#include "net/socket/address_list.h"
#include "net/socket/socks_handshake.h"
#include "net/url/url.h"
#include "platform/net_socket.h"

namespace {

// Starts at 1 because 0 stands for no lookup. All NameLookup objects draw from this counter, so
// one object's id does not match another's.
std::atomic<uintptr_t> nextLookupId{1};

bool hasLetter(std::string_view text) {
  for (char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  }
  return false;
}

}  // namespace

// ---- DnsCache --------------------------------------------------------------------------------

DnsCache& DnsCache::Instance() {
  static DnsCache* cache = new DnsCache;  // never freed: lookups may finish during exit
  return *cache;
}

// The caller must hold mutex_. The search keeps the half-open range [low, high): with a.com,
// c.com, e.com and host b.com, mid 1 sets high to 1, mid 0 sets low to 1, and 1 is returned as the
// insertion place.
size_t DnsCache::findLocked(std::string_view host, bool* found) const {
  size_t low = 0, high = hosts_.size();
  while (low < high) {
    const size_t mid = low + (high - low) / 2;
    const int order = CompareNoCase(hosts_[mid], host);
    if (order == 0) {
      *found = true;
      return mid;
    }
    if (order < 0) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  *found = false;
  return low;
}

// The lock ends with the call, so another thread may shift the entries before the index is used.
size_t DnsCache::Find(std::string_view host, bool* found) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return findLocked(host, found);
}

std::string DnsCache::Lookup(std::string_view host) const {
  std::lock_guard<std::mutex> lock(mutex_);
  bool found = false;
  const size_t at = findLocked(host, &found);
  return found ? addresses_[at] : std::string();
}

bool DnsCache::Insert(std::string_view host, std::string_view address) {
  std::lock_guard<std::mutex> lock(mutex_);
  bool found = false;
  const size_t at = findLocked(host, &found);
  if (found) return false;
  // Both vectors must change at the same index under one lock, since a name and its address are
  // paired by position alone.
  hosts_.insert(hosts_.begin() + static_cast<std::ptrdiff_t>(at), std::string(host));
  addresses_.insert(addresses_.begin() + static_cast<std::ptrdiff_t>(at), std::string(address));
  return true;
}

void DnsCache::Remove(std::string_view host) {
  std::lock_guard<std::mutex> lock(mutex_);
  bool found = false;
  const size_t at = findLocked(host, &found);
  if (!found) return;
  hosts_.erase(hosts_.begin() + static_cast<std::ptrdiff_t>(at));
  addresses_.erase(addresses_.begin() + static_cast<std::ptrdiff_t>(at));
}

void DnsCache::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  hosts_.clear();
  addresses_.clear();
}

size_t DnsCache::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return hosts_.size();
}

std::vector<std::string> DnsCache::hosts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return hosts_;
}

// ---- Planning and completion -----------------------------------------------------------------

bool NameLookupSucceeded(intptr_t lParam) {
  if (lParam >= 0 && lParam < 0x10000) return true;
  // The error sits in bits 16 to 31: an lParam of 10035 << 16 gives 10035, which counts as
  // success, while 11001 << 16 does not.
  const int error = static_cast<int>((static_cast<uintptr_t>(lParam) >> 16) & 0xFFFF);
  return error == platform::kSockWouldBlock || error == platform::kSockInProgress || error == 87 ||
         error == 0xFFFF || error == platform::kSockNoBuffers || error == platform::kSockFault;
}

LookupPlan PlanNameLookup(std::string_view host, bool proxyInUse, std::string* cachedAddress) {
  // The prefix test comes first, so substr(3) stays within the text. "in." and "in.5" end here;
  // "in.a" goes on.
  if (StartsWithNoCase(host, "in.") && !hasLetter(host.substr(3))) return LookupPlan::kNothing;
  std::string cached = DnsCache::Instance().Lookup(host);
  if (!cached.empty()) {
    if (cachedAddress) *cachedAddress = std::move(cached);
    return LookupPlan::kUseCached;
  }
  if (IsNumericHost(host) || proxyInUse) return LookupPlan::kConnectNow;
  // A SOCKS 5 proxy takes the name itself and resolves it on its side, where the host may be
  // known when it is not here (or have only a family we cannot reach).
  if (SocksWanted(host) && GetSetting(settings::kSharedConfig, "ProxySOCKSType", 0) != 0)
    return LookupPlan::kConnectNow;
  return LookupPlan::kLookUp;
}

void RememberLookup(std::string_view host, std::string_view address) {
  // A failed lookup yields an empty address and is not stored, as Lookup uses empty text to mean
  // unknown.
  if (address.empty() || GetSetting(settings::kSharedConfig, "HaulmarkCacheDNS", 1) == 0) return;
  DnsCache::Instance().Insert(host, address);
}

// ---- NameLookup ------------------------------------------------------------------------------

// Written by the worker, read by the requester after the completion message; owned by both.
struct NameLookup::Slot {
  std::mutex mutex;
  bool done = false;
  std::string address;
  int error = 0;
};

NameLookup::~NameLookup() {
  Cancel();
}

uintptr_t NameLookup::Start(std::string host, platform::TargetHandle owner, uint32_t msg) {
  Cancel();
  auto slot = std::make_shared<Slot>();
  const uintptr_t id = nextLookupId.fetch_add(1);
  std::thread worker;
  try {
    // The worker captures its own share of the slot and not this object, which may be destroyed
    // while the resolver is still busy.
    worker = std::thread([slot, host = std::move(host), owner, msg, id] {
      std::vector<platform::NetAddress> addresses;
      // Brackets hold an address or nothing a resolver could know (an IPv6 zone id).
      const int error = !host.empty() && host.front() == '['
                            ? platform::kSockHostNotFound
                            : platform::LookUpHost(host, &addresses);
      {
        // The result is complete and the lock released before the message is posted, so the owner
        // finds done set when it calls Take.
        std::lock_guard<std::mutex> lock(slot->mutex);
        slot->address = error == 0 ? JoinAddresses(addresses) : std::string();
        slot->error = error;
        slot->done = true;
      }
      platform::Post(owner, msg, id, static_cast<intptr_t>(error) << 16);
    });
  } catch (const std::system_error&) {
    // Cancel has already cleared slot_ and id_, so no lookup is current after this failure.
    return 0;  // no thread to be had
  }
  // Destroying a std::thread that is still joinable would terminate the process.
  worker.detach();
  slot_ = std::move(slot);
  id_ = id;
  return id;
}

bool NameLookup::Take(uintptr_t id, std::string* address, int* error) {
  if (id == 0 || id != id_ || !slot_) return false;
  {
    std::lock_guard<std::mutex> lock(slot_->mutex);
    if (!slot_->done) return false;
    if (address) *address = slot_->address;
    if (error) *error = slot_->error;
  }
  // Runs after the lock's scope has closed, because dropping the last share destroys the slot
  // together with its mutex.
  Cancel();
  return true;
}

void NameLookup::Cancel() {
  slot_.reset();
  id_ = 0;
}
