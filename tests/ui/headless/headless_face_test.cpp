/*
 * Runs the text-only face against scripted typing, string streams and a manual clock, so
 * questions, time-outs and countdowns are checked without a terminal or real waiting. Each test
 * builds a face through the fixture's face(), asks it something, then compares the answer with
 * what was printed, what was noted and how far the clock moved. Input, streams and clock belong to
 * the fixture and outlive any one face, so leftovers carry over to the next face unless a test
 * clears them or checks that none remain. SaveToTest adds a temporary folder for the questions
 * about where to save.
 */
#include "ui/headless/headless_face.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/store/placeholders.h"
#include "platform/clock.h"
#include "tests/support/temp_dir.h"

namespace ui::headless {
namespace {

using Status = LineInput::Status;

// Typing as a test scripts it: each step comes after a delay on the test's clock. A timed read
// that nothing arrives for moves the clock by its whole time-out, so time-outs take no real time.
class ScriptedInput final : public LineInput {
 public:
  explicit ScriptedInput(platform::ManualClock& clock) : clock_(clock) {}

  // The delay counts from the moment the step before it was taken, not from the start of the test:
  // steps of 1500 and 1200 ms arrive at 1500 and 2700.
  void type(std::string line, uint64_t afterMs = 0) {
    steps_.push_back({afterMs, Status::kLine, std::move(line)});
  }
  void interrupt(uint64_t afterMs = 0) { steps_.push_back({afterMs, Status::kInterrupted, {}}); }
  void end() { steps_.push_back({0, Status::kEnd, {}}); }

  // Plays the front step if it falls due within the time-out, otherwise lets the time-out pass. A
  // negative time-out waits without limit.
  Status readLine(std::string& line, int timeoutMs) override {
    // Timed-out reads count too, so a count of zero proves that the face did not touch the input
    // at all.
    ++reads_;
    if (steps_.empty()) {
      // Nobody types any more: a wait without a limit would never end.
      if (timeoutMs < 0) return Status::kEnd;
      clock_.Advance(static_cast<uint64_t>(timeoutMs));
      return Status::kTimedOut;
    }
    Step& step = steps_.front();
    // A step that comes too late stays queued with its delay shortened: 3500 ms read with a 1000
    // ms time-out leaves 2500 ms for the next read. A step due exactly at the time-out is
    // delivered, not timed out.
    if (timeoutMs >= 0 && step.afterMs > static_cast<uint64_t>(timeoutMs)) {
      step.afterMs -= static_cast<uint64_t>(timeoutMs);
      clock_.Advance(static_cast<uint64_t>(timeoutMs));
      return Status::kTimedOut;
    }
    // Only what is left of the delay is added here, since earlier timed-out reads have already
    // moved the clock by the rest.
    clock_.Advance(step.afterMs);
    const Status status = step.status;
    line = step.line;
    steps_.pop_front();
    return status;
  }

  int reads() const { return reads_; }
  size_t pending() const { return steps_.size(); }

 private:
  struct Step {
    uint64_t afterMs;
    Status status;
    std::string line;
  };
  platform::ManualClock& clock_;
  std::deque<Step> steps_;
  int reads_ = 0;
};

// Holds everything a face writes to or reads from, so that a test can look at it after the face
// has answered.
class HeadlessFaceTest : public ::testing::Test {
 protected:
  void SetUp() override { SetPlaceholderNames("Acme Fetch", "Widget Pro"); }
  // The names are shared by the whole process, so they are cleared again for whatever test runs
  // next.
  void TearDown() override { SetPlaceholderNames("", ""); }

  // Builds a new face and destroys the one before it, so a reference from an earlier call is dead
  // after the next one. The answers, saveTo_ and both flags are fixed at this call; saveTo_ has to
  // be set first.
  HeadlessFace& face(const std::string& answers = "", bool interactive = false,
                     bool terminal = false) {
    HeadlessConfig config;
    std::string error;
    EXPECT_TRUE(config.answers.append(answers, error)) << error;
    config.interactive = interactive;
    config.outputIsTerminal = terminal;
    config.saveTo = saveTo_;
    // Asks for stop_ when the face calls it, so a test may change the flag after the face was
    // built.
    config.stopRequested = [this] { return stop_; };
    face_ = std::make_unique<HeadlessFace>(std::move(config), input_, out_, notes_, clock_);
    return *face_;
  }

