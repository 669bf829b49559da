// The Save To page's path and space rules and the message box's markup and keys, without a
// display.
#include <gtest/gtest.h>

#include <vector>

#include "ui/gtk/message_markup.h"
#include "ui/gtk/save_page_rules.h"
#include "ui/gtk/window_templates.h"
#include "ui/model/message_box.h"

namespace {

using namespace ui::gtk;

constexpr const char* kHome = "/home/ann/";

TEST(SavePageRulesTest, ThePathIsShownBelowHomeAndTakenBackWhole) {
  struct Case {
    const char* proposed;
    bool folderMode;
    const char* shown;  // what the box shows
    const char* typed;  // what the user leaves there (nullptr: unchanged)
    const char* taken;
  };
  const Case cases[] = {
      {"/home/ann/Documents/Downloads/a.bin", false, "Documents/Downloads/a.bin", nullptr,
       "/home/ann/Documents/Downloads/a.bin"},
      {"/home/ann/Documents/Downloads/", true, "Documents/Downloads", nullptr,
       "/home/ann/Documents/Downloads/"},
      // Edited: a relative path is read from the home folder the user sees it from.
      {"/home/ann/Documents/Downloads/a.bin", false, "Documents/Downloads/a.bin", "Music/a.bin",
       "/home/ann/Music/a.bin"},
      {"/home/ann/Downloads/", true, "Downloads", "/srv/files", "/srv/files/"},
      {"/home/ann/Downloads/", true, "Downloads", "~/x", "/home/ann/x/"},
      {"/home/ann/Downloads/", true, "Downloads", "  Other  ", "/home/ann/Other/"},
      // Outside the home folder nothing is hidden.
      {"/srv/parcel/a.bin", false, "/srv/parcel/a.bin", nullptr, "/srv/parcel/a.bin"},
      {"/home/annex/a.bin", false, "/home/annex/a.bin", nullptr, "/home/annex/a.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proposed + std::string(" / ") + (c.typed ? c.typed : "unchanged"));
    const ShownPath shown = ShowPath(c.proposed, kHome);
    EXPECT_EQ(shown.shown, c.shown);
    EXPECT_EQ(TakePath(c.typed ? c.typed : shown.shown, shown, kHome, c.folderMode), c.taken);
  }
  // A home prefix of four characters or fewer ("/a/") hides nothing.
  EXPECT_EQ(ShowPath("/a/b/c.bin", "/a/").shown, "/a/b/c.bin");
}

TEST(SavePageRulesTest, SpaceLinesAndTheWarning) {
  constexpr int64_t MiB = 1048576;
  struct Case {
    int64_t freeBytes, needed;
    const char* freeText;
    const char* neededText;
    bool warns;
  };
  const Case cases[] = {
      {100 * MiB + 5, 50 * MiB, "100.0MB", "50.0MB", false},
      {10 * MiB, 10 * MiB + 1, "10.0MB", "10.0MB", true},  // a byte over warns
      {10 * MiB, 10 * MiB, "10.0MB", "10.0MB", false},
      {-1, 1, "???.?MB", "0.0MB", true},  // unknown free space warns when a size is needed
      {-1, -1, "???.?MB", "", false},
      {5 * MiB, 0, "5.0MB", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.freeBytes) + " free, " + std::to_string(c.needed) + " needed");
    const SpaceLines lines = SpaceFor(c.freeBytes, c.needed, "Space needed on drive:");
    EXPECT_EQ(lines.freeText, c.freeText);
    EXPECT_EQ(lines.neededText, c.neededText);
    EXPECT_EQ(lines.neededLabel.empty(), std::string(c.neededText).empty());
    EXPECT_EQ(lines.notEnough, c.warns);
  }
}

TEST(SavePageRulesTest, FileSystemLimitAndTheChosenExtension) {
  constexpr int64_t kFat = 4294967295;
  EXPECT_FALSE(BeyondFileSystemLimit(kFat, kFat));
  EXPECT_TRUE(BeyondFileSystemLimit(kFat + 1, kFat));
  EXPECT_FALSE(BeyondFileSystemLimit(-1, kFat));  // size unknown
  EXPECT_EQ(WithExtensionOf("/d/setup", "/d/parcel.exe"), "/d/setup.exe");
  EXPECT_EQ(WithExtensionOf("/d/setup.EXE", "/d/parcel.exe"), "/d/setup.EXE");
  EXPECT_EQ(WithExtensionOf("/d/setup", "/d.x/parcel"), "/d/setup");
}

TEST(MessageMarkupTest, PairsBecomeEffectsAndEverythingElseIsEscaped) {
  struct Case {
    const char* text;
    const char* pango;
  };
  const Case cases[] = {
      {"a <B>bold</B> b", "a <b>bold</b> b"},
      {"<b>x</B> <I>y</i>", "<b>x</b> <i>y</i>"},
      {"<B>bold <A>link</A></B>",
       "<b>bold </b><b><span foreground=\"#0645ad\" underline=\"single\">link</span></b>"},
      {"<B>open only", "&lt;B&gt;open only"},
      {"<B>x</B> & <script>", "<b>x</b> &amp; &lt;script&gt;"},
      {"line\r\nnext", "line\nnext"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(MarkupToPango(c.text), c.pango);
  }
  EXPECT_TRUE(HasMarkup("a <B>b</B>"));
  EXPECT_FALSE(HasMarkup("a <b>b</b>"));
  EXPECT_EQ(StripMarkup("<B>a</B><I>b</I><U>c</U><R>d</R><E>e</E><K>f</K><A>g</A>"), "abcdefg");
}

TEST(MessageMarkupTest, KeysAnswerByTheBoxAnswerSet) {
  using namespace ui;
  struct Case {
    uint32_t style;
    int key;
    int answer;
  };
  const Case cases[] = {
      {MB_YESNOCANCEL, 'y', IDYES},
      {MB_YESNOCANCEL, 'N', IDNO},
      {MB_YESNOCANCEL, 27, IDCANCEL},
      {MB_YESNOCANCEL, '\r', IDYES},
      {MB_YESNO, 'Y', IDYES},
      {MB_YESNO, 'n', IDNO},
      {MB_YESNO, 27, IDNO},
      {MB_YESNO, 'c', 0},
      {MB_OKCANCEL, 'o', IDOK},
      {MB_OKCANCEL, 'C', IDCANCEL},
      {MB_RETRYCANCEL, 'r', IDRETRY},
      {MB_RETRYCANCEL, '\r', IDRETRY},
      {MB_OK, 'O', IDOK},
      {MB_OK, '\r', IDOK},
      {MB_OK, 27, 0},
      {MB_OK, 'y', 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.style) + " key " + std::to_string(c.key));
    EXPECT_EQ(AcceleratorAnswer(c.style, c.key), c.answer);
  }
  EXPECT_EQ(CloseAnswer(MB_YESNOCANCEL), IDNO);
  EXPECT_EQ(CloseAnswer(MB_YESNO), IDNO);
  EXPECT_EQ(CloseAnswer(MB_OK), IDCANCEL);
  EXPECT_EQ(CloseAnswer(MB_RETRYCANCEL), IDCANCEL);
}

// The download window opens where it stood, moved in to be whole on the screen; the first
// time, at a random (d, d) in the upper left; at a corner off the screen (not -1), where the
// system puts it.
TEST(WindowPlaceTest, TheWindowReturnsWhereItStoodAndStaysOnTheScreen) {
  struct Case {
    const char* name;
    int lastX, lastY;
    unsigned random;
    bool move;
    int x, y;
  };
  // A 1280 x 1024 screen and a 450 x 171 window: d = random % 341 + 128.
  const Case cases[] = {
      {"inside", 300, 200, 0, true, 300, 200},
      {"top left corner", 0, 0, 0, true, 0, 0},
      {"hanging off the right and bottom", 1200, 1000, 0, true, 830, 853},
      {"first run", -1, -1, 5, true, 133, 133},
      {"first run, largest d", -1, -1, 340, true, 468, 468},
      {"one of them unknown", -1, 300, 341, true, 128, 128},
      {"beyond the screen", 1280, 100, 0, false, 0, 0},
      {"left of the screen", -5, 100, 0, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WindowPlace at = PlaceWindow(c.lastX, c.lastY, 1280, 1024, 450, 171, c.random);
    EXPECT_EQ(at.move, c.move);
    if (c.move) {
      EXPECT_EQ(at.x, c.x);
      EXPECT_EQ(at.y, c.y);
    }
  }
  // A window larger than the screen keeps its top-left corner on it.
  const WindowPlace big = PlaceWindow(100, 100, 640, 480, 800, 600, 0);
  EXPECT_TRUE(big.move);
  EXPECT_EQ(big.x, 0);
  EXPECT_EQ(big.y, 0);
}

// With an alpha of 192 at rest, the window turns opaque in 7 steps of 50 ms (192, 202, ...,
// 252, then 255) and back to 192 in as many, whatever alpha a turn starts from.
TEST(WindowPlaceTest, TheFadeStepsByTenBetweenTheRestingAlphaAndOpaque) {
  std::vector<int> in, out;
  int alpha = 192;
  for (FadeStep step{alpha, false}; !step.done;) {
    step = NextFade(alpha, 10, 192);
    in.push_back(alpha = step.alpha);
  }
  EXPECT_EQ(in, (std::vector<int>{202, 212, 222, 232, 242, 252, 255}));
  for (FadeStep step{alpha, false}; !step.done;) {
    step = NextFade(alpha, -10, 192);
    out.push_back(alpha = step.alpha);
  }
  EXPECT_EQ(out, (std::vector<int>{245, 235, 225, 215, 205, 195, 192}));
  // A fade out turned midway towards opaque, and one from below its target, stop at once.
  EXPECT_EQ(NextFade(215, 10, 192).alpha, 225);
  EXPECT_TRUE(NextFade(150, -10, 192).done);
  EXPECT_EQ(NextFade(150, -10, 192).alpha, 192);
}

}  // namespace
