// Questions with buttons: the message boxes and the existing-files window.
#include <ostream>

#include "ui/headless/choice.h"
#include "ui/headless/headless_face.h"

namespace ui::headless {
namespace {

constexpr int kDefaultWidth = 80;
// Saves the cursor, goes to the start of the line, ... restores the cursor: the count-down at
// the start of the prompt changes while the user's typing after it stays where it is.
constexpr const char* kSaveCursorToLineStart = "\0337\r";
constexpr const char* kRestoreCursor = "\0338";

std::string labelOf(const Choice& choice, int answer) {
  const ChoiceButton* b = findButtonByAnswer(choice, answer);
  return b ? b->label : std::to_string(answer);
}

}  // namespace

int HeadlessFace::Show(const MessageBoxRequest& request) {
  return ask(messageBoxChoice(request));
}

ExistingFilesChoice HeadlessFace::AskExistingFiles() {
  return static_cast<ExistingFilesChoice>(ask(existingFilesChoice()));
}

int HeadlessFace::ask(const Choice& choice) {
  printChoice(choice);
  int answer = 0;
  // Answers given in advance are for the questions that wait for one; a question with a
  // time-out answers itself, and how many of those come depends on the network.
  if (choice.timeoutSeconds < 0 && takeQueuedAnswer(choice, answer)) return answer;
  if (interactive()) return askTyped(choice);
  return answerUnattended(choice);
}

void HeadlessFace::printChoice(const Choice& choice) {
  heading(choice.title);
  out_ << choice.text;
  if (!choice.text.empty() && choice.text.back() != '\n') out_ << '\n';
  out_ << buttonLines(choice, config_.columns > 0 ? config_.columns : kDefaultWidth);
  out_.flush();
}

void HeadlessFace::printAnswer(const Choice& choice, int answer) {
  out_ << "Answer: " << labelOf(choice, answer) << '\n';
  out_.flush();
}

bool HeadlessFace::takeQueuedAnswer(const Choice& choice, int& answer) {
  if (config_.answers.empty()) return false;
  const Answer given = config_.answers.take();
  if (const ChoiceButton* b = findButton(choice, given)) {
    answer = b->answer;
  } else {
    // A script that answers the wrong question must not hang on a terminal either: the
    // question takes the answer it takes when nobody answers.
    answer = choice.unattendedAnswer;
    note("the answer '" + given.text() + "' is not one of this question's buttons; answered " +
         labelOf(choice, answer));
  }
  printAnswer(choice, answer);
  return true;
}

int HeadlessFace::answerUnattended(const Choice& choice) {
  int answer;
  if (choice.timeoutSeconds >= 0) {
    answer = choice.timeoutAnswer;
    note("answered " + labelOf(choice, answer) + " after time-out (" +
         std::to_string(choice.timeoutSeconds) +
         " s, not waited for: nobody can answer in this run)");
  } else {
    answer = choice.unattendedAnswer;
    note("no answer given; answered " + labelOf(choice, answer));
  }
  printAnswer(choice, answer);
  return answer;
}

std::string HeadlessFace::countdown(const Choice& choice, uint64_t leftMs) const {
  const std::string most = std::to_string(choice.timeoutSeconds);
  std::string seconds = std::to_string((leftMs + 999) / 1000);
  if (seconds.size() < most.size()) seconds.insert(0, most.size() - seconds.size(), ' ');
  return "[" + labelOf(choice, choice.timeoutAnswer) + " in " + seconds + " s] ";
}

int HeadlessFace::askTyped(const Choice& choice) {
  const bool timed = choice.timeoutSeconds >= 0;
  const uint64_t deadline =
      timed ? clock_.NowMs() + static_cast<uint64_t>(choice.timeoutSeconds) * 1000 : 0;
  const std::string prompt = "Answer (" + typingHint(choice) + "): ";
  for (;;) {
    if (timed && clock_.NowMs() < deadline) out_ << countdown(choice, deadline - clock_.NowMs());
    out_ << prompt;
    out_.flush();
    std::string line;
    LineInput::Status status = LineInput::Status::kTimedOut;
    for (;;) {
      int waitMs = -1;
      if (timed) {
        const uint64_t now = clock_.NowMs();
        if (now >= deadline) break;
        // Wake when the shown count changes.
        const uint64_t left = deadline - now;
        waitMs = static_cast<int>(left % 1000 ? left % 1000 : 1000);
      }
      status = readTyped(line, waitMs);
      if (status != LineInput::Status::kTimedOut) break;
      const uint64_t now = clock_.NowMs();
      if (timed && now < deadline && config_.outputIsTerminal) {
        out_.control(kSaveCursorToLineStart);
        out_ << countdown(choice, deadline - now);
        out_.control(kRestoreCursor);
        out_.flush();
      }
    }
    if (status == LineInput::Status::kLine) {
      if (const ChoiceButton* b = findTypedButton(choice, line)) return b->answer;
      out_ << "Please answer with " << typingHint(choice) << ", or a button's number.\n";
      continue;
    }
    out_ << '\n';
    if (status == LineInput::Status::kTimedOut) {
      note("answered " + labelOf(choice, choice.timeoutAnswer) + " after time-out");
      printAnswer(choice, choice.timeoutAnswer);
      return choice.timeoutAnswer;
    }
    if (status == LineInput::Status::kInterrupted) {
      note("interrupted; answered " + labelOf(choice, choice.unattendedAnswer));
      printAnswer(choice, choice.unattendedAnswer);
      return choice.unattendedAnswer;
    }
    note("the input ended; nobody can answer any more");
    return answerUnattended(choice);
  }
}

}  // namespace ui::headless
