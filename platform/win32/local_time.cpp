/*
 * Returns the local wall-clock time from year to second, leaving out the milliseconds.
 */
#include "platform/local_time.h"

#include "platform/win32/system.h"

namespace platform {

LocalTime localTimeNow() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

}  // namespace platform
