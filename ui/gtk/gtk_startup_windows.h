#pragma once
// The windows start-up shows before the download window, on the desktop: the splash, the start
// web page, Choose File, Save To (with its free-space lines, the file and folder choosers and
// the file-system limit), the existing-files question and checking window, and the text viewer.
#include <memory>

#include "ui/gtk/desktop_module.h"

namespace ui::gtk {

class GlibPump;
class DialogWindow;

struct AboutInfo {
  std::string version;     // the version line
  std::string rights;      // the rights line
  std::string webAddress;  // the publisher's page; empty: no link
};
// The About box, modal.
void ShowAboutBox(const DesktopHost& host, GlibPump& pump, const AboutInfo& about);

class GtkStartupWindows final : public StartupFace {
 public:
  GtkStartupWindows(const DesktopHost& host, GlibPump& pump);
  ~GtkStartupWindows() override;

  void ShowSplash() override;
  void HideSplash() override;
  bool ShowStartWebPage(const std::string& url, const std::string& title, int width, int height,
                        const std::string& errorPage, const PageFields& fields) override;
  void SetPageFile(const std::string& path) override { pageFile_ = path; }
  bool ChooseFile(const std::vector<ChooseFileEntry>& entries, int32_t& chosenSlot) override;
  bool SaveTo(SaveToPage& page) override;
  ExistingFilesChoice AskExistingFiles() override;
  bool EditProxySettings(ProxyForm& form) override;
  void ShowChecking(const std::string& text) override;
  void SetCheckingProgress(int percent) override;
  void CloseChecking() override;
  void ShowText(const std::string& title, const std::string& text) override;

 private:
  bool reallyAbort();

  const DesktopHost& host_;
  GlibPump& pump_;
  std::string pageFile_;  // where a "res:" page is written
  std::unique_ptr<DialogWindow> splash_;
  std::unique_ptr<DialogWindow> checking_;
};

}  // namespace ui::gtk
