#pragma once
// The figures the download window shows about a run: percentages, the progress text, the speed
// and the time line, the title, the file and address lines, the overall figures of a build of
// several files, and the running statistics kept in the build data store's "Stats" section.
//
// Everything here is computed from plain inputs so it can be driven without sockets or windows:
// the controller reads the connections into FileFigures, widens them with the build totals, and
// passes the tick count of its own clock to the SpeedSampler. Byte counts are unsigned 64-bit;
// speeds are KB/s (1 KB = 1024 bytes) as doubles. See docs/progress.md.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

class CIniData;
namespace items {
class DownloadItem;
}
namespace transfer {
class CHMInternet;
}

namespace control {

// Above this many bytes sizes are shown in MB, at or below it in KB.
inline constexpr uint64_t kMegabyteFormAbove = 10'000'000;
inline constexpr int kSpeedSampleCount = 15;
inline constexpr int kConnectionSlots = 40;

// One file's figures for the current transfer. The bytes present are start + received; the
// file's size is start + length; a length of 0 means the size is unknown.
struct FileFigures {
  uint64_t start = 0;     // bytes present when this transfer began
  uint64_t length = 0;    // bytes this transfer is to deliver; 0: unknown
  uint64_t received = 0;  // bytes received since the transfer began
  uint64_t Present() const { return start + received; }
  uint64_t Total() const { return start + length; }
};

// The figures of item from its connections (slot 0 the primary; null slots allowed).
FileFigures ReadFileFigures(items::DownloadItem& item,
                            std::span<transfer::CHMInternet* const> connections);

// The build's totals: [Parcel] TotalFiles and TotalSize, [Stats] TotalDone and TotalElapsed.
struct BuildTotals {
  int32_t totalFiles = 0;
  int64_t totalSize = -1;  // 0 or less: unknown (0 is written when any file's size is unknown)
  int64_t totalDone = 0;   // bytes of the build's completed downloads
  int64_t totalElapsed = 0;
  bool SizeKnown() const { return totalSize > 0; }
};
BuildTotals ReadBuildTotals(CIniData& store);

// Where the run stands in the build.
struct RunPosition {
  int32_t index = 0;  // the current item's index
  bool finished = false;
};

// The file's figures widened to the whole build (unchanged for a build of one file).
FileFigures WidenFigures(const FileFigures& file, const BuildTotals& totals,
                         const RunPosition& run);

// 0..100 of one file; 0 while the length is 1000 bytes or less. A segmented item is computed in
// integer arithmetic, a plain one in floating point; both truncate.
int FilePercent(const FileFigures& file, bool segmented);
// 0..100 of the build, from the widened figures and the current file's percent.
int OverallPercent(const FileFigures& widened, int filePercent, const BuildTotals& totals,
                   int32_t index);

// Whether the current file is complete, as the progress text and the time line see it.
struct CompletionInput {
  bool segmented = false;
  bool finished = false;         // the run is finished
  bool allSegmentsDone = false;  // segmented items only
  FileFigures file;              // the file's own figures
  uint64_t itemSize = 0;
};
bool FileComplete(const CompletionInput& in);

// "12.34MB / 56.78MB (21%)" and its other forms, from the widened figures. sharePercent, for a
// torrent item, appends " - Shared n%".
std::string ProgressText(const FileFigures& widened, bool complete,
                         std::optional<int> sharePercent = std::nullopt);

// "Elapsed: h:mm:ss (Ave. x.xK/sec)" over bytes in elapsedSeconds; empty below 1 second.
std::string ElapsedLine(int32_t elapsedSeconds, uint64_t bytes);

// "%0.1f MB" from 100 000 bytes, else "%0.1f KB"; empty for 0 or less.
std::string SizeText(int64_t bytes);
// "m:ss" for a minute or more, else the seconds alone.
std::string ShortSeconds(int32_t seconds);
// "h:mm:ss".
std::string ClockText(int64_t seconds);

// ---- Speed and the time line ----

enum class SpeedMode { kFull, kSpeedOnly };

struct TimeInput {
  uint64_t nowMs = 0;
  SpeedMode mode = SpeedMode::kFull;
  bool paused = false;
  bool complete = false;  // FileComplete
  FileFigures widened;
  bool basicTimeFormat = false;  // the "BasicTimeFmt" setting
};

// What an update produced. timeLine is set when the shown time line should change to it.
struct TimeUpdate {
  std::optional<std::string> timeLine;
  bool sampled = false;      // a speed sample was taken (not paused, not complete)
  bool lengthKnown = false;  // the remaining seconds apply (for the page's remaining time)
  // The estimate in seconds, when the time line was made from it (a known length, data
  // flowing); a hosted page is told it.
  std::optional<int64_t> remainSeconds;
};

// The speed samples of the current file: a ring of the last 15 instantaneous speeds, whose
// average is the current speed. Every sample is a true rate over the time since the previous
// one, so updates may come at uneven intervals.
class SpeedSampler {
 public:
  // A new file: clears every figure.
  void Reset();
  // Data flows again after no connection was transferring: a fresh start of the measurement
  // from receivedSoFar (the connections' bytes, 0 for an item that is not segmented).
  void Restart(uint64_t nowMs, uint64_t receivedSoFar);

