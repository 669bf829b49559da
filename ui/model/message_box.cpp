/*
 * Passes messages to the installed host and works out the answer for a box nobody answers.
 * ShowMessage filters the text, builds a request and hands it to the current host, or to the
 * built-in one, which prints to stderr, while none is set. FacePrompts leads into the same path;
 * NoPrompts goes straight to DefaultAnswer and shows nothing. Host and filter are shared by the
 * whole process.
 */
#include "ui/model/message_box.h"

#include <cstdio>

namespace ui {
namespace {

// Until a face is installed, boxes print on the terminal and take their unattended answer.
class TerminalMessageBoxHost : public MessageBoxHost {
 public:
  int Show(const MessageBoxRequest& request) override {
    std::fprintf(stderr, "%s\n", request.text.c_str());
    // Nothing is waited for: a time-out of 0 or more counts as already run out.
    return DefaultAnswer(request, request.timeoutSeconds >= 0);
  }
};

TerminalMessageBoxHost gTerminalHost;
MessageBoxHost* gHost = nullptr;
std::function<std::string(std::string_view)> gFilter;

}  // namespace

int DefaultAnswer(const MessageBoxRequest& request, bool timedOut) {
  const uint32_t set = request.style & 0xF;
  // Any default button value other than the second counts as the first. Style 0x104 (yes/no,
  // second button) gives IDNO either way; 0x4 gives IDYES when timed out.
  const bool second = (request.style & 0xF00) == MB_DEFBUTTON2;
  switch (set) {
    case MB_OKCANCEL:
      return timedOut && !second ? IDOK : IDCANCEL;
    case MB_YESNOCANCEL:
      if (!timedOut) return IDCANCEL;
      return second ? IDNO : IDYES;
    case MB_YESNO:
      if (!timedOut) return IDNO;
      return second ? IDNO : IDYES;
    case MB_RETRYCANCEL:
      return timedOut && !second ? IDRETRY : IDCANCEL;
    default:
      return IDOK;
  }
}

void SetMessageBoxHost(MessageBoxHost* host) {
  // Only the pointer is kept, so a host must be replaced here before it is destroyed.
  gHost = host;
}

MessageBoxHost& CurrentMessageBoxHost() {
  return gHost ? *gHost : gTerminalHost;
}

void SetTextFilter(std::function<std::string(std::string_view)> filter) {
  gFilter = std::move(filter);
}

std::string FilterText(std::string_view text) {
  return gFilter ? gFilter(text) : std::string(text);
}

int ShowMessage(std::string_view text, uint32_t style, int timeoutSeconds) {
  MessageBoxRequest request;
  request.text = FilterText(text);
  request.style = style;
  request.timeoutSeconds = timeoutSeconds;
  return CurrentMessageBoxHost().Show(request);
}

Prompts& FacePrompts() {
  class Face final : public Prompts {
   public:
    int Ask(std::string_view text, uint32_t style, int timeoutSeconds) override {
      return ShowMessage(text, style, timeoutSeconds);
    }
  };
  static Face face;
  return face;
}

Prompts& NoPrompts() {
  class None final : public Prompts {
   public:
    int Ask(std::string_view, uint32_t style, int timeoutSeconds) override {
      MessageBoxRequest request;
      request.style = style;
      request.timeoutSeconds = timeoutSeconds;
      // The false holds even when a time-out was given, so a yes/no question gets IDNO.
      return DefaultAnswer(request, false);
    }
  };
  static None none;
  return none;
}

}  // namespace ui
