#pragma once
// DownloadList: the process's table of 101 download item slots and the list file that carries
// them from one run to the next (normally <dataName>.data in the data folder).
//
// The file is INI-form text with one section per item, each followed by a line of 230 blanks,
// so that a record that grows a little can be rewritten in place without rewriting the file.
// Full saves are rare (at most one per 15 seconds, on a worker thread) and go through a backup
// (<list path minus 3>000) that the reader restores when a save was cut off, keeping the cut-off
// file as <list path minus 3>001. docs/download-list.md describes the layout and why every
// moment of a crash leaves a complete list behind.
//
// Savers and readers in every copy of the program meet at two machine-wide locks:
// HM_FlushingList decides who saves (short attempts, so a timer never blocks) and HM_Write
// guards the bytes of the file.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "items/download_item.h"
#include "items/list_flags.h"

namespace platform {
class File;
}

namespace ui {
class Prompts;
}

namespace items {

class DownloadList {
 public:
  static constexpr int32_t kSlotCount = 101;
  // Slot 100 is where an emptied item goes; it is never written.
  static constexpr int32_t kStoredSlots = 100;
  static constexpr size_t kPaddingBlanks = 230;
  static constexpr uint64_t kSaveIntervalMs = 15000;
  static constexpr int64_t kFlushingAttemptMs = 25;
  static constexpr std::string_view kFlushingLockName = "HM_FlushingList";
  static constexpr std::string_view kWriteLockName = "HM_Write";
  // How a save worker ended.
  static constexpr int kWorkerSaved = 1492;
  static constexpr int kWorkerBusy = 1493;     // another saver held HM_FlushingList
  static constexpr int kWorkerTooSoon = 1494;  // the last full save is under 15 seconds old

  // Milliseconds of a monotonic clock. Called from the save worker too: must be thread-safe.
  using TickSource = std::function<uint64_t()>;

  // No file is touched until LoadList or a save. An empty tick source means the steady clock.
  explicit DownloadList(std::string path, TickSource ticks = {});
  ~DownloadList();  // waits for a running save worker; then the items go
  DownloadList(const DownloadList&) = delete;
  DownloadList& operator=(const DownloadList&) = delete;

  // --- The table. Item objects live as long as the list; moving them between slots keeps
  // their addresses, so a pointer obtained here stays valid.
  DownloadItem* Item(int32_t slot) const;  // nullptr outside 0..100 or while the slot is unset
  // The slot's item, created empty (and given the slot) when missing; nullptr when the slot is
  // outside 0..100 or memory ran out.
  DownloadItem* EnsureItem(int32_t slot);
  bool CreateItems();             // EnsureItem for all 101 slots; false when memory ran out
  int32_t FirstItemSlot() const;  // lowest slot whose item has an address, -1 when none
  void CloseGap(int32_t slot);    // slots above move down one; the slot's object goes to 100
  void ExchangeSlots(int32_t a, int32_t b);
  void MakeRoomAtFront();  // every slot moves up one; the object of 100 becomes 0

  // --- The file.
  // Reads the file into the slots (restoring the backup first when a save was cut off). False
  // when another saver held HM_FlushingList (nothing read), the file could not be read, or
  // memory ran out part way.
  bool LoadList();
  // Full save now, on the calling thread. Waits for this process's save worker first, then for
  // HM_FlushingList. False when the file could not be written.
  bool SaveListNow();
  // Full save on a worker thread when the list is dirty and the last one is at least 15 s old.
  // 0 when it is too soon for a full save, else 1 (started, not needed, or someone else saves).
  int RequestSave();
  // Writes one changed item: in place when its record has room, else as RequestSave would.
  void FlushItem(DownloadItem& item);
  // Rewrites the item's record inside the file. False when the slot has no known record, the
  // text does not fit in its room, or the file no longer holds the record where it was written.
  bool UpdateInPlace(DownloadItem& item);
  // Drops the item whose slot number is given as text (read like a section name); an empty or
  // non-numeric text does nothing. Saves, or when that is too soon, blanks its record in place.
  void ReleaseItem(std::string_view number);

  // --- State.
  const std::string& Path() const { return path_; }
  std::string BackupPath() const { return CompanionPath(path_, "000"); }
  std::string CutOffPath() const { return CompanionPath(path_, "001"); }
  // Where the slot's section header stands in the file and how many bytes its record may take;
  // -1 when not known (slot without a record, or outside 0..99).
  int64_t RecordOffset(int32_t slot) const;
  int64_t RecordRoom(int32_t slot) const;
  ListFlags& Flags() { return flags_; }
  int32_t HighestSlot() const { return flags_.highestSlot.load(); }
  uint64_t LastSave() const { return lastSave_.load(); }  // tick of the last full save's end
  bool IsSaving() const { return saving_.load(); }
  // Waits until no save worker of this list runs. The exit code of the last one (0: none ran).
  int WaitForWorker();

  // A section name's slot: a leading '#' skipped, commas removed. -1 for a name that is not a
  // slot: one that reads as 0 without holding a '0' (such as "Branded"), or a number outside
  // 0..100.
  static int32_t ParseSlotNumber(std::string_view name);
  // The path with its last three characters replaced by `ending`.
  static std::string CompanionPath(const std::string& path, std::string_view ending);
  // The save error is shown once per process; tests start afresh with this.
  static void ForgetSaveErrorShown();
  // Who is told when the list cannot be saved or read whole (the face, given by the program);
  // none by default. Set before the first save.
  void SetPrompts(ui::Prompts* prompts) { prompts_ = prompts; }

 private:
  struct Record {
    int64_t offset = -1;
    int64_t room = -1;
  };
  using Records = std::array<Record, kStoredSlots>;

  uint64_t now() const;
  uint64_t msSinceLastSave() const;  // "forever" before the first full save
  void markSaved();
  Record record(int32_t slot) const;
  void setRecords(const Records& records);
  void placeItem(int32_t slot, std::unique_ptr<DownloadItem> item);

  // Reading.
  void restoreCutOffSave();
  bool readFile();

  // Saving (download_list_save.cpp).
  bool fullSave();
  bool writeListFile();
  std::string buildListText(Records& records);
  static bool fitsRecord(const Record& r, size_t textSize);
  static bool recordStillThere(platform::File& file, const Record& r, int32_t slot);
  void discardBackup();
  void syncFolder();
  void reportSaveError(const std::string& path) const;

  // The save worker.
  bool startWorker();
  int runWorker();

  const std::string path_;
  const TickSource ticks_;
  ui::Prompts* prompts_ = nullptr;
  ListFlags flags_;

  mutable std::mutex tableMutex_;  // the slot pointers (the save worker reads them)
  std::array<std::unique_ptr<DownloadItem>, kSlotCount> items_;

  mutable std::mutex recordsMutex_;
  Records records_;

  std::atomic<uint64_t> lastSave_{0};
  std::atomic<bool> everSaved_{false};
  std::atomic<bool> saving_{false};

  std::mutex workerMutex_;
  std::condition_variable workerIdle_;
  std::thread worker_;
  bool workerRunning_ = false;
  int workerResult_ = 0;
};

}  // namespace items