  static MessageBoxRequest box(uint32_t style, int timeout = kNoTimeout,
                               std::string text = "Go on?") {
    MessageBoxRequest request;
    request.text = std::move(text);
    request.style = style;
    request.timeoutSeconds = timeout;
    return request;
  }

  // The order of these members matters: input_ refers to clock_ and so follows it, and face_ comes
  // last so that it is destroyed before the streams, input and clock it uses.
  platform::ManualClock clock_;
  ScriptedInput input_{clock_};
  std::ostringstream out_;
  std::ostringstream notes_;
  std::string saveTo_;
  bool stop_ = false;
  std::unique_ptr<HeadlessFace> face_;
};

// A number picks a button by its position in the box, so "2" is No in a Yes/No/Cancel box but
// Cancel in an OK/Cancel box. An answer that does not fit is used up all the same and is not kept
// for the next box.
TEST_F(HeadlessFaceTest, QueuedAnswersAnswerBoxesInOrder) {
  struct Case {
    uint32_t style;
    const char* answer;
    int expected;
    bool fits;
  };
  const Case cases[] = {
      {MB_OK, "ok", IDOK, true},
      {MB_OK, "1", IDOK, true},
      {MB_OKCANCEL, "cancel", IDCANCEL, true},
      {MB_OKCANCEL, "2", IDCANCEL, true},
      {MB_YESNOCANCEL, "yes", IDYES, true},
      {MB_YESNOCANCEL, "2", IDNO, true},
      {MB_YESNOCANCEL, "3", IDCANCEL, true},
      {MB_YESNO | MB_DEFBUTTON2, "YES", IDYES, true},
      {MB_RETRYCANCEL, "retry", IDRETRY, true},
      // Answers the box does not offer: a note, and the answer nobody gives.
      {MB_OK, "yes", IDOK, false},
      {MB_YESNO, "3", IDNO, false},
      {MB_YESNO, "ok", IDNO, false},
      {MB_RETRYCANCEL, "no", IDCANCEL, false},
      {MB_YESNOCANCEL, "7", IDCANCEL, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.answer) + " style " + std::to_string(c.style));
    notes_.str("");
    // Interactive, so a box that ignored the queue would read the (empty) input instead.
    HeadlessFace& f = face(c.answer, true);
    EXPECT_EQ(f.Show(box(c.style)), c.expected);
    EXPECT_EQ(f.unusedAnswers(), 0u);
    EXPECT_EQ(input_.reads(), 0);
    // The note has to appear exactly when the answer does not fit, so a needless note fails as
    // well as a missing one.
    EXPECT_EQ(notes_.str().find("is not one of this question's buttons") != std::string::npos,
              !c.fits)
        << notes_.str();
  }
}

// Boxes and the existing-files question draw on the same queue, so the answers must be listed in
// the order in which the questions come.
TEST_F(HeadlessFaceTest, AnswersAreTakenOneByOneAcrossQuestions) {
  HeadlessFace& f = face("no,continue,yes");
  EXPECT_EQ(f.Show(box(MB_YESNO)), IDNO);
  EXPECT_EQ(f.AskExistingFiles(), ExistingFilesChoice::kContinue);
  EXPECT_EQ(f.Show(box(MB_YESNOCANCEL)), IDYES);
  // Nothing left: the Cancel-like answer.
  EXPECT_EQ(f.Show(box(MB_YESNOCANCEL)), IDCANCEL);
  EXPECT_NE(notes_.str().find("no answer given; answered Cancel"), std::string::npos);
}

TEST_F(HeadlessFaceTest, BoxWithTimeoutLeavesQueuedAnswersForTheOthers) {
  HeadlessFace& f = face("no");
  // The box is answered at once with its default button, Yes, although "no" is waiting. Taking the
  // "no" here would leave the next box without its answer.
  EXPECT_EQ(f.Show(box(MB_YESNO, 180)), IDYES);
  EXPECT_EQ(f.unusedAnswers(), 1u);
  EXPECT_EQ(f.Show(box(MB_YESNO)), IDNO);
}

// Without a time-out a box gets its Cancel-like answer; with one it gets its default button, as if
// the time had run out. Zero counts as a time-out: the Yes/No box gives Yes with 0 but No with
// kNoTimeout.
TEST_F(HeadlessFaceTest, UnattendedAnswersOfEveryBox) {
  struct Case {
    uint32_t style;
    int timeout;
    int expected;
  };
  const Case cases[] = {
      {MB_OK, kNoTimeout, IDOK},
      {MB_OKCANCEL, kNoTimeout, IDCANCEL},
      {MB_YESNOCANCEL, kNoTimeout, IDCANCEL},
      {MB_YESNO, kNoTimeout, IDNO},
      {MB_RETRYCANCEL, kNoTimeout, IDCANCEL},
      {MB_OK | MB_ICONERROR, 180, IDOK},
      {MB_OKCANCEL, 180, IDOK},
      {MB_OKCANCEL | MB_DEFBUTTON2, 180, IDCANCEL},
      {MB_YESNOCANCEL, 180, IDYES},
      {MB_YESNOCANCEL | MB_DEFBUTTON2, 180, IDNO},
      {MB_YESNO, 0, IDYES},
      {MB_YESNO | MB_DEFBUTTON2, 180, IDNO},
      {MB_RETRYCANCEL, 180, IDRETRY},
      {MB_RETRYCANCEL | MB_DEFBUTTON2, 180, IDCANCEL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("style " + std::to_string(c.style) + " time-out " + std::to_string(c.timeout));
    notes_.str("");
    const uint64_t before = clock_.NowMs();
    EXPECT_EQ(face().Show(box(c.style, c.timeout)), c.expected);
    EXPECT_EQ(clock_.NowMs(), before);  // a run nobody can answer never sits out a time-out
    EXPECT_EQ(input_.reads(), 0);
    EXPECT_EQ(notes_.str().find("after time-out") != std::string::npos, c.timeout >= 0)
        << notes_.str();
  }
}

// Tags are removed in the text with a closed <B> pair, and then the lower-case <i> pair goes too.
// A text with only an <I> pair, or with a <B> left open, is printed as it stands. An empty title
// becomes the program's name.
TEST_F(HeadlessFaceTest, ShowsTitleTextWithoutMarkupAndTheButtons) {
  struct Case {
    const char* text;
    const char* title;
    uint32_t style;
    const char* shown;
  };
  const Case cases[] = {
      {"<B>Careful</B>: the file\r\nis <i>big</i>.", "", MB_YESNOCANCEL,
       "== Acme Fetch ==\nCareful: the file\nis big.\n   (1) [Y]es  (2) [N]o  (3) [C]ancel\n"},
      {"No bold, so <I>this</I> stays.", "XFriendlyNameX", MB_OK,
       "== Widget Pro ==\nNo bold, so <I>this</I> stays.\n   (1) [O]K\n"},
      {"<B>open<A>link", "T", MB_RETRYCANCEL,
       "== T ==\n<B>open<A>link\n   (1) [R]etry  (2) [C]ancel\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    out_.str("");
    MessageBoxRequest request = box(c.style, kNoTimeout, c.text);
    request.title = c.title;
    face().Show(request);
    // Searching backwards from position 0 can match only at the very start, so this tests a
    // prefix; what is printed after the buttons is left open.
    EXPECT_EQ(out_.str().rfind(c.shown, 0), 0u) << out_.str();
  }
}

// A line that fits no button brings the prompt again. For the Yes/No box "maybe", "c" and "7" are
// all refused, so "no" is the fourth line and four prompts are printed.
TEST_F(HeadlessFaceTest, TypedAnswers) {
  struct Case {
    uint32_t style;
    std::vector<std::string> typed;
    int expected;
    int prompts;
  };
  const Case cases[] = {
      {MB_YESNO, {"y"}, IDYES, 1},
      {MB_YESNO, {"N"}, IDNO, 1},
      {MB_YESNOCANCEL, {" cancel "}, IDCANCEL, 1},
      {MB_RETRYCANCEL, {"Retry"}, IDRETRY, 1},
      {MB_YESNOCANCEL, {"2"}, IDNO, 1},
      {MB_YESNO | MB_DEFBUTTON2, {""}, IDYES, 1},  // Enter is the first button's key
      {MB_OKCANCEL, {"o"}, IDOK, 1},
      {MB_YESNO, {"maybe", "c", "7", "no"}, IDNO, 4},
      {MB_OK, {"x", "ok"}, IDOK, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.front() + " style " + std::to_string(c.style));
    out_.str("");
    for (const std::string& line : c.typed)
      input_.type(line);
    EXPECT_EQ(face("", true).Show(box(c.style)), c.expected);
    // The input is shared by all cases, so a line left unread here would answer the next case's
    // box.
    EXPECT_EQ(input_.pending(), 0u);
    size_t prompts = 0;
    // Counts the prompts by searching on from one character past each hit.
    for (size_t at = out_.str().find("Answer ("); at != std::string::npos;
         at = out_.str().find("Answer (", at + 1))
      ++prompts;
    EXPECT_EQ(prompts, static_cast<size_t>(c.prompts)) << out_.str();
  }
}

// Nothing is scripted, so every timed read runs out and moves the clock. The time-out gives the
// default button, No, while the prompt offers Enter as Yes: the two are separate rules.
TEST_F(HeadlessFaceTest, TypedTimeoutRunsOutAndCountsDownInPlace) {
  const uint64_t before = clock_.NowMs();
  EXPECT_EQ(face("", true, true).Show(box(MB_YESNO | MB_DEFBUTTON2, 3)), IDNO);
  EXPECT_EQ(clock_.NowMs() - before, 3000u);
  const std::string out = out_.str();
  EXPECT_NE(out.find("[No in 3 s] Answer (y/n, Enter = Yes): "), std::string::npos) << out;
  // An octal escape takes at most three digits, so "\0337" is ESC followed by '7', which saves the
  // cursor, and "\0338" restores it. The countdown at the start of the line is thus repainted
  // without moving the place where the user types.
  EXPECT_NE(out.find("\0337\r[No in 2 s] \0338"), std::string::npos) << out;
  EXPECT_NE(out.find("\0337\r[No in 1 s] \0338"), std::string::npos) << out;
  EXPECT_NE(out.find("Answer: No"), std::string::npos) << out;
  EXPECT_NE(notes_.str().find("answered No after time-out"), std::string::npos);
}

TEST_F(HeadlessFaceTest, TypingBeforeTheTimeoutWins) {
  // The refused line arrives at 1500 ms and the good one 1200 ms later, so the box closes at 2700
  // ms, inside its 5 seconds.
  input_.type("wrong", 1500);
  input_.type("n", 1200);
  EXPECT_EQ(face("", true).Show(box(MB_YESNO, 5)), IDNO);
  EXPECT_EQ(clock_.NowMs() - platform::ManualClock::kDefaultStartMs, 2700u);
  // The time-out counts from when the box opened, not from the last wrong answer, and ends
  // on time, not at the next whole second after it.
  input_.type("wrong", 3500);
  // The refused line comes 3500 ms after opening, which leaves 1500 ms. Waiting on in whole
  // seconds from there would end at 5500 ms instead of 5000.
  EXPECT_EQ(face_->Show(box(MB_YESNO | MB_DEFBUTTON2, 5)), IDNO);
  EXPECT_EQ(clock_.NowMs() - platform::ManualClock::kDefaultStartMs, 2700u + 5000u);
}

// The end of the input is remembered by the face: the first box reads once and gets the
// Cancel-like answer, and the two later questions are answered as in a run nobody attends.
TEST_F(HeadlessFaceTest, EndOfInputStopsAsking) {
  input_.end();
  HeadlessFace& f = face("", true);
  EXPECT_EQ(f.Show(box(MB_YESNO)), IDNO);
  EXPECT_NE(notes_.str().find("input ended"), std::string::npos);
  // Later questions no longer wait for typing, not even out their time-outs.
  EXPECT_EQ(f.Show(box(MB_RETRYCANCEL, 60)), IDRETRY);
  EXPECT_EQ(f.AskExistingFiles(), ExistingFilesChoice::kCancel);
  // One read for three questions: the later two did not go back to the ended input.
  EXPECT_EQ(input_.reads(), 1);
  EXPECT_EQ(clock_.NowMs(), platform::ManualClock::kDefaultStartMs);
}

// An interrupted read alone does not answer a box. The face looks at stopRequested and reads on
// while that is false, which is how the "y" behind the first interruption still counts.
TEST_F(HeadlessFaceTest, SignalEndsTheQuestionOnlyWhenTheRunStops) {
  input_.interrupt();
  input_.type("y");
  EXPECT_EQ(face("", true).Show(box(MB_YESNO)), IDYES);  // another signal: keep waiting
  stop_ = true;
  input_.interrupt();
  EXPECT_EQ(face("", true).Show(box(MB_YESNOCANCEL)), IDCANCEL);
  EXPECT_NE(notes_.str().find("interrupted"), std::string::npos);
}

// The numbers here are fixed codes, not positions as in the boxes: 7 continues although there are
// only three choices. Typed answers must be a whole word or one of these codes, so Enter and "d"
// are both asked again, where a box would take Enter as its first button.
TEST_F(HeadlessFaceTest, ExistingFilesAnswers) {
  struct Case {
    const char* answers;
    std::vector<std::string> typed;
    ExistingFilesChoice expected;
  };
  const Case cases[] = {
      {"delete", {}, ExistingFilesChoice::kDeleteAndRestart},
      {"1", {}, ExistingFilesChoice::kDeleteAndRestart},
      {"Continue", {}, ExistingFilesChoice::kContinue},
      {"7", {}, ExistingFilesChoice::kContinue},
      {"cancel", {}, ExistingFilesChoice::kCancel},
      {"2", {}, ExistingFilesChoice::kCancel},
      {"yes", {}, ExistingFilesChoice::kCancel},  // not offered
      {"", {}, ExistingFilesChoice::kCancel},     // nobody answers
      {"", {"continue"}, ExistingFilesChoice::kContinue},
      {"", {"", "d", "delete"}, ExistingFilesChoice::kDeleteAndRestart},  // Enter deletes nothing
      {"", {"7"}, ExistingFilesChoice::kContinue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.answers) + (c.typed.empty() ? "" : " typed " + c.typed.back()));
    out_.str("");
    for (const std::string& line : c.typed)
      input_.type(line);
    EXPECT_EQ(face(c.answers, !c.typed.empty()).AskExistingFiles(), c.expected);
    EXPECT_EQ(input_.pending(), 0u);
  }
  EXPECT_NE(out_.str().find("(1) Delete existing files and restart"), std::string::npos);
  EXPECT_NE(out_.str().find("(7) Continue using the existing files"), std::string::npos);
  EXPECT_NE(out_.str().find("Answer (delete/continue/cancel): "), std::string::npos);
}

// The slots differ from the positions in the list, so an answer of 2 must give slot 7. A mix-up of
// position and slot would show.
const std::vector<ChooseFileEntry> kEntries = {
    {3, "Widget for XHaulmarkX"}, {7, "Widget 64-bit"}, {12, "widget.zip"}};

// A queued number is used up even when it is beyond the list, and the first entry is then chosen:
// "4" gives slot 3. A queued word other than cancel stays in the queue for a later box. A typed
// number out of range is asked again instead.
TEST_F(HeadlessFaceTest, ChooseFile) {
  struct Case {
    const char* name;
    const char* answers;
    std::vector<std::string> typed;
    bool chosen;
    int32_t slot;
    size_t unused;
  };
  const Case cases[] = {
      {"queued number", "2,yes", {}, true, 7, 1},
      {"queued cancel", "cancel", {}, false, -1, 0},
      {"number beyond the list", "4", {}, true, 3, 0},
      {"a word is left for the boxes", "yes", {}, true, 3, 1},
      {"nobody answers", "", {}, true, 3, 0},
      {"typed", "", {"3"}, true, 12, 0},
      {"typed Enter", "", {""}, true, 3, 0},
      {"typed wrong, then right", "", {"0", "four", "2"}, true, 7, 0},
      {"typed cancel", "", {"Cancel"}, false, -1, 0},
      {"a word, then typed", "no", {"2"}, true, 7, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    out_.str("");
    for (const std::string& line : c.typed)
      input_.type(line);
    HeadlessFace& f = face(c.answers, !c.typed.empty());
    int32_t slot = -1;
    EXPECT_EQ(f.ChooseFile(kEntries, slot), c.chosen);
    // The slot means something only when a file was chosen, so it is not compared after a cancel.
    if (c.chosen) {
      EXPECT_EQ(slot, c.slot);
    }
    EXPECT_EQ(f.unusedAnswers(), c.unused);
    EXPECT_EQ(input_.pending(), 0u);
  }
  EXPECT_NE(out_.str().find("== Choose File -- Acme Fetch ==\nWidget Pro has several versions"),
            std::string::npos)
      << out_.str();
  EXPECT_NE(out_.str().find("  1. Widget for Acme Fetch\n  2. Widget 64-bit\n  3. widget.zip\n"),
            std::string::npos);
  // An empty list has no first entry to fall back on, so the question reports that nothing was
  // chosen.
  int32_t slot = 0;
  EXPECT_FALSE(face().ChooseFile({}, slot));
}

class SaveToTest : public HeadlessFaceTest {
 protected:
  // The proposed place does not exist yet, and in folder mode its path has no closing slash, so
  // tests can see whether SaveTo creates the folder and adds the slash.
  SaveToPage page(bool folderMode, int64_t needed = -1) {
    SaveToPage p;
    p.folderMode = folderMode;
    p.neededSize = needed;
    p.description = "XHaulmarkParcelX will download Widget to your computer.\r\n\r\nNext!";
    p.path = folderMode ? dir_.file("proposed") : dir_.file("proposed/setup.exe");
    return p;
  }
  testing_support::TempDir dir_;
};

TEST_F(SaveToTest, SaveToOptionAnswersInEveryMode) {
  struct Case {
    bool folderMode;
    bool interactive;
    const char* expected;  // under the option's folder
  };
  const Case cases[] = {{true, false, "/"},
                        {true, true, "/"},
                        {false, false, "/setup.exe"},
                        {false, true, "/setup.exe"}};
  // This one line stays queued through all four cases. Reading it in an interactive case would
  // drop the pending count to 0.
  input_.type("/must/not/be/read");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.folderMode ? "folder" : "file") +
                 (c.interactive ? " interactive" : ""));
    // Each case gets a folder of its own, such as "newfi/a/b" for folder mode with typing, so a
    // folder made by an earlier case cannot satisfy the check below.
    const std::string folder = dir_.file(std::string("new") + (c.folderMode ? "f" : "") +
                                         (c.interactive ? "i" : "") + "/a/b");
    saveTo_ = folder + "/";
    SaveToPage p = page(c.folderMode);
    EXPECT_TRUE(face("", c.interactive).SaveTo(p));
    // Folder mode returns the option's folder with its closing slash; file mode adds the proposed
    // file name, setup.exe, to it.
    EXPECT_EQ(p.path, folder + c.expected);
    // The option's folder is created with its missing parents, whereas a proposed place that is
    // merely accepted is not created, as the next test shows.
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(input_.pending(), 1u);
  }
}

