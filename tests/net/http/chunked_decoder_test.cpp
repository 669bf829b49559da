/*
 * Feeds chunked bodies to ChunkedDecoder and compares what comes out with a one-line summary of
 * status, error, bytes taken and data. runChunked drives one decoder through a list of pieces, and
 * outcomeOfAllSplits uses it to demand the same summary however the input is cut. The other tests
 * feed whole inputs directly, to check the largest chunk size and the limits on lines and
 * trailers.
 */
#include "net/http/chunked_decoder.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/net/http/split_feed.h"

namespace net::http {
namespace {

using testing::outcomeOfAllSplits;
using testing::Pieces;

std::string runChunked(const Pieces& pieces) {
  ChunkedDecoder decoder;
  std::string data;
  ChunkedResult r;
  size_t taken = 0;
  for (std::string_view piece : pieces) {
    r = decodeChunked(decoder, piece, [&](std::string_view d) { data.append(d); });
    taken += r.consumed;
    // Stopping at the first final status keeps taken at the end of the body, so later pieces are
    // not counted.
    if (r.status != WireStatus::kNeedMore) break;
  }
  const char* status = r.status == WireStatus::kDone    ? "done"
                       : r.status == WireStatus::kError ? "error"
                                                        : "more";
  std::string out = std::string(status) + " " + std::string(wireErrorName(decoder.error()));
  if (r.status == WireStatus::kDone) out += " taken=" + std::to_string(taken);
  return out + " [" + data + "]";
}

TEST(ChunkedDecoderTest, DecodesWhateverTheSplit) {
  struct Case {
    const char* input;
    const char* outcome;
  };
  // Sizes are hex, so A announces 10 bytes. Seventeen digits pass when the leading ones are zeros,
  // since the value counts and not the length, while 8000000000000000 is one above INT64_MAX. Data
  // handed out before a bad chunk end stays in the summary.
  const Case cases[] = {
      {"5\r\nhello\r\n0\r\n\r\n", "done none taken=15 [hello]"},
      {"5\r\nhello\r\n0\r\n\r\nNEXT", "done none taken=15 [hello]"},
      {"3;name=val\r\nabc\r\n2 \r\nde\r\n0\r\nTrailer: x\r\n\r\n", "done none taken=42 [abcde]"},
      {"A\nabcdefghij\n0\n\n", "done none taken=16 [abcdefghij]"},
      {"00000000000000001\r\nz\r\n0;x\r\n\r\n", "done none taken=29 [z]"},
      {"1\r\nz\r\n0\r\n", "more none [z]"},
      {"4\r\nab", "more none [ab]"},
      // Malformed.
      {"\r\n", "error bad chunk size []"},
      {"-5\r\nhello\r\n", "error bad chunk size []"},
      {"5x\r\nhello\r\n", "error bad chunk size []"},
      {"5 5\r\nhello\r\n", "error bad chunk size []"},
      {"8000000000000000\r\n", "error bad chunk size []"},
      {"ffffffffffffffffff\r\n", "error bad chunk size []"},
      {"3\r\nabcX\r\n", "error missing CR LF after chunk [abc]"},
      {"3\r\nabc\rX", "error missing CR LF after chunk [abc]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(outcomeOfAllSplits(c.input, runChunked), c.outcome);
  }
}

TEST(ChunkedDecoderTest, LargestSizeIsAcceptedAndTracked) {
  ChunkedDecoder decoder;
  const ChunkedResult r = decoder.feed("7fffffffffffffff\r\nab");
  EXPECT_EQ(r.status, WireStatus::kNeedMore);
  EXPECT_EQ(r.data, "ab");
  EXPECT_EQ(decoder.chunkLeft(), static_cast<uint64_t>(INT64_MAX) - 2);
  EXPECT_FALSE(decoder.lastChunkSeen());
}

TEST(ChunkedDecoderTest, BoundsLinesWithoutBuffering) {
  // The second and third inputs never end their long line, so the refusal must come from counting
  // bytes, not from finding a line end.
  struct Case {
    std::string input;
    WireError error;
  } cases[] = {
      {"5;" + std::string(kMaxLineBytes, 'e') + "\r\n", WireError::kLineTooLong},
      {std::string(kMaxLineBytes + 1, '0'), WireError::kLineTooLong},
      {"0\r\nX: " + std::string(kMaxLineBytes, 't'), WireError::kLineTooLong},
  };
  for (const Case& c : cases) {
    ChunkedDecoder decoder;
    std::string data;
    const ChunkedResult r = decodeChunked(decoder, c.input, [&](std::string_view d) { data += d; });
    EXPECT_EQ(r.status, WireStatus::kError);
    EXPECT_EQ(decoder.error(), c.error);
  }
  // Many short trailer lines add up to a refusal too.
  std::string trailers = "0\r\n";
  // Each line adds only 6 bytes, so the total is the one limit this input can exceed.
  while (trailers.size() <= kMaxHeaderBytes + 10)
    trailers += "T: v\r\n";
  ChunkedDecoder decoder;
  EXPECT_EQ(decoder.feed(trailers).status, WireStatus::kError);
  EXPECT_EQ(decoder.error(), WireError::kHeaderTooLarge);
  EXPECT_TRUE(decoder.lastChunkSeen());
}

}  // namespace
}  // namespace net::http
