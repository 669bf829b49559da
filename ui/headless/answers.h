#pragma once
// The answers a script gives in advance, in the order the questions come: from --answer
// A[,A...] or, when no --answer is given, from the HAULMARK_ANSWERS environment variable (same
// syntax). An answer is a word (yes, no, cancel, ok, retry, delete, continue; letter case
// ignored) or a positive number: the number printed beside a button, or an entry of the Choose
// File list.
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace ui::headless {

inline constexpr const char* kAnswersVariable = "HAULMARK_ANSWERS";

enum class AnswerWord { kNumber, kYes, kNo, kCancel, kOk, kRetry, kDelete, kContinue };

struct Answer {
  AnswerWord word = AnswerWord::kNumber;
  int number = 0;  // for kNumber: 1 to kMaxAnswerNumber

  // The answer as a user writes it: "yes", "3".
  std::string text() const;
  bool operator==(const Answer&) const = default;
};

inline constexpr int kMaxAnswerNumber = 9999;

// One answer, letter case and surrounding blanks ignored. False when text is none.
bool parseAnswer(std::string_view text, Answer& answer);

class AnswerQueue {
 public:
  // Appends a comma-separated list. A malformed list appends nothing and says why in error,
  // naming the wrong entry. An empty list (or only blanks) adds no answers and is no error.
  bool append(std::string_view list, std::string& error);

  bool empty() const { return answers_.empty(); }
  size_t size() const { return answers_.size(); }
  const Answer& front() const { return answers_.front(); }
  Answer take();

 private:
  std::deque<Answer> answers_;
};

// The answers of a run. optionLists holds the value of every --answer given, in order; when
// there is at least one, they are the answers and the environment is not looked at (the
// command line wins, even over a malformed variable). Otherwise environmentValue (nullptr when
// the variable is unset) gives them. False on a malformed list, with error ready to print
// (the program then exits with its usage status).
bool collectAnswers(const std::vector<std::string>& optionLists, const char* environmentValue,
                    AnswerQueue& queue, std::string& error);

}  // namespace ui::headless
