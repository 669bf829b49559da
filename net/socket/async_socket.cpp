#include "net/socket/async_socket.h"

#include <algorithm>
#include <cstring>

#include "app/store/safe_single_lock.h"
#include "net/socket/address_list.h"
#include "net/socket/socks_handshake.h"
#include "net/tls/tls_session.h"

namespace {

// The loop's readiness notifications reach the socket object itself under this number; the
// owner only ever sees its kind's block.
constexpr uint32_t kReadinessMsg = WM_USER + 1;
constexpr uintptr_t kReenableReadTimer = 1;
constexpr uintptr_t kNextAttemptTimer = 2;
constexpr uint32_t kReenableReadMs = 10;
// Decrypted bytes are taken from the session in steps of at most one record.
constexpr size_t kTlsRecord = 16384;

}  // namespace

uint32_t SocketMessageBase(SocketKind kind) {
  switch (kind) {
    case SocketKind::HttpConnection:
      return WM_USER + 10;
    case SocketKind::FtpControl:
      return WM_USER + 20;
    case SocketKind::FtpDataAccepted:
      return WM_USER + 30;
    case SocketKind::FtpDataConnected:
      return WM_USER + 40;
    case SocketKind::PeerConnection:
      return WM_USER + 80;
    case SocketKind::kNone:
      break;
  }
  return 0;
}

bool IsConnectFailure(int result, int lastError) {
  return result == 0 && lastError != 0 && lastError != 87 &&
         lastError != platform::kSockWouldBlock && lastError != 0xFFFF;
}

CMyAsyncSocket::CMyAsyncSocket() = default;

CMyAsyncSocket::~CMyAsyncSocket() {
  Close();
}

bool CMyAsyncSocket::Create(long events, const platform::NetAddress& bindAddress) {
  if (fd_ != platform::kInvalidSocket) {
    platform::SetSocketLastError(platform::kSockInvalid);
    return false;
  }
  // Socket creation of all running copies goes one at a time.
  CSafeSingleLock lock("HM_MakinSockets", true);
  const platform::SocketFd fd = platform::CreateTcpSocket(bindAddress.family);
  if (fd == platform::kInvalidSocket) return false;
  if (!platform::SetStandardOptions(fd) || !platform::BindSocket(fd, bindAddress, 0)) {
    const int error = platform::SocketLastError();
    platform::CloseSocket(fd);
    platform::SetSocketLastError(error);
    return false;
  }
  fd_ = fd;
  if (!select(events)) {
    const int error = platform::SocketLastError();
    Close();
    platform::SetSocketLastError(error);
    return false;
  }
  return true;
}

bool CMyAsyncSocket::Attach(platform::SocketFd fd, long events) {
  Close();
  fd_ = fd;
  if (!select(events)) {
    fd_ = platform::kInvalidSocket;
    return false;
  }
  return true;
}

bool CMyAsyncSocket::select(long events) {
  if (handle() == platform::kNoTarget) Register();
  if (!loop()) {
    platform::SetSocketLastError(10093);  // no loop on this thread: "not initialized"
    return false;
  }
  events_ = events;
  if (!loop()->AsyncSelect(fd_, handle(), kReadinessMsg, events)) {
    platform::SetSocketLastError(platform::kSockBadHandle);
    return false;
  }
  return true;
}

platform::SocketFd CMyAsyncSocket::Detach() {
  endRace();
  const platform::SocketFd fd = fd_;
  if (fd != platform::kInvalidSocket && loop()) loop()->CancelSocket(fd);
  if (loop()) loop()->KillTimer(handle(), kReenableReadTimer);
  reenableArmed_ = false;
  fd_ = platform::kInvalidSocket;
  events_ = 0;
  connected_ = false;
  resetTls();
  return fd;
}

void CMyAsyncSocket::Close() {
  if (fd_ == platform::kInvalidSocket) return;
  if (tls_ && tlsReady()) tls_->Shutdown();
  platform::CloseSocket(Detach());
}

