/*
 * Answers every query for an active dial-up connection with 0.
 */
#include "platform/dialup.h"

namespace platform {

uintptr_t ActiveDialupConnection() {
  return 0;
}

}  // namespace platform
