#pragma once
// CHMInternet: one transfer connection. A hidden window (a message target) of the download
// window that carries out, one after another, the requests for one download item: the whole
// file, or one segment of it. It resolves the host, connects (directly, through a proxy or a
// SOCKS tunnel), speaks HTTP (HttpProtocol) or FTP, writes the bytes through the output file,
// watches its own time-outs on a one-second timer, retries, waits out busy servers, and tells
// its owner about every change with window messages (transfer_events.h). The same object
// survives restarts, retries, redirects and changes of address, and may move on to the next
// item of the list; each request gets fresh sockets. See docs/transfer-connection.md.
//
// Threads: everything runs on the user-interface thread, driven by messages. Re-entrancy comes
// from sent events (the owner may stop or destroy the connection in its handler; every step
// after a send checks destroying_), from PumpMessages and from the SOCKS wait.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "items/download_item.h"
#include "net/socket/async_socket.h"
#include "net/socket/name_lookup.h"
#include "net/transfer/transfer_context.h"
#include "net/transfer/transfer_events.h"
#include "net/url/url.h"
#include "platform/event_loop.h"

class CFileCache;
namespace items {
class DownloadItem;
}

namespace transfer {

class HttpProtocol;
class FtpProtocol;

// The protocol whose close ends a request.
enum class ProtocolCode : int { kNone = 0, kFtp = 1, kHttp = 2 };

// Where the HTTP request of a connection stands. Written only through CHMInternet::setPhase,
// which traces every change in the debug mode.
enum class HttpPhase : int32_t {
  kRequest = 0,     // the request is being sent, or none is under way
  kStatusLine = 1,  // sent; the answer's status line is awaited
  kFields = 2,      // the status line is in; the header fields are being read
  kBody = 3,        // the header is done (or there was none): the body
};
std::string_view HttpPhaseName(HttpPhase phase);

// Settings the connection reads once, at construction.
struct ConnectionSettings {
  int32_t connectTimeout = 60;  // seconds for lookup, connect and the first reply
  bool doDataTimeout = true;
  int32_t dataTimeoutMin = 5;    // resumable server
  int32_t dataTimeoutSec = 0;    // above 10: seconds, before data starts too
  int32_t dataTimeout2Min = 15;  // a server that cannot resume
  bool retryConnect = true;
  int32_t retryConnectTimes = 10;
  bool busyReconnect = true;
  int32_t busyRetryTimes = 60;
  int32_t busyPause = 60;
  int32_t rollbackKb = 4;
  bool asyncNameLookup = true;
  bool findFastest = true;
  bool alwaysAuto = false;
  bool filterWarned = false;  // GaveCyberPatrolError
  bool proxyNeedToLogin = false;
  bool debugHeaderFile = false;
  bool traceStates = false;  // the debug mode: every change of state goes to the transfer log
  // A transfer slower than lowSpeedLimit bytes in lowSpeedTime seconds is stalled, however
  // often a byte comes to keep the silence rule quiet. 0 in either turns the rule off.
  int32_t lowSpeedLimit = 1024;
  int32_t lowSpeedTime = 120;

  static ConnectionSettings Load();
};

inline constexpr int kMaxSiblings = 40;
// A message box of the connection gives way by itself after this many seconds: a run left
// alone must not wait for ever on a question.
inline constexpr int kBoxSeconds = 180;
inline constexpr size_t kMaxRead = 32000;
// The read size of a transfer without a speed limit.
inline constexpr size_t kBulkRead = 256 * 1024;
inline constexpr size_t kReceiveBufferSize = kBulkRead + 2;
inline constexpr size_t kLogLimit = 8192;
inline constexpr size_t kLogDrop = 4096;

class AlternateTable;  // alternate_table.h
class SegmentMap;      // segment_map.h
struct SegmentLayout;
struct SiblingView;

class CHMInternet : public platform::MessageTarget {
 public:
  CHMInternet();
  ~CHMInternet() override;

  // ---- Set-up by the owner ----
  // Registers the window (a message target of this thread's loop) under owner and takes the
  // item. False when there is no loop.
  bool Create(platform::TargetHandle owner, int32_t slot, int32_t segment,
              items::DownloadItem* item, int32_t itemNumber);
  void SetSiblings(const std::array<CHMInternet*, kMaxSiblings>& siblings) { siblings_ = siblings; }
  // The owner moved the connection to another slot of its table.
  void SetSlot(int32_t slot) { slot_ = slot; }
  void SetEventsEnabled(bool on) { eventsEnabled_ = on; }
  void SetAlternateSwitchLimit(int32_t limit) { alternateSwitchLimit_ = limit; }
  // The owner gives the connection another address (prepared at the next start).
  void SetAddress(std::string_view address) { address_ = std::string(address); }
  // The login the user gave for the current address (used from the next request on).
  void SetLogin(std::string_view user, std::string_view password) {
    user_ = std::string(user);
    password_ = std::string(password);
  }