int CMyAsyncSocket::ConnectSocket(std::string_view host, uint16_t port, URLScheme scheme) {
  if (SocksWanted(host)) return connectThroughSocks(host, port, scheme);
  if (fd_ == platform::kInvalidSocket) {
    platform::SetSocketLastError(10038);  // not a socket
    return 0;
  }
  std::vector<platform::NetAddress> addresses;
  if (const int error = AddressesFor(host, &addresses); error != 0) {
    platform::SetSocketLastError(error);
    return 0;
  }
  endRace();
  waiting_ = InterleaveFamilies(addresses);
  racePort_ = port;
  raceError_ = 0;
  // The first address goes on the socket made by Create when the family fits.
  const platform::NetAddress first = waiting_.front();
  if (platform::SocketFamily(fd_) == first.family) {
    waiting_.erase(waiting_.begin());
    if (platform::ConnectTo(fd_, first, port)) {
      waiting_.clear();
      return 1;
    }
    raceError_ = platform::SocketLastError();
    if (raceError_ == platform::kSockWouldBlock) {
      if (!waiting_.empty()) loop()->SetTimer(handle(), kNextAttemptTimer, kAttemptDelayMs);
      return 0;
    }
  }
  if (startNextAttempt(true)) {
    platform::SetSocketLastError(platform::kSockWouldBlock);
    return 0;
  }
  platform::SetSocketLastError(raceError_ != 0 ? raceError_ : platform::kSockHostNotFound);
  return 0;
}

int CMyAsyncSocket::connectThroughSocks(std::string_view host, uint16_t port, URLScheme scheme) {
  endRace();
  // The handshake makes the socket, of the family of whatever it connects to.
  platform::SocketFd tunnel = platform::kInvalidSocket;
  const std::weak_ptr<int> alive = lifeToken_;
  const bool through =
      SocksHandshake(host, &tunnel, port, scheme, [&alive] { return alive.expired(); });
  if (alive.expired()) {
    // Deleted by a handler while the handshake waited: nothing of this object may be touched.
    platform::CloseSocket(tunnel);
    platform::SetSocketLastError(platform::kSockInterrupted);
    return 0;
  }
  if (!through) {
    const int error = platform::SocketLastError();
    platform::CloseSocket(tunnel);
    platform::SetSocketLastError(error);
    return 0;
  }
  // The tunnel replaces the socket made for a direct connect; being connected already, it
  // reports its connect at once, as a direct connect would when it completes.
  const long events = events_ != 0 ? events_ : kAllSocketEvents;
  if (!Attach(tunnel, events)) {
    const int error = platform::SocketLastError();
    platform::CloseSocket(tunnel);
    platform::SetSocketLastError(error);
    return 0;
  }
  return 1;
}

// ---- Racing the addresses of a connect ----

platform::SocketFd CMyAsyncSocket::newSocket(platform::NetAddress::Family family) {
  CSafeSingleLock lock("HM_MakinSockets", true);
  const platform::SocketFd fd = platform::CreateTcpSocket(family);
  if (fd == platform::kInvalidSocket) return fd;
  if (!platform::SetStandardOptions(fd) ||
      !platform::BindSocket(fd, platform::NetAddress::Any(family), 0) ||
      !platform::SetNonBlocking(fd, true)) {
    const int error = platform::SocketLastError();
    platform::CloseSocket(fd);
    platform::SetSocketLastError(error);
    return platform::kInvalidSocket;
  }
  return fd;
}

void CMyAsyncSocket::closeFd(platform::SocketFd fd) {
  if (fd == platform::kInvalidSocket) return;
  if (loop()) loop()->CancelSocket(fd);
  platform::CloseSocket(fd);
}

void CMyAsyncSocket::replaceFd(platform::SocketFd fd) {
  closeFd(fd_);
  fd_ = fd;
}

