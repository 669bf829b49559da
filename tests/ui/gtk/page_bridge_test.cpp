#include "ui/gtk/page_bridge.h"

#include <gtest/gtest.h>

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

TEST(PageBridgeTest, OnlyTheOfferedNamesPassTheChannel) {
  struct Case {
    std::string message;
    bool known;
    std::string name;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"hmpClose", true, "hmpClose", {}},
      {"hmpSetWindowSize\x1f"
       "640\x1f"
       "480",
       true,
       "hmpSetWindowSize",
       {"640", "480"}},
      {"hmpAddDownload\x1f"
       "url=http://a/b\x1f",
       true,
       "hmpAddDownload",
       {"url=http://a/b", ""}},
      {"hmpclose", false, "hmpclose", {}},
      {"hmpOpenFile\x1f/etc/passwd", false, "hmpOpenFile", {"/etc/passwd"}},
      {"", false, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ui::gtk::BridgeCall call;
    EXPECT_EQ(ui::gtk::ParseBridgeCall(c.message, call), c.known);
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
      {"http://h/?s=%state%&x=%ELAPSED%&q=100%&e=%20%", "http://h/?s=%state%&x=%ELAPSED%&q=100%&e=%20%"},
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

// A page may add web downloads only, alone or as the url field; origins compare scheme, host
// and port.
TEST(PageBridgeTest, AddedDownloadsAndOrigins) {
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
  EXPECT_EQ(ui::gtk::AddressOrigin("HTTP://Parcels.Example:8080/start.html?x=1"),
            "http://parcels.example:8080");
  EXPECT_EQ(ui::gtk::AddressOrigin("https://h?x=/y"), "https://h");
  EXPECT_EQ(ui::gtk::AddressOrigin("https://h#x"), "https://h");
  EXPECT_EQ(ui::gtk::AddressOrigin("about:blank"), "");
  EXPECT_NE(ui::gtk::AddressOrigin("http://127.0.0.1:80/"), ui::gtk::AddressOrigin("http://localhost:80/"));
}

TEST(PageBridgeTest, DialogUnitsBecomeTheTemplateFontsPixels) {
  // The classic window, 300 x 196 units, is 450 x 319 pixels.
  EXPECT_EQ(ui::gtk::DialogToPixelsX(300), 450);
  EXPECT_EQ(ui::gtk::DialogToPixelsY(196), 319);
  EXPECT_EQ(ui::gtk::TemplateFor(129).width, 300);
  EXPECT_EQ(ui::gtk::TemplateFor(12345).id, 129);
}

}  // namespace
