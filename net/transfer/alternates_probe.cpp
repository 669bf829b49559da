// The alternates probe: one worker thread that pings the host of every alternate address and
// reports each latency back to the connection through its window, and the ordering of the
// table by those latencies. The thread owns copies of the addresses and talks to the
// connection only by posting to its handle, so a connection destroyed meanwhile costs the
// thread nothing but the rest of its run.
#include "net/transfer/alternates_probe.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <thread>

#include "app/store/safe_single_lock.h"
#include "items/download_item.h"
#include "net/transfer/transfer_events.h"
#include "net/url/url.h"
#include "platform/ping.h"

namespace transfer {
namespace {

constexpr int32_t kDuplicateLatency = 7001;  // a repeated address, emptied while sorting
constexpr std::string_view kUpdatingLock = "HM_Updating";

int32_t pingHost(const std::string& host) {
  return platform::PingHost(host);
}

std::atomic<ProbeMeasure> gMeasure{pingHost};
std::atomic<bool> gRunning{false};

// Posts under the process's update lock, as every window change from another thread is.
bool postLocked(platform::TargetHandle target, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  CSafeSingleLock lock(kUpdatingLock, true);
  return platform::Post(target, msg, wParam, lParam);
}

void probe(platform::TargetHandle target, std::vector<std::string> addresses) {
  const auto used = std::count_if(addresses.begin(), addresses.end(),
                                  [](const std::string& a) { return !a.empty(); });
  if (used >= 2) {
    for (size_t slot = 0; slot < addresses.size(); ++slot) {
      if (addresses[slot].empty()) continue;
      if (!postLocked(target, kMsgProbeReport, slot, -1)) {
        gRunning = false;  // the connection is gone
        return;
      }
      const int32_t latency = gMeasure.load()(GetURLHost(addresses[slot]));
      postLocked(target, kMsgProbeReport, slot, latency);
    }
  }
  postLocked(target, kMsgProbeDone, 0, 0);
  gRunning = false;
}

struct Entry {
  std::string address, user, password;
  int32_t latency = kUnmeasuredLatency;
  int32_t speed = 0;
};

}  // namespace

bool StaysOnAlternate(int32_t currentMs, int32_t bestMs) {
  return int64_t{currentMs} * 4 < int64_t{bestMs} * 5 || currentMs < kCloseEnoughMs;
}

void SortAlternatesByLatency(items::DownloadItem& item) {
  std::array<Entry, items::kAlternateCount> table;
  for (int32_t n = 0; n < items::kAlternateCount; ++n) {
    Entry& e = table[static_cast<size_t>(n)];
    e.address = item.GetAlternate(n);
    e.user = item.GetAlternateUser(n);
    e.password = item.GetAlternatePassword(n);
    const items::AlternateStats* stats = item.GetAlternateStats(n);
    e.latency = stats->latencyMs;
    e.speed = stats->speedKBs;
    for (int32_t k = 0; k < n && !e.address.empty(); ++k)
      if (table[static_cast<size_t>(k)].address == e.address)
        e = Entry{{}, {}, {}, kDuplicateLatency};
  }
  std::stable_sort(table.begin(), table.end(), [](const Entry& a, const Entry& b) {
    if (a.address.empty() != b.address.empty()) return b.address.empty();
    return a.latency < b.latency;
  });
  for (int32_t n = 0; n < items::kAlternateCount; ++n) {
    const Entry& e = table[static_cast<size_t>(n)];
    item.SetAlternate(n, e.address);
    item.SetAlternateUser(n, e.user);
    item.SetAlternatePassword(n, e.password);
    items::AlternateStats* stats = item.GetAlternateStats(n);
    stats->latencyMs = e.address.empty() ? kUnmeasuredLatency : e.latency;
    stats->speedKBs = e.address.empty() ? 0 : e.speed;
  }
  item.MarkDirty();
}

void SetProbeMeasure(ProbeMeasure measure) {
  gMeasure = measure != nullptr ? measure : pingHost;
}

bool StartProbeThread(platform::TargetHandle target, std::vector<std::string> addresses) {
  bool idle = false;
  if (!gRunning.compare_exchange_strong(idle, true)) return false;
  std::thread(probe, target, std::move(addresses)).detach();
  return true;
}

bool ProbeRunning() {
  return gRunning.load();
}

}  // namespace transfer