bool CMyAsyncSocket::startNextAttempt(bool primary) {
  const long events = events_ != 0 ? events_ : kAllSocketEvents;
  while (!waiting_.empty()) {
    const platform::NetAddress address = waiting_.front();
    waiting_.erase(waiting_.begin());
    const platform::SocketFd fd = newSocket(address.family);
    if (fd == platform::kInvalidSocket) {
      raceError_ = platform::SocketLastError();
      continue;
    }
    // Selected before the connect: an address that takes it at once is reported like any
    // other, by the loop.
    if (!loop() || !loop()->AsyncSelect(fd, handle(), kReadinessMsg, events)) {
      raceError_ = platform::kSockBadHandle;
      platform::CloseSocket(fd);
      continue;
    }
    if (!platform::ConnectTo(fd, address, racePort_) &&
        platform::SocketLastError() != platform::kSockWouldBlock) {
      raceError_ = platform::SocketLastError();
      closeFd(fd);
      continue;
    }
    if (primary) {
      replaceFd(fd);
      events_ = events;
    } else {
      racing_.push_back(fd);
    }
    if (!waiting_.empty()) loop()->SetTimer(handle(), kNextAttemptTimer, kAttemptDelayMs);
    return true;
  }
  return false;
}

void CMyAsyncSocket::onAttemptNote(platform::SocketFd fd, long event, int error) {
  if (event != FD_CONNECT) {
    // Only the connect of an attempt matters until one has won.
    if (fd == fd_) onSocketNote(event, error);
    return;
  }
  if (error == 0) {
    // The first to connect is kept; the rest are closed.
    if (fd != fd_) {
      racing_.erase(std::find(racing_.begin(), racing_.end(), fd));
      replaceFd(fd);
    }
    endRace();
    onSocketNote(FD_CONNECT, 0);
    return;
  }
  raceError_ = error;
  if (fd != fd_) {
    racing_.erase(std::find(racing_.begin(), racing_.end(), fd));
    closeFd(fd);
  } else if (!racing_.empty()) {
    replaceFd(racing_.front());
    racing_.erase(racing_.begin());
  } else if (startNextAttempt(true)) {
    return;
  } else {
    endRace();
    onSocketNote(FD_CONNECT, error);  // every address failed: the owner hears the last error
    return;
  }
  // A failure starts the next address at once instead of after the delay.
  if (!waiting_.empty()) {
    loop()->KillTimer(handle(), kNextAttemptTimer);
    startNextAttempt(false);
  }
}

void CMyAsyncSocket::endRace() {
  for (const platform::SocketFd fd : racing_)
    closeFd(fd);
  racing_.clear();
  waiting_.clear();
  if (loop() && handle() != platform::kNoTarget) loop()->KillTimer(handle(), kNextAttemptTimer);
}

long CMyAsyncSocket::Receive(void* buffer, size_t size) {
  if (tlsWanted_) return tlsReceive(buffer, size);
  const long n = platform::ReceiveBytes(fd_, buffer, size);
  // The loop reports data again only when asked, as after every recv on Windows.
  if (loop() && (events_ & FD_READ)) loop()->ReenableSocketEvent(fd_, FD_READ);
  return n;
}

long CMyAsyncSocket::Send(const void* data, size_t size, int flags) {
  if (tlsWanted_) return tlsSend(data, size);
  const long n = platform::SendBytes(fd_, data, size, flags);
  if (n < 0 && platform::SocketLastError() == platform::kSockWouldBlock && loop() &&
      (events_ & FD_WRITE))
    loop()->ReenableSocketEvent(fd_, FD_WRITE);
  return n;
}

long CMyAsyncSocket::SendAll(std::string_view text, size_t* sentBefore) {
  size_t sent = 0;
  while (sent < text.size()) {
    const long n = Send(text.data() + sent, text.size() - sent);
    if (n < 0) {
      if (sentBefore) *sentBefore = sent;
      return -1;
    }
    sent += static_cast<size_t>(n);
  }
  if (sentBefore) *sentBefore = sent;
  return static_cast<long>(sent);
}

void CMyAsyncSocket::reenableReadSoon() {
  if (reenableArmed_ || !loop()) return;
  reenableArmed_ = loop()->SetTimer(handle(), kReenableReadTimer, kReenableReadMs);
}

