#pragma once
// The wall-clock time in the user's time zone, for texts that record when something happened.
#include <cstdint>

namespace platform {

struct LocalTime {
  int32_t year = 1970;
  int32_t month = 1;  // 1..12
  int32_t day = 1;    // 1..31
  int32_t hour = 0;
  int32_t minute = 0;
  int32_t second = 0;
};

LocalTime localTimeNow();

}  // namespace platform
