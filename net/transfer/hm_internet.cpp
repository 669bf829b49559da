// The connection's window: construction and destruction, the message map, timers, events to
// the owner, the transfer log and the speed figures.
#include "net/transfer/hm_internet.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <random>

#include "app/store/dev_log.h"
#include "app/store/settings.h"
#include "items/download_item.h"
#include "net/output/file_cache.h"
#include "net/transfer/ftp_protocol.h"
#include "net/transfer/http_protocol.h"
#include "platform/file.h"
#include "resources/strings.h"
#include "ui/model/message_box.h"

namespace transfer {
namespace {

// Receives every message of one connection and passes it on: timers to onTimer(), socket notices
// to the HTTP or FTP object, internal steps to the connection's own methods. Steps that must not
// run inside the current handler are posted back to the same window, and their conditions may be
// tested again on arrival. Changes go to the owner through postEvent() and sendEvent(), both
// silent once events are off or the owner is gone. Log lines pass through one function that masks
// logins before they are stored or written to disk.
std::atomic<int32_t> gSerial{0};

int32_t setting(std::string_view name, int32_t def) {
  return GetSetting(settings::kSharedConfig, name, def);
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// A request logged whole carries its login: the scheme word of an Authorization or
// Proxy-Authorization line stays, the credentials become stars, so neither the log, the
// details window nor the debug header files ever hold a password.
std::string withoutCredentials(std::string text) {
  // The leading line feed ties the match to the start of a line, so the caller must put one before
  // the first line too.
  for (const std::string_view name : {"\nAuthorization:", "\nProxy-Authorization:"}) {
    size_t at = 0;
    while ((at = text.find(name, at)) != std::string::npos) {
      const size_t valueStart = at + name.size();
      const size_t lineEnd = text.find_first_of("\r\n", valueStart);
      const size_t scheme = text.find_first_not_of(' ', valueStart);
      const size_t schemeEnd = text.find(' ', scheme);
      // "Authorization: Basic abc" keeps everything up to the space after "Basic". With no second
      // word on the line, as in "Authorization: abc", the whole value is replaced.
      const size_t keep =
          schemeEnd == std::string::npos || schemeEnd > lineEnd ? valueStart : schemeEnd + 1;
      text.replace(keep, (lineEnd == std::string::npos ? text.size() : lineEnd) - keep, "********");
      // Searching on from here moves past this header; starting at the same place would find it
      // again without end.
      at = keep;
    }
  }
  // A password written into an address ("ftp://joe:pw@host/", as a request through a proxy
  // names it): the user stays, the password becomes stars.
  for (size_t at = 0; (at = text.find("://", at)) != std::string::npos;) {
    const size_t from = at + 3;
    // The login can only stand before the path, so the search stops at the first of these
    // characters. min() turns "none found" into the end of the text.
    const size_t end = std::min(text.find_first_of("/?# \r\n", from), text.size());
    // The last '@' counts, so a password that itself contains '@' is covered whole. end is at
    // least 3 here, so end - 1 cannot wrap.
    const size_t sign = text.rfind('@', end - 1);
    const size_t colon = text.find(':', from);
    at = from;
    if (sign == std::string::npos || sign < from || colon == std::string::npos || colon > sign)
      continue;
    text.replace(colon + 1, sign - colon - 1, "********");
  }
  return text;
}

// One draw in n, for the occasional flush and save.
bool oneIn(int n) {
  // Seeded once and then shared by all connections. n must be at least 1, or the range 0 to n - 1
  // is empty.
  static std::minstd_rand random(std::random_device{}());
  return std::uniform_int_distribution<int>(0, n - 1)(random) == 0;
}

}  // namespace

// The defaults given here repeat the initial values in the ConnectionSettings declaration; change
// both together. Switches are stored as numbers, and anything but 0 means on.
ConnectionSettings ConnectionSettings::Load() {
  ConnectionSettings s;
  s.connectTimeout = setting("ConnectTimeout", 60);
  s.doDataTimeout = setting("DoDataTimeout", 1) != 0;
  s.dataTimeoutMin = setting("DataTimeout", 5);
  s.dataTimeoutSec = setting("DataTimeoutSEC", 0);
  s.dataTimeout2Min = setting("DataTimeout2", 15);
  s.retryConnect = setting("RetryConnect", 1) != 0;
  s.retryConnectTimes = setting("RetryConnectTimes", 10);
  s.busyReconnect = setting("BusyReconnect", 1) != 0;
  s.busyRetryTimes = setting("BusyRetryTimes", 60);
  s.busyPause = setting("BusyPause", 60);
  s.rollbackKb = setting("Rollback", 4);
  s.asyncNameLookup = setting("AsyncNameLookup", 1) != 0;
  s.findFastest = setting("FMLFindFastest", 1) != 0;
  s.alwaysAuto = setting("AlwaysAuto", 0) != 0;
  s.filterWarned = setting("GaveCyberPatrolError", 0) != 0;
  s.proxyNeedToLogin = setting("ProxyNeedToLogin", 0) != 0;
  s.debugHeaderFile = setting("DebugDotHDRFile", 0) != 0;
  s.traceStates = setting("Debug", 0) != 0;
  s.lowSpeedLimit = setting("LowSpeedLimit", 1024);
  s.lowSpeedTime = setting("LowSpeedTime", 120);
  return s;
}

// settings_ is the last member and is built after http_ and ftp_, so the constructors of the two
// protocol objects may keep the reference but must not read settings or texts through it.
CHMInternet::CHMInternet()
    : serial_(gSerial.fetch_add(1)),
      buffer_(new char[kReceiveBufferSize]),
      http_(std::make_unique<HttpProtocol>(*this)),
      ftp_(std::make_unique<FtpProtocol>(*this)),
      settings_(ConnectionSettings::Load()) {
  // Only values above 10 are taken: 30 gives 30 seconds, while 10 or the default 0 gives 120.
  dataTimeout_ = settings_.dataTimeoutSec > 10 ? settings_.dataTimeoutSec : 120;
}

CHMInternet::~CHMInternet() {
  // Set first, so that a message arriving during the teardown is dropped by OnMessage().
  destroying_ = true;
  stopAllTimers();
  mainSocket_.reset();
  dataSocket_.reset();
  listener_.reset();
  lookup_.Cancel();
  if (output_) {
    output_->Flush();
    output_->Close();
    output_.reset();
  }
  // Last, because killing the timers above still needs the window's handle.
  Unregister();
}

// The fields are filled before Register(), so the first message finds them set. The item is held
// as a plain pointer that the destructor does not delete; it has to outlive its use here.
bool CHMInternet::Create(platform::TargetHandle owner, int32_t slot, int32_t segment,
                         items::DownloadItem* item, int32_t itemNumber) {
  owner_ = owner;
  slot_ = slot;
  segment_ = segment;
  item_ = item;
  itemNumber_ = itemNumber;
  return Register() != platform::kNoTarget;
}

bool CHMInternet::IsActive() const {
  if (startPending_ || dataSocket_ || lookupPending_) return true;
  if (!mainSocket_) return false;
  if (mainSocket_->kind() != SocketKind::FtpControl) return true;
  return fileMode_;  // an FTP control connection counts while a file is under way
}

// ---- Messages ----

intptr_t CHMInternet::OnMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  // The result is 0 in every case, so nobody can get an answer out of a message sent to this
  // window.
  if (destroying_) return 0;
  dispatch(msg, wParam, lParam);
  return 0;
}

void CHMInternet::dispatch(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  if (msg == WM_TIMER) return onTimer(wParam);
  const int error = static_cast<int>(wParam);
  // 22 is left out because a finished connect is handled below together with its HTTP counterpart,
  // 12.
  if (msg >= WM_USER + 20 && msg <= WM_USER + 25 && msg != WM_USER + 22)
    return ftp_->OnControlMessage(msg - (WM_USER + 20), error);
  // Covers two groups, 30 to 35 and 40 to 45. Only the last digit is passed on, so 34 and 44 both
  // arrive as 4.
  if (msg >= WM_USER + 30 && msg <= WM_USER + 45 && (msg - WM_USER) % 10 <= 5)
    return ftp_->OnDataMessage((msg - WM_USER) % 10, error);
  switch (msg) {
    case WM_USER + 11:
      if (mainSocket_ && mainSocket_->tlsFailed())
        return secureConnectionFailed(mainSocket_->tlsError());
      return http_->OnClose(error);
    case WM_USER + 12:
    case WM_USER + 22:
      // A connect that failed (refused, unreachable) is a connect time-out that came early:
      // waiting out ConnectTimeout seconds for a known answer helps nobody.
      if (error != 0 && mainSocket_) return connectTimedOut();
      // On an FTP control connection in TLS this notice marks the end of the handshake.
      if (msg == WM_USER + 22 && mainSocket_ && mainSocket_->tlsReady())
        platform::Post(handle(), kMsgFtpStep, 0, 0);
      return onConnectNotice();
    case WM_USER + 14:
      http_->OnReadable();
      // An empty body ends with its header; a keep-alive server sends nothing more to end on.
      if (!destroying_ && fileMode_ && mainSocket_ && phase_ == HttpPhase::kBody &&
          expected_ == 0 && http_->EmptyBody() && !http_->RedirectPending())
        platform::Post(handle(), kMsgBodyComplete);
      return;
    case WM_USER + 15:
      if (error == 0) http_->SendRequest();
      return;
    case kMsgStartRequest:
      return StartRequest();
    case kMsgFtpStep:
      return ftp_->OnSecureStep();
    case kMsgLookupDone:
      return onLookupDone(wParam, lParam);
    case kMsgLookupDeferred:
      return onLookupStep(wParam, lParam);
    case kMsgLookupBlocking:
      return startNameLookup();
    case kMsgFinishNow:
      return FinishTransfer(ProtocolCode::kNone);
    case kMsgBodyComplete:
      // Still the same request, still complete: the close path finishes it.
      if (fileMode_ && mainSocket_ &&
          ((expected_ > 0 && received_ >= expected_) ||
           (phase_ == HttpPhase::kBody && expected_ == 0 && http_->EmptyBody() &&
            !http_->RedirectPending())))
        runCloseNotifications();
      return;
    case kMsgProbeReport:
      return onProbeReport(static_cast<int32_t>(wParam), lParam);
    case kMsgProbeDone:
      return onProbeDone();
    default:
      return;  // FTP and peer messages belong to parts not built yet
  }
}

void CHMInternet::onTimer(uintptr_t id) {
  switch (id) {
    case kTimerTick:
      return onTick();
    case kTimerStart:
      // Taking the id off timers_ makes this a one-shot timer. Left listed, it would count as
      // running and startTimerOnce() would not arm it again.
      stopTimer(kTimerStart);
      if (!destroying_) StartRequest();
      return;
    case kTimerHttpSpeedWait:
      stopTimer(kTimerHttpSpeedWait);
      // Repeats the readable notice, so reading resumes through the same path as after a real one.
      platform::Post(handle(), WM_USER + 14, 0, 0);
      return;
    case kTimerSecureData:
      return ftp_->OnSecureTimer();
    case kTimerFtpSpeedWait:
      stopTimer(kTimerFtpSpeedWait);
      platform::Post(handle(), WM_USER + 34, 0, 0);
      return;
    default:
      return;
  }
}

// A timer already running keeps its old interval and ms is ignored; to change the time, call
// stopTimer() first. The id is listed only once the loop has accepted the timer.
bool CHMInternet::startTimerOnce(uintptr_t id, uint32_t ms) {
  if (std::find(timers_.begin(), timers_.end(), id) != timers_.end()) return true;
  if (!loop() || !loop()->SetTimer(handle(), id, ms)) return false;
  timers_.push_back(id);
  return true;
}

void CHMInternet::stopTimer(uintptr_t id) {
  const auto it = std::find(timers_.begin(), timers_.end(), id);
  if (it == timers_.end()) return;
  timers_.erase(it);
  if (loop()) loop()->KillTimer(handle(), id);
}

void CHMInternet::stopAllTimers() {
  for (uintptr_t id : timers_)
    if (loop()) loop()->KillTimer(handle(), id);
  timers_.clear();
  tickRunning_ = false;
}

void CHMInternet::speedLimitWait(uintptr_t id) {
  const uint64_t now = loop() ? loop()->NowMs() : 0;
  // Signed, because the moment may have passed. With the second begun at 10000 and now 10300, the
  // wait is 725 ms; at 12000 the result is -975 and the minimum of 25 ms applies.
  const int64_t due =
      static_cast<int64_t>(Context().secondStartMs) + 1025 - static_cast<int64_t>(now);
  stopTimer(id);
  if (!startTimerOnce(id, static_cast<uint32_t>(std::max<int64_t>(due, 25)))) {
    // No timer: the caller reads a single byte after a short pause instead.
  }
}

// ---- Events ----

void CHMInternet::postEvent(uint32_t event, intptr_t lParam) {
  // The segment number is taken now, at posting; the owner may handle the event after segment_ has
  // changed.
  if (!eventsEnabled_ || handle() == platform::kNoTarget || !platform::IsTarget(owner_)) return;
  platform::Post(owner_, event, static_cast<uintptr_t>(segment_), lParam);
}

// Runs the owner's handler before returning. A 0 may also mean that the event was not delivered at
// all, so no caller can read it as a definite answer.
intptr_t CHMInternet::sendEvent(uint32_t event, intptr_t lParam) {
  if (event == kEvStatusChanged) {
    postEvent(event, lParam);
    return 0;
  }
  if (!eventsEnabled_ || handle() == platform::kNoTarget || !platform::IsTarget(owner_)) return 0;
  return platform::Send(owner_, event, static_cast<uintptr_t>(segment_), lParam);
}

void CHMInternet::setStatus(std::string text) {
  status_ = std::move(text);
  // The event carries no text. Whoever reads StatusText() on receiving it gets the newest status,
  // so quick changes in a row can skip the ones between.
  postEvent(kEvStatusChanged);
}

void CHMInternet::pumpMessages() {
  if (!loop()) return;
  // The function names the messages to stop at. WM_USER and above takes in the socket notices, so
  // no transfer step starts while the caller is still in the middle of its own.
  loop()->PumpPending(250, [](uint32_t msg) {
    return msg == WM_TIMER || msg == 0x0002 /* WM_DESTROY */ || msg == 0x0010 /* WM_CLOSE */ ||
           msg == 0x0111 /* WM_COMMAND */ || msg >= WM_USER;
  });
}

int CHMInternet::showMessage(const std::string& text, uint32_t style, int timeoutSeconds) {
  // Nobody is there to answer, so callers that ask a question must be able to live with IDCANCEL.
  if (quiet()) {
    TransferLog(text, false, true);
    return ui::IDCANCEL;
  }
  return Context().ask(text, style, timeoutSeconds);
}

// ---- Transfer log ----

std::string_view HttpPhaseName(HttpPhase phase) {
  switch (phase) {
    case HttpPhase::kRequest:
      return "request";
    case HttpPhase::kStatusLine:
      return "status line";
    case HttpPhase::kFields:
      return "fields";
    case HttpPhase::kBody:
      return "body";
  }
  // Reached only by a number outside the enum. Without a default case, compilers can warn when a
  // new phase has no name here.
  return "?";
}

std::string CHMInternet::LogName() const {
  return "item " + std::to_string(itemNumber_) + " slot " + std::to_string(slot_);
}

void CHMInternet::setPhase(HttpPhase next) {
  if (next == phase_) return;
  HM_LOG(kDebug, LogName(),
         "http [" + std::string(HttpPhaseName(phase_)) + "] -> [" +
             std::string(HttpPhaseName(next)) + "]");
  if (settings_.traceStates)
    TransferLog("[" + std::string(HttpPhaseName(phase_)) + "] -> [" +
                    std::string(HttpPhaseName(next)) + "]",
                false, false);
  // Written last, as both log lines above still need the old phase.
  phase_ = next;
}

void CHMInternet::TransferLog(std::string_view text, bool sent, bool error, int /*colour*/) {
  std::string line(text);
  // The size test comes first because size() - 2 would wrap on a shorter line and make compare()
  // throw.
  if (line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0) line += "\r\n";
  // Masking has to come before the "!!!! " and ">>>> " marks, since it looks at the start of the
  // line. "PASV" does not match and stays readable.
  if (startsWith(line, "PASS")) line = "PASS ********\r\n";
  if (startsWith(line, "ACCT")) line = "ACCT ********\r\n";
  // The added line feed lets a header on the first line match as well; substr(1) takes it off
  // again.
  line = withoutCredentials("\n" + line).substr(1);
  if (error) line = "!!!! " + line;
  if (sent) line = ">>>> " + line;
  log_ += line;
  // Drops the oldest half of the limit at once rather than a little on each line: 8200 characters
  // shrink to 4104. The log may then begin in the middle of a line.
  if (log_.size() > kLogLimit) log_.erase(0, kLogDrop);
  if (settings_.debugHeaderFile) writeDebugHeaderLine(line);
}

void CHMInternet::writeDebugHeaderLine(std::string_view line) {
  if (slot_ < 0 || localPath_.empty()) return;
  if (localPath_.find_first_of("*?") != std::string::npos) return;
  // For "a.zip", slot 0 writes "a.zip.hdr" and slot 1 writes "a.zip.seg2.hdr", so connections on
  // different slots do not mix their lines.
  const std::string name =
      slot_ == 0 ? localPath_ + ".hdr" : localPath_ + ".seg" + std::to_string(slot_ + 1) + ".hdr";
  platform::File file;
  if (!file.Open(name, platform::File::Mode::ReadWrite)) return;
  // Moves to the end, so lines from earlier requests are kept.
  file.Seek(file.Size());
  file.Write(line.data(), line.size());
}

// ---- Speed and progress ----

float CHMInternet::PercentDone() const {
  if (segment_ >= 0 && item_ != nullptr && item_->IsSegmented()) {
    if (item_->IsSegmentDone(segment_)) return 100.0f;
    const int64_t size = item_->GetSegmentSize();
    // p is the part of the segment that lies before this request, r the rest. With size 100000,
    // segment 2 and start_ 230000, p is 30000 and r is 70000; 20000 bytes received then give 50
    // percent.
    const int64_t p = start_ - static_cast<int64_t>(segment_) * size;
    const int64_t r = size - p;
    if (r <= 1000) return 0.0f;
    return static_cast<float>(static_cast<double>(p + received_) * 100.0 /
                              static_cast<double>(p + r));
  }
  // Catches an unknown length as well as a tiny one, and keeps the division below away from zero.
  if (expected_ <= 1000) return 0.0f;
  return static_cast<float>(static_cast<double>(start_ + received_) * 100.0 /
                            static_cast<double>(start_ + expected_));
}

void CHMInternet::SetSpeed(double kbs) {
  speed_ = kbs;
  // A quarter of the new figure and three quarters of the old: 100 after 60 gives 70. A speed of
  // zero leaves the smoothed value alone.
  if (kbs > 0.0001) smoothedSpeed_ = (kbs + 3 * smoothedSpeed_) / 4;
  if (item_ == nullptr) return;
  if (items::AlternateStats* stats = item_->GetAlternateStats(alternateSlot_))
    stats->speedKBs = static_cast<int32_t>(kbs);
  item_->MarkDirty();
}

std::string CHMInternet::UpdateSpeed() {
  if (finishing_) return resources::LoadString(408);
  const uint64_t now = loop() ? loop()->NowMs() : 0;
  uint64_t elapsed = now - lastSampleMs_;
  // Two calls within the same millisecond would otherwise divide by zero.
  if (elapsed == 0) elapsed = 1;
  const int64_t fresh = received_ - lastSampleReceived_;
  const double sample =
      static_cast<double>(fresh) / 1024.0 / (static_cast<double>(elapsed) / 1000.0);
  // A ring of the last 15 samples: sample number 17 overwrites place 2.
  samples_[static_cast<size_t>(sampleCount_ % 15)] = sample;
  ++sampleCount_;
  const int32_t n = std::min(sampleCount_, 15);
  double sum = 0;
  for (int32_t i = 0; i < n; ++i)
    sum += samples_[static_cast<size_t>(i)];
  // After a restart received_ can be lower than at the last sample, which makes the sample
  // negative; the result is held at zero.
  speed_ = std::max(0.0, sum / n);
  // Here the smoothed speed only rises; a drop reaches it through SetSpeed() alone.
  if (speed_ > smoothedSpeed_) smoothedSpeed_ = (speed_ + 3 * smoothedSpeed_) / 4;
  if (item_ != nullptr) {
    if (items::AlternateStats* stats = item_->GetAlternateStats(alternateSlot_))
      stats->speedKBs = static_cast<int32_t>(speed_);
    item_->MarkDirty();
  }
  std::string text = "?:??:??";
  if (speed_ <= 0) {
    secondsLeft_ = 0;
    // Starts the average afresh, so the first sample after a standstill is not diluted by the old
    // zeros.
    sampleCount_ = 0;
  } else {
    // 10485760 bytes left at 100 KB/s are 102 seconds, shown as "0:01:42".
    secondsLeft_ =
        static_cast<int32_t>(static_cast<double>(expected_ - received_) / 1024.0 / speed_);
    // Without new bytes or a known length the text stays at question marks.
    if (fresh > 0 && expected_ != 0) {
      char out[32];
      std::snprintf(out, sizeof out, "%i:%02i:%02i", secondsLeft_ / 3600, secondsLeft_ / 60 % 60,
                    secondsLeft_ % 60);
      text = out;
    }
  }
  // The item's stored estimate changes on about one call in ten, while the caller gets the current
  // text every time.
  if (item_ != nullptr && oneIn(10)) item_->SetEstimateText(text);
  lastSampleMs_ = now;
  lastSampleReceived_ = received_;
  return text;
}

}  // namespace transfer
