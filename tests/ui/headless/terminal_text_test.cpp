// Texts from servers reach the terminal without the control bytes a terminal would obey.
#include "ui/headless/terminal_text.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "ui/headless/headless_download.h"

namespace ui::headless {
namespace {

// Each row's whole output is compared, so a leftover parameter or terminator byte fails as surely
// as a surviving ESC. Two outcomes are told apart: control sequences vanish without a trace, while
// bytes that are not valid UTF-8 each become one question mark, so the three bytes ED A0 80 give
// three.
TEST(TerminalTextTest, KeepsTextAndDropsWhatATerminalWouldObey) {
  struct Case {
    const char* what;
    std::string in;
    std::string out;
  };
  // Some literals are split right after a hex escape because such an escape swallows every hex
  // digit that follows: ESC and "7b" in one literal would be read as a single oversized escape.
  // The row with a NUL builds its string with explicit lengths, since a plain literal would end
  // there.
  const Case cases[] = {
      {"plain text and spaces", "File 1 of 2: report.pdf", "File 1 of 2: report.pdf"},
      {"multibyte name kept whole",
       "r\xC3\xA9sum\xC3\xA9 \xE6\x96\x87\xE4\xBB\xB6 \xF0\x9F\x93\xA6.zip",
       "r\xC3\xA9sum\xC3\xA9 \xE6\x96\x87\xE4\xBB\xB6 \xF0\x9F\x93\xA6.zip"},
      {"line ends and tabs stay (a report lines its fields up)", "one\ntwo\tthree",
       "one\ntwo\tthree"},
      {"clear screen", "Not \x1b[2J\x1b[HFound", "Not Found"},
      {"colours with parameters", "\x1b[1;31mred\x1b[0m", "red"},
      {"window title ended by BEL", "a\x1b]0;owned\x07z", "az"},
      {"window title ended by ESC \\", "a\x1b]2;owned\x1b\\z", "az"},
      {"title never ended eats the rest", "a\x1b]0;owned and more", "a"},
      {"device control string", "a\x1bP1$r\x1b\\z", "az"},
      {"two-byte escapes",
       "a\x1b"
       "7b\x1b"
       "8c\x1b(Bd",
       "abcd"},
      {"a lone ESC at the end", "name\x1b", "name"},
      {"bare CR would overwrite the line", "evil.exe\rharmless.txt", "evil.exeharmless.txt"},
      {"CR LF is a line end", "one\r\ntwo", "one\ntwo"},
      {"backspaces and BEL",
       "safe\x08\x08\x08\x08"
       "evil\x07",
       "safeevil"},
      {"DEL and other C0", std::string("a\x7f\x01\x0b\x0c", 5) + std::string(1, '\0') + "b", "ab"},
      {"C1 controls as characters",
       "a\xC2\x85"
       "b\xC2\x9B"
       "2Jc\xC2\x9D"
       "0;t\xC2\x9C"
       "d",
       "abcd"},
      {"bidirectional override", "gpj\xE2\x80\xAE.exe and \xE2\x81\xA6x\xE2\x81\xA9",
       "gpj.exe and x"},
      {"invalid UTF-8 bytes",
       "a\xFF"
       "b\xC3"
       "c\xED\xA0\x80"
       "d",
       "a?b?c???d"},
      {"8-bit CSI byte is invalid UTF-8",
       "a\x9b"
       "2Jb",
       "a?2Jb"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the trace names the
  // row that failed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(TerminalText(c.in), c.out);
  }
}

// The download lines on a terminal: the server's file name and status text arrive without
// their escapes, while the face's own repainting of the progress line still goes out.
TEST(TerminalTextTest, TheDownloadLinesCarryNoServerEscapes) {
  HeadlessConfig config;
  config.outputIsTerminal = true;
  std::ostringstream out;
  {
    // The inner block destroys the face before the stream is read, so anything it prints up to its
    // end is part of the check.
    HeadlessDownloadFace face(config, nullptr, out);
    DownloadView view;
    view.fileLine = "\x1b]0;You have been owned\x07setup\x1b[2J.exe";
    view.addressLine = "http://mirror.example/\x1b[31mfile";
    view.statusLine = "HTTP/1.1 404 Not\x1b[1A\x1b[KFound";
    view.percent = 40;
    face.Update(view);
  }
  const std::string printed = out.str();
  EXPECT_NE(printed.find("Downloading setup.exe\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("  http://mirror.example/file\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("HTTP/1.1 404 NotFound\n"), std::string::npos) << printed;
  // The only escape left is the face's own line clearing, once for the one progress line.
  std::string escapes;
  // Collects three bytes from every ESC on, each closed by a semicolon. A second line clearing
  // would give two entries, and a server's escape would show its own bytes, so the comparison
  // below checks both number and kind.
  for (size_t at = printed.find('\x1b'); at != std::string::npos; at = printed.find('\x1b', at + 1))
    escapes += printed.substr(at, 3) + ";";
  EXPECT_EQ(escapes, "\x1b[K;");
  // The first ESC must also be the start of a line clearing directly followed by an opening
  // bracket, which ties the one escape to the progress line.
  EXPECT_EQ(printed.find("\x1b[K["), printed.find('\x1b')) << printed;
}

}  // namespace
}  // namespace ui::headless
