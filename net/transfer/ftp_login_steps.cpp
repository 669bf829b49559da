// The FTP login: greeting, the FTP proxy's own login, USER / PASS / ACCT (by the kind of
// proxy), SYST, PWD and FEAT, and what a refused login means.
#include "app/store/settings.h"
#include "items/download_item.h"
#include "net/transfer/ftp_protocol.h"
#include "net/transfer/hm_internet.h"
#include "resources/strings.h"
#include "ui/model/message_box.h"

namespace transfer {
namespace {

// Leads a new control connection from the greeting to a finished login, then hands over to
// StartFtpFile. OnFtpLoginReply chooses the next command from state_ and the reply code, and sends
// refusals to onLoginRefused, which retries with TLS, turns to another address, waits, asks for a
// login or fails the item. When the login must be secure, TLS, PBSZ and PROT come before USER.
// Paths that stop the connection raise epoch_ first and look at destroying_ afterwards, before
// touching the connection again.
constexpr int kIdsLoginError = 377;    // "ERR:Login: "
constexpr int kIdsNoSecureFtp = 1354;  // "ERR:NoSSL: "

}  // namespace

// Built afresh from the connection at each use, so proxy names cleared after a refusal are gone
// from the next login too. Port 0 becomes 21, the standard FTP control port.
net::ftp::LoginNames FtpProtocol::loginNames() const {
  net::ftp::LoginNames n;
  n.user = conn_.user_;
  n.password = conn_.password_;
  n.host = conn_.host_;
  n.port = conn_.port_ == 0 ? 21 : conn_.port_;
  n.proxyUser = conn_.proxyUser_;
  n.proxyPassword = conn_.proxyPassword_;
  return n;
}

void FtpProtocol::sendUser() {
  setStep(FtpStep::kUser);
  if (proxyStyle_ != net::ftp::ProxyStyle::kNone)
    log(GetSetting(settings::kSharedConfig, "ProxyFtpType", "USER with no login") +
        " Proxy Login Type.\r\n");
  // Both flags are set on every call, so nothing is left from an earlier login. They tell the USER
  // reply handler whether the first reply belongs to another command.
  targetNamed_ = net::ftp::NamesTargetFirst(proxyStyle_);
  connectReplyDue_ = proxyStyle_ == net::ftp::ProxyStyle::kConnect;
  SendFtpCommand(net::ftp::UserCommand(proxyStyle_, loginNames()));
}

void FtpProtocol::onLoggedIn() {
  setStep(FtpStep::kSyst);
  SendFtpCommand("SYST\r\n");
}

void FtpProtocol::OnFtpLoginReply(int code) {
  const std::string& text = reader_.Text();
  if (state_ == FtpStep::kGreeting && code < 200)
    return;  // "120 ready in a while": the greeting follows
  // SYST, PWD and FEAT only inform: a refusal does not stop the login.
  if (state_ == FtpStep::kSystReply)
    system_ = net::ftp::ParseSystReply(text, !net::ftp::PositiveReply(code));
  // A 502 to FEAT, for example, becomes 200 and the login goes on.
  if (state_ == FtpStep::kSystReply || state_ == FtpStep::kPwdReply ||
      state_ == FtpStep::kFeatReply || state_ == FtpStep::kCccReply)
    code = 200;
  if (!net::ftp::PositiveReply(code)) return onLoginRefused(code);
  const net::ftp::LoginNames names = loginNames();
  switch (state_) {
    case FtpStep::kGreeting:
      if (implicitTls_) {
        // The greeting came through TLS already: the data connections' protection next.
        setStep(FtpStep::kPbsz);
        return SendFtpCommand("PBSZ 0\r\n");
      }
      // AUTH goes before any USER, so that the name and password travel inside TLS.
      if (mustBeSecure()) {
        setStep(FtpStep::kAuthTls);
        return SendFtpCommand("AUTH TLS\r\n");
      }
      return startLogin();
    case FtpStep::kAuthTlsReply:
    case FtpStep::kAuthSslReply:
      return startSecureControl();
    case FtpStep::kPbszReply:
      setStep(FtpStep::kProt);
      return SendFtpCommand("PROT P\r\n");
    case FtpStep::kProtReply:
      protectData_ = true;
      return startLogin();
    case FtpStep::kProxyUserReply:
      if (code < 300) return sendUser();
      setStep(FtpStep::kProxyPass);
      return SendFtpCommand(net::ftp::ProxyPassCommand(proxyStyle_, names));
    case FtpStep::kProxyPassReply:
      // 332 asks for an account as well; any other accepted code completes the proxy's own login.
      if (code == 332) {
        setStep(FtpStep::kAcct);
        return SendFtpCommand(net::ftp::AcctCommand(names));
      }
      return sendUser();
    case FtpStep::kUserReply:
      // The first reply answers CONNECT. The step stays at the USER reply and the next reply is
      // awaited without sending anything.
      if (connectReplyDue_) {
        connectReplyDue_ = false;  // the USER reply is still to come
        reader_.Clear();
        return;
      }
      if (targetNamed_) {
        // OPEN or SITE named the server: now the user.
        targetNamed_ = false;
        // The answer to this USER arrives in the same step; with targetNamed_ now false it goes on
        // to the password.
        setStep(FtpStep::kUser);
        return SendFtpCommand(net::ftp::UserAfterTarget(names));
      }
      // 230 means no password is needed; 331 asks for one.
      if (code < 300) return onLoggedIn();
      setStep(FtpStep::kPass);
      return SendFtpCommand(net::ftp::PassCommand(names));
    case FtpStep::kPassReply:
      if (code == 332) {
        setStep(FtpStep::kAcct);
        return SendFtpCommand(net::ftp::AcctCommand(names));
      }
      return onLoggedIn();
    case FtpStep::kAcctReply:
      return onLoggedIn();
    case FtpStep::kSystReply:
      setStep(FtpStep::kPwd);
      return SendFtpCommand("PWD\r\n");
    case FtpStep::kPwdReply:
      // Relies on system_ from the SYST reply, so PWD has to follow SYST.
      loginDirectory_ = net::ftp::ParsePwdReply(text, system_.style == 3);
      setStep(FtpStep::kFeat);
      return SendFtpCommand("FEAT\r\n");
    case FtpStep::kFeatReply: {
      const std::string features = net::ftp::FeaturesLine(text);
      if (!features.empty()) log(features);
      loggedIn_ = true;
      return StartFtpFile();
    }
    default:
      return;
  }
}

void FtpProtocol::startLogin() {
  const net::ftp::LoginNames names = loginNames();
  conn_.setStatus(resources::LoadString(110));
  // The proxy gets a login of its own only when it has both a user name and a style; otherwise
  // USER goes out directly.
  if (!names.proxyUser.empty() && proxyStyle_ != net::ftp::ProxyStyle::kNone) {
    setStep(FtpStep::kProxyUser);
    return SendFtpCommand(net::ftp::ProxyUserCommand(proxyStyle_, names));
  }
  sendUser();
}

void FtpProtocol::startSecureControl() {
  // The server answers AUTH and then waits for our hello; the handshake starts on timer 12,
  // and its end (kMsgFtpStep) goes on with PBSZ 0 and PROT P.
  setStep(FtpStep::kPbsz);
  // If the timer is not started, the handler is called directly, or nothing would begin the
  // handshake.
  if (!conn_.startTimerOnce(kTimerSecureData, 100)) OnSecureTimer();
}

// onLoginRefused has already raised epoch_ when it calls this; raising it again does no harm, as
// only a difference matters. A quiet run fails the item with a recorded error, any other posts the
// request for a login.
void FtpProtocol::giveUpLogin() {
  ++epoch_;
  CHMInternet& c = conn_;
  c.StopConnection(true);
  if (c.destroying_) return;
  c.postEvent(kEvStopped);
  if (quietRun()) {
    c.recordItemError(resources::LoadString(kIdsLoginError) + std::to_string(c.itemNumber_));
    c.failed_ = true;
    c.failTransfer(true);
    return;
  }
  c.postEvent(kEvLoginNeeded, 1);
}

void FtpProtocol::onLoginRefused(int code) {
  CHMInternet& c = conn_;
  const std::string text = reader_.Text();
  const bool ftps = c.address_.rfind("ftps://", 0) == 0;
  // tlsWanted_ limits this to one retry: a server that still refuses after AUTH TLS falls through
  // to the rules below.
  if (state_ == FtpStep::kUserReply && !tlsWanted_ && !ftps && net::ftp::AsksForSecurity(text)) {
    tlsWanted_ = true;
    log("Trying again using AUTH TLS", true);
    ++epoch_;
    c.StopConnection(true);
    if (!c.destroying_) c.StartAfter(500);
    return;
  }
  const bool useDelay = GetSetting(settings::kSharedConfig, "BusyUseServerDelay", 1) != 0;
  net::ftp::Refusal r = net::ftp::ClassifyRefusal(text, useDelay);
  // With busyReconnect set, any refusal not recognised as a login failure counts as a busy server
  // and leads to waiting.
  if (c.settings_.busyReconnect && !r.loginFailure) r.busy = true;

  switch (state_) {
    case FtpStep::kProxyUserReply:
    case FtpStep::kProxyPassReply:
      // Cleared so that the refused names are not sent again.
      c.proxyUser_.clear();
      c.proxyPassword_.clear();
      ++epoch_;
      c.StopConnection(true);
      if (c.destroying_) return;
      c.recordItemError(resources::LoadString(kIdsLoginError) + std::to_string(c.itemNumber_));
      c.failed_ = true;
      c.failTransfer(true);
      return;
    case FtpStep::kAuthTlsReply:
      setStep(FtpStep::kAuthSsl);
      return SendFtpCommand("AUTH SSL\r\n");
    case FtpStep::kPbszReply:
      // PBSZ is a formality for TLS; PROT P decides.
      setStep(FtpStep::kProt);
      return SendFtpCommand("PROT P\r\n");
    case FtpStep::kProtReply:
      // File bytes would travel in clear: the address is not fetched that way.
      return failNoSecurity("the server refused to protect the data connections (PROT P): " +
                            lastLine_);
    case FtpStep::kAuthSslReply:
      ++epoch_;
      c.StopConnection(true);
      // When another address takes over there is no error to record; the item fails only if none
      // does.
      if (c.destroying_ || (hasAlternates() && c.switchToNextAlternate())) return;
      c.postEvent(kEvStopped);
      c.recordItemError(resources::LoadString(kIdsNoSecureFtp) + std::to_string(c.itemNumber_));
      c.failed_ = true;
      c.failTransfer(true);
      return;
    default:
      break;
  }
  // Worked out before StopConnection, so the choice below rests on the step that was refused.
  const bool loginStep = state_ == FtpStep::kUserReply || state_ == FtpStep::kPassReply;
  // These codes count as a refused login even when the text was not recognised, such as a 530 with
  // unusual wording.
  const bool plainCode = code == 421 || code == 450 || code == 500 || code == 530;
  ++epoch_;
  c.StopConnection(true);
  if (c.destroying_) return;
  if (loginStep && (r.loginFailure || r.busy || plainCode)) {
    if (!r.busy) {
      // A refused login: another address may take it; the user is asked when none does.
      const bool giveUp = !hasAlternates() || (r.loginFailure && !segmentedItem()) ||
                          c.connectRetries_ > c.settings_.retryConnectTimes;
      // With retryConnectTimes at 3, counts 0 to 3 may still try another address and 4 gives up. A
      // recognised login failure of an unsegmented item gives up at once, even with alternates
      // left.
      if (giveUp) return giveUpLogin();
      ++c.connectRetries_;
      if (c.switchToNextAlternate() || c.destroying_) return;
    }
    c.postEvent(kEvStopped);
    return c.BusyRetry(true, r.waitSeconds);
  }
  c.postEvent(kEvStopped);
  if (!r.busy) {
    if (hasAlternates()) {
      log("Requires Login and have more mirrors, discarding", true);
      // Removed while address_ still names the refusing server, before the switch picks the next
      // one.
      c.removeAlternate(c.address_);
      if (c.switchToNextAlternate() || c.destroying_) return;
    }
    c.postEvent(kEvLoginNeeded, 1);
    return;
  }
  c.BusyRetry(true, r.waitSeconds);
}

}  // namespace transfer
