// The Save To page's path and space rules and the message box's markup and keys, without a
// display.
#include <gtest/gtest.h>

#include "ui/gtk/message_markup.h"
#include "ui/gtk/save_page_rules.h"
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
      {MB_YESNOCANCEL, 'y', IDYES}, {MB_YESNOCANCEL, 'N', IDNO},  {MB_YESNOCANCEL, 27, IDCANCEL},
      {MB_YESNOCANCEL, '\r', IDYES}, {MB_YESNO, 'Y', IDYES},       {MB_YESNO, 'n', IDNO},
      {MB_YESNO, 27, IDNO},           {MB_YESNO, 'c', 0},           {MB_OKCANCEL, 'o', IDOK},
      {MB_OKCANCEL, 'C', IDCANCEL},   {MB_RETRYCANCEL, 'r', IDRETRY}, {MB_RETRYCANCEL, '\r', IDRETRY},
      {MB_OK, 'O', IDOK},             {MB_OK, '\r', IDOK},          {MB_OK, 27, 0},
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

}  // namespace
