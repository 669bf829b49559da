#pragma once
// A question with buttons, as the terminal face asks it: the message boxes and the
// existing-files window both become one of these.
#include <string>
#include <string_view>
#include <vector>

#include "ui/headless/answers.h"
#include "ui/model/message_box.h"

namespace ui::headless {

struct ChoiceButton {
  int number = 0;  // printed beside the button; a script or the user may answer with it
  int answer = 0;  // what choosing the button returns
  std::string label;
  char key = 0;                           // its accelerator letter (either case), 0 for none
  AnswerWord word = AnswerWord::kNumber;  // the answer word that picks it
};

struct Choice {
  std::string title;  // placeholders applied
  std::string text;   // plain, lines end with '\n'
  std::vector<ChoiceButton> buttons;
  int enterAnswer = 0;  // the answer of an empty line; 0 when Enter answers nothing
  int timeoutSeconds = kNoTimeout;
  int timeoutAnswer = 0;     // the default button's answer, taken when the time-out runs out
  int unattendedAnswer = 0;  // taken when nobody can answer a question without a time-out
};

// A message box: its buttons numbered 1 to 3 from the left, with its accelerator letters.
Choice messageBoxChoice(const MessageBoxRequest& request);

// The existing-files window: buttons 1 (delete and restart), 7 (continue), 2 (cancel).
Choice existingFilesChoice();

// The button an answer picks, nullptr when the question does not offer it.
const ChoiceButton* findButton(const Choice& choice, const Answer& answer);
// The button a typed line picks (a letter, a word or a number; an empty line is Enter), nullptr
// when it picks none.
const ChoiceButton* findTypedButton(const Choice& choice, std::string_view typed);
const ChoiceButton* findButtonByAnswer(const Choice& choice, int answer);

// The buttons as one line ("(1) [Y]es   (2) [N]o") or, when that would be longer than width,
// one line each.
std::string buttonLines(const Choice& choice, int width);
// What the prompt says can be typed: "y/n/c, Enter = Yes".
std::string typingHint(const Choice& choice);

}  // namespace ui::headless