// The accepted folder comes back with a closing slash, "proposed" as "proposed/", while a file
// path is returned unchanged.
TEST_F(SaveToTest, WithoutTheOptionTakesTheProposedPlace) {
  SaveToPage folder = page(true);
  EXPECT_TRUE(face().SaveTo(folder));
  EXPECT_EQ(folder.path, dir_.file("proposed/"));
  SaveToPage file = page(false);
  EXPECT_TRUE(face().SaveTo(file));
  EXPECT_EQ(file.path, dir_.file("proposed/setup.exe"));
  EXPECT_FALSE(std::filesystem::exists(dir_.file("proposed")));  // start-up creates it
  EXPECT_NE(out_.str().find("== Save To -- Acme Fetch ==\nAcme Fetch will download Widget to "
                            "your computer.\n\nNext!\n  Save to: " +
                            dir_.file("proposed/")),
            std::string::npos)
      << out_.str();
}

// A typed place is not final: the question is asked again with it as the new proposal, and an
// empty line accepts it. That is why each list that ends in a choice closes with "". In file mode
// an existing folder, or a path with a closing slash, replaces only the folder, so "z/" gives
// "z/setup.exe".
TEST_F(SaveToTest, TypedPlaces) {
  struct Case {
    const char* name;
    bool folderMode;
    std::vector<std::string> typed;  // relative to the temporary folder unless empty or a word
    bool chosen;
    const char* expected;
  };
  const Case cases[] = {
      {"Enter keeps the folder", true, {""}, true, "proposed/"},
      {"another folder, then Enter", true, {"other", ""}, true, "other/"},
      {"Enter keeps the file", false, {""}, true, "proposed/setup.exe"},
      {"another file", false, {"x/y.bin", ""}, true, "x/y.bin"},
      {"an existing folder keeps the file name", false, {".", ""}, true, "setup.exe"},
      {"a folder path keeps the file name", false, {"z/", ""}, true, "z/setup.exe"},
      {"cancel", true, {"other", "CANCEL"}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& line : c.typed) {
      // Only paths get the temporary folder in front. Enter and the cancel word must reach the
      // face just as typed.
      const bool word = line.empty() || line == "CANCEL";
      input_.type(word ? line : dir_.path() + "/" + line);
    }
    SaveToPage p = page(c.folderMode);
    EXPECT_EQ(face("", true).SaveTo(p), c.chosen);
    if (c.chosen) {
      EXPECT_EQ(p.path, dir_.file(c.expected));
    }
    EXPECT_EQ(input_.pending(), 0u);
  }
}

