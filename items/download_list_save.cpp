// Writing the list file: the full save with its backup, and the in-place update of one record.
#include <atomic>
#include <cstdio>
#include <string>

#include "app/store/no_case.h"
#include "app/store/safe_single_lock.h"
#include "app/store/settings.h"
#include "items/download_list.h"
#include "platform/file.h"
#include "platform/shell.h"
#include "ui/model/message_box.h"

namespace items {
namespace {

constexpr int kSaveErrorTimeoutSeconds = 180;
constexpr std::string_view kSaveErrorFormat =
    "Error saving the Haulmark download list!!!\r\n %s \r\n\r\nMake sure the folder exists and "
    "this file can be written";

std::atomic<bool> gSaveErrorShown{false};

// "[0005]": the section name of a slot, as the header line holds it.
std::string headerOf(int32_t slot) {
  char text[24];
  std::snprintf(text, sizeof text, "[%04i]", static_cast<int>(slot));
  return text;
}

}  // namespace

void DownloadList::ForgetSaveErrorShown() {
  gSaveErrorShown.store(false);
}

void DownloadList::reportSaveError(const std::string& path) const {
  if (prompts_ == nullptr || gSaveErrorShown.exchange(true)) return;
  const std::string format(kSaveErrorFormat);
  std::string text(format.size() + path.size() + 1, '\0');
  const int n = std::snprintf(text.data(), text.size(), format.c_str(), path.c_str());
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  prompts_->Ask(text, ui::MB_OK | ui::MB_ICONERROR, kSaveErrorTimeoutSeconds);
}

// --- Full save --------------------------------------------------------------------------------

bool DownloadList::fullSave() {
  // The caller holds HM_FlushingList, so no other process saves now; this guards against a
  // second saver of our own that went on without the lock after its bounded wait.
  if (saving_.exchange(true)) return true;
  markSaved();
  flags_.listDirty.store(false);
  bool ok;
  {
    CSafeSingleLock write(kWriteLockName, false);
    write.Lock(CSafeSingleLock::kInfinite);
    ok = writeListFile();
  }
  if (!ok) flags_.listDirty.store(true);  // what was not written is still to be saved
  markSaved();
  saving_.store(false);
  return ok;
}

std::string DownloadList::buildListText(Records& records) {
  std::string out;
  std::lock_guard lock(tableMutex_);
  for (int32_t slot = 0; slot < kStoredSlots; ++slot) {
    DownloadItem* item = items_[static_cast<size_t>(slot)].get();
    if (!item || item->IsEmpty()) continue;
    // Cleared before the text is taken: a change made meanwhile leaves the item dirty again.
    item->ClearDirty();
    std::string text = item->Serialize();
    if (text.empty()) continue;  // emptied meanwhile: nothing to keep
    text += item->SerializeSegments();
    Record& r = records[static_cast<size_t>(slot)];
    r.offset = static_cast<int64_t>(out.size());
    r.room = static_cast<int64_t>(text.size() + kPaddingBlanks);
    out += headerOf(slot) + "\r\n";
    out += text;
    out.append(kPaddingBlanks, ' ');
    out += "\r\n";
  }
  return out;
}

bool DownloadList::writeListFile() {
  const std::string backup = BackupPath();
  if (GetSetting(settings::kSharedConfig, "BackupHaulmark000", 1) != 0) {
    // A backup with content is the last complete list: an earlier save failed or was cut off
    // and nobody restored it yet. Then the list file is the incomplete one, so the backup stays
    // as it is. Otherwise the current list becomes the backup.
    if (platform::FileSize(backup) <= 0) {
      discardBackup();
      if (!platform::RenameFile(path_, backup) && platform::FileSize(path_) >= 0)
        return false;  // it cannot be moved aside: keep it rather than write unprotected
    }
  }

  Records records;
  const std::string text = buildListText(records);
  platform::RemoveFile(path_);
  platform::File file;
  bool ok = file.Open(path_, platform::File::Mode::CreateTruncate) &&
            file.Write(text.data(), text.size()) && file.Sync();
  file.Close();
  if (!ok) {
    setRecords(Records{});  // nothing in the file can be trusted for in-place updates
    return false;
  }
  setRecords(records);
  // The new list is on disk; its name must be too before the backup may go.
  syncFolder();
  discardBackup();
  return true;
}

void DownloadList::discardBackup() {
  const std::string backup = BackupPath();
  if (platform::FileSize(backup) < 0) return;
  platform::RemoveFile(backup);
  if (platform::FileSize(backup) < 0) return;
  // Something holds it open without sharing its deletion: the recycle bin may still take it.
  if (platform::MoveToRecycleBin(backup)) return;
  // It will not go: an empty backup is ignored by the reader.
  platform::File file;
  if (file.Open(backup, platform::File::Mode::ReadWrite)) file.SetSize(0);
}

void DownloadList::syncFolder() {
  const size_t slash = path_.find_last_of('/');
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path_.substr(0, slash));
  platform::File dir;
  if (dir.Open(folder, platform::File::Mode::Read)) dir.Sync();  // best effort
}

// --- In-place update ----------------------------------------------------------------------------

bool DownloadList::fitsRecord(const Record& r, size_t textSize) {
  // At least one blank must stay, so the record always ends in a line of blanks whose CR LF is
  // the padding's own.
  return r.offset >= 0 && r.room > 0 && textSize < static_cast<size_t>(r.room);
}

// The file still holds the slot's record where it was written: its header line at the offset,
// and the padding's CR LF right after the room. Anything else (a save by another copy of the
// program, a file replaced underneath) must not be written into.
bool DownloadList::recordStillThere(platform::File& file, const Record& r, int32_t slot) {
  const std::string header = headerOf(slot);
  std::string line(header.size() + 1, '\0');
  if (!file.Seek(r.offset) ||
      file.Read(line.data(), line.size()) != static_cast<int64_t>(line.size()))
    return false;
  const size_t end = line.find_first_of("\r\n");
  if (!EqualsNoCase(std::string_view(line).substr(0, end), header)) return false;
  char tail[2] = {};
  const int64_t tailAt = r.offset + static_cast<int64_t>(header.size()) + 2 + r.room;
  return file.Seek(tailAt) && file.Read(tail, 2) == 2 && tail[0] == '\r' && tail[1] == '\n';
}

bool DownloadList::UpdateInPlace(DownloadItem& item) {
  const int32_t slot = item.Slot();
  if (slot < 0 || slot >= kStoredSlots) return false;
  const std::string text = item.Serialize() + item.SerializeSegments();
  if (!fitsRecord(record(slot), text.size())) return false;

  CSafeSingleLock write(kWriteLockName, false);
  write.Lock(CSafeSingleLock::kInfinite);
  const Record r = record(slot);  // a full save may have moved it meanwhile
  if (!fitsRecord(r, text.size())) return false;
  platform::File file;
  if (!file.Open(path_, platform::File::Mode::ReadWrite) || !recordStillThere(file, r, slot))
    return false;

  // Header, text and blanks up to the padding's CR LF, in one write: a crash leaves the old
  // record or the new one, and the bytes around it are never touched.
  std::string bytes = headerOf(slot) + "\r\n";
  bytes += text;
  bytes.append(static_cast<size_t>(r.room) - text.size(), ' ');
  if (!file.Seek(r.offset) || !file.Write(bytes.data(), bytes.size())) return false;
  item.ClearDirty();
  return true;
}

}  // namespace items
