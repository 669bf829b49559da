#pragma once
// The socket library must be started once per process before any socket call.
namespace platform::win32 {

// Starts Winsock 2.2 on the first call; true when it is running. Any thread.
bool StartWinsock();

}  // namespace platform::win32
