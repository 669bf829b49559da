#pragma once
// The download window on a terminal: the title and file once, then a progress line repainted
// in place (or, when the output is not a terminal, a plain line every few seconds and at every
// tenth of the file), the status line when it changes, and typed keys for the buttons:
// "p" pause/resume, "c" cancel, "l" finish later. A finished run closes the window by itself.
#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "ui/headless/headless_face.h"
#include "ui/headless/terminal_text.h"
#include "ui/model/download_face.h"

namespace ui::headless {

class HeadlessDownloadFace final : public DownloadFace {
 public:
  // input may be null (no typed keys); it must outlive the face.
  HeadlessDownloadFace(const HeadlessConfig& config, LineInput* input, std::ostream& out,
                       platform::Clock& clock = platform::Clock::Steady());
  ~HeadlessDownloadFace() override;

  void Open(uintptr_t window) override;
  void Update(const DownloadView& view) override;
  bool AskLogin(const std::string& prompt, int timeoutSeconds, std::string& user,
                std::string& password) override;
  void Close() override;
  bool ShowsWindow() const override { return false; }  // each line is printed as it comes

  // The progress line for a view, as painted (without line end); columns 0 means no limit.
  static std::string progressLine(const DownloadView& view, int columns);

 private:
  void readKeys();
  void paint(const DownloadView& view);

  bool interactive_;
  bool terminal_;
  int columns_;
  std::string loginUser_, loginPassword_;
  std::set<std::string> loginOffered_;  // prompts the given login was already sent to
  LineInput* input_;
  TerminalStream out_;  // file names, addresses and status texts come from servers
  platform::Clock& clock_;
  uintptr_t window_ = 0;
  std::thread keys_;
  std::atomic<bool> closing_{false};
  std::string lastFile_, lastStatus_;
  int lastPercentStep_ = -1;
  uint64_t lastPlainMs_ = 0;
  bool finishedShown_ = false;
  bool lineOpen_ = false;
};

}  // namespace ui::headless
