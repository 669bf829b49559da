#pragma once
// FTP active mode: the listener announced to the server and the data connection accepted on it.
// Both are CMyAsyncSocket objects of kind FtpDataAccepted reporting to the connection's window.
#include <cstdint>
#include <memory>

#include "net/socket/async_socket.h"

// Numbered texts the connection reports a failure with, followed by SocketErrorText.
inline constexpr int kIdsSocketCreateFailed = 114;  // "Error creating socket for network ..."
inline constexpr int kIdsListenFailed = 129;        // "Error setting up for downloading ..."

struct ListenerResult {
  std::unique_ptr<CMyAsyncSocket> socket;  // null on failure
  int error = 0;                           // socket error number on failure
  int stringId = 0;                        // kIdsSocketCreateFailed or kIdsListenFailed
};

// A listener (backlog 5) on bindAddress (usually the control connection's local address, of
// its family) and a port of the system's choice, reporting to owner without close
// notifications. Its address and port are read with platform::LocalAddress.
ListenerResult CreateListener(platform::TargetHandle owner,
                              const platform::NetAddress& bindAddress =
                                  platform::NetAddress::Any(platform::NetAddress::kIPv4));

// On the listener's accept notification: takes the waiting connection as a new socket of kind
// FtpDataAccepted for the listener's owner, with the standard options and all six
// notifications (its connect is reported at once). Null with *error set when none could be
// taken. Closing the previous data socket and the listener is the caller's part.
// onlyFrom (null or no address: anyone): a connection from another source address is closed at
// once and null comes back with *error 0 and *refusedFrom set to that address; the listener
// stays open for the next one.
std::unique_ptr<CMyAsyncSocket> AcceptDataConnection(CMyAsyncSocket& listener, int* error,
                                                     const platform::NetAddress& onlyFrom = {},
                                                     platform::NetAddress* refusedFrom = nullptr);
