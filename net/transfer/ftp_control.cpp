// The control connection of FTP: opening it, reading replies line by line, sending commands,
// and what its close means at each step.
#include <cstdio>
#include <cstdlib>

#include "app/store/dev_log.h"
#include "app/store/settings.h"
#include "items/download_item.h"
#include "net/proxy/proxy_settings.h"
#include "net/proxy/proxy_skip_list.h"
#include "net/socket/socket_error_text.h"
#include "net/transfer/ftp_protocol.h"
#include "net/transfer/hm_internet.h"
#include "net/url/url.h"
#include "resources/strings.h"
#include "ui/model/message_box.h"

namespace transfer {
namespace {

// Once dialogue_ grows past this size, ReadFtpReplies cuts it back to its newest 8192 characters,
// so the trimming happens now and then and not with each line: at 16400 characters the first 8208
// go.
constexpr size_t kDialogueLimit = 16384;
constexpr uint16_t kPlainFtpPort = 21;
constexpr size_t kReplyPeek = 4096;
constexpr int kIdsServerProblem = 1059;  // "ERR:ServerProblem(?): "
// Complete replies one command may get: a preliminary and a final one, a greeting after a
// "120 wait", CONNECT and USER answered together. A server that goes on answering (1xx
// replies that keep the time-outs from running, say) is cut off here.
constexpr int kMaxRepliesPerCommand = 8;

}  // namespace

// Prepares the state of one request. Raising epoch_ makes a reading loop still on the stack from
// the previous request stop at its next sameControl. The data-mode switches, epsvRefusedBy_ and
// tlsWanted_ are not touched here, so a restart can still go by what the last attempt learned.
void FtpProtocol::ResetRequest() {
  ++epoch_;
  setStep(FtpStep::kGreeting);
  reader_.Clear();
  repliesSinceCommand_ = 0;
  lastLine_.clear();
  system_ = {};
  targetNamed_ = connectReplyDue_ = loggedIn_ = false;
  resumeTestAccepted_ = false;
  implicitTls_ = protectData_ = false;
  noSlash_ = slashRetried_ = useCwd_ = typeSent_ = abortSent_ = fileErrorMark_ = false;
  // -1 stands for unknown because 0 is a real size: finish() takes 0 with nothing received as a
  // complete, empty file.
  serverSize_ = -1;
  offset_ = 0;
  retrStarted_ = dataClosed_ = controlDone_ = controlOk_ = dataStarted_ = ended_ = false;
}

// Tells whether the caller still works on the same connection after a call that may have stopped
// or replaced it. The pointer is only compared, never followed, so it may dangle. The epoch is
// needed as well, since a new socket can be allocated at the old one's address.
bool FtpProtocol::sameControl(const CMyAsyncSocket* socket, uint32_t epoch) const {
  return !conn_.destroying_ && epoch == epoch_ && socket != nullptr &&
         conn_.mainSocket_.get() == socket;
}

void FtpProtocol::log(std::string_view text, bool error) {
  conn_.TransferLog(text, false, error);
}

bool FtpProtocol::mustBeSecure() const {
  return implicitTls_ || tlsWanted_ || conn_.address_.rfind("ftps://", 0) == 0;
}

// True means the command was held back and the request has already failed, so the caller must send
// nothing more. AUTH is let through because it is the command that asks for TLS and has to go
// before it.
bool FtpProtocol::refuseClear(std::string_view command) {
  if (!mustBeSecure() || command.rfind("AUTH ", 0) == 0) return false;
  if (conn_.mainSocket_ && conn_.mainSocket_->tlsReady()) return false;
  // Only the command word goes into the message: of "PASS abc\r\n" it names PASS, and the argument
  // stays out of the log.
  const size_t space = command.find_first_of(" \r");
  failNoSecurity("the command " + std::string(command.substr(0, space)) +
                 " would have gone in clear; it was not sent");
  return true;
}

// The epoch is raised before the connection is told, so loops further up the stack see their
// request as over when control returns to them.
void FtpProtocol::failNoSecurity(std::string_view why) {
  ++epoch_;
  conn_.secureConnectionFailed(std::string(why));
}

// Opens the control connection and returns without waiting for the server. The output file comes
// first, so that a file that cannot be opened costs no connection; an item with a torrent file
// skips that step. The login begins when the greeting reaches OnControlMessage.
void FtpProtocol::Connect() {
  CHMInternet& c = conn_;
  if (c.item_->GetTorrentFile().empty() && !c.openOutputFile(false)) {
    c.StopConnection(true);
    c.postEvent(kEvStopped);
    return;
  }
  filePath_ = URLDecode(c.path_);
  if (filePath_.empty()) filePath_ = "/";

  // An FTP proxy takes the control connection and learns the server from the login.
  const proxy::ProxySettings s = proxy::LoadProxySettings();
  // The skip list is asked about the server's own host name, not its resolved address, so entries
  // have to match what the address says.
  const bool viaFtpProxy =
      proxy::ProxyInUse() && !s.ftpProxy.empty() &&
      !(!s.skipServers.empty() && proxy::HostInSkipList(s.skipServers, c.host_));
  std::string host = c.resolved_.empty() ? c.host_ : c.resolved_;
  uint16_t port = c.port_ == 0 ? 21 : c.port_;
  proxyStyle_ = net::ftp::ProxyStyle::kNone;
  if (viaFtpProxy) {
    const proxy::HostPort hp = proxy::SplitProxyAddress(s.ftpProxy, "21");
    host = hp.host;
    port = static_cast<uint16_t>(std::atoi(hp.port.c_str()));
    proxyStyle_ = net::ftp::ProxyStyleFromText(s.ftpType);
    if (s.ftpNeedToLogin) {
      c.proxyUser_ = s.ftpUser;
      c.proxyPassword_ = s.ftpPassword;
    }
  }

  // The host really connected to, which is the proxy when there is one. dataHost() falls back on
  // it, and a refused EPSV is remembered under it.
  controlTarget_ = host;
  c.mainSocket_ = std::make_unique<CMyAsyncSocket>();
  c.mainSocket_->setTargetWindow(c.handle());
  c.mainSocket_->setKind(SocketKind::FtpControl);
  if (!c.mainSocket_->Create()) {
    // The error is read before the socket is destroyed, because closing it could overwrite the
    // last error.
    const int error = platform::SocketLastError();
    c.mainSocket_.reset();
    std::string message = resources::LoadString(114);
    const std::string text = SocketErrorText(error, message, nullptr, c.quiet());
    log(text, true);
    c.StopConnection(true);
    if (!c.TakeOverNextItem()) c.postEvent(kEvGaveUp);
    c.recordItemError(resources::LoadString(373));
    c.failed_ = true;
    return;
  }
  c.setStatus(resources::LoadString(110));
  log(c.status_ + " [" + HostAndPort(host, port) + "]\r\n");
  const int result = c.mainSocket_->ConnectSocket(host, port, URLScheme::kFtp);
  if (c.destroying_ || !c.mainSocket_) return;
  const int error = result ? 0 : platform::SocketLastError();
  // Zero from ConnectSocket is not yet a failure: a connect still under way also ends up here, and
  // only an error that IsConnectFailure counts goes to connectFailed.
  if (result || !IsConnectFailure(result, error)) {
    // ftps:// is TLS from the first byte (the greeting comes encrypted), unless the servers
    // take AUTH TLS on their plain port: "FtpsExplicit", or an address that names port 21.
    // Through an FTP proxy the certificate must still name the server.
    implicitTls_ = c.address_.rfind("ftps://", 0) == 0 && c.port_ != kPlainFtpPort &&
                   GetSetting(settings::kSharedConfig, "FtpsExplicit", 0) == 0;
    if (implicitTls_) {
      c.mainSocket_->StartTls(c.host_);
      log("Secure FTP: TLS from the first byte.\r\n");
    }
    c.onConnectNotice();
    setStep(FtpStep::kGreeting);  // the greeting is the first reply
    return;
  }
  c.connectFailed(error, host);
}

void FtpProtocol::OnControlMessage(uint32_t offset, int /*error*/) {
  if (offset == kSocketReceiveOffset) return ReadFtpReplies();
  if (offset != kSocketCloseOffset) return;
  CMyAsyncSocket* socket = conn_.mainSocket_.get();
  if (socket == nullptr || !socket->closed()) return;  // a notice of an earlier connection
  // A refused certificate or a broken handshake: never a retry in clear, and no retry at all
  // (the same certificate would come again).
  if (socket->tlsFailed()) return failNoSecurity(socket->tlsError());
  // Reading the last replies can fail the address or start the request anew. The epoch taken
  // beforehand keeps the close from then being handled a second time, against the new request.
  const uint32_t epoch = epoch_;
  ReadFtpReplies();  // what the server said before it closed
  if (sameControl(socket, epoch)) OnFtpControlClosed();
}

// Takes replies off the socket one line per pass and hands each complete one to the login or the
// transfer rules. It loops because several replies can arrive together, and checks sameControl on
// each pass because a handler may have stopped or replaced the connection.
void FtpProtocol::ReadFtpReplies() {
  CMyAsyncSocket* socket = conn_.mainSocket_.get();
  const uint32_t epoch = epoch_;
  std::string waiting;
  std::string taken;
  while (sameControl(socket, epoch)) {
    // The reader takes what it needs (at most a line); the rest stays in the socket for the
    // next step, or for TLS after an accepted AUTH.
    if (socket->PeekBytes(waiting, kReplyPeek) <= 0) return;
    const net::ftp::ReplyStep step = reader_.Feed(waiting);
    size_t have = 0;
    // Exactly the bytes the reader used are removed: with "220 Hi\r\n" and the start of another
    // reply waiting, 8 bytes go and the rest stays. The loop below is there because Receive may
    // return fewer than asked.
    taken.resize(step.consumed);
    while (have < step.consumed) {
      const long got = socket->Receive(taken.data() + have, step.consumed - have);
      if (got <= 0) break;
      have += static_cast<size_t>(got);
    }
    if (step.verdict == net::ftp::ReplyVerdict::kError)
      return failThisAddress("the FTP server's reply broke the limit (" + reader_.Error() + ")");
    if (step.consumed == 0) return;
    if (!step.lineEnded) continue;  // a line not finished yet: the reader keeps its start
    // The code stays 0 until the reply is complete. For "230-Welcome" followed by "230 Done", the
    // first line is logged and kept in dialogue_ but neither counted nor acted on; the second
    // gives 230.
    const int code = step.verdict == net::ftp::ReplyVerdict::kDone ? reader_.Code() : 0;
    const int lineCode = net::ftp::ReplyCode(reader_.LastLine());
    dialogue_ += reader_.LastLine() + "\r\n";
    if (dialogue_.size() > kDialogueLimit)
      dialogue_.erase(0, dialogue_.size() - kDialogueLimit / 2);
    // The line's own code only sets how it is logged: 550 is marked as an error with level 1, 421
    // gets level 1 without the error mark, and 230 gets neither.
    conn_.TransferLog(reader_.LastLine(), false, lineCode >= 500, lineCode >= 400 ? 1 : 0);
    if (code == 0) continue;
    // The count goes up before the test, so the eighth reply to a command is still handled and the
    // ninth fails the address.
    if (++repliesSinceCommand_ > kMaxRepliesPerCommand)
      return failThisAddress("the FTP server sent more than " +
                             std::to_string(kMaxRepliesPerCommand) + " replies to one command");
    lastLine_ = reader_.LastLine();
    // Any complete reply, a preliminary one too, ends the reply time-out; the next SendFtpCommand
    // starts it again.
    conn_.connectCountdown_ = -1;
    conn_.secondsWithoutData_ = 0;
    // The server no longer agrees on where the dialogue stands, so the request starts over on a
    // fresh connection instead of going on from this step.
    if (code == 503 && net::ftp::ContainsNoCase(reader_.Text(), "Bad Sequence")) {
      ++epoch_;
      conn_.StopConnection(true);
      if (!conn_.destroying_) conn_.StartAfter(500);
      return;
    }
    if (!loggedIn_)
      OnFtpLoginReply(code);
    else
      OnFtpTransferReply(code);
  }
}

// Drops an address whose server breaks the protocol. It moves to another alternate if there is
// one; only when none takes over is the error recorded and the transfer failed.
void FtpProtocol::failThisAddress(const std::string& why) {
  CHMInternet& c = conn_;
  log("Given up on this address: " + why + ".\r\n", true);
  ++epoch_;
  // Copied because the removal below needs the failed address after the connection has been
  // stopped.
  const std::string address = c.address_;
  c.StopConnection(true);
  if (c.destroying_) return;
  // Another address may be sane; this one gets no second try.
  if (hasAlternates()) {
    log("Removing as alternate.\r\n", true);
    // Removed before the switch, so that the search for the next slot cannot return the same
    // address.
    c.removeAlternate(address);
    if (c.switchToNextAlternate() || c.destroying_) return;
  }
  c.recordItemError(resources::LoadString(kIdsServerProblem) + why);
  c.failed_ = true;
  c.failTransfer(true);
}

// The text for the logs, with the step's number in brackets. A value without a case still gets a
// usable name, "step" and its number.
std::string FtpStepName(FtpStep step) {
  std::string_view name = "step";
  switch (step) {
    case FtpStep::kGreeting:
      name = "greeting";
      break;
    case FtpStep::kUser:
      name = "USER";
      break;
    case FtpStep::kUserReply:
      name = "USER reply";
      break;
    case FtpStep::kPass:
      name = "PASS";
      break;
    case FtpStep::kPassReply:
      name = "PASS reply";
      break;
    case FtpStep::kType:
      name = "TYPE";
      break;
    case FtpStep::kTypeReply:
      name = "TYPE reply";
      break;
    case FtpStep::kPort:
      name = "PORT or EPRT";
      break;
    case FtpStep::kPortReply:
      name = "PORT or EPRT reply";
      break;
    case FtpStep::kRest:
      name = "REST";
      break;
    case FtpStep::kRestReply:
      name = "REST reply";
      break;
    case FtpStep::kRestTest:
      name = "REST test";
      break;
    case FtpStep::kRestTestReply:
      name = "REST test reply";
      break;
    case FtpStep::kPasv:
      name = "PASV";
      break;
    case FtpStep::kPasvReply:
      name = "PASV reply";
      break;
    case FtpStep::kEpsv:
      name = "EPSV";
      break;
    case FtpStep::kEpsvReply:
      name = "EPSV reply";
      break;
    case FtpStep::kRetr:
      name = "RETR";
      break;
    case FtpStep::kRetrReply:
      name = "RETR reply";
      break;
    case FtpStep::kRetrMore:
      name = "RETR again";
      break;
    case FtpStep::kRetrMoreReply:
      name = "RETR again reply";
      break;
    case FtpStep::kProxyUser:
      name = "proxy USER";
      break;
    case FtpStep::kProxyUserReply:
      name = "proxy USER reply";
      break;
    case FtpStep::kProxyPass:
      name = "proxy PASS";
      break;
    case FtpStep::kProxyPassReply:
      name = "proxy PASS reply";
      break;
    case FtpStep::kSyst:
      name = "SYST";
      break;
    case FtpStep::kSystReply:
      name = "SYST reply";
      break;
    case FtpStep::kCwd:
      name = "CWD";
      break;
    case FtpStep::kCwdReply:
      name = "CWD reply";
      break;
    case FtpStep::kPwd:
      name = "PWD";
      break;
    case FtpStep::kPwdReply:
      name = "PWD reply";
      break;
    case FtpStep::kAcct:
      name = "ACCT";
      break;
    case FtpStep::kAcctReply:
      name = "ACCT reply";
      break;
    case FtpStep::kFeat:
      name = "FEAT";
      break;
    case FtpStep::kFeatReply:
      name = "FEAT reply";
      break;
    case FtpStep::kMdtm:
      name = "MDTM";
      break;
    case FtpStep::kMdtmReply:
      name = "MDTM reply";
      break;
    case FtpStep::kAbor:
      name = "ABOR";
      break;
    case FtpStep::kAborReply:
      name = "ABOR reply";
      break;
    case FtpStep::kSize:
      name = "SIZE";
      break;
    case FtpStep::kSizeReply:
      name = "SIZE reply";
      break;
    case FtpStep::kStep92:
      name = "step 92";
      break;
    case FtpStep::kStep93:
      name = "step 93";
      break;
    case FtpStep::kSizeNoSlash:
      name = "SIZE without slash";
      break;
    case FtpStep::kSizeNoSlashReply:
      name = "SIZE without slash reply";
      break;
    case FtpStep::kStep98:
      name = "step 98";
      break;
    case FtpStep::kStep99:
      name = "step 99";
      break;
    case FtpStep::kAuthTls:
      name = "AUTH TLS";
      break;
    case FtpStep::kAuthTlsReply:
      name = "AUTH TLS reply";
      break;
    case FtpStep::kPbsz:
      name = "PBSZ";
      break;
    case FtpStep::kPbszReply:
      name = "PBSZ reply";
      break;
    case FtpStep::kProt:
      name = "PROT";
      break;
    case FtpStep::kProtReply:
      name = "PROT reply";
      break;
    case FtpStep::kAuthSsl:
      name = "AUTH SSL";
      break;
    case FtpStep::kAuthSslReply:
      name = "AUTH SSL reply";
      break;
    case FtpStep::kCcc:
      name = "CCC";
      break;
    case FtpStep::kCccReply:
      name = "CCC reply";
      break;
  }
  return std::string(name) + " (" + std::to_string(static_cast<int32_t>(step)) + ")";
}

void FtpProtocol::setStep(FtpStep next) {
  if (next == state_) return;
  HM_LOG(kDebug, conn_.LogName(),
         "ftp [" + FtpStepName(state_) + "] -> [" + FtpStepName(next) + "]");
  if (conn_.settings_.traceStates)
    log("[" + FtpStepName(state_) + "] -> [" + FtpStepName(next) + "]\r\n");
  state_ = next;
}

// Sends one command, line end included, and moves on to waiting for its reply. The caller must
// have set the command's own step first.
void FtpProtocol::SendFtpCommand(std::string_view text) {
  if (text.empty() || !conn_.mainSocket_) return;
  // Comes before anything changes: a refused command has already failed the request, so step,
  // counter and log must not show it as sent.
  if (refuseClear(text)) return;
  // Each reply step is numbered one above its command: kPbsz becomes kPbszReply. A step added to
  // the enum has to keep these pairs adjacent.
  setStep(static_cast<FtpStep>(static_cast<int32_t>(state_) + 1));
  repliesSinceCommand_ = 0;
  conn_.TransferLog(text, true, false);
  const bool secret = text.rfind("PASS", 0) == 0 || text.rfind("ACCT", 0) == 0;
  dialogue_ += secret ? std::string(text.substr(0, 4)) + " ***hidden***\r\n" : std::string(text);
  // Drops whatever was left of an earlier reply, so that the answer to this command is read from
  // its first line.
  reader_.Clear();
  size_t sent = 0;
  if (conn_.mainSocket_->SendAll(text, &sent) < 0 &&
      platform::SocketLastError() != platform::kSockWouldBlock) {
    conn_.setStatus("ERROR!");
    return;
  }
  conn_.connectCountdown_ = conn_.settings_.connectTimeout;
}

// Decides by the step reached what the close means: one half of a retrieval's end, a server that
// turned us away before login, an expected end after ABOR, or a break that calls for a restart.
void FtpProtocol::OnFtpControlClosed() {
  CHMInternet& c = conn_;
  log("FTP Connection Closed.", true);
  const int32_t limit = c.settings_.retryConnectTimes;
  if ((state_ == FtpStep::kRetrReply || state_ == FtpStep::kRetrMoreReply) && retrStarted_) {
    // The file's end is decided by the data connection when it is still open.
    controlDone_ = true;
    // onDataClosed will call maybeEnd later, which then finds controlDone_ set.
    if (c.dataSocket_ && !dataClosed_) return;
    return maybeEnd();
  }
  ++epoch_;
  switch (state_) {
    case FtpStep::kGreeting:
      // The limit itself still passes: with 3, counts 0 to 3 are retried. A switch to another
      // alternate returns before the count goes up, so it uses up no retry here.
      if (c.connectRetries_ <= limit) {
        c.StopConnection(true);
        if (c.destroying_ || (hasAlternates() && c.switchToNextAlternate())) return;
        ++c.connectRetries_;
        return c.BusyRetry(true, 0);
      }
      c.StopConnection(true);
      if (!c.destroying_ && quietRun()) c.failTransfer(true);
      return;
    case FtpStep::kUserReply:
    case FtpStep::kPassReply:
      if (hasAlternates() && c.connectRetries_ <= limit) {
        // Unlike at the greeting, the count rises before the switch, so moving between alternates
        // that close during login is bounded too.
        ++c.connectRetries_;
        c.StopConnection(true);
        if (c.destroying_ || c.switchToNextAlternate()) return;
        c.postEvent(kEvStopped);
        return c.BusyRetry(true, 0);
      }
      if (c.settings_.busyReconnect) return c.BusyRetry(true, 0);
      return giveUpLogin();
    case FtpStep::kAborReply:
      // With abortSent_ set, the close is the outcome of our own ABOR, and a short pause before
      // the restart is enough. Otherwise it is treated like any other break.
      if (!abortSent_) break;
      abortSent_ = false;
      c.StopConnection(true);
      if (!c.destroying_) c.StartAfter(500);
      return;
    case FtpStep::kStep93:
    case FtpStep::kStep99:
      return;
    default:
      break;
  }
  c.StopConnection(true);
  // A busy pause already running brings its own retry; starting here as well would cut across it.
  if (c.destroying_ || c.busyPauseCountdown_ > 0) return;
  c.StartAfter(8000);
}

// Begins the handshake on a connection that started in clear. The timer fires once, and a late one
// does nothing: the step must still be kPbsz and the socket not yet secure.
void FtpProtocol::OnSecureTimer() {
  CHMInternet& c = conn_;
  c.stopTimer(kTimerSecureData);
  if (state_ != FtpStep::kPbsz || !c.mainSocket_ || c.mainSocket_->secure()) return;
  log("Starting the secure connection (TLS).\r\n");
  // The handshake gets the reply time-out a command gets; its end comes as kMsgFtpStep.
  c.connectCountdown_ = c.settings_.connectTimeout;
  if (!c.mainSocket_->StartTls(c.host_))
    failNoSecurity("secure handshake failed: the control connection is gone");
}

// Goes on once the handshake is complete. At kPbsz we owe the next command, and PBSZ has to
// precede PROT. At any other step, as with TLS from the first byte, the server's greeting drives
// the dialogue, so only the status is cleared.
void FtpProtocol::OnSecureStep() {
  CHMInternet& c = conn_;
  if (!c.mainSocket_ || !c.mainSocket_->tlsReady()) return;
  if (state_ != FtpStep::kPbsz) {
    c.setStatus("");
    return;
  }
  // Ends the handshake's time-out; SendFtpCommand sets a new one for the PBSZ reply.
  c.connectCountdown_ = -1;
  SendFtpCommand("PBSZ 0\r\n");
}

bool FtpProtocol::segmentedItem() const {
  return conn_.segmentedItem();
}

bool FtpProtocol::hasAlternates() const {
  return conn_.hasAlternates();
}

bool FtpProtocol::quietRun() const {
  return conn_.quiet();
}

}  // namespace transfer
