// Receiving the body of an HTTP answer: the checks at the first data (a server that will not
// resume, an unknown size), how much one read may take (speed limit, segment, chunk framing),
// the sniffing of the first bytes (stray range headers, multipart part headers, playlists,
// web pages), and the close of the connection, which drains what is left and ends the request.
#include <algorithm>
#include <cstring>

#include "app/store/no_case.h"
#include "items/download_item.h"
#include "net/output/file_cache.h"
#include "net/transfer/hm_internet.h"
#include "net/transfer/http_protocol.h"

namespace transfer {
namespace {

bool looksLikePage(std::string_view data) {
  if (data.empty() || data.front() != '<') return false;
  std::string upper(data);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  static constexpr std::string_view kTags[] = {"<HTML", "<TITLE", "<!--",  "<!DOCTYPE",
                                               "<BODY", "<META",  "<HEAD", "<BASE"};
  return std::any_of(std::begin(kTags), std::end(kTags),
                     [&](std::string_view tag) { return upper.find(tag) != std::string::npos; });
}

}  // namespace

bool HttpProtocol::beginBody() {
  bodyStarted_ = true;
  redirects_ = 0;
  const std::string address = conn_.address_;
  if (segmentedItem() && !conn_.resumable_) {
    // Segments need ranges: this server cannot serve one.
    ++epoch_;
    if (conn_.hasAlternates()) log("Server Won't Resume, removing as alternate.\r\n", true);
    conn_.StopConnection(true);
    if (conn_.destroying_) return false;
    if (conn_.hasAlternates()) {
      conn_.removeAlternate(address);
      if (conn_.switchToNextAlternate() || conn_.destroying_) return false;
    }
    conn_.postEvent(kEvNotNeeded);
    return false;
  }
  if (!segmentedItem() && conn_.start_ > 0 && !conn_.resumable_) {
    if (conn_.hasAlternates()) {
      ++epoch_;
      conn_.StopConnection(true);
      if (!conn_.destroying_ && !conn_.switchToNextAlternate() && !conn_.destroying_) {
        log("No More Alternates", true);
        conn_.StartAfter(500);
      }
      return false;
    }
    // The server sends the whole file: start over at byte 0.
    conn_.start_ = 0;
    conn_.dataStartOffset_ = 0;
    if (conn_.output_) conn_.output_->Seek(0);
    if (conn_.item_ != nullptr) conn_.item_->SetStart(0);
    conn_.resumable_ = false;
    conn_.postEvent(kEvResumeState, 0);
  }
  if (!segmentedItem() && itemSize() > 0 && conn_.expected_ == 0 && conn_.hasAlternates()) {
    dropThisAddress("Unknown Size, removing as alternate.\r\n", false);
    return false;
  }
  const uint32_t epoch = epoch_;
  conn_.fileMode_ = true;  // a file is under way again, also after taking over another item
  conn_.onDataStart();
  return !conn_.destroying_ && epoch == epoch_;
}

size_t HttpProtocol::readSize() {
  size_t want = kMaxRead;
  if (status_ == 200 || status_ == 206) want = conn_.readAllowance(false);
  if (want == 0) return 0;  // the speed-limit timer brings the next read
  if (segmentedItem() && conn_.item_ != nullptr && conn_.item_->GetSegmentSize() > 10)
    want = static_cast<size_t>(
        std::min<int64_t>(static_cast<int64_t>(want), conn_.item_->GetSegmentSize() - 10));
  return want;
}

void HttpProtocol::receiveBody() {
  CMyAsyncSocket* socket = conn_.mainSocket_.get();
  if (socket == nullptr) return;
  conn_.connectCountdown_ = -1;
  conn_.secondsWithoutData_ = 0;
  if (redirectPending_) {
    FollowRedirect(redirectTarget_, false);
    return;
  }
  char* buffer = conn_.buffer_.get();
  if (lastChunk_) {
    // The body is complete; whatever follows is not part of it.
    const long n = socket->Receive(buffer, kMaxRead);
    if (n > 0) wireBytes_ += static_cast<uint64_t>(n);
    return;
  }
  const size_t want = readSize();
  if (want == 0) return;
  const long n = socket->Receive(buffer, want);
  if (n <= 0) return;
  wireBytes_ += static_cast<uint64_t>(n);
  takeWireBody(std::string_view(buffer, static_cast<size_t>(n)));
}

void HttpProtocol::takeWireBody(std::string_view bytes) {
  if (lastChunk_ || bytes.empty()) return;  // past the end of the body: not part of it
  if (!chunked_) {
    if (parts_)
      takePartBytes(bytes);
    else
      consumeBody(bytes);
    return;
  }
  std::string data;
  const net::http::ChunkedResult r =
      net::http::decodeChunked(chunks_, bytes, [&](std::string_view piece) { data.append(piece); });
  const CMyAsyncSocket* socket = conn_.mainSocket_.get();
  const uint32_t epoch = epoch_;
  if (parts_)
    takePartBytes(data);
  else
    consumeBody(data);
  if (!sameRequest(socket, epoch) || lastChunk_) return;
  if (r.status == net::http::WireStatus::kError) {
    log("Broken chunk framing in the answer.", true, 1);
    if (tooManyBroken("The server keeps sending broken chunked answers")) return;
    OnClose(1);
    return;
  }
  if (chunks_.lastChunkSeen() || chunks_.done()) {
    lastChunk_ = true;
    if (!closing_) OnClose(0);
  }
}

// The parts of a multipart/byteranges body: only their data reaches the file, and it must be
// the range asked for, in order. Nothing is searched for a boundary in the file's own bytes.
void HttpProtocol::takePartBytes(std::string_view bytes) {
  const CMyAsyncSocket* socket = conn_.mainSocket_.get();
  const uint32_t epoch = epoch_;
  while (!bytes.empty() && parts_) {
    const net::http::MultipartResult r = parts_->feed(bytes);
    bytes.remove_prefix(r.consumed);
    if (r.status == net::http::WireStatus::kError)
      return refuseAnswer("The answer's parts cannot be read (" +
                          std::string(net::http::wireErrorName(parts_->error())) + ")");
    if (!r.data.empty()) {
      if (partNext_ < 0) {
        checkRange(parts_->partRange());
        if (!sameRequest(socket, epoch)) return;
        const net::http::ContentRange& range = parts_->partRange();
        partNext_ = range.first;
        // More parts may follow this one: what is due runs to the end of the file, and the
        // closing boundary ends the body where it ends sooner.
        conn_.expected_ = range.total > range.first ? range.total - range.first : range.length();
      }
      if (r.offset != partNext_)
        return refuseAnswer("The answer's parts do not follow the range asked (byte " +
                            std::to_string(r.offset) + " where byte " + std::to_string(partNext_) +
                            " was due)");
      partNext_ += static_cast<int64_t>(r.data.size());
      consumeBody(r.data);
      if (!sameRequest(socket, epoch)) return;
    }
    if (r.status == net::http::WireStatus::kDone) {
      lastChunk_ = true;
      if (!closing_) OnClose(0);
      return;
    }
    if (r.consumed == 0) return;
  }
}

bool HttpProtocol::takeFirstBytes(std::string& data) {
  firstBytesTaken_ = true;
  firstBytes_ = data.substr(0, 200);
  if (StartsWithNoCase(firstBytes_, "Content-Range:")) {
    const size_t end = data.find("\r\n\r\n");
    if (end != std::string::npos) data.erase(0, end + 4);
  }
  std::string type = contentType_;
  if (type.empty() && conn_.item_ != nullptr) type = conn_.item_->GetMimeType();
  const bool playlist =
      StartsWithNoCase(type, "audio/x-mpegurl") || StartsWithNoCase(type, "audio/mpegurl");
  if (playlist && (StartsWithNoCase(data, "http://") || StartsWithNoCase(data, "ftp://"))) {
    std::string address = data;
    while (!address.empty() && std::strchr(" \t\r\n", address.back()) != nullptr)
      address.pop_back();
    address = address.substr(0, address.find_first_of("\r\n"));
    log("Extracted new URL from data", true);
    playlistRedirect_ = true;
    FollowRedirect(address, true);
    return false;
  }
  const bool page = looksLikePage(firstBytes_);
  if (page) html_ = true;
  if (conn_.item_ != nullptr) conn_.item_->SetIsHtml(page ? 1 : 0);
  return true;
}

void HttpProtocol::consumeBody(std::string_view data) {
  if (data.empty()) return;
  const CMyAsyncSocket* socket = conn_.mainSocket_.get();
  const uint32_t epoch = epoch_;
  // An error page's body is only read away; it must not set sizes or start the data clock.
  if (!bodyStarted_ && !errorBody_) {
    if (!beginBody() || !sameRequest(socket, epoch)) return;
  }
  std::string first;  // the opening bytes, which may lose a part header
  if (conn_.start_ == 0 && !firstBytesTaken_ && !errorBody_) {
    first.assign(data);
    if (!takeFirstBytes(first) || !sameRequest(socket, epoch)) return;
    if (first.empty()) return;
    data = first;
  }
  const bool write = !errorBody_ && !redirecting_ && conn_.output_ != nullptr;
  if (!conn_.takeBodyBytes(data.data(), data.size(), write)) return;
  if (!sameRequest(socket, epoch)) return;
  if (!errorBody_) conn_.afterBodyData();
}

// Reads what is waiting after the server closed (or said it will): the rest of the header,
// then the body, without the speed limit holding it back.
void HttpProtocol::drain(bool atClose) {
  const CMyAsyncSocket* socket = conn_.mainSocket_.get();
  const uint32_t epoch = epoch_;
  while (conn_.phase_ == HttpPhase::kStatusLine || conn_.phase_ == HttpPhase::kFields) {
    if (!sameRequest(socket, epoch)) return;
    if (!conn_.mainSocket_->HasPendingData()) {
      // Closed with the header begun and not ended.
      if (conn_.phase_ == HttpPhase::kFields || header_.headerBytes() > 0) headerCut_ = true;
      conn_.setPhase(HttpPhase::kRequest);
      break;
    }
    const uint64_t before = wireBytes_;
    const HttpPhase phase = conn_.phase_;
    readResponseHeader(atClose);
    if (wireBytes_ == before && phase == conn_.phase_) break;
  }
  if (!sameRequest(socket, epoch)) return;
  if (redirectPending_) {
    FollowRedirect(redirectTarget_, false);
    return;
  }
  while (conn_.phase_ == HttpPhase::kBody && sameRequest(socket, epoch) &&
         conn_.mainSocket_->HasPendingData()) {
    Context().bytesThisSecond = 0;
    const uint64_t before = wireBytes_;
    receiveBody();
    if (wireBytes_ == before) break;
  }
}

void HttpProtocol::OnClose(int error) {
  if (conn_.destroying_ || closing_ || ended_) return;
  if (redirectPending_) {
    FollowRedirect(redirectTarget_, false);
    return;
  }
  if (!conn_.fileMode_) {
    ++epoch_;
    conn_.StopConnection(true);
    if (!conn_.destroying_) conn_.postEvent(kEvNoMoreWork);
    return;
  }
  closing_ = true;
  const CMyAsyncSocket* socket = conn_.mainSocket_.get();
  const uint32_t epoch = epoch_;
  if (socket != nullptr) drain(true);
  closing_ = false;
  if (conn_.destroying_ || epoch != epoch_ || conn_.mainSocket_.get() != socket) return;
  if (redirectPending_) {
    FollowRedirect(redirectTarget_, false);
    return;
  }
  if (headerCut_) {
    // The header never ended: nothing of the answer is believed, and the request is retried.
    log("The connection closed inside the answer's header.", true, 1);
    if (tooManyBroken("The server keeps closing the connection inside its header")) return;
    error = error != 0 ? error : 1;
    conn_.answered_ = true;  // a server that speaks, if badly: worth another try
  }
  // A secure body of unknown length cut without the session's closing message: it may have
  // been cut short by anyone on the path, so it is resumed rather than taken for complete.
  const bool cutSecure = error != 0 && bodyStarted_ && !chunked_ && conn_.expected_ == 0 &&
                         StartsWithNoCase(conn_.address_, "https:");
  if (cutSecure) {
    log("The secure connection ended without its closing message: the body may be cut.", true);
    if (tooManyBroken("The secure connection keeps ending without its closing message")) return;
  }
  ended_ = true;
  conn_.onConnectionEnded(error != 0, ProtocolCode::kHttp);
}

bool HttpProtocol::tooManyBroken(std::string_view why) {
  if (++brokenAnswers_ <= conn_.settings_.retryConnectTimes) return false;
  refuseAnswer(why);
  return true;
}

}  // namespace transfer
