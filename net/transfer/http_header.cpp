// Reading the response header of an HTTP connection: the header block as it arrives, line by
// line; the status line; a server (or a proxy, or an ad filter) that sends no header at all;
// and what the blank line at the end of the header decides.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <optional>

#include "app/store/no_case.h"
#include "app/store/settings.h"
#include "items/download_item.h"
#include "net/http/http_response.h"
#include "net/transfer/hm_internet.h"
#include "net/transfer/http_protocol.h"

namespace transfer {
namespace {

constexpr int64_t kMostServerWait = 300;        // seconds a Retry-After may hold a connection
constexpr size_t kMostHeaderBytes = 64 * 1024;  // of one answer's header block

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::strchr(" \t\r\n", s.front()) != nullptr)
    s.remove_prefix(1);
  while (!s.empty() && std::strchr(" \t\r\n", s.back()) != nullptr)
    s.remove_suffix(1);
  return s;
}

// The first bytes of a ZIP, program, GIF, bitmap, JPEG or ID3-tagged file.
bool looksLikeFileStart(std::string_view two) {
  static constexpr std::string_view kStarts[] = {"PK", "MZ", "GI", "BM", "\xFF\xD8", "ID"};
  return std::find(std::begin(kStarts), std::end(kStarts), two) != std::end(kStarts);
}

int statusColour(int32_t status) {
  if (status >= 400 && status <= 599) return 1;
  if (status >= 300 && status <= 399) return 3;
  return 0;
}

}  // namespace

bool HttpProtocol::sameRequest(const CMyAsyncSocket* socket, uint32_t epoch) const {
  return !conn_.destroying_ && conn_.mainSocket_.get() == socket && socket != nullptr &&
         epoch_ == epoch;
}

void HttpProtocol::OnReadable() {
  if (conn_.destroying_ || !conn_.mainSocket_) return;
  if (conn_.phase_ == 0) return;  // nothing asked yet, or a send still waits for room
  if (conn_.mainSocket_->closed()) {
    drain(false);
    return;
  }
  if (conn_.phase_ == 1 || conn_.phase_ == 2)
    readResponseHeader(false);
  else
    receiveBody();
}

// Peeks at the start of the answer: some proxies and filters hand a file over without any
// header. Then the bytes are the body from the first one on.
bool HttpProtocol::headerMissing() {
  std::string two;
  if (conn_.mainSocket_->PeekBytes(two, 2) < 2 || !looksLikeFileStart(two)) return false;
  conn_.phase_ = 3;
  log("Proxy Server or Ad-Remover Not Sending Header!", true);
  const int32_t before = GetSetting(settings::kSharedConfig, "ScrewedUpHeader", 0);
  SetSetting(settings::kSharedConfig, "ScrewedUpHeader", before + 1);
  return true;
}

void HttpProtocol::readResponseHeader(bool draining) {
  CMyAsyncSocket* socket = conn_.mainSocket_.get();
  if (socket == nullptr) return;
  // What is left of an answer that a re-sent request replaced.
  while (discard_ > 0) {
    const size_t ask = static_cast<size_t>(std::min<int64_t>(discard_, kMaxRead));
    const long n = socket->Receive(conn_.buffer_.get(), ask);
    if (n <= 0) return;
    wireBytes_ += static_cast<uint64_t>(n);
    discard_ -= n;
  }
  if (conn_.phase_ == 1 && headerMissing()) {
    receiveBody();
    return;
  }
  std::string block;
  long n = draining ? socket->ReadToLastNewline(block) : socket->ReadHeaderBlock(block);
  if (n == 0 && draining && socket->HasPendingData()) {
    // The last bytes before the close hold no line end: they are one last line.
    block.resize(CMyAsyncSocket::kLastNewlinePeek);
    n = socket->Receive(block.data(), block.size());
    block.resize(n > 0 ? static_cast<size_t>(n) : 0);
  }
  if (n == CMyAsyncSocket::kHeaderLineTooLong && !draining)
    return refuseAnswer("The answer has a header line longer than 16 KB");
  if (n == 0 && !draining && conn_.phase_ != 3) {
    // The end of the header has not come: what waits already may tell that it never will.
    std::string waiting;
    const long pending = socket->PeekBytes(waiting, CMyAsyncSocket::kHeaderPeek);
    if (pending > 0 && headerBytes_ + static_cast<size_t>(pending) > kMostHeaderBytes)
      return refuseAnswer("The answer's header is larger than 64 KiB");
  }
  if (n <= 0) return;
  wireBytes_ += static_cast<uint64_t>(n);
  headerBytes_ += static_cast<size_t>(n);
  if (headerBytes_ > kMostHeaderBytes && conn_.phase_ != 3)
    return refuseAnswer("The answer's header is larger than 64 KiB");
  const bool blankLineEnd = block.ends_with("\n\n") || block.ends_with("\r\n\r\n");

  const uint32_t epoch = epoch_;
  size_t at = 0;
  while (at < block.size() && (conn_.phase_ == 1 || conn_.phase_ == 2)) {
    const size_t lf = block.find('\n', at);
    const size_t end = lf == std::string::npos ? block.size() : lf + 1;
    const std::string_view line(block.data() + at, end - at);
    if (conn_.phase_ == 1 && !trim(line).empty() && !StartsWithNoCase(trim(line), "http")) {
      // Not a status line: the server sent no header; the block is the start of the body.
      conn_.postEvent(kEvStatusChanged);
      conn_.phase_ = 3;
      consumeBody(block.substr(at));
      return;
    }
    at = end;
    processHeaderLine(line);
    if (!sameRequest(socket, epoch)) return;
  }
  if (!sameRequest(socket, epoch)) return;
  // A block that stops short of the blank line holds only whole lines and the header goes on,
  // unless the connection closed and nothing is left of it.
  const bool more = socket->HasPendingData();
  const bool ended = blankLineEnd || (draining && !more);
  if (ended && (conn_.phase_ == 1 || conn_.phase_ == 2)) conn_.phase_ = 3;
  // Read while draining, the block may run on past the blank line into the body.
  if (conn_.phase_ == 3 && at < block.size()) {
    consumeBody(block.substr(at));
  } else if (!ended && !draining && more && (conn_.phase_ == 1 || conn_.phase_ == 2)) {
    // The rest of a long header is waiting already: no notice will say so again.
    readResponseHeader(false);
  }
}

