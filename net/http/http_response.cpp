// The response header parser: status line and field lines, bounded per line and per block.
#include "net/http/http_response.h"

#include <algorithm>

#include "net/http/http_text.h"

namespace net::http {

// Without a default case, a compiler can warn when a new enumerator has no name here; "?" is left
// for a value outside the enum.
std::string_view wireErrorName(WireError error) {
  switch (error) {
    case WireError::kNone:
      return "none";
    case WireError::kNoStatusLine:
      return "no status line";
    case WireError::kBadStatusLine:
      return "bad status line";
    case WireError::kBadHeaderLine:
      return "bad header line";
    case WireError::kLineTooLong:
      return "line too long";
    case WireError::kHeaderTooLarge:
      return "header too large";
    case WireError::kBadChunkSize:
      return "bad chunk size";
    case WireError::kMissingChunkEnd:
      return "missing CR LF after chunk";
    case WireError::kBadBoundary:
      return "bad multipart boundary";
    case WireError::kBadPartRange:
      return "bad part range";
  }
  return "?";
}

// The error is sticky: once kError is set, feed() takes nothing more and answers kError with 0
// consumed until reset().
WireResult ResponseHeaderParser::fail(WireError error, size_t consumed) {
  state_ = State::kError;
  error_ = error;
  return {WireStatus::kError, consumed};
}

// Position in bytes where the first line stops looking like "http..." (after leading blanks),
// or npos while it still could be one.
size_t ResponseHeaderParser::statusMismatchAt(std::string_view bytes) {
  static constexpr std::string_view kPrefix = "http";
  // statusMatched_ lives across feeds, so "HT" in one feed and "TP/1.1" in the next still match.
  // Once all four letters are matched the loop no longer runs and the rest of the line is left to
  // processStatusLine().
  for (size_t i = 0; i < bytes.size() && statusMatched_ < kPrefix.size(); ++i) {
    const char c = bytes[i];
    // Leading blanks count only before the first letter. A line feed is not skipped, so an empty
    // first line already counts as a mismatch.
    if (statusMatched_ == 0 && (isBlank(c) || c == '\r')) continue;
    if (FoldCase(c) != kPrefix[statusMatched_]) return i;
    ++statusMatched_;
  }
  return std::string_view::npos;
}

// Each turn takes one line, or the unfinished tail of the feed, which waits in line_ for the next
// call. After the blank line or an error, further feeds take nothing.
WireResult ResponseHeaderParser::feed(std::string_view bytes) {
  if (state_ == State::kError) return {WireStatus::kError, 0};
  if (state_ == State::kDone) return {WireStatus::kDone, 0};
  size_t used = 0;
  while (used < bytes.size()) {
    std::string_view rest = bytes.substr(used);
    // Budgets count every byte of the line, its line feed included.
    const size_t lineRoom = kMaxLineBytes - line_.size();
    // Neither subtraction can wrap: a turn takes at most `room` bytes, so line_ and total_ never
    // pass their limits.
    const size_t blockRoom = kMaxHeaderBytes - total_;
    const size_t room = std::min(lineRoom, blockRoom);
    const std::string_view window = rest.substr(0, room);
    const size_t lf = window.find('\n');
    const size_t take = lf == std::string_view::npos ? window.size() : lf + 1;
    if (state_ == State::kStatusLine) {
      // This check must come before the append to line_, so that heldBytes() has only earlier
      // feeds' bytes and the caller doesn't see this feed's twice. The status line is the first
      // line, so `used` is still 0 here.
      const size_t bad = statusMismatchAt(window.substr(0, take));
      // Nothing of this feed is taken: what was held plus the feed is body.
      if (bad != std::string_view::npos) return fail(WireError::kNoStatusLine, used);
    }
    // No line feed within the room and more bytes waiting means the line cannot end inside its
    // budget. When exactly `room` bytes are waiting they are taken, and the next byte fails. On a
    // tie the line limit is reported.
    if (lf == std::string_view::npos && rest.size() > room)
      return fail(lineRoom <= blockRoom ? WireError::kLineTooLong : WireError::kHeaderTooLarge,
                  used);
    line_.append(rest.substr(0, take));
    total_ += take;
    used += take;
    if (lf == std::string_view::npos) break;
    std::string line;
    // line_ is emptied before the line is processed, so the next line starts from nothing and
    // heldBytes() only ever shows an unfinished line.
    line.swap(line_);
    if (!processLine(line)) return fail(error_, used);
    if (state_ == State::kDone) return {WireStatus::kDone, used};
  }
  return {WireStatus::kNeedMore, used};
}

// The caller passes a line only once its line feed has arrived, so there is a last byte to remove.
// One CR at most is dropped.
bool ResponseHeaderParser::processLine(std::string_view line) {
  line.remove_suffix(1);  // the line feed
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (state_ == State::kStatusLine) return processStatusLine(line);
  return processFieldLine(line);
}

// Splits at the first two runs of blanks: "HTTP/1.1 206 Partial Content" gives version "HTTP/1.1",
// code "206" and reason "Partial Content". The reason may be missing.
bool ResponseHeaderParser::processStatusLine(std::string_view line) {
  line = trimBlanks(line);
  const size_t space = line.find_first_of(" \t");
  const std::string_view version = line.substr(0, space);
  const std::string_view rest =
      space == std::string_view::npos ? std::string_view() : trimBlanks(line.substr(space));
  const size_t space2 = rest.find_first_of(" \t");
  const std::string_view code = rest.substr(0, space2);
  const std::string_view reason =
      space2 == std::string_view::npos ? std::string_view() : trimBlanks(rest.substr(space2));

  // Version 1.0 stands unless the first word has exactly the form "http/d.d", so "HTTP 200 OK" is
  // accepted as 1.0 with status 200.
  response_.versionMajor_ = 1;
  response_.versionMinor_ = 0;
  if (version.size() == 8 && StartsWithNoCase(version, "http/") && version[6] == '.' &&
      version[5] >= '0' && version[5] <= '9' && version[7] >= '0' && version[7] <= '9') {
    response_.versionMajor_ = version[5] - '0';
    response_.versionMinor_ = version[7] - '0';
  }
  // Must be tested before the number is read: here the second word is "Internal", which would be
  // refused as a bad status line.
  if (EqualsNoCase(line, "HTTP/1.1 Internal Error")) {
    response_.status_ = 500;
    response_.reason_ = "Internal Error";
    response_.internalErrorLine_ = true;
  } else {
    // Exactly three digits from 100 to 999 pass; "099" and "0200" are both refused.
    const std::optional<int64_t> status = parseDecimal(code);
    if (!status || code.size() != 3 || *status < 100) {
      error_ = WireError::kBadStatusLine;
      return false;
    }
    response_.status_ = static_cast<int>(*status);
    response_.reason_ = std::string(reason);
  }
  state_ = State::kFields;
  return true;
}

bool ResponseHeaderParser::processFieldLine(std::string_view line) {
  if (line.empty()) {
    state_ = State::kDone;
    return true;
  }
  // A line of blanks alone lands here too: it adds nothing to the value and does not end the
  // header, which only a truly empty line does.
  if (isBlank(line.front())) {
    // A continuation of the previous field's value.
    if (response_.fields_.empty()) {
      error_ = WireError::kBadHeaderLine;
      return false;
    }
    const std::string_view more = trimBlanks(line);
    std::string& value = response_.fields_.back().value;
    if (!more.empty()) {
      // The joining space goes in only after existing text, so a value that starts on the
      // continuation line gets no leading space.
      if (!value.empty()) value += ' ';
      value.append(more);
    }
    return true;
  }
  const size_t colon = line.find(':');
  const std::string_view name =
      colon == std::string_view::npos ? std::string_view() : trimBlanks(line.substr(0, colon));
  // A missing colon gives an empty name and is refused here, so `colon + 1` below is never
  // computed from npos. Blanks around the name are trimmed ("Server : x" passes), but blanks
  // inside it are refused.
  if (name.empty() || name.find_first_of(" \t") != std::string_view::npos) {
    error_ = WireError::kBadHeaderLine;
    return false;
  }
  response_.fields_.push_back({std::string(name), std::string(trimBlanks(line.substr(colon + 1)))});
  return true;
}

}  // namespace net::http
