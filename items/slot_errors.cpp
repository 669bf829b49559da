/*
 * Keeps one error text per slot in a process-wide table; Set and Get both take the mutex first,
 * then the named lock.
 */
#include "items/slot_errors.h"

#include "app/store/safe_single_lock.h"

namespace items {

SlotErrors& SlotErrors::Instance() {
  static SlotErrors table;
  return table;
}

void SlotErrors::Set(int32_t slot, std::string_view text) {
  if (slot < 0 || slot >= kSlots) return;
  std::lock_guard<std::mutex> local(mutex_);
  CSafeSingleLock named(kLockName, true);
  texts_[static_cast<size_t>(slot)].assign(text);
}

std::string SlotErrors::Get(int32_t slot) const {
  if (slot < 0 || slot >= kSlots) return {};
  std::lock_guard<std::mutex> local(mutex_);
  CSafeSingleLock named(kLockName, true);
  // Copied while both locks are still held.
  return texts_[static_cast<size_t>(slot)];
}

}  // namespace items
