#pragma once
// The program's side of the desktop face: decides whether the desktop can be used, loads the
// face module (carried inside the program, or from a file for tests), and offers it as the
// faces of the window model. Links neither GTK nor WebKitGTK.
#include <cstddef>
#include <memory>
#include <string>

#include "app/startup.h"
#include "platform/dynamic_module.h"
#include "platform/event_loop.h"
#include "ui/gtk/desktop_module.h"

namespace ui::gtk {

// The module's bytes carried inside this program; empty when it was built without GTK.
struct ModuleBytes {
  const void* data = nullptr;
  size_t size = 0;
};
// Linked into the stub only (carried_module.cpp).
ModuleBytes CarriedModule();

struct DesktopOptions {
  bool headlessAsked = false;  // --headless
  std::string modulePath;      // load this file instead of the carried module (tests)
  std::string screenshotPath;  // HAULMARK_SCREENSHOT: a picture of each window as it closes
  ModuleBytes carried;         // the module's bytes, when modulePath is empty
  // What the Save To page asks about a place; nullptr: the real file system (tests give others).
  int64_t (*freeBytes)(const std::string& path) = nullptr;
  void (*fileSystem)(const std::string& path, std::string& name, int64_t& maxFileSize) = nullptr;
  std::string version{};  // the program's version, for the About box
};

// Which start-up windows the terminal keeps: a run that nobody answers (--non-interactive)
// answers every page there, and --save-to answers the Save To page by itself.
struct PagesOnTerminal {
  bool all = false;
  bool saveTo = false;
};

class DesktopFace final : public MessageBoxHost {
 public:
  // nullptr when the desktop cannot be used; reason then says why in a few words.
  static std::unique_ptr<DesktopFace> Load(const DesktopOptions& options, std::string& reason);
  ~DesktopFace() override;

  // Makes the desktop show the message boxes (undone on destruction).
  void install();
  int Show(const MessageBoxRequest& request) override;

  // Makes the desktop show the start-up windows too; those the terminal keeps go to terminal
  // (undone on destruction).
  void installPages(StartupFace& terminal, PagesOnTerminal kept);

  DownloadFace& download() { return module_->Download(); }
  StartupFace& startup() { return module_->Startup(); }
  DesktopModule& module() { return *module_; }

  // Start-up's download window: hands the desktop the run's template and pages, then runs
  // inner. Without a desktop (face null) it is inner alone.
  class Window final : public DownloadWindow {
   public:
    Window(DesktopFace* face, DownloadWindow& inner) : face_(face), inner_(inner) {}
    DownloadWindowResult Run(DownloadWindowRequest& request) override;

   private:
    DesktopFace* face_;
    DownloadWindow& inner_;
  };

 private:
  class PumpTarget final : public platform::MessageTarget {
   public:
    intptr_t OnMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) override;
    DesktopModule* module = nullptr;
  };

  // The start-up windows: the desktop's, or the terminal's for what it keeps.
  class Pages final : public StartupFace {
   public:
    StartupFace* desktop = nullptr;
    StartupFace* terminal = nullptr;
    PagesOnTerminal kept;
    StartupFace& asking() { return kept.all ? *terminal : *desktop; }
    void ShowSplash() override { desktop->ShowSplash(); }
    void HideSplash() override { desktop->HideSplash(); }
    bool ShowStartWebPage(const std::string& url, const std::string& title, int width, int height,
                          const std::string& errorPage, const PageFields& fields) override {
      return asking().ShowStartWebPage(url, title, width, height, errorPage, fields);
    }
    void SetPageFile(const std::string& path) override { desktop->SetPageFile(path); }
    bool ChooseFile(const std::vector<ChooseFileEntry>& entries, int32_t& chosenSlot) override {
      return asking().ChooseFile(entries, chosenSlot);
    }
    bool SaveTo(SaveToPage& page) override {
      return (kept.saveTo ? *terminal : asking()).SaveTo(page);
    }
    ExistingFilesChoice AskExistingFiles() override { return asking().AskExistingFiles(); }
    bool EditProxySettings(ProxyForm& form) override { return asking().EditProxySettings(form); }
    void ShowChecking(const std::string& text) override { desktop->ShowChecking(text); }
    void SetCheckingProgress(int percent) override { desktop->SetCheckingProgress(percent); }
    void CloseChecking() override { desktop->CloseChecking(); }
    void ShowText(const std::string& title, const std::string& text) override {
      asking().ShowText(title, text);
    }
  };

  DesktopFace() = default;

  std::unique_ptr<platform::EventLoop> ownLoop_;
  std::unique_ptr<platform::DynamicModule> library_;
  PumpTarget pump_;
  DesktopHost host_;
  DesktopModule* module_ = nullptr;
  bool installed_ = false;
  Pages pages_;
  bool pagesInstalled_ = false;
  std::string version_;
};

// WindowSetup for a run's templates and build data.
WindowSetup SetupFor(const WindowTemplates& templates, CIniData& buildStore, bool freshStart,
                     const std::string& version = "");

}  // namespace ui::gtk