intptr_t CMyAsyncSocket::OnMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  if (msg == WM_TIMER && wParam == kReenableReadTimer) {
    loop()->KillTimer(handle(), kReenableReadTimer);
    reenableArmed_ = false;
    if (fd_ == platform::kInvalidSocket || !(events_ & FD_READ)) return 0;
    // Decrypted bytes wait here, not in the socket: the loop would not report them.
    if (plainWaiting() > 0)
      postReadNote();
    else
      loop()->ReenableSocketEvent(fd_, FD_READ);
    return 0;
  }
  if (msg == WM_TIMER && wParam == kNextAttemptTimer) {
    loop()->KillTimer(handle(), kNextAttemptTimer);
    if (!waiting_.empty()) startNextAttempt(false);
    return 0;
  }
  if (msg != kReadinessMsg) return 0;
  const auto fd = static_cast<platform::SocketFd>(wParam);
  const long event = lParam & 0xFFFF;
  const int error = platform::MapSocketError(static_cast<int>(lParam >> 16));
  if (racing() && (fd == fd_ || std::find(racing_.begin(), racing_.end(), fd) != racing_.end())) {
    onAttemptNote(fd, event, error);
    return 0;
  }
  if (fd != fd_) return 0;
  onSocketNote(event, error);
  return 0;
}

void CMyAsyncSocket::onSocketNote(long event, int error) {
  if (event == FD_CONNECT && error == 0) connected_ = true;
  if (event == FD_READ) readNotePosted_ = false;
  if (tlsWanted_ && onTlsNote(event, error)) return;
  if (event == FD_CLOSE) error = closeError(error);
  switch (event) {
    case FD_READ:
      lastReadTick_ = loop()->NowMs();
      dataArrived_ = true;
      forward(kSocketReceiveOffset, error);
      break;
    case FD_WRITE:
      forward(kSocketSendOffset, error);
      break;
    case FD_OOB:
      forward(kSocketOobOffset, error);
      break;
    case FD_ACCEPT:
      forward(kSocketAcceptOffset, error);
      break;
    case FD_CONNECT:
      forward(kSocketConnectOffset, error);
      break;
    case FD_CLOSE:
      closed_ = 1;
      forward(kSocketCloseOffset, error);
      break;
    default:
      break;
  }
}

// A secure HTTP answer whose end is the close of the connection is whole only when the server
// ended the session with close_notify; a bare close may be someone on the path cutting it, and
// is told as a reset so that the body is resumed, not taken for complete.
int CMyAsyncSocket::closeError(int error) const {
  if (error == 0 && tlsReadError_ != 0) return tlsReadError_;
  if (error != 0 || kind_ != SocketKind::HttpConnection || !tlsReady()) return error;
  return tls_->closeNotifyReceived() ? 0 : platform::kSockReset;
}

void CMyAsyncSocket::forward(uint32_t offset, int error) {
  const uint32_t base = SocketMessageBase(kind_);
  if (base == 0 || targetWindow_ == platform::kNoTarget || !platform::IsTarget(targetWindow_))
    return;
  platform::Post(targetWindow_, base + offset, static_cast<uintptr_t>(error), 0);
}

// ---- TLS ----

bool CMyAsyncSocket::tlsReady() const {
  return tls_ && tls_->handshakeDone();
}

bool CMyAsyncSocket::tlsResumed() const {
  return tlsReady() && tls_->resumed();
}

bool CMyAsyncSocket::StartTls(std::string_view hostName, const CMyAsyncSocket* resumeFrom) {
  if (fd_ == platform::kInvalidSocket || tlsWanted_) {
    platform::SetSocketLastError(fd_ == platform::kInvalidSocket ? 10038 : platform::kSockInvalid);
    return false;
  }
  tlsWanted_ = true;
  tlsHost_ = std::string(hostName);
  if (resumeFrom != nullptr && resumeFrom->tlsReady()) resumeFrom_ = resumeFrom->tls_;
  if (connected_) beginHandshake();
  return true;
}

