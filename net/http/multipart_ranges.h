#pragma once
// A multipart/byteranges body read incrementally: preamble, then for each part a boundary line,
// part header lines (Content-Range required), the part's bytes, and finally the closing
// boundary. Each part is exactly as long as its Content-Range says, so the data is never
// scanned for the boundary; what follows it must be the boundary, else the body is refused.
#include <cstdint>
#include <string>
#include <string_view>

#include "net/http/http_response.h"
#include "net/http/wire_status.h"

namespace net::http {

struct MultipartResult {
  WireStatus status = WireStatus::kNeedMore;
  size_t consumed = 0;    // bytes of the feed taken, the data included
  std::string_view data;  // part bytes: a piece of the feed; may be empty
  int64_t offset = 0;     // file offset of data's first byte
};

class MultipartRangesReader {
 public:
  // boundary as the Content-Type gives it, without the leading "--" and without quotes.
  explicit MultipartRangesReader(std::string boundary);

  // Like ChunkedDecoder::feed: returns after each run of part data, at the closing boundary
  // (kDone; bytes after it are the epilogue and not taken), on an error, or when the feed is
  // used up.
  MultipartResult feed(std::string_view bytes);

  bool done() const { return state_ == State::kDone; }
  WireError error() const { return error_; }
  int partsSeen() const { return parts_; }
  const ContentRange& partRange() const { return range_; }

 private:
  enum class State : uint8_t { kPreamble, kPartHeader, kData, kAfterData, kDone, kError };

  MultipartResult fail(WireError error, size_t consumed);
  bool stepLine(char c);
  bool endLine();
  bool endHeaderLine(std::string_view line);
  bool isClosing() const;
  bool startsLikeDelimiter() const;

  std::string delimiter_;  // "--" + boundary
  State state_ = State::kPreamble;
  WireError error_ = WireError::kNone;
  std::string line_;          // the current line, CR dropped, at most kMaxLineBytes
  bool lineTooLong_ = false;  // preamble line longer than any boundary: skipped
  size_t blockBytes_ = 0;     // preamble or part header bytes so far
  bool rangeSeen_ = false;
  ContentRange range_;
  int64_t next_ = 0;   // file offset of the next data byte
  uint64_t left_ = 0;  // data bytes of the part still due
  int parts_ = 0;
};

}  // namespace net::http
