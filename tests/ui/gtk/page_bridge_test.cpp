#include "ui/gtk/page_bridge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/gtk/window_templates.h"

namespace {

using ui::gtk::ActionForLink;
using ui::gtk::LinkAction;

TEST(PageBridgeTest, LinksBecomeCommandsOrAreRefused) {
  struct Case {
    const char* address;
    LinkAction::Kind kind;
    int command;
  };
  const Case cases[] = {
      {"button:pause", LinkAction::kCommand, 2081},
      {"BUTTON:PAUSE", LinkAction::kCommand, 2081},
      {"button:Resume", LinkAction::kCommand, 2081},
      {"button:run", LinkAction::kCommand, 2081},
      {"button:cancel", LinkAction::kCommand, 2082},
      {"button:close", LinkAction::kCommand, 2082},
      {"button:later", LinkAction::kCommand, 2080},
      {"button:openfolder", LinkAction::kCommand, 2084},
      {"button:runwhendone", LinkAction::kCommand, 2077},
      {"button:next", LinkAction::kCommand, 2089},
      {"res://ieframe.DLL", LinkAction::kCommand, 2088},
      {"button:format-disk", LinkAction::kBlock, 0},
      {"button:", LinkAction::kBlock, 0},
      {"button:pause2", LinkAction::kBlock, 0},
      {"file:///etc/passwd", LinkAction::kBlock, 0},
      {"javascript:alert(1)", LinkAction::kBlock, 0},
      {"newbrowser:http://example.com/", LinkAction::kBlock, 0},
      {"res:12", LinkAction::kBlock, 0},
      {"http://example.com/next.html", LinkAction::kNavigate, 0},
      {"HTTPS://example.com/", LinkAction::kNavigate, 0},
      {"about:blank", LinkAction::kNavigate, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    const LinkAction action = ActionForLink(c.address);
    EXPECT_EQ(action.kind, c.kind);
    EXPECT_EQ(action.command, c.command);
  }
}

// The relay's messages: the frame mark first ("1" the top document, "0" a frame inside it),
// then one of the bridge's names and its arguments; anything else is dropped.
TEST(PageBridgeTest, OnlyTheOfferedNamesPassTheChannel) {
  struct Case {
    std::string message;
    bool known;
    bool mainFrame;
    std::string name;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"1\x1fhmpClose", true, true, "hmpClose", {}},
      {"0\x1fhmpClose", true, false, "hmpClose", {}},
      {"1\x1fhmpSetWindowSize\x1f"
       "640\x1f"
       "480",
       true,
       true,
       "hmpSetWindowSize",
       {"640", "480"}},
      {"1\x1fhmpAddDownload\x1f"
       "url=http://a/b\x1f",
       true,
       true,
       "hmpAddDownload",
       {"url=http://a/b", ""}},
      {"0\x1f#link\x1f"
       "button:close",
       true,
       false,
       "#link",
       {"button:close"}},
      {"0\x1f#link", false, false, "#link", {}},
      // A message without the frame mark, as a page posting by hand would send it.
      {"hmpClose", false, false, "", {}},
      {"2\x1fhmpClose", false, false, "", {}},
      {"1\x1fhmpclose", false, true, "hmpclose", {}},
      {"1\x1fhmpOpenFile\x1f/etc/passwd", false, true, "hmpOpenFile", {"/etc/passwd"}},
      {"", false, false, "", {}},
      {"1\x1fhmpAddDownload\x1fhttp://h/" + std::string(ui::gtk::kBridgeMessageLimit, 'a'),
       false,
       false,
       "",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.substr(0, 40));
    ui::gtk::BridgeCall call;
    EXPECT_EQ(ui::gtk::ParseBridgeCall(c.message, call), c.known);
    EXPECT_EQ(call.mainFrame, c.mainFrame);
    EXPECT_EQ(call.name, c.name);
    EXPECT_EQ(call.args, c.args);
  }
}

TEST(PageBridgeTest, TextsBecomeSafeScriptStrings) {
  struct Case {
    std::string text;
    std::string literal;
  };
  const Case cases[] = {
      {"12.5MB / 40MB (31%)", "\"12.5MB / 40MB (31%)\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"line\nnext\r", "\"line\\u000anext\\u000d\""},
      {"</script><b>", "\"\\u003c/script>\\u003cb>\""},
      {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},
      {"x\xe2\x80\xa8y\xe2\x80\xa9", "\"x\\u2028y\\u2029\""},
      {"bad\xff\xc3", "\"bad\\ufffd\\ufffd\""},
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ui::gtk::ScriptString(c.text), c.literal);
  }
  const std::string call = ui::gtk::PageCallScript("hmpSetTime", {"0:01 left\");alert(1);//"});
  EXPECT_NE(call.find("\"hmpSetTime\", [\"0:01 left\\\");alert(1);//\"]"), std::string::npos)
      << call;
}

