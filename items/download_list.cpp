#include "items/download_list.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <new>
#include <system_error>
#include <utility>

#include "app/store/ini_data.h"
#include "app/store/line_reader.h"
#include "app/store/safe_single_lock.h"
#include "platform/file.h"
#include "ui/model/message_box.h"

namespace items {
namespace {

constexpr std::string_view kOutOfMemory =
    "Out of Memory!  You should close Haulmark, and maybe Reboot your computer.";

uint64_t steadyMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void raiseTo(std::atomic<int32_t>& value, int32_t to) {
  int32_t seen = value.load();
  while (seen < to && !value.compare_exchange_weak(seen, to)) {
  }
}

}  // namespace

DownloadList::DownloadList(std::string path, TickSource ticks)
    : path_(std::move(path)), ticks_(ticks ? std::move(ticks) : TickSource(steadyMs)) {}

DownloadList::~DownloadList() {
  WaitForWorker();
  std::lock_guard lock(workerMutex_);
  if (worker_.joinable()) worker_.join();
}

// --- The table ------------------------------------------------------------------------------

DownloadItem* DownloadList::Item(int32_t slot) const {
  if (slot < 0 || slot >= kSlotCount) return nullptr;
  std::lock_guard lock(tableMutex_);
  return items_[static_cast<size_t>(slot)].get();
}

DownloadItem* DownloadList::EnsureItem(int32_t slot) {
  if (slot < 0 || slot >= kSlotCount) return nullptr;
  std::lock_guard lock(tableMutex_);
  auto& entry = items_[static_cast<size_t>(slot)];
  if (!entry) {
    entry.reset(new (std::nothrow) DownloadItem(&flags_));
    if (entry) entry->SetSlot(slot);
  }
  return entry.get();
}

bool DownloadList::CreateItems() {
  for (int32_t slot = 0; slot < kSlotCount; ++slot)
    if (!EnsureItem(slot)) return false;
  return true;
}

int32_t DownloadList::FirstItemSlot() const {
  std::lock_guard lock(tableMutex_);
  for (int32_t slot = 0; slot < kSlotCount; ++slot) {
    const auto& item = items_[static_cast<size_t>(slot)];
    if (item && !item->IsEmpty()) return slot;
  }
  return -1;
}

void DownloadList::placeItem(int32_t slot, std::unique_ptr<DownloadItem> item) {
  if (item) item->SetSlot(slot);
  items_[static_cast<size_t>(slot)] = std::move(item);
}

void DownloadList::CloseGap(int32_t slot) {
  if (slot < 0 || slot >= kSlotCount) return;
  std::lock_guard lock(tableMutex_);
  std::unique_ptr<DownloadItem> gone = std::move(items_[static_cast<size_t>(slot)]);
  for (int32_t n = slot; n + 1 < kSlotCount; ++n)
    placeItem(n, std::move(items_[static_cast<size_t>(n + 1)]));
  placeItem(kSlotCount - 1, std::move(gone));
}

void DownloadList::ExchangeSlots(int32_t a, int32_t b) {
  if (a < 0 || a >= kSlotCount || b < 0 || b >= kSlotCount || a == b) return;
  std::lock_guard lock(tableMutex_);
  std::unique_ptr<DownloadItem> first = std::move(items_[static_cast<size_t>(a)]);
  placeItem(a, std::move(items_[static_cast<size_t>(b)]));
  placeItem(b, std::move(first));
}

void DownloadList::MakeRoomAtFront() {
  std::lock_guard lock(tableMutex_);
  std::unique_ptr<DownloadItem> last = std::move(items_[kSlotCount - 1]);
  for (int32_t n = kSlotCount - 1; n > 0; --n)
    placeItem(n, std::move(items_[static_cast<size_t>(n - 1)]));
  placeItem(0, std::move(last));
}

// --- State ------------------------------------------------------------------------------------

std::string DownloadList::CompanionPath(const std::string& path, std::string_view ending) {
  const size_t keep = path.size() >= 3 ? path.size() - 3 : 0;
  return path.substr(0, keep) + std::string(ending);
}

int32_t DownloadList::ParseSlotNumber(std::string_view name) {
  std::string_view digits = name;
  if (!digits.empty() && digits.front() == '#') digits.remove_prefix(1);
  const int64_t n = ParseIniInteger(digits);
  if (n == 0 && name.find('0') == std::string_view::npos) return -1;  // a named section
  if (n < 0 || n >= kSlotCount) return -1;  // never written by the program; stays outside
  return static_cast<int32_t>(n);
}

uint64_t DownloadList::now() const {
  return ticks_();
}

uint64_t DownloadList::msSinceLastSave() const {
  if (!everSaved_.load()) return std::numeric_limits<uint64_t>::max();
  const uint64_t t = now(), last = lastSave_.load();
  return t > last ? t - last : 0;
}

void DownloadList::markSaved() {
  lastSave_.store(now());
  everSaved_.store(true);
}

DownloadList::Record DownloadList::record(int32_t slot) const {
  if (slot < 0 || slot >= kStoredSlots) return {};
  std::lock_guard lock(recordsMutex_);
  return records_[static_cast<size_t>(slot)];
}

void DownloadList::setRecords(const Records& records) {
  std::lock_guard lock(recordsMutex_);
  records_ = records;
}

int64_t DownloadList::RecordOffset(int32_t slot) const {
  return record(slot).offset;
}
int64_t DownloadList::RecordRoom(int32_t slot) const {
  return record(slot).room;
}

// --- Reading ----------------------------------------------------------------------------------

bool DownloadList::LoadList() {
  CSafeSingleLock flushing(kFlushingLockName, false);
  if (!flushing.Lock(kFlushingAttemptMs)) return false;  // someone is saving: read nothing
  restoreCutOffSave();
  setRecords(Records{});
  CSafeSingleLock write(kWriteLockName, false);
  write.Lock(CSafeSingleLock::kInfinite);
  return readFile();
}

void DownloadList::restoreCutOffSave() {
  // A backup with content means a save did not finish: it is the last complete list. Every
  // step below leaves either the list file or the backup complete, so a crash in between is
  // repaired by the next reader doing the same again.
  CSafeSingleLock write(kWriteLockName, true);
  const std::string backup = BackupPath(), cutOff = CutOffPath();
  if (platform::FileSize(backup) <= 0) return;
  platform::RemoveFile(cutOff);
  platform::RenameFile(path_, cutOff);  // fails when the save was cut off before its new file
  platform::RenameFile(backup, path_);
}

bool DownloadList::readFile() {
  const int64_t size = platform::FileSize(path_);
  if (size < 0) return true;  // no list yet
  platform::File file;
  if (!file.Open(path_, platform::File::Mode::Read)) return false;

  DownloadItem* current = nullptr;  // the item whose section is being read
  bool sawHeader = false, outOfMemory = false;
  auto finishItem = [&] {
    if (current) current->FinishReading();
    current = nullptr;
  };
  const bool complete = ReadIniLines(file, size, [&](std::string_view line) {
    if (line.front() == '[') {
      finishItem();
      sawHeader = true;
      const int32_t slot =
          ParseSlotNumber(line.size() >= 2 ? line.substr(1, line.size() - 2) : std::string_view());
      if (slot < 0) return true;  // not an item: its lines are skipped
      raiseTo(flags_.highestSlot, slot);
      current = EnsureItem(slot);
      if (!current) {
        outOfMemory = true;
        return false;
      }
      return true;
    }
    const size_t eq = line.find('=');
    if (current && eq != std::string_view::npos && eq > 0)
      current->SetFromKey(line.substr(0, eq), line.substr(eq + 1));
    return true;
  });
  finishItem();
  file.Close();

  if (outOfMemory) {
    if (prompts_ != nullptr) prompts_->Ask(kOutOfMemory, ui::MB_OK | ui::MB_ICONERROR);
    return false;
  }
  // A file without a single section header is no list: empty it. Only after a read that went
  // through, so that a read error never costs a list.
  if (complete && !sawHeader && size > 0) {
    platform::File empty;
    if (empty.Open(path_, platform::File::Mode::ReadWrite)) empty.SetSize(0);
  }
  return complete;
}

// --- Deciding to save ---------------------------------------------------------------------------

bool DownloadList::SaveListNow() {
  // A save of our own worker may have taken its snapshot already: let it finish, then save
  // everything that changed since.
  WaitForWorker();
  bool ok;
  {
    CSafeSingleLock flushing(kFlushingLockName, true);
    ok = fullSave();
  }
  if (!ok) reportSaveError(path_);
  return ok;
}

int DownloadList::RequestSave() {
  if (!flags_.listDirty.load()) return 1;
  {
    CSafeSingleLock flushing(kFlushingLockName, false);
    if (!flushing.Lock(kFlushingAttemptMs)) return 1;  // someone else is saving
  }
  if (msSinceLastSave() <= kSaveIntervalMs) return 0;
  startWorker();
  return 1;
}

void DownloadList::FlushItem(DownloadItem& item) {
  if (item.Slot() < 0 || !item.IsDirty()) return;
  if (UpdateInPlace(item)) return;
  {
    CSafeSingleLock flushing(kFlushingLockName, false);
    if (!flushing.Lock(kFlushingAttemptMs)) return;
  }
  if (msSinceLastSave() > kSaveIntervalMs) startWorker();
}

void DownloadList::ReleaseItem(std::string_view number) {
  if (number.empty()) return;
  DownloadItem* item = Item(ParseSlotNumber(number));
  if (!item) return;
  item->Remove();
  // Too soon for a full save: blank the record in place, so a crash cannot bring it back.
  if (RequestSave() == 0) UpdateInPlace(*item);
}

// --- The save worker ----------------------------------------------------------------------------

bool DownloadList::startWorker() {
  std::lock_guard lock(workerMutex_);
  if (workerRunning_) return true;         // the running one saves what there is
  if (worker_.joinable()) worker_.join();  // finished already: only its return is left
  workerRunning_ = true;
  try {
    worker_ = std::thread([this] {
      const int result = runWorker();
      {
        std::lock_guard done(workerMutex_);
        workerResult_ = result;
        workerRunning_ = false;
      }
      workerIdle_.notify_all();
    });
  } catch (const std::system_error&) {
    workerRunning_ = false;  // no thread to be had: the next request tries again
    return false;
  }
  return true;
}

int DownloadList::runWorker() {
  if (msSinceLastSave() < kSaveIntervalMs) return kWorkerTooSoon;
  bool ok;
  {
    CSafeSingleLock flushing(kFlushingLockName, false);
    if (!flushing.Lock(kFlushingAttemptMs)) return kWorkerBusy;
    ok = fullSave();
  }
  if (!ok) reportSaveError(path_);
  return kWorkerSaved;
}

int DownloadList::WaitForWorker() {
  std::unique_lock lock(workerMutex_);
  workerIdle_.wait(lock, [this] { return !workerRunning_; });
  return workerResult_;
}

}  // namespace items
