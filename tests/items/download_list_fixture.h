#pragma once
// Shared by the download list tests: a private runtime and settings folder per test, a list on
// a driven clock, and the bytes a full save writes for one item.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

#include "items/download_list.h"
#include "platform/file.h"
#include "tests/support/recording_boxes.h"
#include "tests/support/temp_dir.h"

namespace items_testing {

using items::DownloadItem;
using items::DownloadList;
using testing_support::TempDir;

inline const std::string kPadding = std::string(DownloadList::kPaddingBlanks, ' ') + "\r\n";

class DownloadListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before any list exists, so no worker thread reads the environment meanwhile.
    setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
    setenv("HAULMARK_REGISTRY_DIR", dir_.file("registry").c_str(), 1);
    DownloadList::ForgetSaveErrorShown();
    // The items' file: far longer than any position written, so no position is rolled back.
    platform::File file;
    ASSERT_TRUE(file.Open(big(), platform::File::Mode::CreateTruncate));
    ASSERT_TRUE(file.SetSize(int64_t{64} << 30));
  }
  std::string path() const { return dir_.file("demo.data"); }
  std::string big() const { return dir_.file("big.bin"); }
  std::unique_ptr<DownloadList> newList(const std::string& at = {}) {
    auto list =
        std::make_unique<DownloadList>(at.empty() ? path() : at, [this] { return clock_.load(); });
    list->SetPrompts(&host_);
    return list;
  }
  DownloadItem* add(DownloadList& list, int32_t slot, int64_t start = 0,
                    const std::string& desc = "item") {
    DownloadItem* item = list.EnsureItem(slot);
    item->SetAddress("http://example.com/file" + std::to_string(slot) + ".bin");
    item->SetFile(big());
    item->SetStart(start);
    item->SetDescription(desc);
    return item;
  }
  // The bytes a full save writes for one item.
  static std::string section(DownloadItem& item) {
    char header[16];
    std::snprintf(header, sizeof header, "[%04i]\r\n", item.Slot());
    return header + item.Serialize() + item.SerializeSegments() + kPadding;
  }

  TempDir dir_;
  testing_support::RecordingBoxes host_;
  std::atomic<uint64_t> clock_{1'000'000};
};

}  // namespace items_testing
