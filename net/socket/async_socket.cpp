#include "net/socket/async_socket.h"

#include "app/store/safe_single_lock.h"
#include "net/socket/socks_handshake.h"

namespace {

// The loop's readiness notifications reach the socket object itself under this number; the
// owner only ever sees its kind's block.
constexpr uint32_t kReadinessMsg = WM_USER + 1;
constexpr uintptr_t kReenableReadTimer = 1;
constexpr uint32_t kReenableReadMs = 10;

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

CMyAsyncSocket::~CMyAsyncSocket() {
  Close();
}

bool CMyAsyncSocket::Create(long events, uint32_t bindAddress) {
  if (fd_ != platform::kInvalidSocket) {
    platform::SetSocketLastError(platform::kSockInvalid);
    return false;
  }
  // Socket creation of all running copies goes one at a time.
  CSafeSingleLock lock("HM_MakinSockets", true);
  const platform::SocketFd fd = platform::CreateTcpSocket();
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
  const platform::SocketFd fd = fd_;
  if (fd != platform::kInvalidSocket && loop()) loop()->CancelSocket(fd);
  if (loop()) loop()->KillTimer(handle(), kReenableReadTimer);
  reenableArmed_ = false;
  fd_ = platform::kInvalidSocket;
  events_ = 0;
  return fd;
}

void CMyAsyncSocket::Close() {
  if (fd_ == platform::kInvalidSocket) return;
  platform::CloseSocket(Detach());
}

int CMyAsyncSocket::ConnectSocket(std::string_view host, uint16_t port, URLScheme scheme) {
  if (SocksWanted(host)) return connectThroughSocks(host, port, scheme);
  if (fd_ == platform::kInvalidSocket) {
    platform::SetSocketLastError(10038);  // not a socket
    return 0;
  }
  const uint32_t address = AddressToLong(host);
  if (address == 0) {
    platform::SetSocketLastError(platform::kSockHostNotFound);
    return 0;
  }
  return platform::ConnectTo(fd_, address, port) ? 1 : 0;
}

int CMyAsyncSocket::connectThroughSocks(std::string_view host, uint16_t port, URLScheme scheme) {
  platform::SocketFd tunnel;
  {
    CSafeSingleLock lock("HM_MakinSockets", true);
    tunnel = platform::CreateTcpSocket();
    if (tunnel == platform::kInvalidSocket) return 0;
    if (!platform::SetStandardOptions(tunnel) || !platform::BindSocket(tunnel, 0, 0)) {
      const int error = platform::SocketLastError();
      platform::CloseSocket(tunnel);
      platform::SetSocketLastError(error);
      return 0;
    }
  }
  const std::weak_ptr<int> alive = lifeToken_;
  const bool through =
      SocksHandshake(host, tunnel, port, scheme, [&alive] { return alive.expired(); });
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

long CMyAsyncSocket::Receive(void* buffer, size_t size) {
  const long n = platform::ReceiveBytes(fd_, buffer, size);
  // The loop reports data again only when asked, as after every recv on Windows.
  if (loop() && (events_ & FD_READ)) loop()->ReenableSocketEvent(fd_, FD_READ);
  return n;
}

long CMyAsyncSocket::Send(const void* data, size_t size, int flags) {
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
    if (fd_ != platform::kInvalidSocket && (events_ & FD_READ))
      loop()->ReenableSocketEvent(fd_, FD_READ);
    return 0;
  }
  if (msg != kReadinessMsg || static_cast<platform::SocketFd>(wParam) != fd_) return 0;
  onSocketNote(lParam & 0xFFFF, platform::MapSocketError(static_cast<int>(lParam >> 16)));
  return 0;
}

void CMyAsyncSocket::onSocketNote(long event, int error) {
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

void CMyAsyncSocket::forward(uint32_t offset, int error) {
  const uint32_t base = SocketMessageBase(kind_);
  if (base == 0 || targetWindow_ == platform::kNoTarget || !platform::IsTarget(targetWindow_))
    return;
  platform::Post(targetWindow_, base + offset, static_cast<uintptr_t>(error), 0);
}
