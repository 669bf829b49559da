/*
 * Opens the listening socket for active-mode FTP data and turns a connection arriving on it into a
 * second CMyAsyncSocket. CreateListener comes first; its socket then goes to AcceptDataConnection,
 * which takes one connection per call and leaves the listener open. Both sockets notify the same
 * owner through the same message block.
 */
#include "net/socket/data_listener.h"

namespace {

constexpr int kListenBacklog = 5;

}  // namespace

ListenerResult CreateListener(platform::TargetHandle owner,
                              const platform::NetAddress& bindAddress) {
  ListenerResult result;
  auto socket = std::make_unique<CMyAsyncSocket>();
  socket->setKind(SocketKind::FtpDataAccepted);
  socket->setTargetWindow(owner);
  if (!socket->Create(kListenerEvents, bindAddress)) {
    // Read before the return destroys the socket, as closing it could overwrite the last error.
    result.error = platform::SocketLastError();
    result.stringId = kIdsSocketCreateFailed;
    return result;
  }
  if (!platform::ListenOn(socket->socketHandle(), kListenBacklog)) {
    result.error = platform::SocketLastError();
    result.stringId = kIdsListenFailed;
    return result;
  }
  result.socket = std::move(socket);
  return result;
}

std::unique_ptr<CMyAsyncSocket> AcceptDataConnection(CMyAsyncSocket& listener, int* error,
                                                     const platform::NetAddress& onlyFrom,
                                                     platform::NetAddress* refusedFrom) {
  if (refusedFrom) *refusedFrom = {};
  const platform::SocketFd fd = platform::AcceptFrom(listener.socketHandle());
  // Re-armed before the result is checked, so a failed or refused accept does not silence the
  // listener.
  if (listener.loop()) listener.loop()->ReenableSocketEvent(listener.socketHandle(), FD_ACCEPT);
  if (fd == platform::kInvalidSocket) {
    if (error) *error = platform::SocketLastError();
    return nullptr;
  }
  // An invalid onlyFrom admits any peer; the port is never compared.
  if (onlyFrom.valid()) {
    platform::NetAddress peer;
    uint16_t port = 0;
    // A source we cannot read is as foreign as a wrong one.
    if (!platform::PeerNetAddress(fd, &peer, &port) || peer != onlyFrom) {
      platform::CloseSocket(fd);
      // Null with error 0 means a refused peer, not a failed accept.
      if (error) *error = 0;
      if (refusedFrom) *refusedFrom = peer;
      return nullptr;
    }
  }
  auto data = std::make_unique<CMyAsyncSocket>();
  data->setKind(SocketKind::FtpDataAccepted);
  data->setTargetWindow(listener.targetWindow());
  if (!platform::SetStandardOptions(fd) || !data->Attach(fd, kAllSocketEvents)) {
    if (error) *error = platform::SocketLastError();
    platform::CloseSocket(fd);
    return nullptr;
  }
  if (error) *error = 0;
  return data;
}
