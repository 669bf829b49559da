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
constexpr std::string_view kHeaderTooLarge = "The answer's header is larger than 64 KiB";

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
  if (conn_.phase_ == HttpPhase::kRequest)
    return;  // nothing asked yet, or a send still waits for room
  if (conn_.mainSocket_->closed()) {
    drain(false);
    return;
  }
  if (conn_.phase_ == HttpPhase::kStatusLine || conn_.phase_ == HttpPhase::kFields)
    readResponseHeader(false);
  else
    receiveBody();
}

// Peeks at the start of the answer: some proxies and filters hand a file over without any
// header. Then the bytes are the body from the first one on.
bool HttpProtocol::headerMissing() {
  std::string two;
  if (conn_.mainSocket_->PeekBytes(two, 2) < 2 || !looksLikeFileStart(two)) return false;
  conn_.setPhase(HttpPhase::kBody);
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
  if (conn_.phase_ == HttpPhase::kStatusLine && header_.headerBytes() == 0 && headerMissing()) {
    receiveBody();
    return;
  }
  // The socket hands over whole lines up to the blank line, so that the body stays in it for
  // the reads the speed limit and the segment bound govern; the parser reads them.
  std::string block;
  long n = draining ? socket->ReadToLastNewline(block) : socket->ReadHeaderBlock(block);
  if (n == 0 || n == CMyAsyncSocket::kHeaderLineTooLong) {
    // No end of the header waits: no body either, so everything that does is taken (the parser
    // holds a cut line). Left in the socket, it would hide a close behind it for good.
    block.resize(CMyAsyncSocket::kHeaderPeek);
    n = socket->Receive(block.data(), block.size());
    block.resize(n > 0 ? static_cast<size_t>(n) : 0);
  }
  if (n <= 0) return;
  wireBytes_ += static_cast<uint64_t>(n);
  headerBytes_ += static_cast<size_t>(n);
  if (headerBytes_ > kMostHeaderBytes) return refuseAnswer(kHeaderTooLarge);
  if (!takeHeaderBytes(block)) return;
  if (conn_.phase_ != HttpPhase::kStatusLine && conn_.phase_ != HttpPhase::kFields) return;
  if (draining && !socket->HasPendingData()) {
    // Closed before the blank line: what came is no whole answer, and nothing of it is body.
    headerCut_ = true;
    conn_.setPhase(HttpPhase::kRequest);
  } else if (!draining && socket->HasPendingData()) {
    // The rest of a long header (or the answer after an interim one) is waiting already: no
    // notice will say so again.
    readResponseHeader(false);
  }
}

bool HttpProtocol::takeHeaderBytes(std::string_view block) {
  const CMyAsyncSocket* socket = conn_.mainSocket_.get();
  const uint32_t epoch = epoch_;
  while (!block.empty() &&
         (conn_.phase_ == HttpPhase::kStatusLine || conn_.phase_ == HttpPhase::kFields)) {
    const net::http::WireResult r = header_.feed(block);
    block.remove_prefix(r.consumed);
    if (r.status == net::http::WireStatus::kError) {
      if (header_.error() == net::http::WireError::kNoStatusLine &&
          conn_.phase_ == HttpPhase::kStatusLine) {
        // Not a status line: the server sent no header, and these bytes are the body's first.
        conn_.postEvent(kEvStatusChanged);
        conn_.setPhase(HttpPhase::kBody);
        consumeBody(header_.heldBytes() + std::string(block));
        return false;
      }
      switch (header_.error()) {
        case net::http::WireError::kLineTooLong:
          refuseAnswer("The answer has a header line longer than 16 KB");
          break;
        case net::http::WireError::kHeaderTooLarge:
          refuseAnswer(kHeaderTooLarge);
          break;
        default:
          refuseAnswer("The answer's header cannot be read (" +
                       std::string(net::http::wireErrorName(header_.error())) + ")");
      }
      return false;
    }
    if (conn_.phase_ == HttpPhase::kStatusLine && header_.response().status() != 0) {
      onStatusLine();
      if (!sameRequest(socket, epoch)) return false;
    }
    if (r.status != net::http::WireStatus::kDone) break;
    takeFields();
    if (!sameRequest(socket, epoch)) return false;
    if (conn_.phase_ == HttpPhase::kBody && !block.empty()) {
      // The block may run on past the blank line into the body: read while draining, or taken
      // whole with a blank line the socket's reader did not see ("\n\r\n").
      takeWireBody(block);
      return sameRequest(socket, epoch);
    }
  }
  return sameRequest(socket, epoch);
}

