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
#include <optional>
#include <set>
#include <string>

#include "app/startup.h"
#include "control/connection_slots.h"
#include "control/ids.h"
#include "control/progress.h"
#include "control/run_state.h"
#include "net/transfer/hm_internet.h"
#include "platform/event_loop.h"
#include "ui/model/download_face.h"

class CIniData;
namespace items {
class DownloadItem;
class DownloadList;
}  // namespace items

namespace control {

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
  bool Start(ItemNumber item, const std::string& title);
  // The run's state, and the questions about it (they keep their answers after the close).
  RunState State() const { return run_.State(); }
  bool Closed() const { return run_.Closed(); }
  bool Finished() const { return run_.Finished(); }
  // Some file of the run was finished without passing the build's checks.
  bool Unverified() const { return !unverified_.empty(); }
  bool Deleting() const { return deleting_; }
  bool Paused() const { return run_.Paused(); }
  ItemNumber CurrentIndex() const { return currentIndex_; }
  const ui::DownloadView& View() const { return view_; }
  transfer::CHMInternet* Connection(SlotNumber slot) const { return slots_.At(slot); }

  // ---- connection_pool.cpp: the connections of a segmented download ----
  // Makes the item segmented when needed and opens up to n connections on it.
  void OpenConnections(int32_t n);
  // Opens the build's "Connections" when it accelerates and the file is big and slow enough.
  void CheckAcceleration();
  // Drops the connection with that id (the primary alone carries on instead).
  void RemoveConnection(ConnectionId id);
  void removeSlot(SlotNumber slot);
  // The only connection (already stopped) goes on alone over the whole file, from byte 0,
  // without segments.
  void fetchWhole(transfer::CHMInternet& conn);
  // Slot of the first connection with that id; none when no connection has it.
  std::optional<SlotNumber> FindConnection(ConnectionId id) const { return slots_.Find(id); }
  int32_t OccupiedSlots() const { return slots_.OpenCount(); }

  // The run's overall percentage (for the abort page).
  int PercentDone() const { return view_.percent; }

  intptr_t OnMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) override;

  // The lowest item index after current whose item has an address and is neither owned by
  // another window nor given up on in this run; kNoItem when none.
  ItemNumber NextItemIndex(ItemNumber current) const;

 private:
  // download_controller.cpp: messages and the tick
  intptr_t onEvent(uint32_t msg, uintptr_t wParam, intptr_t lParam);
  void onCommand(int id, intptr_t lParam = 0);
  void onTimer(uintptr_t id);
  void mainTick();
  void startTimers();
  void stopTimers();
  bool anyTransferring() const;
  void onConnectionStopped();
  void onStateCode(ConnectionId id, intptr_t code);
  void onResumeSupport(intptr_t lParam);
  void onNoMoreWork(ConnectionId id);
  intptr_t onAcceptNextItem(ConnectionId id);
  void onMovedItem(intptr_t lParam);
  void onCloseAfterRun();
  void resetFileCounters();
  void postState(intptr_t code);
  // The only writer of the run's state; in the debug mode each move goes to the primary
  // connection's transfer log as "[paused] -> [downloading]", and always to the developers' log.
  void setState(RunState next);
  std::string logName() const;

  // download_controller_actions.cpp: pause, close, shutdown, questions
  // Pauses a downloading run, resumes a paused one, and carries out the final action of a
  // finished one.
  void togglePause();
  void pause();
  void resume();
  void finalAction();
  void requestClose();
  void shutdown();
  void cancelOperation();
  void stopAll(bool pump);
  void onLoginNeeded(ConnectionId id, intptr_t lParam);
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
  // Stops every connection but the primary and lets it go.
  void closeExtraConnections();
  void onSegmentTaken();
  void separateSharedSegment();
  void segmentedPauseState();

  // Process-wide answers the connections need.
  void installContext();

  items::DownloadList& list_;
  CIniData& buildStore_;
  ui::DownloadFace& face_;
  ConnectionSlots slots_;
  items::DownloadItem* item_ = nullptr;
  ItemNumber currentIndex_ = kNoItem;
  std::string title_;
  std::set<ItemNumber> givenUp_;
  std::set<ItemNumber> unverified_;  // items finished whose checks were set aside

  RunStatus run_;  // written only by setState
  // Facts beside the run's state (see control/run_state.h for why they are not states).
  bool deleting_ = false;  // the user chose to delete the partial file
  // The next stop was asked for by a connection: it reports state code 2 instead of 6.
  bool stoppedByConnection_ = false;
  bool hidden_ = false;
  bool allBytesPresent_ = false;  // at the last tick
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
