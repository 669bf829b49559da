#pragma once
// What an incremental wire parser answers after each feed. The parsers of this folder take
// bytes, say how many they consumed, and never touch a socket, log or grow without bound.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace net::http {

enum class WireStatus : uint8_t {
  kNeedMore,  // everything offered was taken (or a data span was handed out); feed more
  kDone,      // the message part is complete; bytes after `consumed` belong to what follows
  kError,     // malformed or over a limit; the parser stays in this state until reset
};

struct WireResult {
  WireStatus status = WireStatus::kNeedMore;
  size_t consumed = 0;  // bytes of this feed taken by the parser
};

// Why a parser stopped with kError.
enum class WireError : uint8_t {
  kNone,
  kNoStatusLine,     // the first line is not an HTTP status line (the server sent no header)
  kBadStatusLine,    // "HTTP..." but no usable status code
  kBadHeaderLine,    // a field line without a colon, with an empty name, or a stray fold
  kLineTooLong,      // a single line above the line limit
  kHeaderTooLarge,   // the whole header block above the block limit
  kBadChunkSize,     // no hex digits, a bad character, or a size above 63 bits
  kMissingChunkEnd,  // chunk data not followed by CR LF
  kBadBoundary,      // multipart: a line where a boundary was due, or a missing boundary
  kBadPartRange,     // multipart: a part without a usable Content-Range
};

std::string_view wireErrorName(WireError error);

// A line-oriented parser never keeps more than this many bytes of one line.
inline constexpr size_t kMaxLineBytes = 16 * 1024;
// Largest response header block (status line, fields and the blank line).
inline constexpr size_t kMaxHeaderBytes = 64 * 1024;

}  // namespace net::http
