// multipart/byteranges: boundary lines and part headers byte by byte, part data in runs.
#include "net/http/multipart_ranges.h"

#include <algorithm>

#include "net/http/http_text.h"

namespace net::http {

MultipartRangesReader::MultipartRangesReader(std::string boundary)
    : delimiter_("--" + std::move(boundary)) {}

// As in the header parser the error is sticky: later feeds take nothing and return kError.
MultipartResult MultipartRangesReader::fail(WireError error, size_t consumed) {
  state_ = State::kError;
  error_ = error;
  return {WireStatus::kError, consumed, {}, 0};
}

MultipartResult MultipartRangesReader::feed(std::string_view bytes) {
  if (state_ == State::kError) return {WireStatus::kError, 0, {}, 0};
  if (state_ == State::kDone) return {WireStatus::kDone, 0, {}, 0};
  size_t i = 0;
  while (i < bytes.size()) {
    if (state_ == State::kData) {
      // The minimum is taken in 64 bits because a part may be larger than size_t can hold. For
      // "bytes 100-109/500" with 4 bytes in the feed, the result is those 4 at offset 100, leaving
      // next_ 104 and left_ 6.
      const size_t n = static_cast<size_t>(std::min<uint64_t>(left_, bytes.size() - i));
      const int64_t at = next_;
      next_ += static_cast<int64_t>(n);
      left_ -= n;
      if (left_ == 0) state_ = State::kAfterData;
      // A result carries a single run, so the caller must feed again from `consumed` on. `data`
      // points into the caller's buffer and is valid only as long as that is.
      return {WireStatus::kNeedMore, i + n, bytes.substr(i, n), at};
    }
    if (!stepLine(bytes[i])) return fail(error_, i);
    ++i;
    // kDone comes with the last "-" of the closing boundary; no line end is waited for.
    if (state_ == State::kDone) return {WireStatus::kDone, i, {}, 0};
  }
  return {WireStatus::kNeedMore, i, {}, 0};
}

bool MultipartRangesReader::isClosing() const {
  return line_.size() == delimiter_.size() + 2 && line_.starts_with(delimiter_) &&
         line_.ends_with("--");
}

// Compares whichever is shorter, so a wrong byte after the part data is noticed at once, not at
// the end of its line.
bool MultipartRangesReader::startsLikeDelimiter() const {
  return line_.size() <= delimiter_.size() ? delimiter_.starts_with(line_)
                                           : line_.starts_with(delimiter_);
}

bool MultipartRangesReader::stepLine(char c) {
  // Bounds the preamble and each part header as a whole; endLine() restarts the count at every
  // boundary line.
  if (state_ != State::kAfterData && ++blockBytes_ > kMaxHeaderBytes) {
    error_ = state_ == State::kPreamble ? WireError::kBadBoundary : WireError::kHeaderTooLarge;
    return false;
  }
  if (c == '\n') return endLine();
  // After an overlong preamble line, everything up to its line feed is dropped, so line_ stops
  // growing.
  if (c == '\r' || lineTooLong_) return true;
  // Outside part headers only a boundary line (with a little padding) is worth keeping.
  const size_t cap = state_ == State::kPartHeader ? kMaxLineBytes : delimiter_.size() + 64;
  if (line_.size() >= cap) {
    if (state_ == State::kPartHeader) {
      error_ = WireError::kLineTooLong;
      return false;
    }
    if (state_ == State::kAfterData) {
      error_ = WireError::kBadBoundary;
      return false;
    }
    lineTooLong_ = true;  // a long preamble line: not a boundary
    return true;
  }
  line_ += c;
  if (state_ == State::kAfterData && !startsLikeDelimiter()) {
    error_ = WireError::kBadBoundary;  // part data longer than its range said
    return false;
  }
  // Tested after each byte, since the closing boundary may be the last thing sent, without a line
  // end.
  if (state_ != State::kPartHeader && isClosing()) {
    if (state_ == State::kPreamble || parts_ == 0) {
      error_ = WireError::kBadBoundary;  // closed before any part
      return false;
    }
    state_ = State::kDone;
  }
  return true;
}

bool MultipartRangesReader::endLine() {
  std::string line;
  line.swap(line_);
  // The flag has to be read before it is cleared: line_ holds only the start of an overlong line,
  // which must not be taken for a boundary.
  const bool skipped = lineTooLong_;
  lineTooLong_ = false;
  if (state_ == State::kPartHeader) return endHeaderLine(line);
  // Blanks may follow the delimiter; any other text after it makes this no boundary line. In the
  // preamble such a line is skipped, after part data it is an error.
  const bool boundary = !skipped && line.starts_with(delimiter_) &&
                        trimBlanks(std::string_view(line).substr(delimiter_.size())).empty();
  if (boundary) {
    state_ = State::kPartHeader;
    blockBytes_ = 0;
    rangeSeen_ = false;
    return true;
  }
  if (state_ == State::kAfterData && line.empty()) return true;  // the CR LF ending the data
  if (state_ == State::kPreamble) return true;
  error_ = WireError::kBadBoundary;
  return false;
}

bool MultipartRangesReader::endHeaderLine(std::string_view line) {
  if (!line.empty()) {
    if (isBlank(line.front())) return true;  // a continuation; only Content-Range matters
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      error_ = WireError::kBadHeaderLine;
      return false;
    }
    if (EqualsNoCase(trimBlanks(line.substr(0, colon)), "Content-Range")) {
      const std::optional<ContentRange> range = parseContentRange(line.substr(colon + 1));
      // length() is negative when an end is missing or the two are reversed. The total is checked
      // only when known: with total 500, last 499 passes and 500 is refused.
      if (!range || range->length() < 0 || (range->total >= 0 && range->last >= range->total)) {
        error_ = WireError::kBadPartRange;
        return false;
      }
      range_ = *range;
      rangeSeen_ = true;
    }
    return true;
  }
  // The blank line ends the part header. Without a range neither the length of the data nor its
  // place in the file is known, so the part is refused.
  if (!rangeSeen_) {
    error_ = WireError::kBadPartRange;
    return false;
  }
  ++parts_;
  next_ = range_.first;
  left_ = static_cast<uint64_t>(range_.length());
  state_ = State::kData;
  return true;
}

}  // namespace net::http
