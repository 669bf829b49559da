// Chunked body decoding, one byte of framing at a time and whole runs of data at once.
#include "net/http/chunked_decoder.h"

#include <algorithm>

#include "net/http/http_text.h"

namespace net::http {
namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Keeping sizes within 63 bits lets them also fit a signed 64-bit count.
constexpr uint64_t kMaxChunkSize = static_cast<uint64_t>(INT64_MAX);

}  // namespace

ChunkedResult ChunkedDecoder::fail(WireError error, size_t consumed) {
  state_ = State::kError;
  error_ = error;
  return {WireStatus::kError, consumed, {}};
}

// For "3\r\nabc\r\n0\r\n\r\n" the first call consumes 6 bytes and returns "abc"; the second
// consumes the other 7 and returns kDone. The data is a view into bytes, so it must be used before
// that buffer changes.
ChunkedResult ChunkedDecoder::feed(std::string_view bytes) {
  if (state_ == State::kError) return {WireStatus::kError, 0, {}};
  if (state_ == State::kDone) return {WireStatus::kDone, 0, {}};
  size_t i = 0;
  while (i < bytes.size()) {
    if (state_ == State::kData) {
      // left_ is above 0 in kData, since a zero size leads to the trailers, so each pass here
      // takes at least one byte.
      const size_t n = static_cast<size_t>(std::min<uint64_t>(left_, bytes.size() - i));
      left_ -= n;
      if (left_ == 0) state_ = State::kDataCr;
      return {WireStatus::kNeedMore, i + n, bytes.substr(i, n)};
    }
    // stepLine has already set error_; the offending byte is not counted as consumed.
    if (!stepLine(bytes[i])) return fail(error_, i);
    ++i;
    if (state_ == State::kDone) return {WireStatus::kDone, i, {}};
  }
  return {WireStatus::kNeedMore, i, {}};
}

// One byte of framing. Lines end at LF; a CR before it is allowed.
bool ChunkedDecoder::stepLine(char c) {
  const bool isLineByte = state_ == State::kSizeStart || state_ == State::kSize ||
                          state_ == State::kSizeTail || state_ == State::kTrailerLine;
  if (isLineByte && ++lineBytes_ > kMaxLineBytes) {
    error_ = WireError::kLineTooLong;
    return false;
  }
  // Counts the bytes after the last chunk's size line across all trailer lines, so endless short
  // lines are stopped as well.
  if (lastChunk_ && ++trailerBytes_ > kMaxHeaderBytes) {
    error_ = WireError::kHeaderTooLarge;
    return false;
  }
  switch (state_) {
    case State::kSizeStart:
    case State::kSize: {
      const int d = hexDigit(c);
      if (d >= 0) {
        // Tested before multiplying, so left_ * 16 + d cannot pass the limit. "1A" goes 1, then 1
        // * 16 + 10 = 26.
        if (left_ > (kMaxChunkSize - static_cast<uint64_t>(d)) / 16) break;  // above 63 bits
        left_ = left_ * 16 + static_cast<uint64_t>(d);
        state_ = State::kSize;
        return true;
      }
      if (state_ == State::kSizeStart) break;  // no digits at all
      // The first byte after the digits already belongs to the tail, so the same byte is examined
      // again below; a "\n" right after the size ends the line.
      state_ = State::kSizeTail;
      [[fallthrough]];
    }
    case State::kSizeTail:
      if (c != '\n') {
        // Blanks, then extensions; the line must not carry anything else before ';'.
        if (c == ';') extension_ = true;
        if (!extension_ && !isBlank(c) && c != '\r') break;
        return true;
      }
      lineBytes_ = 0;
      extension_ = false;
      // left_ needs no reset for the next size line: kData has counted it down to 0 before
      // kSizeStart comes round again.
      lastChunk_ = left_ == 0;
      state_ = lastChunk_ ? State::kTrailerStart : State::kData;
      return true;
    case State::kDataCr:
      if (c == '\r') {
        state_ = State::kDataLf;
        return true;
      }
      if (c != '\n') {
        error_ = WireError::kMissingChunkEnd;
        return false;
      }
      state_ = State::kSizeStart;
      return true;
    case State::kDataLf:
      if (c != '\n') {
        error_ = WireError::kMissingChunkEnd;
        return false;
      }
      state_ = State::kSizeStart;
      return true;
    case State::kTrailerStart:
      if (c == '\n') {
        state_ = State::kDone;
      } else {
        state_ = c == '\r' ? State::kTrailerEndLf : State::kTrailerLine;
        // This state is not among the counted ones above, so the first byte of a trailer line is
        // counted here.
        lineBytes_ = 1;
      }
      return true;
    case State::kTrailerEndLf:
      if (c == '\n') {
        state_ = State::kDone;
        return true;
      }
      state_ = State::kTrailerLine;  // a trailer line that began with CR: keep skipping
      [[fallthrough]];
    case State::kTrailerLine:
      if (c == '\n') {
        lineBytes_ = 0;
        state_ = State::kTrailerStart;
      }
      return true;
    // feed deals with these three states itself and does not pass their bytes here.
    case State::kData:
    case State::kDone:
    case State::kError:
      return false;
  }
  // Reached by the breaks above: no digit at all, a size that is too large, or a stray character
  // after the size.
  error_ = WireError::kBadChunkSize;
  return false;
}

}  // namespace net::http
