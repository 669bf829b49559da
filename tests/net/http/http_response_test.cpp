/*
 * Checks ResponseHeaderParser as a byte-wise reader of response headers. runResponse feeds one
 * parser a list of pieces and flattens its state into a string, which outcomeOfAllSplits compares
 * over different cuts of the same input. The tables cover well-formed headers, replies that have
 * no header at all, and malformed lines. The remaining tests check the size limits and what the
 * parser does once it has finished or failed.
 */
#include "net/http/http_response.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/net/http/split_feed.h"

namespace net::http {
namespace {

using testing::outcomeOfAllSplits;
using testing::Pieces;

const char* statusName(WireStatus s) {
  return s == WireStatus::kDone ? "done" : s == WireStatus::kError ? "error" : "more";
}

// Status, error, header size, status line, fields, and for a header-less reply the bytes that
// are body.
std::string runResponse(const Pieces& pieces) {
  ResponseHeaderParser parser;
  WireResult r;
  size_t taken = 0;
  std::string body;
  // An index is used because a reply without a header needs the pieces after the current one as
  // well.
  for (size_t p = 0; p < pieces.size(); ++p) {
    r = parser.feed(pieces[p]);
    taken += r.consumed;
    if (r.status == WireStatus::kError && parser.error() == WireError::kNoStatusLine) {
      // The parser may have taken the first bytes in earlier calls while they still looked like a
      // status line. The body is therefore put together in three steps: the held bytes, the
      // untaken rest of this piece, then all later pieces. Leaving one out would make the result
      // depend on the split.
      body = parser.heldBytes();
      body.append(pieces[p].substr(r.consumed));
      for (size_t q = p + 1; q < pieces.size(); ++q)
        body.append(pieces[q]);
    }
    if (r.status != WireStatus::kNeedMore) break;
  }
  std::string out =
      std::string(statusName(r.status)) + " " + std::string(wireErrorName(parser.error()));
  if (r.status == WireStatus::kDone) out += " taken=" + std::to_string(taken);
  const HttpResponse& h = parser.response();
  out += " " + std::to_string(h.versionMajor()) + "." + std::to_string(h.versionMinor()) + " " +
         std::to_string(h.status()) + " [" + h.reason() + "]";
  for (const HeaderField& f : h.fields())
    out += " {" + f.name + "=" + f.value + "}";
  if (!body.empty()) out += " body=" + body;
  return out;
}

TEST(ResponseHeaderParserTest, ReadsHeadersWhateverTheSplit) {
  struct Case {
    const char* input;
    const char* outcome;
  };
  // A status line with text in place of the code reads as 500. Folded lines join their field with
  // single spaces, giving "1 2 3". Leading spaces before HTTP are skipped, but a leading CR LF
  // makes the reply header-less. The input is a C string, so the MZ row ends before its zero byte.
  // After a bad code the version stays readable and the status is 0.
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello",
       "done none taken=38 1.1 200 [OK] {Content-Length=5}"},
      {"HTTP/1.0 206 Partial Content\nServer:  x y \n\n",
       "done none taken=44 1.0 206 [Partial Content] {Server=x y}"},
      {"http/1.1 404\r\n\r\n", "done none taken=16 1.1 404 []"},
      {"  HTTP/1.1 302 Found \r\nLocation:/a\r\nX-A: 1\r\n  2\r\n\t3\r\n\r\n",
       "done none taken=55 1.1 302 [Found] {Location=/a} {X-A=1 2 3}"},
      {"HTTP/1.1 Internal Error\r\n\r\n", "done none taken=27 1.1 500 [Internal Error]"},
      {"HTTP/1.1 200 OK\r\nA:\r\n\r\n", "done none taken=23 1.1 200 [OK] {A=}"},
      // Incomplete: everything taken, more wanted.
      {"HTTP/1.1 200 OK\r\nContent-Le", "more none 1.1 200 [OK]"},
      // No header at all: the bytes are body.
      {"MZ\x90\x00", "error no status line 0.0 0 [] body=MZ\x90"},
      {"PK\x03\x04 zip", "error no status line 0.0 0 [] body=PK\x03\x04 zip"},
      {"htXP/1.1 200", "error no status line 0.0 0 [] body=htXP/1.1 200"},
      {"\r\nHTTP/1.1 200 OK\r\n", "error no status line 0.0 0 [] body=\r\nHTTP/1.1 200 OK\r\n"},
      // Garbage status lines and field lines.
      {"HTTP/1.1 20x OK\r\n\r\n", "error bad status line 1.1 0 []"},
      {"HTTP/1.1 2000 OK\r\n\r\n", "error bad status line 1.1 0 []"},
      {"HTTP/1.1\r\n\r\n", "error bad status line 1.1 0 []"},
      {"HTTP/1.1 099 Low\r\n\r\n", "error bad status line 1.1 0 []"},
      {"HTTP/1.1 200 OK\r\nNoColonHere\r\n\r\n", "error bad header line 1.1 200 [OK]"},
      {"HTTP/1.1 200 OK\r\n: empty name\r\n\r\n", "error bad header line 1.1 200 [OK]"},
      {"HTTP/1.1 200 OK\r\nTwo words: x\r\n\r\n", "error bad header line 1.1 200 [OK]"},
      {"HTTP/1.1 200 OK\r\n folded-first\r\n\r\n", "error bad header line 1.1 200 [OK]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(outcomeOfAllSplits(c.input, runResponse), c.outcome);
  }
}

TEST(ResponseHeaderParserTest, RefusesOverLongLinesAndBlocks) {
  const std::string longLine = "HTTP/1.1 200 OK\r\nX: " + std::string(kMaxLineBytes, 'a') + "\r\n";
  std::string manyLines = "HTTP/1.1 200 OK\r\n";
  // Each filler line is 112 bytes, so no single line is too long. The loop ends at or above
  // kMaxHeaderBytes, and the blank line added later takes the block past it.
  while (manyLines.size() < kMaxHeaderBytes)
    manyLines += "X-Filler: " + std::string(100, 'b') + "\r\n";
  const std::string longStatus = "HTTP/1.1 200 " + std::string(kMaxLineBytes, 'c');
  struct Case {
    std::string input;
    WireError error;
  } cases[] = {
      {longLine, WireError::kLineTooLong},
      {manyLines + "\r\n", WireError::kHeaderTooLarge},
      {longStatus, WireError::kLineTooLong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(wireErrorName(c.error));
    // Split 0 starts with an empty feed, and the last split holds back a single byte. The error
    // must be the same wherever the limit is crossed.
    for (size_t split : {size_t{0}, size_t{1}, c.input.size() / 2, c.input.size() - 1}) {
      ResponseHeaderParser parser;
      WireResult r = parser.feed(std::string_view(c.input).substr(0, split));
      // The first part alone may already be refused; that result is then kept.
      if (r.status == WireStatus::kNeedMore)
        r = parser.feed(std::string_view(c.input).substr(split));
      EXPECT_EQ(r.status, WireStatus::kError) << "split " << split;
      EXPECT_EQ(parser.error(), c.error) << "split " << split;
      // Even a refused header must not leave more than one line's worth of bytes in memory.
      EXPECT_LE(parser.heldBytes().size(), kMaxLineBytes);
    }
  }
  // Exactly at the line limit is still fine.
  const std::string fits =
      "HTTP/1.1 200 OK\r\nX: " + std::string(kMaxLineBytes - 6, 'a') + "\r\n\r\n";
  ResponseHeaderParser parser;
  EXPECT_EQ(parser.feed(fits).status, WireStatus::kDone);
}

TEST(ResponseHeaderParserTest, StopsAtTheBlankLineAndStaysThere) {
  ResponseHeaderParser parser;
  const std::string text = "HTTP/1.1 200 OK\r\n\r\nBODY";
  const WireResult r = parser.feed(text);
  EXPECT_EQ(r.status, WireStatus::kDone);
  EXPECT_EQ(text.substr(r.consumed), "BODY");
  // After the blank line the parser takes nothing more, so body bytes can't be lost to it.
  EXPECT_EQ(parser.feed("more").consumed, 0u);
  parser.reset();
  EXPECT_EQ(parser.feed("garbage").status, WireStatus::kError);
  // An error lasts until reset(): a valid header fed after garbage is still refused.
  EXPECT_EQ(parser.feed("HTTP/1.1 200 OK\r\n\r\n").status, WireStatus::kError);
}

}  // namespace
}  // namespace net::http