  // ---- Operations ----
  bool PrepareConnection();
  void StartAfter(uint32_t ms);
  void StartRequest();
  void StopConnection(bool reconnect);
  void BusyRetry(bool tryAlternate, int32_t pauseSeconds);
  // The file on the server is not the one whose bytes are kept here: stops, and asks the
  // owner to start the whole file over (size: the new file's, 0 when unknown).
  void AskStartOver(int64_t size, std::string_view why);
  float PercentDone() const;
  std::string UpdateSpeed();
  void SetSpeed(double kbs);
  // Appends a line to the log (sent lines get ">>>> ", error lines "!!!! "; secrets masked).
  void TransferLog(std::string_view text, bool sent, bool error, int colour = 0);
  // The only writer of the HTTP phase.
  void setPhase(HttpPhase next);
  // "item 3 slot 1": who wrote a line of the developers' log.
  std::string LogName() const;
  void StartAlternatesProbe();

  // ---- Alternates (hm_internet_alternates.cpp) ----
  // A connection just created takes the lowest alternate nobody uses, else the lowest with fewer
  // than ten connections, and is prepared on it. Without any, a segmented item without mirrors
  // keeps its own address for up to ten connections. False: the connection is not wanted.
  bool ChooseAlternateForConnection();
  // Orders the alternates by latency and moves (stopped, prepared) to the nearest one with room
  // unless the current one is within 5/4 of the best or under 100 ms. True when it moved.
  bool SwitchToBestAlternate();
  // Moves to the alternate measured fastest when that beats 3/2 of the current address's speed;
  // with restart the request starts again there.
  void SwitchToFasterAlternate(bool restart);
  bool ProbeDone() const { return probeDone_; }
  int32_t AlternateSlot() const { return alternateSlot_; }

  // ---- Segments (hm_internet_segments.cpp) ----
  // The segment this connection works on (-1: none, it fetches the whole file).
  void SetSegment(int32_t n) { segment_ = n; }
  // Chooses the best free segment and makes it this connection's. With post the connection is
  // stopped first and, when a segment was taken, told to start on it. False: none taken.
  bool PickSegment(bool post);
  // Some sibling works on segment n (activeOnly: and is receiving bytes on it).
  bool SegmentClaimed(int32_t n, bool activeOnly) const;
  // Whole seconds the first sibling on segment n needs to finish it; 999 when unknown.
  int32_t SegmentTimeLeft(int32_t n) const;
  // Piece checks that failed on this connection.
  int32_t PieceFailures() const { return pieceFailures_; }

  // Finishing and the next item.
  void FinishTransfer(ProtocolCode code);
  bool TakeOverItem(int32_t number);
  bool TakeOverNextItem();

  // ---- Questions of the owner ----
  bool IsTransferring() const { return received_ > 0 || transferring_; }
  bool IsBusy() const { return startPending_ || mainSocket_ != nullptr; }
  bool IsActive() const;
  bool IsFinishing() const { return finishing_; }
  bool ServerEnded() const { return serverEnded_; }
  bool Failed() const { return failed_; }
  int32_t SegmentNumber() const { return segment_; }
  int32_t SlotNumber() const { return slot_; }
  int32_t ItemNumber() const { return itemNumber_; }
  items::DownloadItem* Item() const { return item_; }
  int64_t Received() const { return received_; }
  int64_t Expected() const { return expected_; }
  int64_t StartOffset() const { return start_; }
  double Speed() const { return speed_; }
  double SmoothedSpeed() const { return smoothedSpeed_; }
  int32_t SecondsLeft() const { return secondsLeft_; }
  int64_t TotalReceived() const { return totalReceived_; }
  bool Resumable() const { return resumable_; }
  const std::string& StatusText() const { return status_; }
  const std::string& BusyText() const { return busyText_; }
  const std::string& LogText() const { return log_; }
  const std::string& Address() const { return address_; }
  const std::string& HostName() const { return host_; }
  // The realm of the last login a server asked for ("" when it named none).
  const std::string& LoginRealm() const { return loginRealm_; }
  const std::string& LocalPath() const { return localPath_; }
  const ConnectionSettings& Settings() const { return settings_; }
  bool SingleConnectionMode() const { return false; }

  intptr_t OnMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) override;

 private:
  friend class HttpProtocol;
  friend class FtpProtocol;

