#pragma once
// Helpers shared by the DownloadItem source files.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "app/store/safe_single_lock.h"
#include "items/download_item.h"

namespace items {

// "HM<slot>"; slot 0's name for an item without a slot.
const std::string& itemLockName(int32_t slot);

// The item's lock: the in-process mutex first, then the machine-wide lock of its slot.
class DownloadItem::Guard {
 public:
  explicit Guard(const DownloadItem& item)
      : local_(item.mutex_), named_(itemLockName(item.slot_), true) {}

 private:
  std::lock_guard<std::mutex> local_;
  CSafeSingleLock named_;
};

// Without leading and trailing blanks (space, tab, CR, LF).
std::string trimmedText(std::string_view text);

// A checksum value: "!" followed by base64 becomes upper-case hex; others stay as they are.
std::string checksumText(std::string_view value);

// An integer of the text form: blanks and one leading '#' skipped, commas removed.
int64_t parseTextInteger(std::string_view value);
int32_t parseTextInteger32(std::string_view value);

}  // namespace items