  // First part of an update: notes the file's start tick, clears the current speed and the
  // plain remaining time, clears the connections' sum. Returns the milliseconds since the last
  // sample (at least 1).
  uint64_t Begin(uint64_t nowMs);
  // A segmented item's connection in slot: its rate since its previous sample, added to the
  // connections' sum. A received count below the previous one means a new request.
  double SampleConnection(int32_t slot, uint64_t received, uint64_t dtMs);
  // The rest of the update, after Begin (and the connections).
  TimeUpdate Finish(const TimeInput& in, uint64_t dtMs);

  double CurrentSpeed() const { return currentSpeed_; }
  double InstantSpeed() const { return instantSpeed_; }
  double ConnectionSpeedSum() const { return connectionSum_; }
  int32_t EstimatedSeconds() const { return estimatedSeconds_; }
  // "h:mm:ss" of the estimate, or empty when there is none.
  const std::string& PlainRemaining() const { return plainRemaining_; }
  int32_t SampleCount() const { return sampleCount_; }
  uint64_t FileStartMs() const { return fileStartMs_; }

 private:
  void addSample(double kbs);
  std::string timeLine(const TimeInput& in, uint64_t fresh) const;

  uint64_t fileStartMs_ = 0;
  uint64_t lastSampleMs_ = 0;
  uint64_t lastSampleBytes_ = 0;
  bool firstOfFile_ = false;
  std::array<double, kSpeedSampleCount> samples_{};
  int32_t sampleCount_ = 0;
  int32_t ringPosition_ = 0;
  double currentSpeed_ = 0;
  double instantSpeed_ = 0;
  double connectionSum_ = 0;
  int32_t estimatedSeconds_ = 0;
  std::string plainRemaining_;
  std::array<uint64_t, kConnectionSlots> connectionLast_{};
};

// The whole speed and time update for item: samples the connections of a segmented item (and
// gives each its speed), then the file. One time in ten the plain remaining time is stored as
// the item's estimate.
TimeUpdate UpdateSpeedAndTime(SpeedSampler& sampler, items::DownloadItem& item,
                              std::span<transfer::CHMInternet* const> connections,
                              const TimeInput& in);

// "%0.1f" of a speed, as the page receives it.
std::string SpeedText(double kbs);
// The seconds the page shows as elapsed, or none when the build has exactly one file.
std::optional<int64_t> PageElapsedSeconds(int32_t itemElapsed, const BuildTotals& totals,
                                          bool finished);

// ---- Title ----

struct TitleInput {
  bool finished = false;
  FileFigures file;  // the file's own figures
  bool segmented = false;
  BuildTotals totals;
  int32_t index = 0;
  std::string description;  // the item's "Desc"
  std::string fileName;     // the item's file name
  std::string productName;  // the build's name with placeholders applied
};
struct TitleText {
  std::string progress;  // "42%", "1.50MB", "100%" ...; also kept as the item's "Pct"
  std::string base;      // progress + " - " + name [+ " (i of n)"]
  std::string full;      // base + the product suffix, used without a hosted page
};
TitleText MakeTitle(const TitleInput& in);

// ---- File and address lines ----

// The path, relative to saveFolder when it lies in it.
std::string FileLine(std::string_view path, std::string_view saveFolder);
// The address shortened to the window's width (widths in pixels now and at creation) and
// percent-decoded.
std::string ShortAddress(std::string_view address, int32_t widthNow, int32_t widthAtCreation);
struct AddressInput {
  std::string description;  // the item's "Desc"
  std::string address;
  bool addressesHidden = false;  // the build keeps its addresses enciphered
  int32_t widthNow = 0;
  int32_t widthAtCreation = 0;
};
// The address line's text before the "(File i of n)" part.
std::string AddressText(const AddressInput& in);
// "File i of n" (i = index + 1), or empty for a build of fewer than 2 files.
std::string FileOfText(int32_t index, int32_t totalFiles);
// text + "  (File i of n)" for a build of 2 files or more.
std::string AddressLine(std::string_view text, int32_t index, int32_t totalFiles);
// The last part of a path (after '\' or '/').
std::string FileNameOf(std::string_view path);

// ---- Shown values ----

// A shown value: Change stores and reports true only when the new value differs.
template <typename T>
class Shown {
 public:
  explicit Shown(T initial = T()) : value_(std::move(initial)) {}
  bool Change(const T& value) {
    if (value == value_) return false;
    value_ = value;
    return true;
  }
  const T& Get() const { return value_; }

 private:
  T value_;
};

// What the window shows now; each setter compares with these before touching a control or
// the hosted page. The percentage starts at -1 so that the first value always goes out.
struct ShownTexts {
  Shown<std::string> status;
  Shown<std::string> timeLine;
  Shown<std::string> progress;
  Shown<std::string> fileLine;
  Shown<std::string> addressLine;
  Shown<std::string> title;
  Shown<int> percent{-1};
};

// 0..100 for the progress bar.
inline int ClampPercent(int percent) {
  return percent < 0 ? 0 : (percent > 100 ? 100 : percent);
}

// ---- Statistics ----

// One second of transfer counted: the item's elapsed seconds grow by one (unless -1); every 10
// seconds the item is marked dirty and 10 seconds go to [Stats] Elapsed (64-bit); every 300
// seconds the store is written.
struct TransferSecond {
  bool counted = false;
  bool tenSeconds = false;
  bool saved = false;
};
TransferSecond CountTransferSecond(items::DownloadItem& item, CIniData& store);
void AddStatsElapsed(CIniData& store, int64_t seconds);
int64_t StatsElapsed(CIniData& store);

}  // namespace control
