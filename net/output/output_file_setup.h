#pragma once
// Preparing a download's file and the texts shown when it cannot be written: pre-allocation
// for a segmented download, the file-system size-limit warning and the write-failure boxes.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/volume.h"

class CFileCache;

namespace items {
class DownloadItem;
}
namespace ui {
class Prompts;
}

namespace output {

// Numbered texts of this layer.
inline constexpr int kIdsDiskFormatLimit = 109;
inline constexpr int kIdsErrorSavingFile = 113;
inline constexpr int kIdsRenameFailed = 407;
inline constexpr int kIdsSegmentSetupFailed = 1006;
inline constexpr int kIdsDiskFilledUp = 1113;
inline constexpr int kIdsCreatingSegmentFile = 1229;
inline constexpr int kIdsFormatLimitsNote = 1413;

inline constexpr int kWriteFailureTimeoutSeconds = 180;

// What pre-allocation may do around it.
struct PreallocateHooks {
  std::function<void(std::string_view)> setStatus;  // status line; may be empty
  std::function<void()> pumpMessages;               // lets window messages run; may be empty
  ui::Prompts* prompts = nullptr;                   // told of a failure; none: quiet
  bool showStatus = true;  // false for the check just before the connections are created
};

enum class PreallocateResult {
  kUnchanged,  // the file already had the size
  kResized,    // the file now has the size, its space reserved where the system allows
  kFailed,     // could not; the prompts were told
};

// Gives the file at path (opened read-write, deny none, create, keep contents; never through a
// symbolic link) exactly size bytes, keeping the bytes it has. Before growing, the free space
// of the volume is checked, so a download that cannot fit fails here, cleanly, and not in the
// middle of the transfer. errorOut (optional) receives the system error of a failure.
PreallocateResult PreallocateForSegments(const std::string& path, int64_t size,
                                         const PreallocateHooks& hooks, int* errorOut = nullptr);

// The text of the box shown when pre-allocation fails.
std::string SegmentSetupFailureText(const std::string& path, int64_t size);

// Warns, once per item, when the item's size is more than the file system under its file can
// hold. Only sizes above 2^31 are checked; the item's ExtraInfo gets "FMTWARN" so the check
// runs only once. The download goes on either way. True when the warning was given to prompts.
bool CheckDiskFormatLimit(items::DownloadItem& item, ui::Prompts& prompts);
bool CheckDiskFormatLimit(items::DownloadItem& item, const platform::FileSystemFormat& format,
                          ui::Prompts& prompts);

// One tick of the periodic commit, drawing from random: about one tick in fifteen flushes a
// file that is not caching and commits it to disk, so the disk is not forced on every packet.
// True when, after such a commit, the item's list entry should be saved too (one in five).
bool PeriodicCommitTick(CFileCache* file, const std::function<uint32_t()>& random);

// The boxes for a write that failed while receiving data. kSingleStream: text 113 (no icon);
// kMainReceive: text 1113 (exclamation icon). Both close by themselves after 180 seconds.
enum class WriteFailurePath { kSingleStream, kMainReceive };
std::string WriteFailureText(WriteFailurePath path, const std::string& filePath);
void ShowWriteFailure(WriteFailurePath path, const std::string& filePath, ui::Prompts& prompts);

}  // namespace output
