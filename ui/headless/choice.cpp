/*
 * Builds the Choice for a message box or the existing-files window and maps an answer back to one
 * of its buttons. The return codes and the answers for Enter, time-out and unattended runs are
 * fixed while the Choice is built; the find functions then pick a button by scripted answer, typed
 * line or return code, and buttonLines and typingHint print the same buttons. The pointers
 * returned point into the Choice's own vector, so the Choice must outlive them unchanged.
 */
#include "ui/headless/choice.h"

#include "app/store/placeholders.h"
#include "ui/headless/plain_text.h"

namespace ui::headless {
namespace {

// The default caption of every window of the program.
constexpr std::string_view kProgramCaption = "XHaulmarkParcelX";
constexpr std::string_view kExistingFilesText =
    "One or more files to download already exist on your computer.\r\n\r\nDelete the files and "
    "restart or continue and use the existing files?";

// The label's first letter becomes the key. That works because no two labels within one message
// box set start with the same letter.
ChoiceButton button(int number, int answer, const char* label, AnswerWord word) {
  return ChoiceButton{number, answer, label, label[0], word};
}

std::vector<ChoiceButton> messageBoxButtons(uint32_t style) {
  // The low four bits select the button set; icon and default-button flags sit above them and
  // would match no case if left in.
  switch (style & 0xF) {
    case MB_OKCANCEL:
      return {button(1, IDOK, "OK", AnswerWord::kOk),
              button(2, IDCANCEL, "Cancel", AnswerWord::kCancel)};
    case MB_YESNOCANCEL:
      return {button(1, IDYES, "Yes", AnswerWord::kYes), button(2, IDNO, "No", AnswerWord::kNo),
              button(3, IDCANCEL, "Cancel", AnswerWord::kCancel)};
    case MB_YESNO:
      return {button(1, IDYES, "Yes", AnswerWord::kYes), button(2, IDNO, "No", AnswerWord::kNo)};
    case MB_RETRYCANCEL:
      return {button(1, IDRETRY, "Retry", AnswerWord::kRetry),
              button(2, IDCANCEL, "Cancel", AnswerWord::kCancel)};
    default:  // any other set behaves as a plain OK box
      return {button(1, IDOK, "OK", AnswerWord::kOk)};
  }
}

char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string buttonText(const ChoiceButton& b) {
  std::string text = "(" + std::to_string(b.number) + ") ";
  // The bracket marks the key only where it is the label's first letter: key 'Y' turns "Yes" into
  // "(1) [Y]es". With key 0 the label is printed bare.
  if (b.key == 0 || b.label.empty() || upper(b.label[0]) != upper(b.key)) return text + b.label;
  return text + "[" + b.label.substr(0, 1) + "]" + b.label.substr(1);
}

}  // namespace

Choice messageBoxChoice(const MessageBoxRequest& request) {
  Choice choice;
  choice.title = ApplyNamePlaceholders(request.title.empty() ? kProgramCaption : request.title);
  choice.text = withNewLines(markupAsPlainText(request.text));
  // Each set has at least one button, which the front() call below relies on.
  choice.buttons = messageBoxButtons(request.style);
  // Enter is the first button's accelerator, whichever button is the default.
  choice.enterAnswer = choice.buttons.front().answer;
  choice.timeoutSeconds = request.timeoutSeconds;
  choice.timeoutAnswer = DefaultAnswer(request, true);
  choice.unattendedAnswer = DefaultAnswer(request, false);
  return choice;
}

Choice existingFilesChoice() {
  Choice choice;
  choice.title = ApplyNamePlaceholders(kProgramCaption);
  choice.text = withNewLines(ApplyNamePlaceholders(kExistingFilesText));
  // Number and return code are the same here, and the code is cast straight to
  // ExistingFilesChoice, so 1, 7 and 2 must keep matching that enum. Key 0 means these buttons are
  // picked by word or number, not by letter.
  choice.buttons = {
      ChoiceButton{1, 1, "Delete existing files and restart", 0, AnswerWord::kDelete},
      ChoiceButton{7, 7, "Continue using the existing files", 0, AnswerWord::kContinue},
      ChoiceButton{2, 2, "Cancel", 0, AnswerWord::kCancel},
  };
  // Deleting files is never what an empty line means.
  choice.enterAnswer = 0;
  // 2 is Cancel, so a run without anyone to answer neither deletes the files nor goes on with
  // them.
  choice.timeoutAnswer = choice.unattendedAnswer = 2;
  return choice;
}

const ChoiceButton* findButton(const Choice& choice, const Answer& answer) {
  for (const ChoiceButton& b : choice.buttons) {
    // A number is compared with the printed number, not with the return code: "2" picks No in a
    // yes/no box whatever IDNO is. A word the box lacks, such as "ok" there, picks nothing.
    if (answer.word == AnswerWord::kNumber ? b.number == answer.number : b.word == answer.word)
      return &b;
  }
  return nullptr;
}

const ChoiceButton* findTypedButton(const Choice& choice, std::string_view typed) {
  typed = trimBlanks(typed);
  if (typed.empty())
    return choice.enterAnswer ? findButtonByAnswer(choice, choice.enterAnswer) : nullptr;
  // Letters are tried before parseAnswer, which knows only whole words and numbers. A single digit
  // matches no key and falls through to it.
  if (typed.size() == 1) {
    for (const ChoiceButton& b : choice.buttons)
      if (b.key != 0 && upper(b.key) == upper(typed[0])) return &b;
  }
  Answer answer;
  return parseAnswer(typed, answer) ? findButton(choice, answer) : nullptr;
}

const ChoiceButton* findButtonByAnswer(const Choice& choice, int answer) {
  for (const ChoiceButton& b : choice.buttons)
    if (b.answer == answer) return &b;
  return nullptr;
}

std::string buttonLines(const Choice& choice, int width) {
  std::string line = " ";
  for (const ChoiceButton& b : choice.buttons)
    line += "  " + buttonText(b);
  // The size includes the indent but not the newline, so a line of exactly width characters stays
  // whole.
  if (line.size() <= static_cast<size_t>(width)) return line + "\n";
  std::string lines;
  for (const ChoiceButton& b : choice.buttons)
    lines += "  " + buttonText(b) + "\n";
  return lines;
}

std::string typingHint(const Choice& choice) {
  std::string hint;
  for (const ChoiceButton& b : choice.buttons) {
    if (!hint.empty()) hint += '/';
    // Setting bit 0x20 makes an ASCII letter lower case: 'Y' (0x59) becomes 'y' (0x79). Buttons
    // without a key show their word, giving "delete/continue/cancel" for the existing-files
    // question.
    hint += b.key ? std::string(1, static_cast<char>(b.key | 0x20)) : Answer{b.word, 0}.text();
  }
  // An enterAnswer of 0 matches no button, so the Enter part is left out.
  if (const ChoiceButton* enter = findButtonByAnswer(choice, choice.enterAnswer))
    hint += ", Enter = " + enter->label;
  return hint;
}

}  // namespace ui::headless
