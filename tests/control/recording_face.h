#pragma once
// A download face that records what the window shows instead of showing it, answers the login
// question from its fields, and (unless told otherwise) closes the window once the run is
// finished, as the terminal face does.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/event_loop.h"
#include "ui/model/download_face.h"

namespace testing_support {

class RecordingFace : public ui::DownloadFace {
 public:
  void Open(uintptr_t window) override { this->window = window; }
  void Update(const ui::DownloadView& view) override {
    views.push_back(view);
    if (view.finished && closeWhenFinished)
      platform::Post(window, ui::WM_COMMAND_MSG, static_cast<uintptr_t>(ui::kCmdCancel));
    if (onUpdate) onUpdate(view);
  }
  bool AskLogin(const std::string& prompt, int timeoutSeconds, std::string& user,
                std::string& password) override {
    ++loginAsks;
    loginPrompt = prompt;
    loginTimeout = timeoutSeconds;
    user = loginUser;
    password = loginPassword;
    return !loginUser.empty();
  }
  void CopyText(const std::string& text) override { copied = text; }
  void ShowDetails(const std::function<std::string()>& log) override { details = log(); }
  void Close() override { closed = true; }

  // Sends a button's command to the window, as a click would.
  void click(int command) const {
    platform::Post(window, ui::WM_COMMAND_MSG, static_cast<uintptr_t>(command));
  }

  uintptr_t window = 0;
  std::vector<ui::DownloadView> views;
  bool closeWhenFinished = true;
  bool closed = false;
  int loginAsks = 0;
  std::string loginPrompt;
  int loginTimeout = 0;
  std::string copied;   // the last text put on the clipboard
  std::string details;  // the log the last transfer details showed  // the last ask's seconds
                        // before it declines by itself
  std::string loginUser, loginPassword;
  std::function<void(const ui::DownloadView&)> onUpdate;
};

}  // namespace testing_support
