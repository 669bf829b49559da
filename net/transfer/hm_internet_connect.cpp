// Starting a request, the name lookup, connecting, stopping, and the end of a connection.
#include <cstdio>

#include "app/store/dev_log.h"
#include "app/store/no_case.h"
#include "app/store/safe_single_lock.h"
#include "items/download_item.h"
#include "items/slot_errors.h"
#include "net/output/file_cache.h"
#include "net/proxy/proxy_settings.h"
#include "net/proxy/proxy_skip_list.h"
#include "net/socket/socket_error_text.h"
#include "net/transfer/ftp_protocol.h"
#include "net/transfer/hm_internet.h"
#include "net/transfer/http_protocol.h"
#include "platform/file.h"
#include "platform/local_time.h"
#include "resources/strings.h"
#include "ui/model/message_box.h"

namespace transfer {
namespace {

// Number of times the lookup message is put back in the queue before the lookup starts. Posted
// first with 50, it is reposted with 49, 48 and so on; at 0, onLookupStep goes on to
// startNameLookup.
constexpr uintptr_t kLookupYields = 50;

// Puts arg into a text resource that must hold a single %s. The view is copied because it need not
// end in a null. The buffer is cut to the length snprintf reports: a 14-character pattern with a
// 5-character arg gets 35 bytes and, the %s being replaced, comes back as 17 characters. A
// formatting error gives an empty string.
std::string format1(int id, std::string_view arg) {
  const std::string pattern = resources::LoadString(id);
  std::string out(pattern.size() + arg.size() + 16, '\0');
  const int n = std::snprintf(out.data(), out.size(), pattern.c_str(), std::string(arg).c_str());
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

std::string localTimeStamp() {
  const platform::LocalTime t = platform::localTimeNow();
  char out[48];
  std::snprintf(out, sizeof out, "%04d/%02d/%02d-%02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return out;
}

}  // namespace

// Makes sure the tick timer runs, then parses the current address. tickRunning_ keeps a second
// call from starting another timer. Failing to get a timer is only logged; the result comes from
// prepareAddress alone.
bool CHMInternet::PrepareConnection() {
  fileMode_ = true;
  if (!tickRunning_) {
    tickRunning_ = startTimerOnce(kTimerTick, 1000);
    if (!tickRunning_) TransferLog("Out Of Timers!", false, true);
  }
  return prepareAddress(false);
}

// Sets startPending_ during the wait, so the connection counts as about to start. With a delay of
// 0, or when no timer can be had, the request starts at once, inside this call, so the caller must
// be ready for its effects.
void CHMInternet::StartAfter(uint32_t ms) {
  startPending_ = true;
  if (ms == 0 || !startTimerOnce(kTimerStart, ms)) StartRequest();
}

// Tells whether requests for host_ go through an HTTP proxy. The skip list is matched against
// host_, so the address must have been prepared first. The settings are loaded on each call, so
// the answer can change between two requests.
bool CHMInternet::proxyInUse() const {
  if (!proxy::ProxyInUse()) return false;
  const proxy::ProxySettings s = proxy::LoadProxySettings();
  // Only a SOCKS proxy set: the request goes to the server, the socket layer tunnels it.
  if (s.httpProxy.empty()) return false;
  if (!s.skipServers.empty() && proxy::HostInSkipList(s.skipServers, host_)) return false;
  return true;
}

// First step of a request. It continues through the message queue to startNameLookup when
// asyncNameLookup is set, and otherwise calls connectToServer directly, with resolved_ empty, so
// the socket gets the host name itself.
void CHMInternet::StartRequest() {
  if (destroying_ || item_ == nullptr) return;
  if (finishing_) {
    startPending_ = false;
    return;
  }
  stopTimer(kTimerStart);
  startingOver_ = false;
  if (!item_->GetTorrentFile().empty()) return;  // torrent items are not fetched here
  if (item_->GetAddedAt().empty()) item_->SetAddedAt("now");
  TransferLog("\r\n-----StartRequest---------------" + localTimeStamp() + "-----\r\n", false,
              false);
  // The connection may have moved to another address since the last request; a result kept from
  // the old host would send this one to the wrong server.
  resolved_.clear();
  setStatus({});
  // The event's receiver runs inside sendEvent and may tear this connection down, which is why
  // destroying_ is tested after such calls here and below.
  sendEvent(kEvStage, kStageRequestStarting);
  if (destroying_) return;
  startPending_ = true;
  if (settings_.asyncNameLookup) {
    // Let the queue run first, then look the host up.
    platform::Post(handle(), kMsgLookupDeferred, kLookupYields, kMsgLookupBlocking);
    return;
  }
  connectToServer();
}

// Yields (kMsgLookupDeferred counting down), then starts the lookup (kMsgLookupBlocking).
void CHMInternet::onLookupStep(uintptr_t count, intptr_t next) {
  if (count > 0) {
    platform::Post(handle(), kMsgLookupDeferred, count - 1, next);
    return;
  }
  startNameLookup();
}

void CHMInternet::startNameLookup() {
  if (finishing_ || destroying_) return;
  startPending_ = true;
  // Must come before PlanNameLookup, which needs host_, as does proxyInUse with its skip list.
  if (host_.empty()) prepareAddress(false);
  std::string cached;
  switch (PlanNameLookup(host_, proxyInUse(), &cached)) {
    case LookupPlan::kNothing:
      return;
    case LookupPlan::kUseCached:
      resolved_ = cached;
      return connectToServer();
    case LookupPlan::kConnectNow:
      postEvent(kEvProgressStep);
      return connectToServer();
    case LookupPlan::kLookUp:
      break;
  }
  postEvent(kEvProgressStep);
  setStatus(resources::LoadString(110));
  TransferLog(status_, false, false);
  // The connect time-out is set before the lookup begins, so it covers the lookup as well;
  // onConnectNotice sets it afresh for the connection itself.
  connectCountdown_ = settings_.connectTimeout;
  // A result of 0 means no lookup was started and no kMsgLookupDone will come, so the connection
  // goes ahead with the plain host name.
  if (lookup_.Start(host_, handle(), kMsgLookupDone) == 0) return connectToServer();
  lookupPending_ = true;
  postEvent(kEvProgressStep);
}

void CHMInternet::onLookupDone(uintptr_t id, intptr_t lParam) {
  startPending_ = false;
  std::string address;
  int error = 0;
  // StopConnection cancels the lookup, but its message may already be in the queue. Take refuses
  // an id it no longer knows, so a late answer can't change resolved_ or open a connection.
  if (!lookup_.Take(id, &address, &error)) return;  // a lookup we forgot
  lookupPending_ = false;
  resolved_.clear();
  postEvent(kEvProgressStep);
  if (NameLookupSucceeded(lParam) && !address.empty()) {
    resolved_ = address;
    RememberLookup(host_, address);
    return connectToServer();
  }
  // Without a host there is nothing to report as not found; a new start prepares the address
  // again.
  if (host_.empty()) return StartAfter(500);
  if (!quiet()) {
    setStatus(host_);
    sendEvent(kEvFailureShown, 0);
    if (destroying_) return;
    StopConnection(false);
    // Cancel is the default button. Retry leaves through an event, before the item is marked as
    // failed.
    const int answer =
        showMessage(format1(1056, host_),
                    ui::MB_RETRYCANCEL | ui::MB_DEFBUTTON2 | ui::MB_ICONEXCLAMATION, kBoxSeconds);
    if (destroying_) return;
    if (answer == ui::IDRETRY) return postEvent(kEvRetryChosen);
  }
  recordItemError(resources::LoadString(1055));
  failed_ = true;
  failTransfer(quiet());
}

// Clears what belongs to one request before connectToServer opens the next. start_ is cleared too,
// so progress must already be on the item; StopConnection stores it there for unsegmented items. A
// countdown of -1 is switched off, whereas 0 would be a real value.
void CHMInternet::resetRequest() {
  start_ = received_ = expected_ = dataStartOffset_ = lastSampleReceived_ = 0;
  writesDone_ = 0;
  setPhase(HttpPhase::kRequest);
  secondsWithoutData_ = 0;
  busyPauseCountdown_ = ftpWaitCountdown_ = -1;
  status_.clear();
  busyText_.clear();
  samples_.fill(0);
  sampleCount_ = 0;
  endOfShareMark_ = false;
  http_->ResetRequest();
  ftp_->ResetRequest();
  if (settings_.proxyNeedToLogin && proxyInUse()) {
    const proxy::ProxySettings s = proxy::LoadProxySettings();
    proxyUser_ = s.ftpUser;
    proxyPassword_ = s.ftpPassword;
  }
  if (sendEvent(kEvOwnerHidden) != 0) postEvent(kEvReconnecting, 1);
  postEvent(kEvResumeState, 1);
  postEvent(kEvStage, kStageRequestStarting);
}

void CHMInternet::connectToServer() {
  // An existing main socket means a request is already under way; this keeps a second start from
  // replacing it.
  if (mainSocket_ || destroying_ || item_ == nullptr) return;
  startPending_ = false;
  if (!item_->GetTorrentFile().empty()) return;
  // A file with size 1000 and start 1000 is complete, so it finishes without contacting the
  // server. Segmented items are left out, as this compares the whole item and not one connection's
  // part.
  if (!segmentedItem() && item_->GetSize() > 0 && item_->GetStart() == item_->GetSize())
    return FinishTransfer(ProtocolCode::kNone);

  resetRequest();
  if (destroying_) return;
  // An address beginning with '#' can't be connected to; the item's own address takes its place
  // and is parsed again, so that host_, port_ and scheme_ match it.
  if (!address_.empty() && address_[0] == '#') {
    address_ = item_->GetAddress();
    prepareAddress(false);
  }
  postEvent(kEvConnectBegins);
  sendEvent(kEvConnectBegins);
  if (destroying_) return;
  sendEvent(kEvStage, kStageRequestStarting);
  if (destroying_) return;
  if (address_.empty()) {
    address_ = item_->GetAddress();
    prepareAddress(false);
  }
  if (requestBody_.size() > 8000) requestBody_.resize(8000);

  const bool viaProxy = proxyInUse();
  const bool https = StartsWithNoCase(address_, "https://");
  // ftps never goes to the HTTP proxy: the proxy would get the login and the file in clear
  // and speak TLS to the server in our place. It speaks its own TLS, through SOCKS if set.
  const bool ftps = StartsWithNoCase(address_, "ftps://");
  // Plain ftp falls through to the HTTP request below only if an HTTP proxy applies and httpForFtp
  // is set.
  if (scheme_ == URLScheme::kFtp && (ftps || !(viaProxy && proxy::LoadProxySettings().httpForFtp)))
    return ftp_->Connect();  // the FTP conversation, directly or through an FTP proxy
  // The file is opened before the socket is created, so a file that can't be opened ends the
  // request before the server is contacted.
  if (item_->GetTorrentFile().empty() && !openOutputFile(false)) {
    StopConnection(true);
    postEvent(kEvStopped);
    return;
  }

  mainSocket_ = std::make_unique<CMyAsyncSocket>();
  mainSocket_->setTargetWindow(handle());
  mainSocket_->setKind(SocketKind::HttpConnection);
  if (!mainSocket_->Create()) {
    // Read before the socket is destroyed, since closing it could overwrite the last error.
    const int error = platform::SocketLastError();
    mainSocket_.reset();
    std::string message = resources::LoadString(114);
    const std::string text = SocketErrorText(error, message, nullptr, quiet());
    TransferLog(text, false, true);
    if (!quiet()) showMessage(text, ui::MB_OK | ui::MB_ICONEXCLAMATION, kBoxSeconds);
    if (destroying_) return;
    StopConnection(true);
    if (!TakeOverNextItem()) postEvent(kEvGaveUp);
    recordItemError(resources::LoadString(373));
    failed_ = true;
    return;
  }

  // The looked-up address is used for the connection only. host_ keeps the name, which StartTls
  // needs for the handshake. With a proxy, both host and port are replaced below.
  std::string connectHost = resolved_.empty() ? host_ : resolved_;
  uint16_t connectPort = port_;
  if (viaProxy) {
    const proxy::ProxySettings s = proxy::LoadProxySettings();
    URLScheme proxyScheme;
    std::string proxyHost, proxyPath;
    uint16_t proxyPort = 0;
    // A scheme is put in front because the setting is parsed as a URL to separate host and port.
    // An unusable setting ends the attempt; it does not fall back to a direct connection.
    if (!ParseURL("http://" + s.httpProxy, proxyScheme, proxyHost, proxyPath, proxyPort) ||
        proxyHost.empty()) {
      if (!quiet())
        showMessage(resources::LoadString(111), ui::MB_OK | ui::MB_ICONEXCLAMATION, kBoxSeconds);
      if (destroying_) return;
      postEvent(kEvGaveUp);
      StopConnection(false);
      return;
    }
    connectHost = proxyHost;
    connectPort = proxyPort;
  }

  setStatus(resources::LoadString(110));
  TransferLog(status_ + " [" + connectHost + "]\r\n\r\n", false, false);
  const int result = mainSocket_->ConnectSocket(connectHost, connectPort, URLScheme::kHttp);
  // Connecting can lead to callbacks that drop the socket or this object, so both are checked
  // before the socket is used again.
  if (destroying_ || !mainSocket_) return;
  const int error = result ? 0 : platform::SocketLastError();
  // A zero result is not yet a failure: IsConnectFailure decides from the error code, and other
  // codes continue as a connection in progress.
  if (result || !IsConnectFailure(result, error)) {
    // A secure address speaks TLS from its first byte (through an HTTP proxy, inside the
    // CONNECT tunnel once it stands): the request goes out after the handshake.
    if (https && !viaProxy) mainSocket_->StartTls(host_);
    onConnectNotice();
    http_->BuildRequest();
    return;
  }
  connectFailed(error, connectHost);
}

// Marks the connection as under way. The address in use is written to the item, so a later request
// that falls back on the item's address returns to the same mirror; '#' addresses are not stored.
void CHMInternet::onConnectNotice() {
  if (!address_.empty() && item_ != nullptr && address_[0] != '#') item_->SetAddress(address_);
  connectCountdown_ = settings_.connectTimeout;
  connectStartMs_ = loop() ? loop()->NowMs() : 0;
  serverEnded_ = false;
  postEvent(kEvResumeState, 1);
  transferring_ = true;
}

void CHMInternet::connectFailed(int error, const std::string& where) {
  // The cached lookup may be what made the connection fail, so the next attempt has to look the
  // host up again.
  DnsCache::Instance().Remove(host_);
  if (host_.empty() && !address_.empty()) {
    mainSocket_.reset();
    return StartAfter(500);
  }
  if (!quiet()) {
    setStatus(host_);
    sendEvent(kEvFailureShown, 0);
    if (destroying_) return;
    // Stopped before the message box opens, so that no timer or socket of this request stays
    // active while the user decides.
    StopConnection(false);
    std::string message = format1(108, where);
    const std::string text = SocketErrorText(error, message, nullptr, false);
    TransferLog(text, false, true);
    const int answer = showMessage(
        text, ui::MB_RETRYCANCEL | ui::MB_DEFBUTTON2 | ui::MB_ICONEXCLAMATION, kBoxSeconds);
    if (destroying_) return;
    if (answer == ui::IDRETRY) return postEvent(kEvRetryChosen);
  } else {
    StopConnection(false);
  }
  recordItemError(resources::LoadString(374));
  failed_ = true;
  failTransfer(quiet());
}

// A secure address could not be fetched securely (a refused certificate, a broken handshake,
// a redirect down to clear text). Trying again would meet the same certificate: the item fails
// at once with the reason, and a file that received nothing is not left behind.
void CHMInternet::secureConnectionFailed(std::string why) {
  // The reason goes to the log and the item before StopConnection, whose effects may end this call
  // early at the destroying_ check.
  TransferLog("Secure connection failed: " + why, false, true);
  recordItemError(resources::LoadString(1471) + why);
  failed_ = true;
  const bool nothingWritten = start_ == 0 && received_ == 0 && !segmentedItem();
  StopConnection(true);
  if (destroying_) return;
  // Both tests are needed: a file that holds data from an earlier run has a size above 0 and is
  // kept, even if this request received nothing. StopConnection(true) has closed the output by
  // now.
  if (nothingWritten && platform::FileSize(localPath_) == 0) platform::RemoveFile(localPath_);
  setStatus("Err:  " + address_);
  if (!quiet()) {
    showMessage(format1(1472, address_ + "\n  " + why), ui::MB_OK | ui::MB_ICONEXCLAMATION,
                kBoxSeconds);
    if (destroying_) return;
  }
  // Passing true skips the status and the failure event, so the connection moves on to the next
  // item even when it is not quiet.
  failTransfer(true);
}

// The error list is shared, so it is changed only under its named lock, held just for this call.
void CHMInternet::recordItemError(std::string_view text) {
  CSafeSingleLock lock(items::SlotErrors::kLockName, true);
  items::SlotErrors::Instance().Set(itemNumber_, text);
}

// Callers that pass quiet() get two outcomes: a quiet connection goes straight to the next item,
// or reports kEvGaveUp if there is none; the others show the failure and stay on the item.
void CHMInternet::failTransfer(bool alreadyReported) {
  if (!alreadyReported) {
    setStatus("Err:  " + address_);
    sendEvent(kEvFailureShown, 0);
    if (destroying_) return;
    if (!quiet()) return;
  }
  if (!TakeOverNextItem()) postEvent(kEvGaveUp);
}

// Ends the current request but keeps its progress. With reconnect true the output file is flushed
// and closed too; with false it stays open. Callers must test destroying_ afterwards, because the
// torrent event can lead to teardown.
void CHMInternet::StopConnection(bool reconnect) {
  if (destroying_ || item_ == nullptr || handle() == platform::kNoTarget) return;
  // Moves the received bytes into the start position: start 1000, received 300 and expected 500
  // become start 1300, received 0 and expected 200. Since received_ is then 0, stopping twice does
  // not count them twice.
  if (received_ > 0) {
    start_ += received_;
    expected_ = std::max<int64_t>(0, expected_ - received_);
    if (start_ > 0 && !segmentedItem()) item_->SetStart(start_);
    received_ = 0;
    lastSampleReceived_ = 0;
  }
  speed_ = 0;
  if (mainSocket_) {
    mainSocket_->Close();
    mainSocket_.reset();
  }
  ftpWaitCountdown_ = busyPauseCountdown_ = connectCountdown_ = -1;
  transferring_ = false;
  stopTimer(kTimerStart);
  stopTimer(kTimerSecureData);
  if (reconnect) {
    if (output_) {
      output_->Flush();
      output_->Close();
      output_.reset();
    }
  } else if (!item_->GetTorrentFile().empty()) {
    sendEvent(kEvTorrentStopped);
    if (destroying_) return;
  }
  lookup_.Cancel();
  lookupPending_ = false;
  dataSocket_.reset();
  listener_.reset();
}

void CHMInternet::onConnectionEnded(bool error, ProtocolCode code) {
  if (destroying_ || item_ == nullptr) return;
  {
    // A running piece check of this connection's data finishes first.
    CSafeSingleLock verify("HMVerify-" + std::to_string(itemNumber_) + "-" + std::to_string(slot_),
                           true);
  }
  serverEnded_ = true;
  // An error after the last expected byte does no harm: with 500 expected and 500 received the
  // transfer counts as complete, as does an answer that has no body.
  if (http_->EmptyBody() || (expected_ > 0 && received_ == expected_)) error = false;
  if (error) return errorEnd(code);

  if (received_ == 0 && ((expected_ > 0 && expected_ == start_) ||
                         (item_->GetSize() > 0 && item_->GetSize() == start_)))
    received_ = 1;  // nothing was left to fetch
  if (http_->EmptyBody() && expected_ == 0 && !http_->RedirectPending())
    return FinishTransfer(code);
  if (received_ == 0) {
    // An empty answer with a status below 400 still shows that the server responds; errorEnd
    // retries only when answered_ is set.
    if (code == ProtocolCode::kHttp && http_->Status() < 400) answered_ = true;
    return errorEnd(code);
  }
  const int64_t size = item_->GetSize();
  if ((expected_ > 0 && received_ < expected_) ||
      (expected_ == 0 && size > 0 && received_ < size)) {
    answered_ = true;
    return errorEnd(code);
  }
  FinishTransfer(code);
}

// Decides what follows a failed request, in a fixed order: a redirect carries on by itself, peers
// and torrent items only report, mirrors are tried next, and the retry settings count only for
// items without mirrors.
void CHMInternet::errorEnd(ProtocolCode code) {
  transferring_ = false;
  postEvent(kEvStopped);
  if (http_->Redirecting()) return;
  if (address_.rfind("torrpeer:", 0) == 0) return postEvent(kEvPeerEnded);
  if (!item_->GetTorrentFile().empty() || address_.empty()) return postEvent(kEvNotNeeded);
  if (hasAlternates()) {
    HM_LOG(kInfo, LogName(), "request ended in error: next alternate");
    switchToNextAlternate();
    return;
  }
  const bool protocolAllows = code == ProtocolCode::kHttp ? http_->Status() != 403 : true;
  // The counter starts the comparison at its current value and the limit is inclusive: with
  // retryConnectTimes at 3, counts 0 to 3 pass, giving four retries, which is why the log adds 1
  // to both numbers. HTTP status 403 is not retried.
  if (protocolAllows && connectRetries_ <= settings_.retryConnectTimes && answered_ &&
      settings_.retryConnect) {
    HM_LOG(kInfo, LogName(),
           "request ended in error: retry " + std::to_string(connectRetries_ + 1) + " of " +
               std::to_string(settings_.retryConnectTimes + 1));
    StopConnection(true);
    postEvent(kEvReconnecting, 1);
    TransferLog("Disconnected...Retrying", false, true);
    BusyRetry(false, 0);
    ++connectRetries_;
    return;
  }
  // Given up: the dead socket goes too, or the tick would take its silence for a stalled
  // transfer and start the request again every data time-out, without end.
  HM_LOG(kInfo, LogName(), "request ended in error: given up");
  StopConnection(true);
  if (!quiet()) return;
  if (!TakeOverNextItem()) postEvent(kEvGaveUp);
}

}  // namespace transfer
