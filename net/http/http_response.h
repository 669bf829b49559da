#pragma once
// The response header of an HTTP/1.x server: the status line and the header fields, read
// incrementally from the bytes as they arrive, with accessors for the fields the transfer code
// acts on. The parser never touches a socket; it stops at the blank line that ends the header,
// so everything after it is body.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http/wire_status.h"

namespace net::http {

struct HeaderField {
  std::string name;   // as sent; compare without regard to case
  std::string value;  // trimmed; continuation lines joined with one space
};

// "bytes first-last/total". A part the server left out ("*", or a missing number) is -1.
struct ContentRange {
  int64_t first = -1;
  int64_t last = -1;
  int64_t total = -1;
  // last - first + 1 when both are known, else -1.
  int64_t length() const { return first >= 0 && last >= first ? last - first + 1 : -1; }
};

// One WWW-Authenticate or Proxy-Authenticate line: the scheme word and the rest of the line.
struct AuthChallenge {
  std::string scheme;  // "Basic", "NTLM", "Digest", ...; compare without regard to case
  std::string params;  // the rest of the line, trimmed (the NTLM challenge, or the parameters)
  std::string realm;   // the realm parameter without quotes; empty when there is none
};

// The realm a WWW-Authenticate value names ("Basic realm=\"Staff\"" gives Staff), as text fit to
// show a user: control characters dropped, at most 100 bytes; empty when it names none.
std::string challengeRealm(std::string_view value);

// Reads "bytes first-last/total", "bytes */total" and "bytes=first-last"; nullopt when the text
// is none of these (a number above 63 bits counts as unreadable).
std::optional<ContentRange> parseContentRange(std::string_view value);

// An HTTP date (the fixed form "Sun, 06 Nov 1994 08:49:37 GMT", the old dashed form and the C
// library form) as seconds since 1970 UTC; nullopt when it cannot be read.
std::optional<int64_t> parseHttpDate(std::string_view text);

class HttpResponse {
 public:
  int status() const { return status_; }
  const std::string& reason() const { return reason_; }
  int versionMajor() const { return versionMajor_; }
  int versionMinor() const { return versionMinor_; }
  // The status line read "HTTP/1.1 Internal Error" (no number); status() is then 500 and the
  // server should be spoken to in HTTP/1.0 from now on.
  bool internalErrorLine() const { return internalErrorLine_; }
  const std::vector<HeaderField>& fields() const { return fields_; }

  // The first field with this name (any case), or nullopt.
  std::optional<std::string_view> field(std::string_view name) const;
  std::vector<std::string_view> fieldValues(std::string_view name) const;

  // Content-Length: nullopt when absent or not a decimal number within 63 bits; a negative
  // number reads as 0.
  std::optional<int64_t> contentLength() const;
  // Content-Range, or the "Range:" some servers send instead.
  std::optional<ContentRange> contentRange() const;
  // Transfer-Encoding (or Transfer-Coding) whose last coding is "chunked".
  bool isChunked() const;

  std::string_view contentType() const;  // empty when absent
  bool isHtml() const;                   // Content-Type starts "text/html"
  bool isMirrorList() const;             // a file-mirror-list type
  // The boundary of a multipart/byteranges body, without quotes; empty for other types.
  std::string multipartBoundary() const;

  std::string_view location() const;
  std::string_view server() const;
  std::string_view lastModified() const;  // raw; parseHttpDate reads it
  std::string_view date() const;
  // Accept-Ranges (or Accept-Range), lower-cased; empty when absent.
  std::string acceptRanges() const;
  // Retry-After as a delay in seconds, from either a number or a date (against nowUnix);
  // never negative; nullopt when absent or unreadable.
  std::optional<int64_t> retryAfterSeconds(int64_t nowUnix) const;
  // Content-MD5 Base64-decoded, as 32 upper-case hex digits; empty when absent or not 16 bytes.
  std::string contentMd5Hex() const;

  // Challenges of WWW-Authenticate (proxy false) or Proxy-Authenticate (proxy true), in order.
  std::vector<AuthChallenge> challenges(bool proxy) const;
  // The Set-Cookie values, untouched, for the cookie code.
  std::vector<std::string_view> setCookies() const;
  // The file name a Content-Disposition suggests (filename*= percent-decoded, else filename=,
  // quotes removed). NOT safe for the disk: pass it through MakeSafeFileName.
  std::string dispositionFileName() const;

  // Alternate addresses: fields named "Mirror-URL..." or "X-Mirror-URL...", and Pragma values
  // "mirror_url=..." / "mirror-url=...".
  std::vector<std::string> mirrorUrls() const;
  // "Acceleration..."/"Accelerate..." fields valued "No..."/"Ban...", or a Pragma
  // "acceleration=no", "acceleration=ban", "accelerate=no": the server asks not to be split.
  bool refusesAcceleration() const;

 private:
  friend class ResponseHeaderParser;
  int status_ = 0;
  std::string reason_;
  int versionMajor_ = 0;
  int versionMinor_ = 0;
  bool internalErrorLine_ = false;
  std::vector<HeaderField> fields_;
};

// Feeds bytes until the blank line that ends the header. Lines end at LF (a CR before it is
// dropped). A field line starting with a space or tab continues the previous field.
//
// kDone: the header is complete; consumed stops right after the blank line.
// kError with kNoStatusLine: the server sent no header. The parser says so as soon as the first
// bytes (after leading blanks) cannot start "http"; those bytes are body: heldBytes() followed
// by the feed from `consumed` on.
// A 1xx interim response is a complete header too: the caller resets and reads the next one.
class ResponseHeaderParser {
 public:
  WireResult feed(std::string_view bytes);
  void reset() { *this = ResponseHeaderParser(); }

  WireError error() const { return error_; }
  bool done() const { return state_ == State::kDone; }
  const HttpResponse& response() const { return response_; }
  const std::string& heldBytes() const { return line_; }
  size_t headerBytes() const { return total_; }

 private:
  enum class State : uint8_t { kStatusLine, kFields, kDone, kError };

  WireResult fail(WireError error, size_t consumed);
  size_t statusMismatchAt(std::string_view bytes);
  bool processLine(std::string_view line);
  bool processStatusLine(std::string_view line);
  bool processFieldLine(std::string_view line);

  State state_ = State::kStatusLine;
  WireError error_ = WireError::kNone;
  std::string line_;
  size_t total_ = 0;
  size_t statusMatched_ = 0;  // bytes of "http" matched at the start of the first line
  HttpResponse response_;
};

}  // namespace net::http