  // ---- hm_internet.cpp: messages, timers, events ----
  void dispatch(uint32_t msg, uintptr_t wParam, intptr_t lParam);
  void onTimer(uintptr_t id);
  void onSocketMessage(uint32_t msg, int error);
  void onConnectNotice();
  bool startTimerOnce(uintptr_t id, uint32_t ms);
  void stopTimer(uintptr_t id);
  void stopAllTimers();
  void speedLimitWait(uintptr_t id);
  void postEvent(uint32_t event, intptr_t lParam = 0);
  // Sends; posts instead for kEvStatusChanged. Returns the owner's answer. Afterwards the
  // caller must check destroying_.
  intptr_t sendEvent(uint32_t event, intptr_t lParam = 0);
  void setStatus(std::string text);  // and posts kEvStatusChanged
  // Runs up to 250 queued messages, stopping before timers, commands and our own messages.
  void pumpMessages();
  bool quiet() const { return Context().quiet(); }
  // The item is fetched segment by segment on this connection. A connection without a segment
  // (none handed out) downloads the whole file, whatever the item's own flag says.
  bool segmentedItem() const { return item_ != nullptr && item_->IsSegmented() && segment_ >= 0; }
  // A message box, or a log line while quiet. Returns the answer (IDCANCEL while quiet).
  int showMessage(const std::string& text, uint32_t style, int timeoutSeconds);

  // ---- hm_internet_connect.cpp: starting, connecting, stopping ----
  void onLookupStep(uintptr_t count, intptr_t next);
  void startNameLookup();
  void connectToServer();
  void onLookupDone(uintptr_t id, intptr_t lParam);
  void resetRequest();
  bool proxyInUse() const;
  void connectFailed(int error, const std::string& where);
  // A secure address cannot be fetched securely (TLS failed, or a redirect goes down to clear
  // text): the item fails with the reason, without retrying.
  void secureConnectionFailed(std::string why);
  void failTransfer(bool alreadyReported);
  void recordItemError(std::string_view text);
  void onConnectionEnded(bool error, ProtocolCode code);
  void errorEnd(ProtocolCode code);

  // ---- hm_internet_tick.cpp: the one-second tick, busy retries, data start ----
  void onTick();
  // No answer to a connect (time-out, or a connect notice with an error): retry as for a busy
  // server, or, past the limits, ask the owner to pause.
  void connectTimedOut();
  // The low-speed rule; true when it stopped the transfer.
  bool tooSlow();
  void onDataStart();
  void checkForFilterProgram();
  void endOfShareCheck();
  void runCloseNotifications();

  // ---- hm_internet_output.cpp: address, resume position, output file, body data ----
  bool prepareAddress(bool showMessage);
  bool setupResumePosition(bool showMessage);
  bool openOutputFile(bool fresh);
  int64_t rolledBack(int64_t offset) const;
  // Bytes a body read may ask for now under the speed limit; 0 means wait (the timer is
  // armed). ftp selects the FTP rules (timer 8, at least 1 byte).
  size_t readAllowance(bool ftp);
  // Counts n received bytes (totals, the second's budget, answered) and writes them unless
  // write is false. False after a write error, which has been reported and stopped the
  // connection.
  bool takeBodyBytes(const char* data, size_t n, bool write);
  // After body bytes were taken: record progress; end the request when all expected bytes
  // are in and nothing else would notice.
  void afterBodyData();
  void writeFailed();
  void writeDebugHeaderLine(std::string_view line);

  // ---- hm_internet_alternates.cpp: the alternate addresses ----
  bool hasAlternates() const;
  // Moves the connection to the next usable alternate and restarts it. False when none.
  bool switchToNextAlternate();
  void removeAlternate(std::string_view address);
  void addAlternate(std::string_view address);
  // The slot holding address, or -1.
  int32_t alternateSlotOf(std::string_view address) const;
  // The item's slots and the siblings' addresses, as the rules of AlternateTable see them.
  AlternateTable alternateTable() const;
  // The probe thread's reports: latency -1 announces the slot being measured.
  void onProbeReport(int32_t slot, intptr_t latency);
  void onProbeDone();
  // Moves address, login and the item onto slot and prepares again; false when that fails.
  bool moveToAlternate(int32_t slot);
  int32_t alternateSwitches_ = 0;  // switches made by this connection

