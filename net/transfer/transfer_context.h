#pragma once
// What the transfer connections of one process share: the quiet flag, the speed budget of
// the current second, the download list, the statistics store, and the few questions that
// only the owner (the download window's controller) can answer. The controller fills it at
// the start of a run; tests fill it with their own answers.
//
// Threads: the user-interface thread, except autoClose, which any thread may read.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class CIniData;
namespace ui {
class Prompts;
}
namespace items {
class DownloadItem;
class DownloadList;
}  // namespace items

namespace transfer {

class CHMInternet;

struct TransferContext {
  // Set: message boxes become log lines and a connection that gives up tells its owner with
  // the failure event instead of waiting for the user.
  std::atomic<bool> autoClose{false};

  // Speed limit in bytes per second (0 or less: none) and what all connections read in the
  // current second. The owner starts a new second (secondStartMs, bytesThisSecond = 0).
  int64_t speedLimitBytes = 0;
  int64_t bytesThisSecond = 0;
  uint64_t secondStartMs = 0;

  // The list whose items the connections download (item number = slot).
  items::DownloadList* list = nullptr;
  // The build data store of the program for the statistics of finished files, and how to
  // save it; both may be empty.
  CIniData* buildData = nullptr;
  std::function<void()> saveBuildData;
  bool closeWhenDone = false;  // the build's CloseWhenDone

  // Who answers the connections' questions and is told of their failures: the face, given by
  // the owner. None: nobody is asked (each question takes its default answer).
  ui::Prompts* prompts = nullptr;

  // The owner's answers. Empty functions answer "none" / 1 / do nothing.
  std::function<int32_t(int32_t currentItem)> nextItemIndex;  // -1 when there is none
  std::function<int()> openDownloadWindows;
  // The connection moved from one item to another (ownership tables of the owner).
  std::function<void(CHMInternet* conn, int32_t oldItem, int32_t newItem)> moveItemOwner;
  // Opens a finished file with the desktop (run when done).
  std::function<void(const std::string& path)> runFile;

  // Process-wide "no range at byte 0" switch, set after a server mishandled one.
  bool noRangeAtZero = false;
  // Once per process: the long-silence check for a filtering program has been made.
  bool filterCheckDone = false;

  items::DownloadItem* item(int32_t number) const;
  int32_t nextItem(int32_t current) const { return nextItemIndex ? nextItemIndex(current) : -1; }
  bool quiet() const { return autoClose.load(std::memory_order_relaxed); }
  // The prompts, or nobody (ui::NoPrompts) without any. They are asked also while quiet.
  ui::Prompts& prompter() const;
  int ask(const std::string& text, uint32_t style, int timeoutSeconds) const;
};

// The process's context.
TransferContext& Context();

}  // namespace transfer
