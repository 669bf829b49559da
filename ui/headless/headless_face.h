#pragma once
// The terminal face: message boxes and start-up pages for terminals, servers and tests.
//
// A question takes, in this order: the next answer given in advance (--answer or
// HAULMARK_ANSWERS; only questions without a time-out take them), else an answer typed on the
// terminal when the run is interactive (counting its time-out down in place), else the answer
// nobody gives: the default button at once for a question with a time-out (a run that nobody
// can answer does not sit out the time-out), the Cancel-like answer for one without.
//
// Texts meant for the user go to `out`, notes about how a question was answered to `notes`;
// whatever the face prints there is made harmless for a terminal first (TerminalText).
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "ui/headless/answers.h"
#include "ui/headless/terminal_text.h"
#include "ui/model/message_box.h"
#include "ui/model/startup_face.h"

namespace ui::headless {

struct Choice;

// Where typed answers come from: the terminal in a run, a script in tests.
class LineInput {
 public:
  enum class Status { kLine, kTimedOut, kInterrupted, kEnd };
  virtual ~LineInput() = default;
  // Waits at most timeoutMs (-1: without a limit) for one line, given without its line end.
  virtual Status readLine(std::string& line, int timeoutMs) = 0;
};

// The process's standard input.
std::unique_ptr<LineInput> makeStandardInput();

struct HeadlessConfig {
  AnswerQueue answers;            // given in advance
  std::string saveTo;             // --save-to DIR; empty: the proposed place
  bool interactive = false;       // ask on the input when no answer is queued
  bool outputIsTerminal = false;  // repaint lines in place, count time-outs down
  int columns = 0;                // the output terminal's width, 0 when unknown
  // The login for a server that asks for one (--user, HAULMARK_USER, HAULMARK_PASSWORD).
  std::string loginUser;
  std::string loginPassword;
  // Asked when a signal interrupts a wait for typing: true ends the question as if cancelled
  // (the run is stopping); false or unset goes on waiting.
  std::function<bool()> stopRequested;
};

// The settings of a real run: interactive when standard input is a terminal and
// nonInteractive (--non-interactive) is not set; output facts from standard output.
HeadlessConfig terminalConfig(AnswerQueue answers, std::string saveTo, bool nonInteractive);

class HeadlessFace final : public MessageBoxHost, public StartupFace {
 public:
  HeadlessFace(HeadlessConfig config, LineInput& input, std::ostream& out, std::ostream& notes,
               platform::Clock& clock = platform::Clock::Steady());
  ~HeadlessFace() override;
  HeadlessFace(const HeadlessFace&) = delete;
  HeadlessFace& operator=(const HeadlessFace&) = delete;

  // A face on the process's standard streams (input, output for texts, error for notes).
  static std::unique_ptr<HeadlessFace> onTerminal(HeadlessConfig config);

  // Makes this face the message box host and the start-up face; the destructor undoes it.
  void install();

  // Answers given in advance that no question took (start-up may mention them).
  size_t unusedAnswers() const { return config_.answers.size(); }

  // MessageBoxHost
  int Show(const MessageBoxRequest& request) override;

  // StartupFace
  void ShowSplash() override;
  void HideSplash() override {}
  bool ShowStartWebPage(const std::string& url, const std::string& title, int width, int height,
                        const std::string& errorPage, const PageFields& fields) override;
  bool ChooseFile(const std::vector<ChooseFileEntry>& entries, int32_t& chosenSlot) override;
  bool SaveTo(SaveToPage& page) override;
  ExistingFilesChoice AskExistingFiles() override;
  void ShowChecking(const std::string& text) override;
  void SetCheckingProgress(int percent) override;
  void CloseChecking() override;
  void ShowText(const std::string& title, const std::string& text) override;
  bool EditProxySettings(ProxyForm& form) override;

 private:
  HeadlessFace(HeadlessConfig config, std::unique_ptr<LineInput> input);

  // Questions with buttons.
  int ask(const Choice& choice);
  bool takeQueuedAnswer(const Choice& choice, int& answer);
  int askTyped(const Choice& choice);
  int answerUnattended(const Choice& choice);
  void printChoice(const Choice& choice);
  void printAnswer(const Choice& choice, int answer);
  std::string countdown(const Choice& choice, uint64_t leftMs) const;

  // Pages.
  bool askEntry(const std::vector<ChooseFileEntry>& entries, size_t& index);
  bool askSavePath(const SaveToPage& page, std::string& path);
  std::string pathFromOption(const SaveToPage& page);
  void printSpace(const SaveToPage& page, const std::string& path);

  // Reading and writing.
  bool interactive() const { return config_.interactive && !inputEnded_; }
  LineInput::Status readTyped(std::string& line, int timeoutMs);
  void note(const std::string& text);
  void heading(const std::string& title);
  void repaint(const std::string& line);
  void endOpenLine();

  HeadlessConfig config_;
  std::unique_ptr<LineInput> ownedInput_;
  LineInput& input_;
  // Both pass what they print through TerminalText.
  TerminalStream out_;
  TerminalStream notes_;
  platform::Clock& clock_;
  bool inputEnded_ = false;
  bool lineOpen_ = false;  // a repainted line without its line end is on the terminal
  bool installed_ = false;
  std::string checkingText_;
  int checkingPercent_ = -1;
  int checkingTenth_ = -1;  // plain output: the last tenth of progress printed
};

}  // namespace ui::headless
