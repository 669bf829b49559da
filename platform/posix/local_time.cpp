/*
 * Splits the current time into local calendar fields, or returns a default LocalTime when the
 * conversion fails.
 */
#include "platform/local_time.h"

#include <time.h>

namespace platform {

LocalTime localTimeNow() {
  const time_t now = ::time(nullptr);
  struct tm parts {};
  LocalTime out;
  if (!::localtime_r(&now, &parts)) return out;
  // tm_year counts from 1900 and tm_mon from 0.
  out.year = parts.tm_year + 1900;
  out.month = parts.tm_mon + 1;
  out.day = parts.tm_mday;
  out.hour = parts.tm_hour;
  out.minute = parts.tm_min;
  out.second = parts.tm_sec;
  return out;
}

}  // namespace platform