// An unknown size (-1) and a size of 0 both leave out the line for needed space, and neither can
// bring the warning.
TEST_F(SaveToTest, FreeAndNeededSpace) {
  struct Case {
    int64_t needed;
    bool neededLine;
    bool warning;
  };
  const Case cases[] = {
      {-1, false, false},
      {0, false, false},
      {1572864, true, false},
      {int64_t{1} << 60, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.needed);
    out_.str("");
    SaveToPage p = page(true, c.needed);
    EXPECT_TRUE(face().SaveTo(p));
    const std::string out = out_.str();
    EXPECT_NE(out.find("  Space free on drive: "), std::string::npos) << out;
    // The proposed folder is not there yet, but the free space must still be a real figure and not
    // the text for an unknown one.
    EXPECT_EQ(out.find("???.?MB"), std::string::npos) << out;
    EXPECT_EQ(out.find("Space needed on drive:") != std::string::npos, c.neededLine) << out;
    EXPECT_EQ(out.find("Not enough free space!") != std::string::npos, c.warning) << out;
  }
  // The output is that of the last case: 2^60 bytes divided by the 2^20 bytes of a megabyte is
  // 2^40, or 1099511627776. In the same way 1572864 / 1048576 gives the 1.5 below.
  EXPECT_NE(out_.str().find("Space needed on drive: 1099511627776.0MB"), std::string::npos);
  out_.str("");
  SaveToPage p = page(true, 1572864);
  EXPECT_TRUE(face().SaveTo(p));
  EXPECT_NE(out_.str().find("Space needed on drive: 1.5MB"), std::string::npos) << out_.str();
}