void CMyAsyncSocket::resetTls() {
  tlsWanted_ = false;
  tlsHost_.clear();
  tls_.reset();
  resumeFrom_.reset();
  plain_.clear();
  plainFrom_ = 0;
  tlsEnded_ = false;
  tlsReadError_ = 0;
  readNotePosted_ = false;
  closeHeld_ = false;
  closeHeldError_ = 0;
}

void CMyAsyncSocket::beginHandshake() {
  std::string why;
  tls_ = tls::TlsSession::Client(fd_, tlsHost_, &why, resumeFrom_.get());
  resumeFrom_.reset();
  if (!tls_) return tlsFail("secure handshake failed: " + why, platform::kSockAborted);
  stepHandshake();
}

void CMyAsyncSocket::stepHandshake() {
  if (!tls_ || fd_ == platform::kInvalidSocket) return;
  switch (tls_->Handshake()) {
    case tls::TlsResult::kOk:
      // The owner sees the connection only now, ready for its first bytes.
      loop()->ReenableSocketEvent(fd_, FD_READ);
      forward(kSocketConnectOffset, 0);
      if (events_ & FD_WRITE) forward(kSocketSendOffset, 0);
      if (tls_->hasBufferedBytes()) postReadNote();
      return;
    case tls::TlsResult::kWantRead:
      loop()->ReenableSocketEvent(fd_, FD_READ);
      return;
    case tls::TlsResult::kWantWrite:
      loop()->ReenableSocketEvent(fd_, FD_WRITE);
      return;
    case tls::TlsResult::kClosed:
    case tls::TlsResult::kFailed:
      return tlsFail(tls_->error().empty() ? "secure handshake failed" : tls_->error(),
                     tls_->socketError() != 0 ? tls_->socketError() : platform::kSockAborted);
  }
}

// The session is dead: nothing more comes from this socket but the close notice with the
// reason, and never a byte in clear.
void CMyAsyncSocket::tlsFail(std::string text, int error) {
  if (closed_) return;
  tlsError_ = std::move(text);
  closed_ = 1;
  if (loop() && fd_ != platform::kInvalidSocket) loop()->CancelSocket(fd_);
  forward(kSocketCloseOffset, error);
}

// Readiness while TLS is on. True when the note was handled here.
bool CMyAsyncSocket::onTlsNote(long event, int error) {
  if (tlsFailed()) return true;
  if (!tlsReady()) {
    switch (event) {
      case FD_CONNECT:
        if (error != 0) return false;  // the owner handles a failed connect as ever
        beginHandshake();
        return true;
      case FD_READ:
      case FD_WRITE:
        stepHandshake();
        return true;
      case FD_CLOSE:
        if (tls_) stepHandshake();  // reads the close, or the alert that came before it
        tlsFail(tlsError_.empty() ? "secure handshake failed: the server closed the connection"
                                  : tlsError_,
                error != 0 ? error : platform::kSockReset);
        return true;
      default:
        return true;
    }
  }
  // The closing alert may still wait on the socket: read it (and any last bytes) first.
  if (event == FD_CLOSE && error == 0) fillPlain(kTlsRecord);
  if (event == FD_CLOSE && error == 0 && (plainWaiting() > 0 || tls_->hasBufferedBytes())) {
    // As with a plain socket, the close is told after the bytes before it were read.
    closeHeld_ = true;
    closeHeldError_ = error;
    postReadNote();
    return true;
  }
  return false;
}

void CMyAsyncSocket::postReadNote() {
  if (readNotePosted_ || !(events_ & FD_READ) || fd_ == platform::kInvalidSocket) return;
  readNotePosted_ = platform::Post(handle(), kReadinessMsg, static_cast<uintptr_t>(fd_), FD_READ);
}