void HttpProtocol::onStatusLine() {
  const net::http::HttpResponse& answer = header_.response();
  conn_.connectCountdown_ = -1;
  conn_.secondsWithoutData_ = 0;
  status_ = answer.status();
  reason_ = answer.reason();
  const std::string line = answer.internalErrorLine()
                               ? std::string("HTTP/1.1 Internal Error")
                               : "HTTP/" + std::to_string(answer.versionMajor()) + "." +
                                     std::to_string(answer.versionMinor()) + " " +
                                     std::to_string(status_) +
                                     (reason_.empty() ? "" : " " + reason_);
  if (answer.internalErrorLine() && !segmentedItem()) {
    conn_.http10_ = true;
    internalErrorHttp10_ = true;
  }
  conn_.postEvent(kEvProgressStep);
  log(line + "\r\n", false, statusColour(status_));

  const CMyAsyncSocket* socket = conn_.mainSocket_.get();
  const uint32_t epoch = epoch_;
  handleStatus();
  if (sameRequest(socket, epoch) && conn_.phase_ == HttpPhase::kStatusLine)
    conn_.setPhase(HttpPhase::kFields);
}

void HttpProtocol::takeFields() {
  const net::http::HttpResponse& answer = header_.response();
  const CMyAsyncSocket* socket = conn_.mainSocket_.get();
  const uint32_t epoch = epoch_;
  for (const net::http::HeaderField& field : answer.fields())
    log(field.name + ": " + field.value + "\r\n", false, statusColour(status_));
  if (busyAnswer_) return busyAnswerEnd();
  // A refusal was acted on at its status line; its fields change nothing.
  const bool refusal = status_ >= 400 && status_ <= 599 && status_ != 401 && status_ != 407;
  if (!refusal) {
    takeFraming();
    // By index and by copy: acting on a field may stop the request, which resets the parser.
    for (size_t i = 0; i < answer.fields().size(); ++i) {
      const net::http::HeaderField field = answer.fields()[i];
      processField(field.name, field.value);
      if (!sameRequest(socket, epoch)) return;
    }
  }
  endOfHeader();
}
void HttpProtocol::busyAnswerEnd() {
  busyAnswer_ = false;
  const int64_t retryAfter =
      header_.response().retryAfterSeconds(static_cast<int64_t>(std::time(nullptr))).value_or(-1);
  if (retryAfter < 0) {
    if (status_ >= 500) return handleServerError();
    return handleClientError();
  }
  // The server said when to come back: a busy server, waited out within the busy-retry limit.
  ++epoch_;
  // The server names the wait, within reason: a few minutes at most, then the busy-retry
  // limit decides as for any busy server.
  const int32_t pause = static_cast<int32_t>(std::clamp<int64_t>(retryAfter, 1, kMostServerWait));
  log("Server busy, asked to retry in " + std::to_string(pause) + " seconds\r\n", true);
  conn_.BusyRetry(false, pause);
}

void HttpProtocol::endOfHeader() {
  if (status_ >= 100 && status_ <= 199) {
    // An interim answer: the real one follows.
    resetResponse();
    conn_.setPhase(HttpPhase::kStatusLine);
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
  const bool tunnelReply = connectSent_ && !tunnelEstablished_ && status_ >= 200 && status_ < 300;
  if (ntlmPending_ || tunnelReply) {
    if (tunnelReply) tunnelEstablished_ = true;
    resend();
    return;
  }
  // A multipart answer names its range in its first part.
  if (status_ == 206 && !rangeChecked_ && !parts_ && !redirectPending_)
    return refuseAnswer("Partial answer without a Content-Range");
  takeContentMd5();
  conn_.postEvent(kEvStatusChanged);
  conn_.setPhase(HttpPhase::kBody);
}

}  // namespace transfer
