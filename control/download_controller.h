#pragma once
// CHaulmarkDlg: the download window's controller. It owns the transfer connections of the item
// being downloaded, reacts to the messages they send, runs the one-second MainTick, and carries
// out pause, resume, cancel, finish-later, the end of each file and the end of the run. What
// the window shows goes to a DownloadFace; the face sends the user's commands back as
// WM_COMMAND messages. See docs/download-controller.md.
//
// Threads: everything runs on the user-interface thread; connections talk to the window by
// posted (and, for four questions, sent) messages. No handler blocks.
#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "app/startup.h"
#include "control/progress.h"
#include "net/transfer/hm_internet.h"
#include "platform/event_loop.h"
#include "ui/model/download_face.h"

class CIniData;
namespace items {
class DownloadItem;
class DownloadList;
}  // namespace items

namespace control {

inline constexpr int32_t kWindowId = -99;  // the window itself in a state-code message

// Messages of the window (relative to WM_USER where noted).
inline constexpr uint32_t kMsgShutdown = WM_USER + 104;
inline constexpr uint32_t kMsgCloseRequest = WM_USER + 116;
inline constexpr uint32_t kMsgPauseRequest = WM_USER + 279;
inline constexpr uint32_t kMsgCheckAcceleration = WM_USER + 1272;
inline constexpr uintptr_t kTimerMain = 1000;
inline constexpr uintptr_t kTimerAutoClose = 999;
inline constexpr uintptr_t kTimerClose = 10;
inline constexpr uintptr_t kTimerShutdownAgain = 11;

class CHaulmarkDlg : public platform::MessageTarget {
 public:
  CHaulmarkDlg(items::DownloadList& list, CIniData& buildStore, ui::DownloadFace& face);
  ~CHaulmarkDlg() override;

  // Opens the window on the item and starts its primary connection.
  bool Start(int32_t itemIndex, const std::string& title);
  bool Closed() const { return closed_; }
  bool Finished() const { return finished_; }
  // Some file of the run was finished without passing the build's checks.
  bool Unverified() const { return !unverified_.empty(); }
  bool Deleting() const { return deleting_; }
  bool Paused() const { return paused_; }
  int32_t CurrentIndex() const { return currentIndex_; }
  const ui::DownloadView& View() const { return view_; }
  transfer::CHMInternet* Connection(int slot) const {
    return slot >= 0 && slot < kConnectionSlots ? slots_[static_cast<size_t>(slot)].get() : nullptr;
  }

  // ---- connection_pool.cpp: the connections of a segmented download ----
  // Makes the item segmented when needed and opens up to n connections on it.
  void OpenConnections(int32_t n);
  // Opens the build's "Connections" when it accelerates and the file is big and slow enough.
  void CheckAcceleration();
  // Drops the connection with that id (the primary alone carries on instead).
  void RemoveConnection(intptr_t id);
  void removeSlot(int slot);
  // The only connection (already stopped) goes on alone over the whole file, from byte 0,
  // without segments.
  void fetchWhole(transfer::CHMInternet& conn);
  // Slot of the first connection with that id; -1 when none.
  int FindConnection(intptr_t id) const { return findSlot(id); }
  int OccupiedSlots() const;

  // The run's overall percentage (for the abort page).
  int PercentDone() const { return view_.percent; }

  intptr_t OnMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) override;

  // The lowest item index after current whose item has an address and is neither owned by
  // another window nor given up on in this run; -1 when none.
  int32_t NextItemIndex(int32_t current) const;

 private:
  // download_controller.cpp: messages and the tick
  intptr_t onEvent(uint32_t msg, uintptr_t wParam, intptr_t lParam);
  void onCommand(int id, intptr_t lParam = 0);
  void onTimer(uintptr_t id);
  void mainTick();
  void startTimers();
  void stopTimers();
  int findSlot(intptr_t id) const;
  transfer::CHMInternet* findConnection(intptr_t id) const;
  bool anyTransferring() const;
  void onConnectionStopped();
  void onStateCode(intptr_t id, intptr_t code);
  void onResumeSupport(intptr_t lParam);
  void onNoMoreWork(intptr_t id);
  intptr_t onAcceptNextItem(intptr_t id);
  void onMovedItem(intptr_t lParam);
  void onCloseAfterRun();
  void resetFileCounters();
  void postState(intptr_t code);

  // download_controller_actions.cpp: pause, close, shutdown, questions
  void togglePause();
  void finalAction();
  void requestClose();
  void shutdown();
  void cancelOperation();
  void stopAll(bool pump);
  void onLoginNeeded(intptr_t id, intptr_t lParam);
  void onFileNotFound();
  void openWebPage();
  void checkFreeSpace();
  intptr_t verifyWholeFile();
  intptr_t reportUnverified();
  void endOfRun();
  void scheduleClose(uint32_t ms);
  void refreshView();
  void setPauseButton(ui::PauseButtonState state);
  // A button's caption: the numbered text, none with compact buttons.
  std::string buttonText(int id) const;
  std::string debugText() const;
  // A status text: the full one, or with compact buttons the shorter one.
  std::string statusText(int full, int compact) const;

  // connection_pool.cpp
  // Every window of the process takes part in the connection budgets while it is open.
  void joinPool();
  void leavePool();
  // Connections the other windows of the process hold, and how many more the servers of the
  // item's addresses take.
  int32_t otherWindowsConnections() const;
  int32_t serverRoom() const;
  void shareSiblings();
  void onAllSegmentsDone();
  void startFileOver(int64_t size);
  void onSegmentTaken();
  void separateSharedSegment();
  void segmentedPauseState();

  // Process-wide answers the connections need.
  void installContext();

  items::DownloadList& list_;
  CIniData& buildStore_;
  ui::DownloadFace& face_;
  std::array<std::unique_ptr<transfer::CHMInternet>, kConnectionSlots> slots_;
  items::DownloadItem* item_ = nullptr;
  int32_t currentIndex_ = -1;
  std::string title_;
  std::set<int32_t> givenUp_;
  std::set<int32_t> unverified_;  // items finished whose checks were set aside

  bool finished_ = false;
  bool allBytesPresent_ = false;
  bool paused_ = false;
  bool closing_ = false;
  bool closed_ = false;
  bool hidden_ = false;
  bool deleting_ = false;
  bool stoppedByConnection_ = false;
  bool timersRunning_ = false;
  bool closeTimerArmed_ = false;
  bool userStop_ = false;
  bool ignoreCloseWhenDone_ = false;
  bool freeSpaceWarned_ = false;
  bool checkAcceleration_ = false;
  int statusCode_ = 0;
  int tickCounter_ = 0;
  ui::PauseButtonState pauseState_ = ui::PauseButtonState::kPause;
  ui::DownloadView view_;
  uint64_t lastSampleMs_ = 0;
  SpeedSampler sampler_;
  bool basicTimeFormat_ = false;  // the BasicTimeFmt setting, read once per window
  // The Smaller setting, read once per window: the buttons show images without captions, and
  // the status line takes its shorter texts.
  bool compactButtons_ = false;
};

// Runs the download window modally for start-up: a CHaulmarkDlg on the thread's event loop
// until it closes.
class ControllerDownloadWindow : public DownloadWindow {
 public:
  explicit ControllerDownloadWindow(ui::DownloadFace& face) : face_(face) {}
  DownloadWindowResult Run(DownloadWindowRequest& request) override;

 private:
  ui::DownloadFace& face_;
};

}  // namespace control