// A page's title answer is one line of plain text: markup stays as written (a window title
// is never read as markup), control characters and the marks that reorder text go, line breaks
// become one space, and a long answer is cut at the limit, never inside a character.
TEST(PageBridgeTest, APagesTitleBecomesOneLineOfPlainText) {
  struct Case {
    std::string answer;
    std::string title;
  };
  const std::string longAnswer(ui::gtk::kTitleLimit + 50, 'x');
  std::string accents;  // "é" over and over: two bytes a character
  for (size_t i = 0; i < ui::gtk::kTitleLimit + 1; ++i)
    accents += "\xc3\xa9";
  const Case cases[] = {
      {"42% - setup.exe", "42% - setup.exe"},
      {"<b>Bold</b> & <a href=x>link</a>", "<b>Bold</b> & <a href=x>link</a>"},
      {"one\r\n\ttwo\nthree", "one two three"},
      {"  padded \n", "padded"},
      {"bell\x07 esc\x1b[31m del\x7f", "bell esc[31m del"},
      {"c1\xc2\x85next\xc2\x9b", "c1 next"},
      {"\xe2\x80\xaegnp.exe", "gnp.exe"},  // right-to-left override
      {"a\xe2\x81\xa6"
       "b\xe2\x81\xa9"
       "c\xe2\x80\x8f",
       "abc"},  // isolate, its end, a mark
      {"line\xe2\x80\xa8next", "line next"},
      {"bad\xff\xc3 bytes", "bad bytes"},
      {"caf\xc3\xa9 \xe2\x82\xac 100%", "caf\xc3\xa9 \xe2\x82\xac 100%"},
      {"\n\x01\xe2\x80\xae", ""},
      {longAnswer, longAnswer.substr(0, ui::gtk::kTitleLimit)},
      {accents, accents.substr(0, 2 * ui::gtk::kTitleLimit)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(ui::gtk::PageTitleText(c.answer), c.title);
  }
  // The question's arguments are script strings, so a file name cannot end the call.
  const std::string ask = ui::gtk::PageAskScript("hmpMakeTitle", {"a'\");x();//", "", "5%"});
  EXPECT_NE(ask.find("\"hmpMakeTitle\", [\"a'\\\");x();//\",\"\",\"5%\"]"), std::string::npos)
      << ask;
}

// The page is loaded again past its period (the minutes twice, in half-minute steps) if it was
// painted since the last load; one not painted waits for the first step after it is; none
// without a period.
TEST(PageBridgeTest, ThePageIsReloadedPastItsPeriodOnlyOnceSeen) {
  struct Case {
    const char* name;
    int period;
    const char* steps;    // per step: 'p' painted before it, '.' not
    const char* reloads;  // per step: 'R' reloaded, '.' not
  };
  const Case cases[] = {
      {"painted throughout: every third step", 2, "ppppppppp", "..R..R..R"},
      {"painted once only", 2, "p........", "..R......"},
      {"hidden, then seen: the first step after", 2, "p.....p.", "..R...R."},
      {"hidden until after the period", 2, "....p", "....R"},
      {"two minutes", 4, "pppppp", "....R."},
      {"no period", 0, "pppppp", "......"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui::gtk::PageRefresh refresh;
    refresh.period = c.period;
    std::string got;
    for (const char* step = c.steps; *step != '\0'; ++step) {
      if (*step == 'p') refresh.painted = true;
      got += refresh.Step() ? 'R' : '.';
    }
    EXPECT_EQ(got, c.reloads);
  }
}

// Every placeholder, each time it occurs, in capitals only; values are escaped, so a name with
// '&', '#' or a placeholder of its own stays one value of the query.
TEST(PageBridgeTest, PageAddressPlaceholdersAreFilledWithEscapedValues) {
  ui::gtk::PageAddressValues values;
  values.backgroundColour = "f6f5f4";
  values.fileNumber = 2;
  values.fileCount = 3;
  values.fileName = "a b&c=%STATE%#.bin";
  values.fileSize = -1;
  values.custom = "caf\xc3\xa9/x?y";
  values.state = "downloading";
  values.instanceId = "Ab3+x9/Q";
  values.percentDone = 42;
  struct Case {
    std::string address;
    std::string filled;
  };
  const Case cases[] = {
      {"http://h/p?f=%FILENAME%&n=%CURFILENUM%&of=%MAXFILENUM%",
       "http://h/p?f=a%20b%26c%3D%25STATE%25%23.bin&n=2&of=3"},
      {"http://h/%STATE%/%STATE%?c=%CUSTOM%&s=%FILESIZE%",
       "http://h/downloading/downloading?c=caf%C3%A9%2Fx%3Fy&s=-1"},
      {"http://h/?bg=%BGCOLOR%&id=%UNIQUEID%&p=%PERCENTDONE%",
       "http://h/?bg=f6f5f4&id=Ab3%2Bx9%2FQ&p=42"},
      // Not placeholders: other case, unknown names, a lone '%', escapes already there.
      {"http://h/?s=%state%&x=%ELAPSED%&q=100%&e=%20%",
       "http://h/?s=%state%&x=%ELAPSED%&q=100%&e=%20%"},
      {"%%STATE%%", "%downloading%"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(ui::gtk::FillPageAddress(c.address, values), c.filled);
  }
  values.fileCount = 0;  // a build without the count has one file
  EXPECT_EQ(ui::gtk::FillPageAddress("%MAXFILENUM%", values), "1");
}

// A page may add web downloads only, alone or as the url field.
TEST(PageBridgeTest, AddedDownloads) {
  struct Case {
    const char* text;
    bool addable;
  };
  const Case cases[] = {
      {"http://h/a.bin", true},
      {"HTTPS://h/a.bin", true},
      {"ftp://h/a.bin", true},
      {"url=http://h/a.bin|name=A", true},
      {"URL=\"https://h/a.bin\"|name=A", true},
      {"file:///etc/passwd", false},
      {"url=file:///etc/passwd|name=http://h/", false},
      {"javascript:alert(1)", false},
      {"http://", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ui::gtk::AddableDownload(c.text), c.addable);
  }
}

// Pages compare by origin (scheme, host and port, the default port written out) or, for local
// files, by their decoded path; a login before "@" is never the host.
TEST(PageBridgeTest, PageSources) {
  struct Case {
    const char* address;
    const char* source;
  };
  const Case cases[] = {
      {"HTTP://Parcels.Example/start.html?x=1#top", "http://parcels.example:80"},
      {"http://parcels.example:80/", "http://parcels.example:80"},
      {"http://parcels.example:0080/", "http://parcels.example:80"},
      {"https://parcels.example/", "https://parcels.example:443"},
      {"http://parcels.example:8080", "http://parcels.example:8080"},
      {"http://parcels.example?x=/y", "http://parcels.example:80"},
      {"http://parcels.example@evil.example/start.html", "http://evil.example:80"},
      {"http://user:pw@parcels.example:81/", "http://parcels.example:81"},
      {"http://evil.example\\@parcels.example/", "http://evil.example:80"},
      {"http://[::1]:8080/x", "http://[::1]:8080"},
      {"http://[::1]/x", "http://[::1]:80"},
      {"http://parcels.example:80x/", ""},
      {"http://parcels.example:65536/", ""},
      {"http:///nohost", ""},
      {"http:parcels.example", ""},
      {"file:///home/u/My%20Parcel/p.htm", "file:///home/u/My Parcel/p.htm"},
      {"file://localhost/home/u/p.htm?x#y", "file:///home/u/p.htm"},
      {"file://server/share/p.htm", ""},
      {"ftp://parcels.example/", ""},
      {"about:blank", ""},
      {"data:text/html,<b>x</b>", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(ui::gtk::PageSource(c.address), c.source);
  }
}

// A call with an effect is taken from the top document only, while both the document's own
// address and the address the view shows are one of the pages the program showed.
TEST(PageBridgeTest, OnlyTheBuildsOwnTopDocumentDrivesTheProgram) {
  using ui::gtk::PageCallVerdict;
  const std::string written = "file:///home/u/.local/share/HaulmarkParcel/p.htm";
  const std::vector<std::string> own = {ui::gtk::PageSource("http://parcels.example/start.html"),
                                        ui::gtk::PageSource(written)};
  const std::string start = "http://parcels.example/start.html?f=a.bin";
  struct Case {
    const char* what;
    bool mainFrame;
    std::string committed, current;
    PageCallVerdict verdict;
  };
  const Case cases[] = {
      {"the start page", true, start, start, PageCallVerdict::kTaken},
      {"another page of the same origin", true, "http://parcels.example/next.html",
       "http://parcels.example/next.html#x", PageCallVerdict::kTaken},
      {"the written file", true, written, written + "#done", PageCallVerdict::kTaken},
      {"a frame inside the start page", false, start, start, PageCallVerdict::kSubFrame},
      {"the old page while the next loads", true, "", start, PageCallVerdict::kLoading},
      {"a link to another host", true, "http://evil.example/", "http://evil.example/",
       PageCallVerdict::kElsewhere},
      {"a redirect to another origin", true, "http://parcels.example.evil.example/",
       "http://parcels.example.evil.example/", PageCallVerdict::kElsewhere},
      {"another port", true, "http://parcels.example:8080/", "http://parcels.example:8080/",
       PageCallVerdict::kElsewhere},
      {"another scheme", true, "https://parcels.example/", "https://parcels.example/",
       PageCallVerdict::kElsewhere},
      {"a login naming the host", true, "http://parcels.example@evil.example/",
       "http://parcels.example@evil.example/", PageCallVerdict::kElsewhere},
      {"another file beside the written one", true,
       "file:///home/u/.local/share/HaulmarkParcel/other.htm",
       "file:///home/u/.local/share/HaulmarkParcel/other.htm", PageCallVerdict::kElsewhere},
      {"a file the program never showed", true, "file:///etc/hostname", "file:///etc/hostname",
       PageCallVerdict::kElsewhere},
      {"an own document whose address a script changed", true, start, "about:blank",
       PageCallVerdict::kElsewhere},
      {"a blank page", true, "about:blank", "about:blank", PageCallVerdict::kElsewhere},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ui::gtk::JudgePageCall({c.mainFrame, c.committed, c.current}, own), c.verdict);
  }
  EXPECT_EQ(ui::gtk::JudgePageCall({true, start, start}, {}), PageCallVerdict::kElsewhere);
}

// The numbers of "res:" addresses.
TEST(PageBridgeTest, ResourcePageNumbers) {
  struct Number {
    const char* address;
    int number;
  };
  const Number numbers[] = {{"res:1", 1},       {"RES:12", 12},        {"res:0", 0},
                            {"res:", 0},        {"res:1a", 0},         {"res:-1", 0},
                            {"res://x.dll", 0}, {"http://h/res:1", 0}, {"res:99999999999", 0}};
  for (const Number& n : numbers)
    EXPECT_EQ(ui::gtk::ResourcePageNumber(n.address), n.number) << n.address;
}

TEST(PageBridgeTest, DialogUnitsBecomeTheTemplateFontsPixels) {
  // The classic window, 300 x 196 units, is 450 x 319 pixels.
  EXPECT_EQ(ui::gtk::DialogToPixelsX(300), 450);
  EXPECT_EQ(ui::gtk::DialogToPixelsY(196), 319);
  EXPECT_EQ(ui::gtk::TemplateFor(129).width, 300);
  EXPECT_EQ(ui::gtk::TemplateFor(12345).id, 129);
}

}  // namespace
