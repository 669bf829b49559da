// Start-up: the build data and the download list, first-run extraction and the rebuilt-program
// check.
#include "app/build_data.h"
#include "app/script.h"
#include "app/startup.h"
#include "app/store/no_case.h"
#include "platform/file.h"
#include "resources/strings.h"
#include "ui/model/message_box.h"

namespace {

// The whole file passes through memory, and the target is not touched when reading fails.
bool copyFile(const std::string& from, const std::string& to) {
  std::string bytes;
  return platform::ReadWholeFile(from, bytes) &&
         platform::WriteFileAtomic(to, bytes.data(), bytes.size());
}

}  // namespace

void CHaulmarkUnoApp::deleteFile(const std::string& ending) {
  platform::RemoveFile(dataFolder_ + dataName_ + ending);
}

// Leaves list_ and buildStore_ ready and returns kFinished, or kError. A second pass happens only
// when the program was rebuilt and the user declines to finish the old download; the list is then
// gone, so that pass extracts afresh.
RunEnd CHaulmarkUnoApp::setUpBuildData() {
  const std::string data0 = dataFolder_ + dataName_ + ".data0";
  const std::string dataX = dataFolder_ + dataName_ + ".dataX";
  for (;;) {
    newData_ = false;
    if (platform::FileSize(listPath_) == 0) platform::RemoveFile(listPath_);
    if (!platform::FileExists(listPath_)) {
      if (!ExtractBuildData(options_.programPath, listPath_)) return RunEnd::kError;
      // The list and the build data start as the same bytes but live on as two files: list_ works
      // on .data, buildStore_ on .data0.
      if (!copyFile(listPath_, data0)) {
        ui::ShowMessage("Error extracting data!", ui::MB_OK);
        return RunEnd::kError;
      }
      newData_ = true;
    }
    list_ = std::make_unique<items::DownloadList>(listPath_);
    list_->SetPrompts(&ui::FacePrompts());
    if (!list_->CreateItems()) return RunEnd::kError;
    list_->LoadList();

    if (newData_) {
      // The build adapts its file list to this machine, once.
      CHMScript script(*list_);
      script.LoadFromProgram(options_.programPath);
      script.Run();
      const bool dropped = ApplyItemConditions(*list_, script);
      // The build's totals no longer fit the changed list. They are saved to .data0 now because
      // buildStore_ is loaded from that file just below.
      if (script.ItemsAdded() || dropped) {
        CIniData store;
        store.Load(data0);
        recountTotals(store);
        store.Save();
      }
    }
    buildStore_ = std::make_unique<CIniData>();
    buildStore_->Load(data0);
    platform::RemoveFile(dataX);
    if (newData_) return RunEnd::kFinished;

    // Has the program file been rebuilt since this list was made?
    if (!ExtractBuildData(options_.programPath, dataX)) return RunEnd::kFinished;
    CIniData fresh;
    fresh.Load(dataX);
    // Keeps this store from writing .dataX back after the file is removed.
    fresh.SetNoSave(true);
    platform::RemoveFile(dataX);
    if (EqualsNoCase(fresh.GetString("Parcel", "Built", ""),
                     buildStore_->GetString("Parcel", "Built", "")))
      return RunEnd::kFinished;
    if (ui::ShowMessage(resources::LoadString(resources::kIdsProgramChanged),
                        ui::MB_YESNO | ui::MB_ICONQUESTION) == ui::IDYES) {
      ui::ShowMessage(resources::LoadString(resources::kIdsFinishOldFirst),
                      ui::MB_OK | ui::MB_ICONINFORMATION);
      return RunEnd::kFinished;
    }
    list_.reset();
    // The old store lives until the next pass replaces it, and a late save would bring .data0 back
    // after its deletion.
    buildStore_->SetNoSave(true);
    for (const char* ending : {".data", ".data0", ".data1", ".data2"})
      deleteFile(ending);
  }
}

void CHaulmarkUnoApp::recountTotals(CIniData& store) {
  int32_t files = 0;
  int64_t total = 0;
  bool sizeUnknown = false;
  for (int32_t slot = 0; slot < items::DownloadList::kSlotCount; ++slot) {
    items::DownloadItem* item = list_->Item(slot);
    if (!item || item->IsEmpty()) continue;
    ++files;
    if (item->GetSize() <= 0) sizeUnknown = true;
    total += item->GetSize();
  }
  BuildData build(store);
  build.SetTotalFiles(files);
  // One unknown size makes the sum meaningless, so 0 is stored: sizes 100, 0 and 50 give 3 files
  // and total 0.
  build.SetTotalSize(sizeUnknown ? 0 : total);
}