size_t CMyAsyncSocket::tlsReadInto(char* dst, size_t want) {
  size_t have = 0;
  while (have < want && !tlsEnded_ && tlsReadError_ == 0) {
    size_t got = 0;
    switch (tls_->Read(dst + have, std::min(want - have, kTlsRecord), &got)) {
      case tls::TlsResult::kOk:
        have += got;
        continue;
      case tls::TlsResult::kWantRead:
        loop()->ReenableSocketEvent(fd_, FD_READ);
        return have;
      case tls::TlsResult::kWantWrite:
        loop()->ReenableSocketEvent(fd_, FD_WRITE);
        return have;
      case tls::TlsResult::kClosed:
        tlsEnded_ = true;
        break;
      case tls::TlsResult::kFailed:
        // A session broken after the handshake (a reset, a bad record) is a broken connection
        // like any other: the close is told with this error and the request is retried. Only a
        // handshake that fails marks the socket as failed (tlsFailed), which ends the item.
        tlsReadError_ = tls_->socketError() != 0 ? tls_->socketError() : platform::kSockReset;
        break;
    }
  }
  return have;
}

void CMyAsyncSocket::fillPlain(size_t want) {
  if (plainWaiting() >= want) return;
  if (plainFrom_ > 0) {
    plain_.erase(0, plainFrom_);
    plainFrom_ = 0;
  }
  const size_t before = plain_.size();
  plain_.resize(want);
  plain_.resize(before + tlsReadInto(plain_.data() + before, want - before));
}

long CMyAsyncSocket::tlsReceive(void* buffer, size_t size) {
  if (!tlsReady() || size == 0) {
    platform::SetSocketLastError(tlsFailed() ? platform::kSockAborted : platform::kSockWouldBlock);
    return -1;
  }
  auto* out = static_cast<char*>(buffer);
  size_t n = std::min(size, plainWaiting());
  std::memcpy(out, plain_.data() + plainFrom_, n);
  plainFrom_ += n;
  if (plainWaiting() == 0) {
    plain_.clear();
    plainFrom_ = 0;
  }
  // The rest straight into the caller's buffer: no second copy on the way.
  if (n < size) n += tlsReadInto(out + n, size - n);
  afterTlsRead();
  if (n > 0) return static_cast<long>(n);
  if (tlsEnded_) return 0;
  platform::SetSocketLastError(tlsReadError_ != 0 ? tlsReadError_ : platform::kSockWouldBlock);
  return -1;
}

// After a read: a read notice follows while decrypted bytes wait (the loop only knows about
// the socket's own bytes), a held close once they are all taken.
void CMyAsyncSocket::afterTlsRead() {
  if (plainWaiting() > 0 || tls_->hasBufferedBytes()) return postReadNote();
  if (closeHeld_) {
    closeHeld_ = false;
    closed_ = 1;
    forward(kSocketCloseOffset, closeError(closeHeldError_));
    return;
  }
  // Also after the peer's close_notify: the loop reports the close only while reads are on.
  if (events_ & FD_READ) loop()->ReenableSocketEvent(fd_, FD_READ);
}

long CMyAsyncSocket::tlsSend(const void* data, size_t size) {
  if (!tlsReady()) {
    // The send notice follows the handshake.
    platform::SetSocketLastError(tlsFailed() ? platform::kSockAborted : platform::kSockWouldBlock);
    return -1;
  }
  size_t sent = 0;
  switch (tls_->Write(data, size, &sent)) {
    case tls::TlsResult::kOk:
      return static_cast<long>(sent);
    case tls::TlsResult::kWantRead:
    case tls::TlsResult::kWantWrite:
      loop()->ReenableSocketEvent(fd_, FD_WRITE | FD_READ);
      platform::SetSocketLastError(platform::kSockWouldBlock);
      return -1;
    case tls::TlsResult::kClosed:
      platform::SetSocketLastError(platform::kSockShutdown);
      return -1;
    case tls::TlsResult::kFailed:
      break;
  }
  platform::SetSocketLastError(tls_->socketError() != 0 ? tls_->socketError()
                                                        : platform::kSockAborted);
  return -1;
}