  // ---- hm_internet_segments.cpp: the segment map while bytes arrive ----
  // After a block of a segment was written: books the position, checks and marks a completed
  // segment and moves on to the next one.
  void OnSegmentData();
  // Runs on into the following segment with the same stream when nobody else fetches it; on
  // agreement segment_ is already the next one.
  bool ContinueIntoNextSegment();
  // True when segment n may be counted done (its piece checksum matches, or there is none).
  bool CheckPiece(int32_t n);
  // The item's cut, and its segments as the rules of SegmentMap see them (no siblings yet).
  SegmentLayout segmentLayout() const;
  SegmentMap segmentMap() const;
  // The siblings as the segment rules see them, in table order (with order: the same order's
  // connections); caller holds the sibling lock.
  std::vector<SiblingView> segmentSiblings(std::vector<CHMInternet*>* order = nullptr) const;
  bool receivingBytes() const { return transferring_ && received_ > 0; }
  std::string segmentLockName() const { return "HM_OtherHMI" + std::to_string(itemNumber_); }
  int32_t pieceFailures_ = 0;

  // ---- hm_internet_finish.cpp: finishing and the next item ----
  void stopSiblings(bool torrent);
  void bookStatistics();
  bool takeOverAfterFinish();
  // The finished file is a BitTorrent file (by name or content type).
  bool isTorrentFile() const;
  // Takes the item's finishing mark; false when another connection holds it.
  bool claimFinish();
  // The closing events when no next item is taken; torrentLeft: a BitTorrent file left unrun.
  void postClosingEvents(ProtocolCode code, bool verifySent, bool torrentLeft);
  bool takingOver_ = false;  // a takeover is preparing the new item: no nested takeover

  // ---- state ----
  // Identity and ownership
  platform::TargetHandle owner_ = platform::kNoTarget;
  items::DownloadItem* item_ = nullptr;
  int32_t itemNumber_ = -1;
  int32_t segment_ = -1;
  int32_t slot_ = 0;
  int32_t serial_ = 0;
  std::array<CHMInternet*, kMaxSiblings> siblings_{};
  int32_t alternateSlot_ = 0;
  int32_t alternateSwitchLimit_ = 40;

  // Address
  std::string address_;
  std::string host_;
  std::string loginRealm_;
  uint16_t port_ = 0;
  URLScheme scheme_ = URLScheme::kUnknown;
  std::string path_;
  std::string resolved_;
  std::string user_, password_;
  std::string proxyUser_, proxyPassword_;
  std::string localPath_;
  std::string fileName_;
  std::string requestBody_;
  bool http10_ = false;
  bool mirrorListMode_ = false;

  // Positions of the current request
  int64_t start_ = 0;
  int64_t received_ = 0;
  int64_t expected_ = 0;
  int64_t dataStartOffset_ = 0;
  int64_t lastSampleReceived_ = 0;
  int64_t totalReceived_ = 0;
  int32_t writesDone_ = 0;

  // Time-outs, counters and countdowns (-1 off)
  int32_t secondsWithoutData_ = 0;
  int32_t lowSpeedSeconds_ = 0;  // of the current low-speed window
  int64_t lowSpeedFrom_ = 0;     // the file position when it began
  int32_t slowStalls_ = 0;       // windows in a row that were too slow
  int32_t dataTimeout_ = 120;
  int32_t connectCountdown_ = -1;
  int32_t busyRetries_ = 0;
  int32_t busyPauseCountdown_ = -1;
  int32_t ftpWaitCountdown_ = -1;
  int32_t connectRetries_ = 0;
  HttpPhase phase_ = HttpPhase::kRequest;
  int32_t ticks_ = 0;
  uint64_t connectStartMs_ = 0;

  // Flags
  bool destroying_ = false;
  bool eventsEnabled_ = true;
  bool startPending_ = false;
  bool transferring_ = false;
  bool resumable_ = false;
  bool answered_ = false;
  bool serverEnded_ = false;
  bool failed_ = false;
  bool finishing_ = false;
  bool startingOver_ = false;  // asked the owner to start the file over
  bool endOfShareMark_ = false;
  bool tickRunning_ = false;
  bool probeDone_ = false;
  bool fileMode_ = false;  // transfer mode: true = file, false = idle

  // Resources
  std::unique_ptr<CMyAsyncSocket> mainSocket_;
  std::unique_ptr<CMyAsyncSocket> dataSocket_;
  std::unique_ptr<CMyAsyncSocket> listener_;
  std::unique_ptr<CFileCache> output_;
  std::unique_ptr<char[]> buffer_;
  NameLookup lookup_;
  bool lookupPending_ = false;
  std::vector<uintptr_t> timers_;
  std::unique_ptr<HttpProtocol> http_;
  std::unique_ptr<FtpProtocol> ftp_;

  // Texts
  std::string log_;
  std::string status_;
  std::string busyText_;

  // Speed
  double speed_ = 0;
  double smoothedSpeed_ = 0;
  std::array<double, 15> samples_{};
  int32_t sampleCount_ = 0;
  uint64_t lastSampleMs_ = 0;
  int32_t secondsLeft_ = 0;

  ConnectionSettings settings_;
};

}  // namespace transfer
