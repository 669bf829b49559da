#pragma once
// The chunked transfer coding, decoded incrementally: size line (hex, extensions after ';'),
// data, CR LF, ..., the zero-size last chunk, trailer lines, blank line. Nothing is buffered:
// the size is accumulated digit by digit and extensions and trailers are skipped by counting,
// so the decoder holds a few integers whatever it is fed.
#include <cstdint>
#include <string_view>

#include "net/http/wire_status.h"

namespace net::http {

struct ChunkedResult {
  WireStatus status = WireStatus::kNeedMore;
  size_t consumed = 0;    // bytes of the feed taken, the data included
  std::string_view data;  // body bytes: a piece of the feed; may be empty
};

class ChunkedDecoder {
 public:
  // Takes bytes up to the end of the first run of chunk data, or to the end of the feed, or to
  // the end of the body. Call again with the feed from `consumed` on while it is kNeedMore and
  // bytes remain; see decodeChunked for the loop.
  ChunkedResult feed(std::string_view bytes);
  void reset() { *this = ChunkedDecoder(); }

  bool done() const { return state_ == State::kDone; }
  WireError error() const { return error_; }
  // Data bytes still due in the current chunk (what a reader may ask the socket for).
  uint64_t chunkLeft() const { return state_ == State::kData ? left_ : 0; }
  // The zero-size chunk has been read (trailers may still follow).
  bool lastChunkSeen() const { return lastChunk_; }

 private:
  enum class State : uint8_t {
    kSizeStart,  // first hex digit due
    kSize,       // hex digits
    kSizeTail,   // blanks or extensions up to the line feed
    kData,
    kDataCr,        // CR (or a bare LF) after the data
    kDataLf,        // LF after that CR
    kTrailerStart,  // start of a trailer line, or the final blank line
    kTrailerLine,   // inside a trailer line
    kTrailerEndLf,  // LF after a CR at the start of a line: the end
    kDone,
    kError,
  };

  ChunkedResult fail(WireError error, size_t consumed);
  bool stepLine(char c);

  State state_ = State::kSizeStart;
  WireError error_ = WireError::kNone;
  uint64_t left_ = 0;     // chunk size being read, then data bytes still due
  size_t lineBytes_ = 0;  // bytes of the current size or trailer line
  size_t trailerBytes_ = 0;
  bool extension_ = false;  // past the ';' of the size line
  bool lastChunk_ = false;
};

// Feeds bytes through the decoder, handing each data span to sink; returns the last result
// with consumed counting the whole feed that was taken.
template <typename Sink>
ChunkedResult decodeChunked(ChunkedDecoder& decoder, std::string_view bytes, Sink&& sink) {
  size_t used = 0;
  for (;;) {
    ChunkedResult r = decoder.feed(bytes.substr(used));
    used += r.consumed;
    if (!r.data.empty()) sink(r.data);
    if (r.status != WireStatus::kNeedMore || used >= bytes.size()) {
      r.consumed = used;
      r.data = {};
      return r;
    }
  }
}

}  // namespace net::http
