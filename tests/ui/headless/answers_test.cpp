/*
 * Turns comma-separated answer lists into a queue and reads the queue back as text to compare. The
 * parsing tests append straight to an AnswerQueue; the last test goes through collectAnswers,
 * which picks either the option lists or the environment's list. Queues that must survive a
 * failure are filled beforehand, so a half-applied list would show.
 */
#include "ui/headless/answers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ui::headless {
namespace {

// Empties its own copy, taken by value, so the caller's queue keeps its answers.
std::vector<std::string> texts(AnswerQueue queue) {
  std::vector<std::string> out;
  while (!queue.empty())
    out.push_back(queue.take().text());
  return out;
}

// Words come back in lower case and numbers without leading zeros, so "0009" reads as "9". A blank
// list is valid and adds nothing, unlike the blank entry in "yes,,no" below.
TEST(AnswerQueueTest, ParsesWordsAndNumbersInOrder) {
  struct Case {
    const char* list;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"yes", {"yes"}},
      {"YES,No,cAnCeL", {"yes", "no", "cancel"}},
      {"ok,retry,delete,continue", {"ok", "retry", "delete", "continue"}},
      {" 1 , 7,\t2 ", {"1", "7", "2"}},
      {"0009", {"9"}},
      {"", {}},
      {"  ", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    AnswerQueue queue;
    std::string error;
    ASSERT_TRUE(queue.append(c.list, error)) << error;
    EXPECT_EQ(texts(queue), c.expected);
  }
}

TEST(AnswerQueueTest, MalformedListAddsNothingAndNamesTheEntry) {
  const char* bad[] = {"yes,maybe", "yes,,no", "yes,", "0",      "-1",
                       "10000",     "y",       "1.5",  "yes no", "00001"};
  for (const char* list : bad) {
    SCOPED_TRACE(list);
    AnswerQueue queue;
    std::string error;
    // The "ok" already queued must be all that is left: "yes,maybe" may not leave its good first
    // half behind.
    ASSERT_TRUE(queue.append("ok", error));
    EXPECT_FALSE(queue.append(list, error));
    EXPECT_NE(error.find("is not an answer"), std::string::npos) << error;
    EXPECT_EQ(texts(queue), std::vector<std::string>{"ok"});
  }
  AnswerQueue queue;
  std::string error;
  EXPECT_FALSE(queue.append("yes,maybe", error));
  EXPECT_NE(error.find("'maybe'"), std::string::npos) << error;
}

TEST(CollectAnswersTest, CommandLineWinsOverTheEnvironment) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    const char* environment;
    bool ok;
    std::vector<std::string> expected;
    const char* errorPrefix;
  };
  const Case cases[] = {
      {"options only", {"yes,no", "3"}, nullptr, true, {"yes", "no", "3"}, ""},
      {"environment only", {}, "cancel,ok", true, {"cancel", "ok"}, ""},
      {"options win", {"no"}, "yes,yes", true, {"no"}, ""},
      {"an empty option still wins", {""}, "yes", true, {}, ""},
      {"a bad variable is ignored beside options", {"ok"}, "bogus", true, {"ok"}, ""},
      {"neither", {}, nullptr, true, {}, ""},
      {"bad option", {"yes", "nope"}, nullptr, false, {}, "--answer: "},
      {"bad variable", {}, "yes,nope", false, {}, "HAULMARK_ANSWERS: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnswerQueue queue;
    std::string error;
    // Success replaces this "retry" rather than adding to it, which is why no expected list holds
    // it; failure leaves it alone.
    ASSERT_TRUE(queue.append("retry", error));
    const bool ok = collectAnswers(c.options, c.environment, queue, error);
    EXPECT_EQ(ok, c.ok);
    if (ok) {
      EXPECT_EQ(texts(queue), c.expected);
    } else {
      EXPECT_EQ(error.rfind(c.errorPrefix, 0), 0u) << error;
      EXPECT_EQ(texts(queue), std::vector<std::string>{"retry"});  // untouched
    }
  }
}

}  // namespace
}  // namespace ui::headless
