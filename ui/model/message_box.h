#pragma once
// Message boxes of the window model. Every face renders them its own way; the style word uses
// the classic message-box values so that callers read like the rest of the program.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace ui {

// Answer sets (style & 0xF).
inline constexpr uint32_t MB_OK = 0x0;
inline constexpr uint32_t MB_OKCANCEL = 0x1;
inline constexpr uint32_t MB_YESNOCANCEL = 0x3;
inline constexpr uint32_t MB_YESNO = 0x4;
inline constexpr uint32_t MB_RETRYCANCEL = 0x5;
// Icons (style & 0xF0).
inline constexpr uint32_t MB_ICONERROR = 0x10;
inline constexpr uint32_t MB_ICONQUESTION = 0x20;
inline constexpr uint32_t MB_ICONEXCLAMATION = 0x30;
inline constexpr uint32_t MB_ICONINFORMATION = 0x40;
// Default button (style & 0xF00).
inline constexpr uint32_t MB_DEFBUTTON2 = 0x100;

// Answers.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDRETRY = 4;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

inline constexpr int kNoTimeout = -1;

struct MessageBoxRequest {
  std::string text;   // placeholders already applied
  std::string title;  // empty: the program's name
  uint32_t style = MB_OK;
  int timeoutSeconds = kNoTimeout;
};

// The answer a box gives when nobody answers it: its default button when it times out, else the
// Cancel-like answer of its set (OK for a plain OK box).
int DefaultAnswer(const MessageBoxRequest& request, bool timedOut);

// A face that can show message boxes. Exactly one is installed at a time.
class MessageBoxHost {
 public:
  virtual ~MessageBoxHost() = default;
  virtual int Show(const MessageBoxRequest& request) = 0;
};

// Installs the host used by ShowMessage (nullptr restores the built-in terminal host).
void SetMessageBoxHost(MessageBoxHost* host);
MessageBoxHost& CurrentMessageBoxHost();

// Texts pass through this hook before they are shown (the name placeholders). Identity until
// start-up installs the real one.
void SetTextFilter(std::function<std::string(std::string_view)> filter);
std::string FilterText(std::string_view text);

// Shows a box modally and returns its answer.
int ShowMessage(std::string_view text, uint32_t style, int timeoutSeconds = kNoTimeout);

// What the program puts to its user, answered by the face. The parts below the faces (the
// download list, the transfer, the output file, the proxy) are handed one and never open a box
// themselves, so a test gives them its own answers and a quiet run none.
class Prompts {
 public:
  virtual ~Prompts() = default;
  // Shows text with the box style and returns the answer (IDOK, IDYES...).
  virtual int Ask(std::string_view text, uint32_t style, int timeoutSeconds = kNoTimeout) = 0;
};

// The installed face's boxes (ShowMessage): what the composition root hands down.
Prompts& FacePrompts();
// Nobody to ask: every question takes its default answer (DefaultAnswer, not timed out).
Prompts& NoPrompts();

}  // namespace ui
