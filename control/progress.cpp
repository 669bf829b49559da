// The file's and the build's figures, the percentages, the progress text and the running
// statistics of the build data store.
#include "control/progress.h"

#include <algorithm>
#include <cstdio>

#include "app/store/ini_data.h"
#include "control/progress_format.h"
#include "items/download_item.h"
#include "net/transfer/hm_internet.h"
#include "resources/strings.h"

namespace control {
namespace {

constexpr double kKilobyte = 1024.0;
// The divisors are binary while kMegabyteFormAbove is decimal, so the first size in the MB form,
// 10,000,001 bytes, reads 9.54MB.
constexpr double kMegabyte = 1048576.0;
constexpr int kStringShared = 1408;

// Turns a negative figure into 0; cast straight to unsigned, a -1 would become an enormous byte
// count.
uint64_t positive(int64_t v) {
  return v > 0 ? static_cast<uint64_t>(v) : 0;
}

// A segmented item's bytes present before this transfer: whole done segments, plus the part of
// each unfinished one that is on disk. A segment a connection works on counts up to where that
// connection's request began, since its received bytes are counted separately.
uint64_t segmentedStart(items::DownloadItem& item,
                        std::span<transfer::CHMInternet* const> connections) {
  const int32_t count = item.SegmentCount();
  const uint64_t size = positive(item.GetSize());
  if (count <= 0) return 0;
  uint64_t each = positive(item.GetSegmentSize());
  // Without a stored segment size the file is split evenly and the last segment takes the
  // remainder: 1003 bytes in 4 segments give 250 each, and the last runs from 750 to 1003.
  if (each == 0) each = size / static_cast<uint64_t>(count);
  uint64_t start = 0;
  for (int32_t n = 0; n < count; ++n) {
    const uint64_t first = static_cast<uint64_t>(n) * each;
    const uint64_t end = n == count - 1 ? size : first + each;
    // An empty segment adds nothing; skipping it also keeps the unsigned end - first below from
    // wrapping, as it would for a last segment when the size is 0.
    if (end <= first) continue;
    if (item.IsSegmentDone(n)) {
      start += end - first;
      continue;
    }
    uint64_t position = positive(item.StoredSegmentPosition(n));
    for (const transfer::CHMInternet* c : connections)
      if (c != nullptr && c->SegmentNumber() == n) position = positive(c->StartOffset());
    // Positions are offsets in the file, not in the segment. For a segment from 250 to 500,
    // position 400 adds 150, and 600 is capped at the end and adds 250, so no byte of the next
    // segment is counted here.
    if (position > first) start += std::min(position, end) - first;
  }
  return start;
}

}  // namespace

FileFigures ReadFileFigures(items::DownloadItem& item,
                            std::span<transfer::CHMInternet* const> connections) {
  FileFigures f;
  const uint64_t size = positive(item.GetSize());
  const transfer::CHMInternet* primary = connections.empty() ? nullptr : connections[0];
  if (item.IsSegmented()) {
    f.start = segmentedStart(item, connections);
    for (const transfer::CHMInternet* c : connections)
      if (c != nullptr) f.received += positive(c->Received());
    f.length = size > f.start ? size - f.start : 0;
    return f;
  }
  if (primary != nullptr) {
    f.start = positive(primary->StartOffset());
    f.received = positive(primary->Received());
    f.length = positive(primary->Expected());
  } else {
    f.start = positive(item.GetStart());
  }
  // When no length came from a connection, what the item's size leaves after start is used. It
  // stays 0, meaning unknown, if the size is unknown or already reached.
  if (f.length == 0) f.length = size > f.start ? size - f.start : 0;
  return f;
}

BuildTotals ReadBuildTotals(CIniData& store) {
  BuildTotals t;
  t.totalFiles = store.GetInt("Parcel", "TotalFiles", 0);
  t.totalSize = store.GetInt64("Parcel", "TotalSize");
  t.totalDone = store.GetInt64("Stats", "TotalDone", 0);
  t.totalElapsed = store.GetInt64("Stats", "TotalElapsed", 0);
  return t;
}

FileFigures WidenFigures(const FileFigures& file, const BuildTotals& totals,
                         const RunPosition& run) {
  const int32_t files = totals.totalFiles;
  // An absent count (0) is a build of one file as well.
  if (files <= 1) return file;
  const bool moreToCome = run.index + 1 < files;
  const uint64_t done = positive(totals.totalDone);
  const uint64_t size = positive(totals.totalSize);
  FileFigures w = file;
  if (run.finished) {
    // The run is over, so the file's own figures are dropped and the build's done bytes stand
    // alone. On the last file length equals received, which makes the total match the bytes
    // present.
    w.start = 0;
    w.received = done;
    w.length = moreToCome && totals.SizeKnown() ? size : done;
    return w;
  }
  // Bytes of completed files count as present before this transfer. With 3000 done, a file start
  // of 200 and a build size of 10000, start is 3200 and length 6800. The last file keeps its own
  // length if it has one.
  w.start = done + file.start;
  if (moreToCome && totals.SizeKnown()) {
    w.length = size > w.start ? size - w.start : 0;
  } else if (w.length == 0 && totals.SizeKnown()) {
    w.length = size;
  }
  return w;
}

int FilePercent(const FileFigures& file, bool segmented) {
  // The limit also keeps Total() / 100 at 10 or more, so the integer division below cannot divide
  // by zero.
  if (file.length <= 1000) return 0;
  uint64_t percent;
  if (segmented) {
    // The truncated divisor makes this run slightly high: 995 of 1990 is 995 / 19 = 52. A full
    // 1990 would give 104, hence the cap at 100.
    percent = file.Present() / (file.Total() / 100);
  } else {
    percent = static_cast<uint64_t>(static_cast<double>(file.Present()) /
                                    (static_cast<double>(file.Total()) / 100.0));
  }
  return static_cast<int>(std::min<uint64_t>(percent, 100));
}

int OverallPercent(const FileFigures& widened, int filePercent, const BuildTotals& totals,
                   int32_t index) {
  // From a length of 100 on, Total() / 100 is at least 1, which the division at the end relies on.
  if (widened.length < 100) return 0;
  const int32_t files = totals.totalFiles;
  if (files > 1 && !totals.SizeKnown() && index + 1 < files) {
    // With no build size to measure against, files weigh the same whatever their bytes. For index
    // 2 of 4 at 50 percent, each is 25 and the result is 50 + 12 = 62.
    const int each = 100 / files;
    return ClampPercent(index * each + filePercent * each / 100);
  }
  const uint64_t percent = widened.Present() / (widened.Total() / 100);
  return static_cast<int>(std::min<uint64_t>(percent, 100));
}

bool FileComplete(const CompletionInput& in) {
  // A finished run does not settle a segmented item; that needs its segments done or the on-disk
  // test below.
  if (!in.segmented && in.finished) return true;
  if (in.segmented && in.allSegmentsDone) return true;
  // A file that was already whole on disk when the transfer began. An item of unknown size
  // that has not started yet is not complete.
  return in.file.length == 0 && in.file.received == 0 && in.itemSize > 0 &&
         in.file.start == in.itemSize;
}

std::string ProgressText(const FileFigures& widened, bool complete,
                         std::optional<int> sharePercent) {
  const uint64_t done = widened.Present();
  uint64_t total = widened.Total();
  bool known = widened.length > 0;
  // More bytes present than the total means the total cannot be right, so the text falls back to
  // the forms with question marks.
  if (known && done > total) known = false;
  std::string text;
  if (complete) {
    // Both figures are the bytes present; the larger of the two decides the unit.
    const uint64_t measure = std::max(done, total);
    if (done == 0 && total == 0) {
      text = "??? / ??? (100%)";
    } else if (measure > kMegabyteFormAbove) {
      text = Format("%.2fMB / %.2fMB (100%%)", done / kMegabyte, done / kMegabyte);
    } else {
      text = Format("%.1fk / %.1fk (100%%)", done / kKilobyte, done / kKilobyte);
    }
  } else if (known) {
    const auto percent =
        static_cast<unsigned long long>(total >= 1000 ? done / (total / 100) : done * 100 / total);
    // Small totals multiply first because total / 100 would be 0 below 100 bytes: 250 of 800 is
    // 25000 / 800 = 31. Larger ones divide first: 4096 of 10240 is 4096 / 102 = 40. A known length
    // is above 0, so total is too.
    if (total > kMegabyteFormAbove) {
      text = Format("%.2fMB / %.2fMB (%llu%%)", done / kMegabyte, total / kMegabyte, percent);
    } else if (total >= 1000) {
      text = Format("%.1fk / %.1fk (%llu%%)", done / kKilobyte, total / kKilobyte, percent);
    } else {
      // Both values are below 1000 here, done being no larger than total, so the casts to int lose
      // nothing.
      text = Format("%i bytes / %i bytes (%llu%%)", static_cast<int>(done), static_cast<int>(total),
                    percent);
    }
  } else if (done > kMegabyteFormAbove) {
    text = Format("%.2fMB / ???MB", done / kMegabyte);
  } else if (done >= 1000) {
    text = Format("%lluk / ???k", static_cast<unsigned long long>(done / 1024));
  } else if (done > 0) {
    text = Format("%llu bytes / ??? bytes", static_cast<unsigned long long>(done));
  } else {
    text = "??? / ??? (0%)";
  }
  if (sharePercent) text += FormatText(resources::LoadString(kStringShared), *sharePercent);
  return text;
}

std::string ElapsedLine(int32_t elapsedSeconds, uint64_t bytes) {
  // Also protects the average from a division by zero.
  if (elapsedSeconds < 1) return {};
  const double average = static_cast<double>(bytes) / elapsedSeconds / kKilobyte;
  // For 3725 seconds and 7,628,800 bytes the arguments are 1, 2, 5 and an average of 2.0.
  return FormatText(resources::LoadString(kStringElapsed), elapsedSeconds / 3600,
                    elapsedSeconds / 60 % 60, elapsedSeconds % 60, average);
}

std::string SizeText(int64_t bytes) {
  if (bytes <= 0) return {};
  const auto b = static_cast<double>(bytes);
  // The switch to MB comes much earlier than in the progress text: 99,999 bytes read 97.7 KB and
  // 100,000 read 0.1 MB.
  return bytes >= 100000 ? Format("%0.1f MB", b / kMegabyte) : Format("%0.1f KB", b / kKilobyte);
}

std::string ShortSeconds(int32_t seconds) {
  // Minutes do not roll over into hours: 3725 seconds read 62:05.
  if (seconds >= 60) return Format("%i:%02i", seconds / 60, seconds % 60);
  return Format("%i", seconds);
}

std::string ClockText(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  return FormatText(resources::LoadString(kStringClock), static_cast<int>(seconds / 3600),
                    static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
}

// ---- Statistics ----

int64_t StatsElapsed(CIniData& store) {
  return store.GetInt64("Stats", "Elapsed", 0);
}

void AddStatsElapsed(CIniData& store, int64_t seconds) {
  store.SetInt64("Stats", "Elapsed", StatsElapsed(store) + seconds);
}

TransferSecond CountTransferSecond(items::DownloadItem& item, CIniData& store) {
  TransferSecond r;
  int32_t elapsed = item.GetElapsed();
  if (elapsed == -1) return r;
  item.SetElapsed(++elapsed);
  r.counted = true;
  // The rhythm follows the item's own stored count, not a clock, so an item resumed at 57 seconds
  // reaches its next step after three more.
  if (elapsed % 10 != 0) return r;
  r.tenSeconds = true;
  item.MarkDirty();
  AddStatsElapsed(store, 10);
  // Tested only on ten-second steps, so the interval has to stay a multiple of 10. An item going
  // from 299 to 300 adds its 10 seconds first, and the save then includes them. A false saved
  // means either that no save was due or that Save returned 0 or less.
  if (elapsed % 300 == 0) r.saved = store.Save() > 0;
  return r;
}

}  // namespace control
