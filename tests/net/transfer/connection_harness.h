#pragma once
// A stand-in owner for transfer connections: an event loop on the test thread, a private home
// (settings, locks), a download list in a temporary folder, the process's transfer context
// reset, and an owner window that records every event and answers sent ones from a table.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "items/download_item.h"
#include "items/download_list.h"
#include "net/transfer/hm_internet.h"
#include "net/transfer/transfer_context.h"
#include "platform/event_loop.h"
#include "tests/support/program_run.h"
#include "tests/support/recording_boxes.h"
#include "tests/support/temp_dir.h"

namespace transfer_test {

struct Event {
  uint32_t msg;
  uintptr_t wParam;
  intptr_t lParam;
};

class FakeOwner : public platform::MessageTarget {
 public:
  intptr_t OnMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) override {
    events.push_back({msg, wParam, lParam});
    if (onEvent) onEvent(msg, lParam);
    const auto it = answers.find(msg);
    return it == answers.end() ? 0 : it->second;
  }
  int count(uint32_t msg) const {
    int n = 0;
    for (const Event& e : events)
      n += e.msg == msg ? 1 : 0;
    return n;
  }
  bool saw(uint32_t msg) const { return count(msg) > 0; }
  // lParam of the last event msg, or -999 when there was none.
  intptr_t last(uint32_t msg) const {
    for (auto it = events.rbegin(); it != events.rend(); ++it)
      if (it->msg == msg) return it->lParam;
    return -999;
  }

  std::vector<Event> events;
  std::map<uint32_t, intptr_t> answers;
  std::function<void(uint32_t msg, intptr_t lParam)> onEvent;
};

class ConnectionHarness {
 public:
  ConnectionHarness() : loop_(platform::EventLoop::Create()), list_(dir_.file("list.dat")) {
    list_.CreateItems();
    owner.Register();
    transfer::TransferContext& c = transfer::Context();
    c.autoClose = false;
    c.speedLimitBytes = 0;
    c.bytesThisSecond = 0;
    c.secondStartMs = 0;
    c.list = &list_;
    c.buildData = nullptr;
    c.saveBuildData = nullptr;
    c.closeWhenDone = false;
    c.nextItemIndex = nullptr;
    c.openDownloadWindows = nullptr;
    c.moveItemOwner = nullptr;
    c.runFile = nullptr;
    c.prompts = &boxes;
    c.noRangeAtZero = false;
    c.filterCheckDone = false;
  }
  ~ConnectionHarness() {
    connections_.clear();
    transfer::Context().list = nullptr;
    transfer::Context().prompts = nullptr;
  }

  std::string folder() const { return dir_.path(); }
  std::string file(const std::string& name) const { return dir_.file(name); }
  items::DownloadList& list() { return list_; }

  // Puts an item with the address into slot, saving to name in the temporary folder.
  items::DownloadItem* addItem(int32_t slot, const std::string& url, const std::string& name,
                               int64_t size = 0) {
    items::DownloadItem* item = list_.EnsureItem(slot);
    item->SetAddress(url);
    item->SetFile(dir_.file(name));
    item->SetSize(size);
    return item;
  }

  // A connection of the item in slot, created and prepared (not started).
  transfer::CHMInternet* connect(int32_t slot, int32_t connectionSlot = 0, int32_t segment = -1) {
    auto conn = std::make_unique<transfer::CHMInternet>();
    if (!conn->Create(owner.handle(), connectionSlot, segment, list_.Item(slot), slot))
      return nullptr;
    conn->PrepareConnection();
    connections_.push_back(std::move(conn));
    return connections_.back().get();
  }
  void destroy(transfer::CHMInternet* conn) {
    for (auto it = connections_.begin(); it != connections_.end(); ++it)
      if (it->get() == conn) {
        connections_.erase(it);
        return;
      }
  }

  // Runs the loop until done() or timeoutMs of real time pass.
  bool runUntil(const std::function<bool()>& done, int64_t timeoutMs = 10000) {
    return loop_->PumpUntil(done, timeoutMs);
  }
  bool runUntilEvent(uint32_t msg, int64_t timeoutMs = 10000) {
    return runUntil([&] { return owner.saw(msg); }, timeoutMs);
  }

  FakeOwner owner;
  testing_support::RecordingBoxes boxes;

 private:
  testing_support::TempHome home_;
  testing_support::TempDir dir_;
  std::unique_ptr<platform::EventLoop> loop_;
  items::DownloadList list_;
  std::vector<std::unique_ptr<transfer::CHMInternet>> connections_;
};

}  // namespace transfer_test
