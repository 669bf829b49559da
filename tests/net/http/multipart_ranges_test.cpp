/*
 * Checks that MultipartRangesReader sends the bytes of a multipart range reply to the right file
 * offsets. runMultipart feeds it piece by piece and writes the data as runs of offset and bytes,
 * so outcomeOfAllSplits can compare different cuts of one input. The tables mix valid bodies with
 * bad ranges, headers and boundaries, and the last test checks the limits on text before the first
 * part and on part headers.
 */
#include "net/http/multipart_ranges.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/net/http/split_feed.h"

namespace net::http {
namespace {

using testing::outcomeOfAllSplits;
using testing::Pieces;

// Data runs as "offset:bytes", adjacent runs joined, so every split describes the same way.
std::string runMultipart(const Pieces& pieces) {
  MultipartRangesReader reader("B");
  std::string runs;
  // No real offset is -1, so the first run always prints its own.
  int64_t nextOffset = -1;
  MultipartResult r;
  size_t taken = 0;
  for (std::string_view piece : pieces) {
    size_t used = 0;
    // One call may stop before the end of the piece, so the rest is fed again from used. This ends
    // only because each call that wants more also takes some bytes.
    do {
      r = reader.feed(piece.substr(used));
      used += r.consumed;
      if (!r.data.empty()) {
        // A new offset is printed only where the data jumps, so a run cut in two by a split reads
        // the same as a whole one.
        if (r.offset != nextOffset) runs += " " + std::to_string(r.offset) + ":";
        runs.append(r.data);
        nextOffset = r.offset + static_cast<int64_t>(r.data.size());
      }
    } while (r.status == WireStatus::kNeedMore && used < piece.size());
    taken += used;
    if (r.status != WireStatus::kNeedMore) break;
  }
  const char* status = r.status == WireStatus::kDone    ? "done"
                       : r.status == WireStatus::kError ? "error"
                                                        : "more";
  std::string out = std::string(status) + " " + std::string(wireErrorName(reader.error()));
  if (r.status == WireStatus::kDone) out += " taken=" + std::to_string(taken);
  return out + " parts=" + std::to_string(reader.partsSeen()) + runs;
}

TEST(MultipartRangesReaderTest, RoutesPartsToTheirOffsets) {
  struct Case {
    const char* input;
    const char* outcome;
  };
  // The range fixes how many bytes are data, so "--" followed by "B-" is content and not a
  // boundary. Those parts, 0-1 and 2-3, touch and print as one run. Reading ends right after
  // "--B--", without the epilogue. A part counts only once its range is accepted, and a closing
  // boundary with no part before it is an error.
  const Case cases[] = {
      {"--B\r\nContent-Type: text/plain\r\nContent-Range: bytes 0-4/20\r\n\r\nhello\r\n"
       "--B\r\ncontent-range: bytes 10-12/20\r\n\r\nabc\r\n--B--\r\nepilogue",
       "done none taken=117 parts=2 0:hello 10:abc"},
      {"preamble line\r\n--B \r\nContent-Range: bytes 3-3/*\r\n\r\nX\r\n--B--",
       "done none taken=59 parts=1 3:X"},
      {"--B\nContent-Range: bytes 0-1/4\n\n--\n--B\nContent-Range: bytes 2-3/4\n\nB-\n--B--",
       "done none taken=75 parts=2 0:--B-"},
      {"--B\r\nContent-Range: bytes 0-4/20\r\n\r\nhel", "more none parts=1 0:hel"},
      // Malformed.
      {"--B\r\nContent-Type: text/plain\r\n\r\nhello\r\n", "error bad part range parts=0"},
      {"--B\r\nContent-Range: bytes 5-4/20\r\n\r\n", "error bad part range parts=0"},
      {"--B\r\nContent-Range: bytes 0-4/3\r\n\r\n", "error bad part range parts=0"},
      {"--B\r\nContent-Range: bytes */20\r\n\r\n", "error bad part range parts=0"},
      {"--B\r\nno colon\r\n\r\n", "error bad header line parts=0"},
      {"--B\r\nContent-Range: bytes 0-1/9\r\n\r\nab\r\nnot a boundary\r\n",
       "error bad multipart boundary parts=1 0:ab"},
      {"--B\r\nContent-Range: bytes 0-1/9\r\n\r\nabcdef",
       "error bad multipart boundary parts=1 0:ab"},
      {"--B--\r\n", "error bad multipart boundary parts=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(outcomeOfAllSplits(c.input, runMultipart), c.outcome);
  }
}

TEST(MultipartRangesReaderTest, BoundsPreambleAndPartHeaders) {
  {
    MultipartRangesReader reader("B");
    // There is no line end here, so the refusal comes from the amount skipped.
    const std::string noBoundary(kMaxHeaderBytes + 1, 'x');
    EXPECT_EQ(reader.feed(noBoundary).status, WireStatus::kError);
    EXPECT_EQ(reader.error(), WireError::kBadBoundary);
  }
  {
    MultipartRangesReader reader("B");
    const std::string longLine = "--B\r\nX: " + std::string(kMaxLineBytes, 'x');
    EXPECT_EQ(reader.feed(longLine).status, WireStatus::kError);
    EXPECT_EQ(reader.error(), WireError::kLineTooLong);
  }
  {
    // A long preamble line that merely starts like the boundary is skipped, not kept.
    MultipartRangesReader reader("B");
    // Blanks may follow a boundary, so only the x after 1000 of them shows that this line is not
    // one. The real boundary after it must still be found.
    const std::string text = "--B" + std::string(1000, ' ') + "x\r\n--B\r\n";
    const MultipartResult r = reader.feed(text);
    EXPECT_EQ(r.status, WireStatus::kNeedMore);
    EXPECT_EQ(r.consumed, text.size());
  }
}

}  // namespace
}  // namespace net::http
