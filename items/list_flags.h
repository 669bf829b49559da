#pragma once
// List-wide state that every item setter touches. The download list owns one; items point to it.
#include <atomic>
#include <cstdint>

namespace items {

struct ListFlags {
  std::atomic<bool> listDirty{false};    // some item changed since the last full save started
  std::atomic<bool> listChanged{false};  // some item changed during this run
  std::atomic<bool> encodeUrls{false};   // addresses are written in the CR form
  std::atomic<int32_t> highestSlot{-1};  // highest slot that has held an item in this run
};

}  // namespace items
