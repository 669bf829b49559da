#include "platform/win32/winsock.h"

#include "platform/win32/system.h"

namespace platform::win32 {

bool StartWinsock() {
  // Never stopped: the process's sockets live until it exits.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

}  // namespace platform::win32
