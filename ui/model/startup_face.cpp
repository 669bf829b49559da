/*
 * Keeps the pointer to the face start-up uses, and a default face that answers at once and shows
 * nothing. While the pointer is null, callers get the default, so they need no null test.
 */
#include "ui/model/startup_face.h"

namespace ui {
namespace {

class DefaultStartupFace : public StartupFace {
 public:
  void ShowSplash() override {}
  void HideSplash() override {}
  bool ShowStartWebPage(const std::string&, const std::string&, int, int, const std::string&,
                        const PageFields&) override {
    return true;
  }
  bool ChooseFile(const std::vector<ChooseFileEntry>& entries, int32_t& chosenSlot) override {
    // No entries counts as cancelled, and chosenSlot keeps its value.
    if (entries.empty()) return false;
    chosenSlot = entries.front().slot;
    return true;
  }
  bool SaveTo(SaveToPage&) override { return true; }
  ExistingFilesChoice AskExistingFiles() override { return ExistingFilesChoice::kContinue; }
  bool EditProxySettings(ProxyForm& form) override {
    // The result is not needed: with no system proxy the form stays unchanged and is still
    // accepted.
    TakeSystemProxies(form);
    return true;
  }
  void ShowChecking(const std::string&) override {}
  void SetCheckingProgress(int) override {}
  void CloseChecking() override {}
  void ShowText(const std::string&, const std::string&) override {}
};

DefaultStartupFace gDefault;
StartupFace* gFace = nullptr;

}  // namespace

void SetStartupFace(StartupFace* face) {
  // Only the pointer is kept, so the face must outlive its use here or be replaced first.
  gFace = face;
}
StartupFace& CurrentStartupFace() {
  return gFace ? *gFace : gDefault;
}

}  // namespace ui
