// The header fields of an HTTP answer that the transfer acts on: chunked coding, redirects,
// mirrors and "do not split" requests, ranges and sizes (with the checks that catch a changed
// file or an error page posing as the file), content types, logins, cookies, dates, checksums.
#include <algorithm>
#include <cstdio>

#include "app/store/memory.h"
#include "app/store/no_case.h"
#include "app/store/settings.h"
#include "items/download_item.h"
#include "net/cookies/cookie_jar.h"
#include "net/http/http_response.h"
#include "net/transfer/hm_internet.h"
#include "net/transfer/http_protocol.h"
#include "net/url/url.h"
#include "resources/strings.h"
#include "ui/model/message_box.h"

namespace transfer {
namespace {

constexpr std::string_view kCfg = settings::kSharedConfig;

bool nameIs(std::string_view name, std::string_view field) {
  if (!name.empty() && name.back() == ':') name.remove_suffix(1);
  return EqualsNoCase(name, field);
}

}  // namespace

void HttpProtocol::takeFraming() {
  const net::http::HttpResponse& answer = header_.response();
  // The chunks frame the body: a length beside them is not the body's, wherever it stands.
  chunked_ = answer.isChunked();
  lastChunk_ = false;
  chunks_.reset();
  // A partial answer in parts: each part names its range, and only the parts' data is the file.
  const std::string boundary = answer.multipartBoundary();
  if (status_ == 206 && !boundary.empty()) {
    parts_.emplace(boundary);
    partNext_ = -1;
  }
}

void HttpProtocol::processField(std::string_view name, std::string_view value) {
  if (nameIs(name, "Location")) {
    redirectPending_ = !((status_ == 200 || status_ == 206) && value == conn_.address_);
    if (redirectPending_) {
      redirectTarget_ = std::string(value);
      redirectStatusText_ = std::to_string(status_) + " " + reason_;
    }
  } else if (nameIs(name, "Server")) {
    server_ = std::string(value);
  } else if (StartsWithNoCase(name, "Mirror-URL") || StartsWithNoCase(name, "X-Mirror-URL")) {
    addMirror(value);
  } else if (StartsWithNoCase(name, "Acceleration") || StartsWithNoCase(name, "Accelerate")) {
    if (StartsWithNoCase(value, "No") || StartsWithNoCase(value, "Ban")) refuseAcceleration();
  } else if (nameIs(name, "Pragma")) {
    if (StartsWithNoCase(value, "mirror_url=") || StartsWithNoCase(value, "mirror-url="))
      addMirror(value.substr(11));
    else if (StartsWithNoCase(value, "acceleration=no") ||
             StartsWithNoCase(value, "acceleration=ban") ||
             StartsWithNoCase(value, "accelerate=no"))
      refuseAcceleration();
  } else {
    processContentField(name, value);
  }
}

void HttpProtocol::processContentField(std::string_view name, std::string_view value) {
  if (nameIs(name, "Accept-Ranges") || nameIs(name, "Accept-Range")) {
    if (!redirectPending_) onAcceptRanges(value);
  } else if (nameIs(name, "Content-Length")) {
    const bool number =
        !value.empty() && value.size() < 19 &&
        std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (number) announcedLength_ = std::stoll(std::string(value));
    // The chunks frame the body, whatever length is named beside them; the length of a body
    // in parts counts their headers and boundaries too.
    if (chunked_ || parts_) return;
    if (fileAnswer() && contentLength_ >= 0) {
      // Two lengths for one body: whichever the file is cut by, one of them is a lie.
      if (!number || announcedLength_ != contentLength_)
        return refuseAnswer("Conflicting Content-Length values in the answer");
      return;
    }
    if (fileAnswer()) contentLength_ = number ? announcedLength_ : 0;
    if (status_ == 301 || status_ == 302 || redirectPending_) {
      if (value == "0") emptyBody_ = true;
    } else if (!errorBody_) {
      onContentLength(value);
    }
  } else if (nameIs(name, "Content-Type")) {
    if (!redirectPending_) onContentType(value);
  } else if (nameIs(name, "Content-MD5")) {
    // Taken at the end of the header, once it is known whether the answer is the whole file.
    CMemory bytes;
    if (bytes.Base64Decode(value)) contentMd5_ = bytes.HexEncode();
  } else if (nameIs(name, "Content-Encoding")) {
    if (fileAnswer() && !redirectPending_) onContentEncoding(value);
  } else if (nameIs(name, "ETag")) {
    if (fileAnswer() && !redirectPending_) onETag(value);
  } else if (nameIs(name, "Content-Range") || nameIs(name, "Range")) {
    if (!redirectPending_) onContentRange(value);
  } else if (nameIs(name, "Proxy-Authenticate")) {
    // Only the proxy itself may ask for the proxy's account: inside a tunnel, or with no proxy
    // at all, the line comes from the origin.
    if (viaProxy() && !tunnelEstablished_) onAuthenticate(value, true);
  } else if (nameIs(name, "WWW-Authenticate")) {
    if ((status_ == 401 || status_ == 0) && !redirectPending_) onAuthenticate(value, false);
  } else if (nameIs(name, "Set-Cookie")) {
    if (GetSetting(kCfg, "UseHaulmarkCookies", 0) != 0)
      cookies::ProcessCookieJar().SetCookieFromHeader(value, conn_.host_, conn_.path_);
  } else if (nameIs(name, "Last-Modified")) {
    if (!redirectPending_) onLastModified(value);
  }
}

// A server may name mirrors of the file, but only of the scheme it is spoken to in: a secure
// download never gains an address in clear, nor an FTP one an HTTP one.
void HttpProtocol::addMirror(std::string_view address) {
  const size_t colon = conn_.address_.find("://");
  if (colon == std::string::npos || address.size() <= colon + 3 ||
      !EqualsNoCase(address.substr(0, colon + 3),
                    std::string_view(conn_.address_).substr(0, colon + 3))) {
    log("Mirror of another scheme ignored.\r\n", true);
    return;
  }
  conn_.addAlternate(address);
}

void HttpProtocol::refuseAcceleration() {
  if (conn_.item_ == nullptr || conn_.hasAlternates() || segmentedItem()) return;
  conn_.item_->SetAutoSegment(0);
  conn_.item_->AddExtraInfo(items::kNoAccelerate);
}

void HttpProtocol::onAcceptRanges(std::string_view raw) {
  if (torrentItem()) {
    conn_.item_->SetResumeAnswer(resources::LoadString(234));
    conn_.item_->SetResumes(1);
    return;
  }
  const std::string value = LowerAscii(raw);
  if (value.find("bytes") != std::string::npos) {
    if (conn_.start_ <= 0 && status_ == 200) setResumable(true);
  } else if (value.find("none") != std::string::npos && status_ == 206) {
    // a range answer whatever the field says
  } else {
    setResumable(false);
  }
}

void HttpProtocol::onContentLength(std::string_view value) {
  int64_t length = 0;
  if (!value.empty() && value.front() == '-') {
    length = 0;
  } else {
    for (char c : value) {
      if (c < '0' || c > '9' || length > (INT64_MAX - 9) / 10) break;
      length = length * 10 + (c - '0');
    }
  }
  // Every size below is start + length: a length that cannot be added to the start is no size.
  if (length > INT64_MAX - std::max<int64_t>(conn_.start_, 0))
    return refuseAnswer("The answer's Content-Length is out of range");
  conn_.expected_ = length;
  const int64_t size = itemSize();
  int64_t effectiveStart = conn_.start_;
  if (!conn_.resumable_ && length == size) effectiveStart = 0;  // the whole file is coming
  if (status_ == 206 && length == size && conn_.start_ > 0) conn_.expected_ = length - conn_.start_;
  const CMyAsyncSocket* socket = conn_.mainSocket_.get();
  const uint32_t epoch = epoch_;
  if (size > 0 && effectiveStart + conn_.expected_ != size) sizeMismatch(effectiveStart);
  if (sameRequest(socket, epoch) && conn_.expected_ == 0 && value == "0") emptyBody_ = true;
}

void HttpProtocol::sizeMismatch(int64_t effectiveStart) {
  const int64_t size = itemSize();
  if (conn_.hasAlternates()) {
    dropThisAddress("Different Size, removing as alternate.\r\n", true);
    return;
  }
  if (conn_.expected_ < 4000 && size >= 100001) {
    conn_.TransferLog("Changed to far too small file.  Likely error page.\r\n", true, false, 0);
    handleNotFound();
    return;
  }
  items::DownloadItem& item = *conn_.item_;
  const int64_t now = effectiveStart + conn_.expected_;
  if (item.HasIntegrityChecks()) {
    // The build says what the file is: a file of another size is not it, and its checks are
    // never set aside for what a server sends.
    refuseAnswer("File Size Does Not Match!  The server offers " + std::to_string(now) +
                 " bytes where the file is " + std::to_string(size) + " bytes");
    return;
  }
  log("File size mismatch!  " + std::to_string(now) + " != " + std::to_string(size) + "\r\n", true);
  if (item.IsSegmented() || conn_.start_ > 0) {
    // Bytes of the old file are here already (other segments, or the part before this
    // resume): carrying on would finish a mixture of two files. The new size is set at once so
    // that the other connections' answers do not report the same change again.
    item.SetSize(now);
    startFileOver(now, "File size changed on the server.  Starting the file over.\r\n");
    return;
  }
  item.SetSegmented(0);
  item.SetSize(conn_.start_ + conn_.expected_);
}

void HttpProtocol::onContentRange(std::string_view value) {
  if (status_ != 206) {
    // A whole answer is the file from byte 0 whatever a range line beside it says.
    if (status_ == 200) log("Content-Range on a whole answer: ignored.\r\n", true);
    return;
  }
  // A body in parts: the range its first part names is the one that counts.
  if (parts_) return;
  checkRange(net::http::parseContentRange(value));
}

void HttpProtocol::checkRange(const std::optional<net::http::ContentRange>& range) {
  rangeChecked_ = true;
  if (!range || range->length() <= 0)
    return refuseAnswer("Partial answer without a readable Content-Range");
  if (range->first == 0 && range->last == 1 && range->total > 2) {
    Context().noRangeAtZero = true;
    stopAndRestart();
    return;
  }
  if (rangeAsked_ < 0 || range->first != rangeAsked_)
    return refuseAnswer("Partial answer from byte " + std::to_string(range->first) +
                        (rangeAsked_ < 0
                             ? std::string(" where no range was asked")
                             : " where byte " + std::to_string(rangeAsked_) + " was asked"));
  const int64_t size = itemSize();
  if (size > 0 && (range->total >= 0 ? range->total != size : range->last >= size)) {
    if (conn_.hasAlternates()) {
      dropThisAddress("Different Size, removing as alternate.\r\n", true);
      return;
    }
    if (conn_.item_->HasIntegrityChecks())
      return refuseAnswer("File Size Does Not Match!  The server's range runs to " +
                          std::to_string(range->total >= 0 ? range->total : range->last + 1) +
                          " bytes where the file is " + std::to_string(size) + " bytes");
  }
  setResumable(true);
  if (conn_.expected_ == 0) conn_.expected_ = range->length();
  wholeRange_ = range->first == 0 && range->total >= 0 && range->last == range->total - 1;
}

void HttpProtocol::takeContentMd5() {
  // The publisher's digest is the authority; a server's is only an extra check where the
  // build gives none, and only when the answer is the whole file.
  const bool wholeFile =
      conn_.start_ <= 0 && !segmentedItem() && (status_ == 200 || (status_ == 206 && wholeRange_));
  if (wholeFile && contentMd5_.size() == 32 && conn_.item_ != nullptr &&
      conn_.item_->GetDigest().empty())
    conn_.item_->SetDigest(contentMd5_);
}

void HttpProtocol::onContentEncoding(std::string_view raw) {
  const std::string value = LowerAscii(raw);
  if (value.empty() || value == "identity") return;
  // Asked for in the Accept-Encoding setting, the coding is what the user wants on disk.
  for (size_t at = 0; at <= acceptEncoding_.size();) {
    const size_t comma = std::min(acceptEncoding_.find(',', at), acceptEncoding_.size());
    std::string token = LowerAscii(acceptEncoding_.substr(at, comma - at));
    token = token.substr(0, token.find(';'));
    token.erase(std::remove(token.begin(), token.end(), ' '), token.end());
    if (token == value) return;
    at = comma + 1;
  }
  refuseAnswer("The answer is encoded (" + std::string(raw) + ") though no encoding was asked for");
}

void HttpProtocol::onContentType(std::string_view value) {
  contentType_ = std::string(value);
  html_ = StartsWithNoCase(value, "text/html");
  if (conn_.item_ != nullptr) conn_.item_->SetIsHtml(html_ ? 1 : 0);
  if (ContainsNoCase(value, "file-mirror-list") || ContainsNoCase(value, "cnet-vsl"))
    mirrorList_ = true;
  if (parts_) return;
  if (conn_.start_ > 0 || conn_.quiet()) return;
  const std::string type(value.substr(0, value.find(';')));
  const std::string known = LowerAscii(ReadRegistryValue(
      settings::Root::ClassesRoot, "MIME\\Database\\Content Type\\" + type, "Extension"));
  if (known != ".exe" && known != ".zip") return;
  const std::string ext = "." + LowerAscii(GetFileExt(conn_.localPath_));
  if (ext == known || ext == ".me") return;
  char text[512];
  std::snprintf(text, sizeof text, resources::LoadString(243).c_str(), ext.c_str(), known.c_str());
  conn_.showMessage(text, ui::MB_OK | ui::MB_ICONEXCLAMATION, kBoxSeconds);
}

void HttpProtocol::onAuthenticate(std::string_view value, bool proxy) {
  if (StartsWithNoCase(value, "NTLM")) {
    if (ntlmPending_) return;
    ntlmFromProxy_ = proxy;
    ntlmChallenge_ = std::string(value.substr(4));
    while (!ntlmChallenge_.empty() && ntlmChallenge_.front() == ' ')
      ntlmChallenge_.erase(0, 1);
    if (proxy) errorBody_ = false;
    ntlmPending_ = true;
    return;
  }
  if (proxy) return;  // other proxy schemes: the answer speaks for itself
  ++epoch_;
  if (!StartsWithNoCase(value, "BASIC")) {
    conn_.StopConnection(true);
    if (conn_.destroying_) return;
    if (!conn_.quiet()) {
      conn_.showMessage(resources::LoadString(116), ui::MB_OK | ui::MB_ICONERROR, kBoxSeconds);
      if (conn_.destroying_) return;
    }
    conn_.failTransfer(false);
    return;
  }
  if (conn_.hasAlternates()) {
    conn_.TransferLog("Requires Login and have more mirrors, discarding", false, true, 0);
    const std::string address = conn_.address_;
    conn_.StopConnection(true);
    if (conn_.destroying_) return;
    conn_.removeAlternate(address);
    if (!conn_.switchToNextAlternate() && !conn_.destroying_) conn_.BusyRetry(true, 0);
    return;
  }
  conn_.loginRealm_ = net::http::challengeRealm(value);
  conn_.postEvent(kEvLoginNeeded, 0);
  conn_.StopConnection(true);
}

// The bytes already here came with another validator: they belong to an older version of the
// file, and going on would finish a mixture of the two.
void HttpProtocol::validatorChanged(std::string_view field, std::string_view value) {
  items::DownloadItem& item = *conn_.item_;
  const bool tag = field == "ETag";
  if (tag)
    item.SetETag(value);
  else
    item.SetLastModified(value);
  if (!segmentedItem() && item.GetPieceChecksum(0).empty()) {
    log(std::string(tag ? "File version" : "File date") +
            " changed on the server.  Starting over.\r\n",
        true);
    item.SetStart(0);
    item.SetSize(item.HasIntegrityChecks() ? item.GetSize() : 0);
    conn_.start_ = 0;
    conn_.received_ = 0;
    conn_.expected_ = 0;
    stopAndRestart();
    return;
  }
  if (item.GetPieceChecksum(0).empty()) {
    // Spread over segments, the other connections hold old bytes too: the whole file starts
    // over.
    startFileOver(0, std::string(tag ? "File version" : "File date") +
                         " changed on the server.  Starting the file over.\r\n");
    return;
  }
  // With piece checksums the pieces tell whether the content really changed: a piece of the
  // new version fails its check and is fetched again.
  log("Different File Date?  Hopefully has not really changed.", true);
}

void HttpProtocol::onETag(std::string_view value) {
  if (conn_.item_ == nullptr || value.size() > 256) return;
  const std::string before = conn_.item_->GetETag();
  if (!before.empty() && before != value && conn_.start_ > 0 && !conn_.hasAlternates())
    return validatorChanged("ETag", value);
  conn_.item_->SetETag(value);
}

void HttpProtocol::onLastModified(std::string_view value) {
  if (conn_.item_ == nullptr) return;
  items::DownloadItem& item = *conn_.item_;
  const std::string before = item.GetLastModified();
  if (!before.empty() && before != value && conn_.start_ > 0 && !conn_.hasAlternates())
    return validatorChanged("Last-Modified", value);
  item.SetLastModified(value);
  if (GetSetting(kCfg, "SetToServerDate", 0) != 0 &&
      (item.GetServerDate().empty() || conn_.start_ <= 0))
    item.SetServerDate(value);
}

}  // namespace transfer
