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

constexpr int kIdsLoginError = 377;    // "ERR:Login: "
constexpr int kIdsNoSecureFtp = 1354;  // "ERR:NoSSL: "

}  // namespace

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
  state_ = 2;
  if (proxyStyle_ != net::ftp::ProxyStyle::kNone)
    log(GetSetting(settings::kSharedConfig, "ProxyFtpType", "USER with no login") +
        " Proxy Login Type.\r\n");
  targetNamed_ = net::ftp::NamesTargetFirst(proxyStyle_);
  connectReplyDue_ = proxyStyle_ == net::ftp::ProxyStyle::kConnect;
  SendFtpCommand(net::ftp::UserCommand(proxyStyle_, loginNames()));
}

void FtpProtocol::onLoggedIn() {
  state_ = 40;
  SendFtpCommand("SYST\r\n");
}

void FtpProtocol::OnFtpLoginReply(int code) {
  const std::string& text = reader_.Text();
  if (state_ == 0 && code < 200) return;  // "120 ready in a while": the greeting follows
  // SYST, PWD and FEAT only inform: a refusal does not stop the login.
  if (state_ == 41) system_ = net::ftp::ParseSystReply(text, !net::ftp::PositiveReply(code));
  if (state_ == 41 || state_ == 45 || state_ == 59 || state_ == 121) code = 200;
  if (!net::ftp::PositiveReply(code)) return onLoginRefused(code);
  const net::ftp::LoginNames names = loginNames();
  switch (state_) {
    case 0:
      if (implicitTls_) {
        // The greeting came through TLS already: the data connections' protection next.
              state_ = 112;
        return SendFtpCommand("PBSZ 0\r\n");
      }
      if (mustBeSecure()) {
        state_ = 110;
        return SendFtpCommand("AUTH TLS\r\n");
      }
      return startLogin();
    case 111:
    case 117:
      return startSecureControl();
    case 113:
      state_ = 114;
      return SendFtpCommand("PROT P\r\n");
    case 115:
      protectData_ = true;
      return startLogin();
    case 31:
      if (code < 300) return sendUser();
      state_ = 32;
      return SendFtpCommand(net::ftp::ProxyPassCommand(proxyStyle_, names));
    case 33:
      if (code == 332) {
        state_ = 46;
        return SendFtpCommand(net::ftp::AcctCommand(names));
      }
      return sendUser();
    case 3:
      if (connectReplyDue_) {
        connectReplyDue_ = false;  // the USER reply is still to come
        reader_.Clear();
        return;
      }
      if (targetNamed_) {
        // OPEN or SITE named the server: now the user.
        targetNamed_ = false;
        state_ = 2;
        return SendFtpCommand(net::ftp::UserAfterTarget(names));
      }
      if (code < 300) return onLoggedIn();
      state_ = 4;
      return SendFtpCommand(net::ftp::PassCommand(names));
    case 5:
      if (code == 332) {
        state_ = 46;
        return SendFtpCommand(net::ftp::AcctCommand(names));
      }
      return onLoggedIn();
    case 47:
      return onLoggedIn();
    case 41:
      state_ = 44;
      return SendFtpCommand("PWD\r\n");
    case 45:
      loginDirectory_ = net::ftp::ParsePwdReply(text, system_.style == 3);
      state_ = 58;
      return SendFtpCommand("FEAT\r\n");
    case 59: {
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
  if (!names.proxyUser.empty() && proxyStyle_ != net::ftp::ProxyStyle::kNone) {
    state_ = 30;
    return SendFtpCommand(net::ftp::ProxyUserCommand(proxyStyle_, names));
  }
  sendUser();
}

void FtpProtocol::startSecureControl() {
  // The server answers AUTH and then waits for our hello; the handshake starts on timer 12,
  // and its end (kMsgFtpStep) goes on with PBSZ 0 and PROT P.
  state_ = 112;
  if (!conn_.startTimerOnce(kTimerSecureData, 100)) OnSecureTimer();
}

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
  if (state_ == 3 && !tlsWanted_ && !ftps && net::ftp::AsksForSecurity(text)) {
    tlsWanted_ = true;
    log("Trying again using AUTH TLS", true);
    ++epoch_;
    c.StopConnection(true);
    if (!c.destroying_) c.StartAfter(500);
    return;
  }
  const bool useDelay = GetSetting(settings::kSharedConfig, "BusyUseServerDelay", 1) != 0;
  net::ftp::Refusal r = net::ftp::ClassifyRefusal(text, useDelay);
  if (c.settings_.busyReconnect && !r.loginFailure) r.busy = true;

  switch (state_) {
    case 31:
    case 33:
      c.proxyUser_.clear();
      c.proxyPassword_.clear();
      ++epoch_;
      c.StopConnection(true);
      if (c.destroying_) return;
      c.recordItemError(resources::LoadString(kIdsLoginError) + std::to_string(c.itemNumber_));
      c.failed_ = true;
      c.failTransfer(true);
      return;
    case 111:
      state_ = 116;
      return SendFtpCommand("AUTH SSL\r\n");
    case 113:
      // PBSZ is a formality for TLS; PROT P decides.
      state_ = 114;
      return SendFtpCommand("PROT P\r\n");
    case 115:
      // File bytes would travel in clear: the address is not fetched that way.
      return failNoSecurity("the server refused to protect the data connections (PROT P): " +
                            lastLine_);
    case 117:
      ++epoch_;
      c.StopConnection(true);
      if (c.destroying_ || (hasAlternates() && c.switchToNextAlternate())) return;
      c.postEvent(kEvStopped);
      c.recordItemError(resources::LoadString(kIdsNoSecureFtp) + std::to_string(c.itemNumber_));
      c.failed_ = true;
      c.failTransfer(true);
      return;
    default:
      break;
  }
  const bool loginStep = state_ == 3 || state_ == 5;
  const bool plainCode = code == 421 || code == 450 || code == 500 || code == 530;
  ++epoch_;
  c.StopConnection(true);
  if (c.destroying_) return;
  if (loginStep && (r.loginFailure || r.busy || plainCode)) {
    if (!r.busy) {
      // A refused login: another address may take it; the user is asked when none does.
      const bool giveUp = !hasAlternates() || (r.loginFailure && !segmentedItem()) ||
                          c.connectRetries_ > c.settings_.retryConnectTimes;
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
      c.removeAlternate(c.address_);
      if (c.switchToNextAlternate() || c.destroying_) return;
    }
    c.postEvent(kEvLoginNeeded, 1);
    return;
  }
  c.BusyRetry(true, r.waitSeconds);
}

}  // namespace transfer
