// The speed samples of the current file and the time line.
#include <climits>
#include <cstdlib>

#include "control/progress.h"
#include "control/progress_format.h"
#include "items/download_item.h"
#include "net/transfer/hm_internet.h"
#include "resources/strings.h"

namespace control {
namespace {

// Time lines by speed band: a known length shows the time left, an unknown one the time since
// the file's first sample.
constexpr int kStringAtMb = 165;        // "%i:%02i:%02i  (At %.2fMB/sec)"
constexpr int kStringAtKb = 166;        // "%i:%02i:%02i  (At %.1fK/sec)"
constexpr int kStringLeftMb = 167;      // "%i:%02i:%02i Left At %.2fMB/sec"
constexpr int kStringLeftKb = 168;      // "%i:%02i:%02i Left At %.1fK/sec"
constexpr int kStringAtBytes = 185;     // "%i:%02i:%02i  (At %i bytes/sec)"
constexpr int kStringLeftBytes = 186;   // "%i:%02i:%02i Left At %i bytes/sec"
constexpr int kStringAboutHours = 787;  // "About %i Hours %i Minutes Remaining"
constexpr int kStringAboutHour = 788;
constexpr int kStringAboutMinutes = 789;
constexpr int kStringAboutMinute = 790;
constexpr int kStringUnderMinute = 791;
constexpr int kStringCalculating = 792;

constexpr double kFastKbs = 1000.0;  // above: MB/sec
constexpr double kSlowKbs = 0.1;     // below: bytes/sec

// KB per second. For example, 51200 bytes over 500 ms is 50 KB in 0.5 s, so 100. dtMs must not be
// 0; the methods below turn a 0 into 1 before they call this.
double rate(double bytes, uint64_t dtMs) {
  return bytes / 1024.0 / (static_cast<double>(dtMs) / 1000.0);
}

// Hours are tested before minutes because m wraps at 60: 3700 seconds gives h = 1 and m = 1 and
// must take the hour text, while 150 seconds gives m = 2 and takes the minutes text.
std::string basicTimeLine(double speed, int32_t seconds) {
  using resources::LoadString;
  if (speed <= 0) return LoadString(kStringCalculating);
  const int h = seconds / 3600;
  const int m = seconds / 60 % 60;
  if (h >= 2) return FormatText(LoadString(kStringAboutHours), h, m);
  if (h == 1) return FormatText(LoadString(kStringAboutHour), h, m);
  if (m >= 2) return FormatText(LoadString(kStringAboutMinutes), m);
  if (m == 1) return FormatText(LoadString(kStringAboutMinute), m);
  return LoadString(kStringUnderMinute);
}

}  // namespace

// Puts back every member, including the file's start time and the connections' last counts, which
// Restart keeps.
void SpeedSampler::Reset() {
  *this = SpeedSampler();
}

// Empties the averaging window and takes the given time and byte count as the new baseline, so the
// next rate covers only what arrives from here on. fileStartMs_ stays, so the elapsed time of a
// file of unknown length runs on.
void SpeedSampler::Restart(uint64_t nowMs, uint64_t receivedSoFar) {
  samples_.fill(0);
  sampleCount_ = 0;
  ringPosition_ = 0;
  estimatedSeconds_ = 0;
  lastSampleMs_ = nowMs;
  lastSampleBytes_ = receivedSoFar;
}

// Must come before SampleConnection and Finish in each update: it clears the sums they fill and
// returns the interval they divide by. That interval is at least 1 ms, even when the clock stood
// still or went back.
uint64_t SpeedSampler::Begin(uint64_t nowMs) {
  // A start time of 0 means that no sample was taken yet. firstOfFile_ then makes Finish take its
  // own byte count as the baseline.
  if (fileStartMs_ == 0) {
    fileStartMs_ = nowMs;
    firstOfFile_ = true;
  }
  const uint64_t dt = nowMs > lastSampleMs_ ? nowMs - lastSampleMs_ : 0;
  currentSpeed_ = 0;
  plainRemaining_.clear();
  connectionSum_ = 0;
  return dt == 0 ? 1 : dt;
}

double SpeedSampler::SampleConnection(int32_t slot, uint64_t received, uint64_t dtMs) {
  if (slot < 0 || slot >= kConnectionSlots) return 0;
  uint64_t& last = connectionLast_[static_cast<size_t>(slot)];
  // A count below the last one is read as a counter that began again, so all of it is new: after
  // 5000, a count of 1200 adds 1200 bytes instead of wrapping below zero.
  const uint64_t fresh = received >= last ? received - last : received;
  last = received;
  const double sample = rate(static_cast<double>(fresh), dtMs == 0 ? 1 : dtMs);
  connectionSum_ += sample;
  return sample;
}

// Mean of the last kSpeedSampleCount samples, held in a ring. Until the ring is full the samples
// lie in the first sampleCount_ places, which is what the sum reads.
void SpeedSampler::addSample(double kbs) {
  // Finish can set sampleCount_ to 0 and leave ringPosition_ where it was. Without going back to
  // place 0, the new sample could land outside the part that is summed.
  if (sampleCount_ == 0) ringPosition_ = 0;
  samples_[static_cast<size_t>(ringPosition_)] = kbs;
  ringPosition_ = (ringPosition_ + 1) % kSpeedSampleCount;
  if (sampleCount_ < kSpeedSampleCount) ++sampleCount_;
  double sum = 0;
  for (int32_t i = 0; i < sampleCount_; ++i)
    sum += samples_[static_cast<size_t>(i)];
  currentSpeed_ = sum / sampleCount_;
  // Samples are signed and turn negative when the received count drops. A mean below zero discards
  // the whole window.
  if (currentSpeed_ < 0) {
    samples_.fill(0);
    sampleCount_ = 0;
    currentSpeed_ = 0;
  }
}

TimeUpdate SpeedSampler::Finish(const TimeInput& in, uint64_t dtMs) {
  TimeUpdate r;
  // Both early returns leave the baseline and the samples untouched and do not set r.sampled, so
  // UpdateSpeedAndTime leaves the item's estimate alone.
  if (in.paused) return r;
  const bool full = in.mode == SpeedMode::kFull;
  if (in.complete) {
    if (full) r.timeLine = resources::LoadString(kStringDone);
    return r;
  }
  if (dtMs == 0) dtMs = 1;
  const uint64_t now = in.widened.received;
  // Bytes present before the first sample did not arrive in this interval. With the baseline set
  // to now, the first sample is 0 instead of a false peak.
  if (firstOfFile_) {
    lastSampleBytes_ = now;
    firstOfFile_ = false;
  }
  const uint64_t fresh = now > lastSampleBytes_ ? now - lastSampleBytes_ : 0;
  instantSpeed_ = rate(static_cast<double>(now) - static_cast<double>(lastSampleBytes_), dtMs);
  const double remainingKb = static_cast<double>(in.widened.Total()) / 1024.0 -
                             static_cast<double>(in.widened.Present()) / 1024.0;
  addSample(instantSpeed_);
  if (currentSpeed_ > 0) {
    const double seconds = remainingKb > 0 ? remainingKb / currentSpeed_ : 0;
    // Converting a double beyond the range of int32_t is undefined, so a very slow speed is capped
    // at INT_MAX. In the usual case 3000 KB left at 150 KB/sec gives 20 seconds.
    estimatedSeconds_ = seconds < INT_MAX ? static_cast<int32_t>(seconds) : INT_MAX;
  } else {
    estimatedSeconds_ = 0;
    // Forgets the zero samples, so that the first real speed after a standstill is not averaged
    // with them.
    sampleCount_ = 0;
  }
  r.lengthKnown = in.widened.length > 0;
  if (currentSpeed_ > 0 && fresh > 0 && r.lengthKnown && remainingKb > 0)
    plainRemaining_ = ClockText(estimatedSeconds_);
  if (full) r.timeLine = timeLine(in, fresh);
  if (full && currentSpeed_ > 0 && fresh > 0 && r.lengthKnown) r.remainSeconds = estimatedSeconds_;
  lastSampleBytes_ = now;
  lastSampleMs_ = in.nowMs;
  r.sampled = true;
  return r;
}

std::string SpeedSampler::timeLine(const TimeInput& in, uint64_t fresh) const {
  using resources::LoadString;
  const double speed = currentSpeed_;
  if (in.basicTimeFormat) return basicTimeLine(speed, estimatedSeconds_);
  // The basic form above still answers from the average when no new byte came; this form gives an
  // empty line then.
  if (speed <= 0 || fresh == 0) return {};
  const bool known = in.widened.length > 0;
  const int64_t seconds =
      known ? estimatedSeconds_ : static_cast<int64_t>((in.nowMs - fileStartMs_) / 1000);
  const int h = static_cast<int>(seconds / 3600);
  const int m = static_cast<int>(seconds / 60 % 60);
  const int s = static_cast<int>(seconds % 60);
  // speed is in KB/sec: 1536 shows as 1.50MB/sec, and 0.05 as 51 bytes/sec. Exactly 1000 still
  // takes the K form.
  if (speed > kFastKbs)
    return FormatText(LoadString(known ? kStringLeftMb : kStringAtMb), h, m, s, speed / 1024);
  if (speed < kSlowKbs)
    return FormatText(LoadString(known ? kStringLeftBytes : kStringAtBytes), h, m, s,
                      static_cast<int>(speed * 1024));
  return FormatText(LoadString(known ? kStringLeftKb : kStringAtKb), h, m, s, speed);
}

TimeUpdate UpdateSpeedAndTime(SpeedSampler& sampler, items::DownloadItem& item,
                              std::span<transfer::CHMInternet* const> connections,
                              const TimeInput& in) {
  const uint64_t dt = sampler.Begin(in.nowMs);
  if (item.IsSegmented()) {
    for (transfer::CHMInternet* c : connections) {
      if (c == nullptr) continue;
      const int64_t received = c->Received();
      // Received() is signed; a negative count cast directly would become a huge unsigned number,
      // so it is passed as 0.
      c->SetSpeed(sampler.SampleConnection(c->SlotNumber(),
                                           received > 0 ? static_cast<uint64_t>(received) : 0, dt));
    }
  }
  TimeUpdate r = sampler.Finish(in, dt);
  // Only now and then: the estimate is a hint for the list, not worth a save each update.
  if (r.sampled && std::rand() % 10 == 0) item.SetEstimateText(sampler.PlainRemaining());
  return r;
}

}  // namespace control
