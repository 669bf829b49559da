#pragma once
// The last error text of each item slot. The transfer engine sets it; a slot's text is cleared
// when the slot receives its first address. Guarded by the machine-wide lock "HM_GErrMsg".
#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace items {

class SlotErrors {
 public:
  static constexpr int32_t kSlots = 101;
  static constexpr std::string_view kLockName = "HM_GErrMsg";

  // The process's table.
  static SlotErrors& Instance();

  // Slots outside 0..100 are ignored (and read as empty).
  void Set(int32_t slot, std::string_view text);
  std::string Get(int32_t slot) const;
  void Clear(int32_t slot) { Set(slot, {}); }

 private:
  // The named lock orders us against other processes; the mutex keeps our own threads safe
  // even when the named lock could not be had in time.
  mutable std::mutex mutex_;
  std::array<std::string, kSlots> texts_;
};

}  // namespace items