void HttpProtocol::processHeaderLine(std::string_view raw) {
  const std::string_view line = trim(raw);
  if (conn_.phase_ == 1) {
    if (!line.empty()) onStatusLine(line);
    return;
  }
  if (conn_.phase_ == 2) {
    log(std::string(line) + "\r\n", false, statusColour(status_));
    if (busyAnswer_) return busyAnswerLine(line);
    if (status_ >= 400 && status_ <= 599 && status_ != 401 && status_ != 407) return;
  }
  if (line.empty()) {
    endOfHeader();
    return;
  }
  // The name is the first word; a colon ends it early ("Content-Length:3000").
  size_t end = line.find(' ');
  const size_t colon = line.substr(0, end).find(':');
  if (colon != std::string_view::npos) end = colon + 1;
  const std::string_view name = line.substr(0, end);
  const std::string_view value = end == std::string_view::npos ? "" : trim(line.substr(end));
  processField(name, value);
}

void HttpProtocol::onStatusLine(std::string_view line) {
  conn_.connectCountdown_ = -1;
  conn_.secondsWithoutData_ = 0;
  const size_t first = line.find(' ');
  std::string_view rest = first == std::string_view::npos ? "" : trim(line.substr(first));
  const size_t second = rest.find(' ');
  const std::string_view code = rest.substr(0, second);
  reason_ = second == std::string_view::npos ? "" : std::string(trim(rest.substr(second)));
  status_ = 0;
  for (char c : code) {
    if (c < '0' || c > '9' || status_ > 99999) break;
    status_ = status_ * 10 + (c - '0');
  }
  if (EqualsNoCase(line, "HTTP/1.1 Internal Error")) {
    status_ = 500;
    if (!segmentedItem()) {
      conn_.http10_ = true;
      internalErrorHttp10_ = true;
    }
  }
  conn_.postEvent(kEvProgressStep);
  log(std::string(line) + "\r\n", false, statusColour(status_));

  const CMyAsyncSocket* socket = conn_.mainSocket_.get();
  const uint32_t epoch = epoch_;
  handleStatus();
  if (sameRequest(socket, epoch) && conn_.phase_ == 1) conn_.phase_ = 2;
}

void HttpProtocol::busyAnswerLine(std::string_view line) {
  if (line.empty()) return busyAnswerEnd();
  constexpr std::string_view kName = "retry-after:";
  if (line.size() <= kName.size() || !EqualsNoCase(line.substr(0, kName.size()), kName)) return;
  const std::string_view value = trim(line.substr(kName.size()));
  if (!value.empty() && value.find_first_not_of("0123456789") == std::string_view::npos) {
    retryAfter_ = value.size() > 6 ? 999999 : std::stoll(std::string(value));
  } else if (const std::optional<int64_t> when = net::http::parseHttpDate(value)) {
    retryAfter_ = std::max<int64_t>(0, *when - static_cast<int64_t>(std::time(nullptr)));
  }
}

void HttpProtocol::busyAnswerEnd() {
  busyAnswer_ = false;
  if (retryAfter_ < 0) {
    if (status_ >= 500) return handleServerError();
    return handleClientError();
  }
  // The server said when to come back: a busy server, waited out within the busy-retry limit.
  ++epoch_;
  // The server names the wait, within reason: a few minutes at most, then the busy-retry
  // limit decides as for any busy server.
  const int32_t pause = static_cast<int32_t>(std::clamp<int64_t>(retryAfter_, 1, kMostServerWait));
  log("Server busy, asked to retry in " + std::to_string(pause) + " seconds\r\n", true);
  conn_.BusyRetry(false, pause);
}

void HttpProtocol::endOfHeader() {
  if (status_ >= 100 && status_ <= 199) {
    // An interim answer: the real one follows.
    resetResponse();
    conn_.phase_ = 1;
    ++epoch_;  // the block read so far is done with; the next one is a new answer
    return;
  }
  if ((status_ == 401 || status_ == 407) && !ntlmPending_) {
    // A login was asked for in no way this program can answer.
    handleClientError();
    return;
  }
  const bool resumed = conn_.start_ > 0;
  if (status_ == 200 && !redirectPending_ && resumed && conn_.hasAlternates()) {
    dropThisAddress("Server Won't Resume, removing as alternate.\r\n", false);
    return;
  }
  if (emptyBody_ && redirectPending_) {
    FollowRedirect(redirectTarget_, false);
    return;
  }
  if (skipParts_[0] != 0)
    skipParts_[0] = 0;
  else if (skipParts_[1] != 0)
    skipParts_[1] = 0;
  const bool tunnelReply = connectSent_ && !tunnelEstablished_ && status_ >= 200 && status_ < 300;
  if (ntlmPending_ || tunnelReply) {
    if (tunnelReply) tunnelEstablished_ = true;
    resend();
    return;
  }
  if (status_ == 206 && !rangeChecked_ && boundaryLine_.empty() && !redirectPending_)
    return refuseAnswer("Partial answer without a Content-Range");
  takeContentMd5();
  conn_.postEvent(kEvStatusChanged);
  conn_.phase_ = 3;
}

}  // namespace transfer