// Plain output gets a new line only at each further tenth, so 101 calls give 11 lines, 0% to 100%,
// after the text itself. On a terminal one line is repainted in place.
TEST_F(HeadlessFaceTest, CheckingProgressPlainAndRepainted) {
  HeadlessFace& plain = face();
  plain.ShowChecking("Checking File XHaulmarkX.bin");
  for (int percent = 0; percent <= 100; ++percent)
    plain.SetCheckingProgress(percent);
  // A step back after 100% must add no line; the count of 12 below covers this and the closing
  // call.
  plain.SetCheckingProgress(55);
  plain.CloseChecking();
  std::vector<std::string> lines;
  std::istringstream in(out_.str());
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  ASSERT_EQ(lines.size(), 12u);  // the text, then one line per tenth
  EXPECT_EQ(lines[0], "Checking File Acme Fetch.bin");
  EXPECT_EQ(lines[1], "Checking File Acme Fetch.bin 0%");
  EXPECT_EQ(lines[11], "Checking File Acme Fetch.bin 100%");

  out_.str("");
  // This destroys the face that "plain" refers to, so that reference may not be used from here on.
  HeadlessFace& terminal = face("", false, true);
  terminal.ShowChecking("Checking File a");
  terminal.SetCheckingProgress(40);
  terminal.SetCheckingProgress(40);
  terminal.CloseChecking();
  // Each "\r\033[K" goes back to the start of the line and clears it. It appears three times for
  // four calls, because the repeated 40 paints nothing, and the last one wipes the line on
  // closing.
  EXPECT_EQ(out_.str(), "\r\033[KChecking File a\r\033[KChecking File a 40%\r\033[K");

  // A question in the middle starts on a line of its own.
  out_.str("");
  terminal.ShowChecking("Checking File b");
  terminal.Show(box(MB_OK));
  EXPECT_EQ(out_.str().rfind("\r\033[KChecking File b\n== Acme Fetch ==\n", 0), 0u);
}

