/*
 * Turns comma-separated answer texts into a queue of Answer values that questions take from the
 * front. collectAnswers picks the source and hands each list to AnswerQueue::append, which splits
 * it and gives each entry to parseAnswer; that tries the word table first and a number second.
 * Both levels build their result aside and store it only once everything has parsed, so a failure
 * leaves the caller's queue as it was.
 */
#include "ui/headless/answers.h"

#include <utility>

#include "ui/headless/plain_text.h"

namespace ui::headless {
namespace {

struct NamedWord {
  std::string_view name;
  AnswerWord word;
};

// Read in both directions: parseAnswer looks for the name, Answer::text for the word. kNumber has
// no row because its text comes from the number.
constexpr NamedWord kWords[] = {
    {"yes", AnswerWord::kYes},           {"no", AnswerWord::kNo},
    {"cancel", AnswerWord::kCancel},     {"ok", AnswerWord::kOk},
    {"retry", AnswerWord::kRetry},       {"delete", AnswerWord::kDelete},
    {"continue", AnswerWord::kContinue},
};

bool parseNumber(std::string_view text, int& number) {
  // Four digits at most keep the sum below from overflowing. Leading zeros count as digits: "0012"
  // gives 12, "00012" is refused.
  if (text.empty() || text.size() > 4) return false;
  number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + (c - '0');
  }
  return number >= 1 && number <= kMaxAnswerNumber;
}

}  // namespace

std::string Answer::text() const {
  if (word == AnswerWord::kNumber) return std::to_string(number);
  for (const NamedWord& named : kWords)
    if (named.word == word) return std::string(named.name);
  return {};
}

bool parseAnswer(std::string_view text, Answer& answer) {
  text = trimBlanks(text);
  for (const NamedWord& named : kWords) {
    if (equalNoCase(text, named.name)) {
      answer = Answer{named.word, 0};
      return true;
    }
  }
  int number = 0;
  if (!parseNumber(text, number)) return false;
  answer = Answer{AnswerWord::kNumber, number};
  return true;
}

bool AnswerQueue::append(std::string_view list, std::string& error) {
  // This must come before the loop, where a blank entry is an error: "yes,,no" and "yes," are
  // refused, while a wholly blank list is accepted.
  if (trimBlanks(list).empty()) return true;
  std::deque<Answer> parsed;
  size_t start = 0;
  for (;;) {
    const size_t comma = list.find(',', start);
    const std::string_view entry = list.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    Answer answer;
    if (!parseAnswer(entry, answer)) {
      error = "'" + std::string(trimBlanks(entry)) +
              "' is not an answer (yes, no, cancel, ok, retry, delete, continue or a number "
              "from 1 to " +
              std::to_string(kMaxAnswerNumber) + ")";
      return false;
    }
    parsed.push_back(answer);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  answers_.insert(answers_.end(), parsed.begin(), parsed.end());
  return true;
}

Answer AnswerQueue::take() {
  // The queue must not be empty here; callers check empty() first.
  Answer answer = answers_.front();
  answers_.pop_front();
  return answer;
}

bool collectAnswers(const std::vector<std::string>& optionLists, const char* environmentValue,
                    AnswerQueue& queue, std::string& error) {
  AnswerQueue collected;
  std::string why;
  if (!optionLists.empty()) {
    // Several lists join in order: "yes,no" and then "3" give yes, no, 3. A blank list still
    // counts as given and keeps the environment out.
    for (const std::string& list : optionLists) {
      if (!collected.append(list, why)) {
        error = "--answer: " + why;
        return false;
      }
    }
  } else if (environmentValue && !collected.append(environmentValue, why)) {
    error = std::string(kAnswersVariable) + ": " + why;
    return false;
  }
  queue = std::move(collected);
  return true;
}

}  // namespace ui::headless
