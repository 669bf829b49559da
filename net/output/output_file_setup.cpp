/*
 * Brings a file to its full size before segmented connections write to it, and words and raises
 * the boxes for setup failures, file system limits and failed writes. Pre-allocation reports
 * through its result and optional hooks, so it can also run quietly. The limit check leaves a mark
 * on the item to show that it has run, and the periodic commit takes its timing from the caller's
 * random source.
 */
#include "net/output/output_file_setup.h"

#include <cerrno>
#include <cstdio>

#include "items/download_item.h"
#include "net/output/file64.h"
#include "net/output/file_cache.h"
#include "resources/strings.h"
#include "ui/model/message_box.h"

namespace output {
namespace {

constexpr int64_t kFormatCheckFloor = int64_t{1} << 31;
constexpr int64_t kLargeFileNote = 2000000000;

// Replaces the first "%s" of a numbered text (the text itself may hold other '%' signs).
std::string withPath(std::string text, const std::string& path) {
  const size_t at = text.find("%s");
  // A text without the placeholder is used as it stands, without the path.
  if (at != std::string::npos) text.replace(at, 2, path);
  return text;
}

void status(const PreallocateHooks& hooks, std::string_view text) {
  if (hooks.showStatus && hooks.setStatus) hooks.setStatus(text);
}

}  // namespace

std::string SegmentSetupFailureText(const std::string& path, int64_t size) {
  std::string text = withPath(resources::LoadString(kIdsSegmentSetupFailed), path);
  const size_t at = text.find("%.2f");
  if (at != std::string::npos) {
    char megabytes[64];
    // Counts in units of 1048576 bytes, so 5242880 bytes show as 5.00.
    std::snprintf(megabytes, sizeof megabytes, "%.2f", static_cast<double>(size) / 1048576.0);
    text.replace(at, 4, megabytes);
  }
  if (size > kLargeFileNote) text += resources::LoadString(kIdsFormatLimitsNote);
  return text;
}

PreallocateResult PreallocateForSegments(const std::string& path, int64_t size,
                                         const PreallocateHooks& hooks, int* errorOut) {
  int error = 0;
  {
    CFile64 file(path, CFile64::kOutputFlags | CFile64::modeNoFollow);
    if (file.IsOpen()) {
      const int64_t length = file.GetLength();
      // A file already at its size returns before the status text, the space check and the message
      // pump.
      if (length == size) return PreallocateResult::kUnchanged;
      status(hooks, resources::LoadString(kIdsCreatingSegmentFile));
      // Refuse up front what cannot fit: a file system that reserves lazily would otherwise
      // accept the length and fail a connection's write much later.
      const int64_t growth = size - length;
      const int64_t available = platform::freeBytes(path);
      // Only the growth has to fit: going from 400 MB to 1000 MB with 500 MB free fails, since 600
      // MB are needed. Shrinking needs no space, and a negative answer from freeBytes does not
      // stop the attempt.
      if (growth > 0 && available >= 0 && available < growth) {
        error = ENOSPC;
      } else if (!file.Preallocate(size)) {
        error = file.GetLastError();
      }
      if (!error && hooks.pumpMessages) hooks.pumpMessages();
    } else {
      error = file.GetLastError();
    }
  }
  // The block above has closed the file by now, so this function holds no handle on it while the
  // box is up. On success errorOut is left untouched.
  if (!error) return PreallocateResult::kResized;
  if (errorOut) *errorOut = error;
  if (hooks.prompts != nullptr) {
    hooks.prompts->Ask(SegmentSetupFailureText(path, size), ui::MB_OK | ui::MB_ICONEXCLAMATION);
  }
  return PreallocateResult::kFailed;
}

bool CheckDiskFormatLimit(items::DownloadItem& item, ui::Prompts& prompts) {
  // Repeats the tests of the other overload so that small or already marked items cost no file
  // system query.
  if (item.GetSize() <= kFormatCheckFloor || item.HasExtraInfo(items::kFormatWarned)) {
    return false;
  }
  return CheckDiskFormatLimit(item, platform::fileSystemFormat(item.GetFile()), prompts);
}

bool CheckDiskFormatLimit(items::DownloadItem& item, const platform::FileSystemFormat& format,
                          ui::Prompts& prompts) {
  const int64_t size = item.GetSize();
  if (size <= kFormatCheckFloor || item.HasExtraInfo(items::kFormatWarned)) return false;
  // Marked before the comparison, so an item that fits is not checked again either. A size equal
  // to the limit still fits.
  item.AddExtraInfo(items::kFormatWarned);
  if (size <= format.maxFileSize) return false;
  std::string text = resources::LoadString(kIdsDiskFormatLimit);
  prompts.Ask(withPath(std::move(text), format.name), ui::MB_OK | ui::MB_ICONEXCLAMATION);
  return true;
}

bool PeriodicCommitTick(CFileCache* file, const std::function<uint32_t()>& random) {
  // The first draw is made on every call, whatever the file; the second only after a flush. Draws
  // of 30 and 10 flush and return true, 30 and 7 flush and return false, and 31 does nothing.
  if (random() % 15 != 0 || file == nullptr || !file->IsOpen() || file->IsCaching()) return false;
  file->Flush();  // a failure shows at the next write, which reports it
  return random() % 5 == 0;
}

std::string WriteFailureText(WriteFailurePath path, const std::string& filePath) {
  // A value added to the enum would get the disk text here and no icon in ShowWriteFailure, so
  // both places need a look.
  const int id = path == WriteFailurePath::kSingleStream ? kIdsErrorSavingFile : kIdsDiskFilledUp;
  return withPath(resources::LoadString(id), filePath);
}

void ShowWriteFailure(WriteFailurePath path, const std::string& filePath, ui::Prompts& prompts) {
  const uint32_t icon = path == WriteFailurePath::kMainReceive ? ui::MB_ICONEXCLAMATION : 0;
  prompts.Ask(WriteFailureText(path, filePath), ui::MB_OK | icon, kWriteFailureTimeoutSeconds);
}

}  // namespace output