// These pages print and return without asking, and the start page reports true so that the run
// goes on. Its width and height leave no trace in the output, and the placeholder is replaced
// inside the address as well.
TEST_F(HeadlessFaceTest, PagesWithoutQuestions) {
  HeadlessFace& f = face("", false, true);
  f.ShowSplash();
  EXPECT_TRUE(f.ShowStartWebPage("https://example.com/XHaulmarkX", "XHaulmarkX", 640, 480, "", {}));
  f.ShowText("Report", "line one\r\nline two");
  EXPECT_EQ(out_.str(),
            "Starting...\n== Acme Fetch ==\nStart page: https://example.com/Acme Fetch\n"
            "== Report ==\nline one\nline two\n");
  out_.str("");
  face().ShowSplash();  // not a terminal: nothing
  EXPECT_EQ(out_.str(), "");
}

// One install() call makes the face current both for message boxes and for start-up, so the free
// function ShowMessage reaches it and gets the unattended No.
TEST_F(HeadlessFaceTest, InstallsItselfUntilDestroyed) {
  face().install();
  EXPECT_EQ(&CurrentMessageBoxHost(), face_.get());
  EXPECT_EQ(&CurrentStartupFace(), face_.get());
  EXPECT_EQ(ShowMessage("Really?", MB_YESNO), IDNO);
  EXPECT_NE(out_.str().find("Really?"), std::string::npos);
  // Destroying the face must also take it out of both places, or later messages would go to a dead
  // object. The casts then find an object of another type as the current one.
  face_.reset();
  EXPECT_EQ(dynamic_cast<HeadlessFace*>(&CurrentMessageBoxHost()), nullptr);
  EXPECT_EQ(dynamic_cast<HeadlessFace*>(&CurrentStartupFace()), nullptr);
}

}  // namespace
}  // namespace ui::headless
