// The FTP data connection: passive (PASV, we connect) or active (PORT, the server connects to
// our listener), the bytes it carries into the output file, and the end of a retrieval.
#include <algorithm>
#include <optional>

#include "app/store/settings.h"
#include "items/download_item.h"
#include "net/socket/data_listener.h"
#include "net/socket/socket_error_text.h"
#include "net/socket/socks_handshake.h"
#include "net/transfer/ftp_protocol.h"
#include "net/transfer/hm_internet.h"
#include "resources/strings.h"

namespace transfer {
namespace {

std::string format1(int id, std::string_view arg) {
  const std::string pattern = resources::LoadString(id);
  std::string out(pattern.size() + arg.size() + 16, '\0');
  const int n = std::snprintf(out.data(), out.size(), pattern.c_str(), std::string(arg).c_str());
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

}  // namespace

std::string FtpProtocol::dataHost() const {
  // Through SOCKS the proxy makes the connections: the data goes to the host the control
  // connection asked it for. Directly, to the address the control connection reached.
  const CHMInternet& c = conn_;
  if (SocksWanted(controlTarget_) || !c.mainSocket_) return controlTarget_;
  platform::NetAddress peer;
  uint16_t port = 0;
  if (!platform::PeerNetAddress(c.mainSocket_->socketHandle(), &peer, &port)) return controlTarget_;
  return platform::AddressText(peer);
}

void FtpProtocol::ChooseDataMode() {
  CHMInternet& c = conn_;
  c.dataSocket_.reset();
  c.listener_.reset();
  dataClosed_ = false;
  const bool socks = SocksWanted(c.host_);
  const bool pasvFirst = GetSetting(settings::kSharedConfig, "PasvFTP", 1) != 0;
  passive_ = (pasvFirst || socks || switchedToPassive_) && !switchedToActive_;
  if (passive_) {
    if (socks && !pasvFirst) log("SOCKS proxy, using PASV FTP mode.\r\n");
    // EPSV names only a port, so there is no address to doubt; PASV where it is refused.
    if (epsvRefusedBy_ != controlTarget_) {
      setStep(FtpStep::kEpsv);
      return SendFtpCommand("EPSV\r\n");
    }
    setStep(FtpStep::kPasv);
    return SendFtpCommand("PASV\r\n");
  }
  // Active: a listener on the address the server already reaches us at, taking a connection
  // only from the address the control connection reached.
  platform::NetAddress local;
  uint16_t unused = 0;
  platform::LocalNetAddress(c.mainSocket_->socketHandle(), &local, &unused);
  activePeer_ = {};
  platform::PeerNetAddress(c.mainSocket_->socketHandle(), &activePeer_, &unused);
  ListenerResult listener;
  if (local.valid()) listener = CreateListener(c.handle(), local);
  uint16_t port = 0;
  if (!activePeer_.valid() || !listener.socket ||
      !platform::LocalAddress(listener.socket->socketHandle(), nullptr, &port)) {
    std::string message = resources::LoadString(listener.stringId ? listener.stringId : 114);
    log(SocketErrorText(listener.error, message, nullptr, c.quiet()), true);
    ++epoch_;
    c.StopConnection(true);
    if (c.destroying_) return;
    c.recordItemError(resources::LoadString(373) + std::to_string(c.itemNumber_));
    c.failed_ = true;
    c.failTransfer(true);
    return;
  }
  c.listener_ = std::move(listener.socket);
  setStep(FtpStep::kPort);
  // PORT can only name an IPv4 address; EPRT (RFC 2428) names either, and is what a server
  // reached over IPv6 is asked. A refusal of either switches to passive mode.
  if (local.family == platform::NetAddress::kIPv6)
    return SendFtpCommand("EPRT |2|" + platform::AddressText(local) + "|" + std::to_string(port) +
                          "|\r\n");
  std::string address = platform::AddressText(local);
  std::replace(address.begin(), address.end(), '.', ',');
  SendFtpCommand("PORT " + address + "," + std::to_string(port >> 8) + "," +
                 std::to_string(port & 0xFF) + "\r\n");
}

void FtpProtocol::onEpsvRefused() {
  // Remembered for this server: the next requests go straight to PASV.
  epsvRefusedBy_ = controlTarget_;
  log("EPSV refused, using PASV.\r\n");
  setStep(FtpStep::kPasv);
  SendFtpCommand("PASV\r\n");
}

void FtpProtocol::OnPassiveReply(std::string_view text, bool extended) {
  CHMInternet& c = conn_;
  std::optional<uint16_t> port;
  std::string named;
  if (extended) {
    port = net::ftp::ParseEpsvReply(text);
  } else if (const auto endpoint = net::ftp::ParsePasvReply(text)) {
    named = endpoint->host;
    if (endpoint->port != 0) port = endpoint->port;
  }
  if (!port) {
    // An answer we cannot read is as good as a refusal: try the other way once.
    if (switchedToActive_ || switchedToPassive_) return failFileStep();
    log("Switching and trying PORT FTP mode.\r\n", true);
    switchedToActive_ = true;
    return ChooseDataMode();
  }
  // The data goes to the server we talk to, whatever address the reply names: a reply that
  // names another host would make us connect (and send our data connection's TLS) wherever
  // the server likes.
  const std::string host = dataHost();
  if (!named.empty() && named != "0.0.0.0" && named != host &&
      platform::ParseAddress(host, nullptr))
    log("The passive reply named " + named + "; the data connection goes to the server at " + host +
            ".\r\n",
        true);
  c.dataSocket_ = std::make_unique<CMyAsyncSocket>();
  c.dataSocket_->setTargetWindow(c.handle());
  c.dataSocket_->setKind(SocketKind::FtpDataConnected);
  if (!c.dataSocket_->Create()) {
    const int error = platform::SocketLastError();
    std::string message = resources::LoadString(114);
    log(SocketErrorText(error, message, nullptr, c.quiet()), true);
    ++epoch_;
    c.StopConnection(true);
    if (c.destroying_) return;
    c.postEvent(kEvGaveUp);
    c.recordItemError(resources::LoadString(373) + std::to_string(c.itemNumber_));
    c.failed_ = true;
    return;
  }
  const uint32_t epoch = epoch_;
  const int result = c.dataSocket_->ConnectSocket(host, *port, URLScheme::kFtp);
  if (c.destroying_ || epoch != epoch_ || !c.dataSocket_) return;
  const int error = result ? 0 : platform::SocketLastError();
  if (!result && IsConnectFailure(result, error)) return onDataConnectFailed(error);
  startDataTls();
  sendRestOrRetr();
}

void FtpProtocol::onDataConnectFailed(int error) {
  CHMInternet& c = conn_;
  c.setStatus(c.host_);
  std::string message = format1(108, c.host_);
  log(SocketErrorText(error, message, nullptr, true), true);
  // The server waits on a data connection that will not come: start the request again, the
  // other way round when that has not been tried yet.
  if (passive_ && !switchedToActive_ && !switchedToPassive_) {
    log("Switching and trying PORT FTP mode.\r\n", true);
    switchedToActive_ = true;
  }
  ++epoch_;
  c.StopConnection(true);
  if (!c.destroying_) c.BusyRetry(true, 0);
}

void FtpProtocol::onDataAccept() {
  CHMInternet& c = conn_;
  if (!c.listener_) return;
  int error = 0;
  platform::NetAddress stranger;
  std::unique_ptr<CMyAsyncSocket> data =
      AcceptDataConnection(*c.listener_, &error, activePeer_, &stranger);
  if (!data && error == 0) {
    // Someone else found the port first: closed, and the listener waits on for the server
    // (the reply time-out still bounds the wait).
    log("Refused a data connection from " + platform::AddressText(stranger) +
            "; only the server at " + platform::AddressText(activePeer_) + " may connect.\r\n",
        true);
    return;
  }
  if (!data) return onDataConnectFailed(error);
  c.dataSocket_ = std::move(data);
  c.listener_.reset();  // one file, one data connection
  startDataTls();
}

void FtpProtocol::startDataTls() {
  CHMInternet& c = conn_;
  if (!protectData_ || !c.dataSocket_) return;
  // We are the TLS client in both modes. The certificate must name the address's host (the
  // passive reply only gives a number), and the control connection's session is offered for
  // resumption, which servers use to tell that the data connection is ours.
  c.dataSocket_->StartTls(c.host_, c.mainSocket_.get());
}

void FtpProtocol::OnDataMessage(uint32_t offset, int error) {
  CHMInternet& c = conn_;
  switch (offset) {
    case kSocketAcceptOffset:
      return onDataAccept();
    case kSocketCloseOffset:
      if (c.dataSocket_ && c.dataSocket_->tlsFailed()) {
        if (c.received_ > 0 || dataStarted_) return onDataClosed();
        return failNoSecurity("data connection: " + c.dataSocket_->tlsError());
      }
      if (c.dataSocket_ && c.dataSocket_->closed()) onDataClosed();
      return;
    case kSocketConnectOffset:
      if (error != 0 && c.dataSocket_ && !dataClosed_) onDataConnectFailed(error);
      return;
    case kSocketReceiveOffset:
      return receiveData(false);
    default:
      return;
  }
}

void FtpProtocol::receiveData(bool drain) {
  CHMInternet& c = conn_;
  CMyAsyncSocket* socket = c.dataSocket_.get();
  if (socket == nullptr || ended_) return;
  const uint32_t epoch = epoch_;
  const auto same = [&] {
    return !c.destroying_ && epoch == epoch_ && c.dataSocket_.get() == socket;
  };
  do {
    const size_t want = drain ? kBulkRead : c.readAllowance(true);
    if (want == 0) return;  // the speed-limit timer brings the next read
    const long n = socket->Receive(c.buffer_.get(), want);
    if (n <= 0) return;
    if (c.received_ == 0 && !c.transferring_) c.transferring_ = true;
    if (!dataStarted_) {
      dataStarted_ = true;
      c.fileMode_ = true;
      c.onDataStart();
      if (!same()) return;
    }
    if (!c.takeBodyBytes(c.buffer_.get(), static_cast<size_t>(n), c.output_ != nullptr)) return;
    if (!same()) return;
    c.afterBodyData();
    if (!same()) return;
  } while (drain);
}

void FtpProtocol::onDataClosed() {
  CHMInternet& c = conn_;
  const uint32_t epoch = epoch_;
  receiveData(true);  // what arrived before the close, without the speed limit
  if (c.destroying_ || epoch != epoch_) return;
  dataClosed_ = true;
  c.dataSocket_.reset();
  maybeEnd();
}

void FtpProtocol::OnAllDataIn() {
  maybeEnd();
}

void FtpProtocol::maybeEnd() {
  CHMInternet& c = conn_;
  if (ended_ || c.destroying_) return;
  const bool allIn = c.expected_ > 0 && c.received_ >= c.expected_;
  if (!allIn && !(dataClosed_ && controlDone_)) return;
  ended_ = true;
  ++epoch_;
  if (allIn || controlOk_) return finish();
  if (c.received_ > 0) {
    // Cut in the middle: start again where the file stands.
    log("Disconnected...Retrying", true);
    c.StopConnection(true);
    if (!c.destroying_) c.StartAfter(500);
    return;
  }
  c.onConnectionEnded(true, ProtocolCode::kFtp);
}

void FtpProtocol::finish() {
  CHMInternet& c = conn_;
  if (c.mainSocket_) SendFtpCommand("QUIT\r\n");
  if (c.received_ == 0 && serverSize_ == 0) return c.FinishTransfer(ProtocolCode::kFtp);
  c.onConnectionEnded(false, ProtocolCode::kFtp);
}

}  // namespace transfer
