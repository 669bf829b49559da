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

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    c = FoldCase(c);
  return out;
}

bool containsNoCase(std::string_view text, std::string_view part) {
  return lower(text).find(lower(part)) != std::string::npos;
}

std::string unquote(std::string_view s) {
  while (!s.empty() && (s.front() == '"' || s.front() == ' '))
    s.remove_prefix(1);
  const size_t end = s.find_first_of("\";");
  return std::string(s.substr(0, end));
}

}  // namespace

void HttpProtocol::processField(std::string_view name, std::string_view value) {
  if (nameIs(name, "Transfer-Encoding") || nameIs(name, "Transfer-Coding")) {
    if (containsNoCase(value, "chunked")) {
      chunked_ = true;
      lastChunk_ = false;
      chunks_.reset();
    }
  } else if (nameIs(name, "Location")) {
    redirectPending_ = !((status_ == 200 || status_ == 206) && value == conn_.address_);
    if (redirectPending_) {
      redirectTarget_ = std::string(value);
      redirectStatusText_ = std::to_string(status_) + " " + reason_;
    }
  } else if (nameIs(name, "Server")) {
    server_ = std::string(value);
  } else if (StartsWithNoCase(name, "Mirror-URL") || StartsWithNoCase(name, "X-Mirror-URL")) {
    conn_.addAlternate(value);
  } else if (StartsWithNoCase(name, "Acceleration") || StartsWithNoCase(name, "Accelerate")) {
    if (StartsWithNoCase(value, "No") || StartsWithNoCase(value, "Ban")) refuseAcceleration();
  } else if (nameIs(name, "Pragma")) {
    if (StartsWithNoCase(value, "mirror_url=") || StartsWithNoCase(value, "mirror-url="))
      conn_.addAlternate(value.substr(11));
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
    if (!value.empty() && value.size() < 19 &&
        std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
      announcedLength_ = std::stoll(std::string(value));
    if (status_ == 301 || status_ == 302 || redirectPending_) {
      if (value == "0") emptyBody_ = true;
    } else if (!errorBody_) {
      onContentLength(value);
    }
  } else if (nameIs(name, "Content-Type")) {
    if (!redirectPending_) onContentType(value);
  } else if (nameIs(name, "Content-MD5")) {
    CMemory bytes;
    if (bytes.Base64Decode(value)) {
      const std::string hex = bytes.HexEncode();
      if (hex.size() == 32 && conn_.item_ != nullptr) conn_.item_->SetDigest(hex);
    }
  } else if (nameIs(name, "Content-Range") || nameIs(name, "Range")) {
    if (!redirectPending_) onContentRange(value);
  } else if (nameIs(name, "Proxy-Authenticate")) {
    onAuthenticate(value, true);
  } else if (nameIs(name, "WWW-Authenticate")) {
    if ((status_ == 401 || status_ == 0) && !redirectPending_) onAuthenticate(value, false);
  } else if (nameIs(name, "Set-Cookie")) {
    if (GetSetting(kCfg, "UseHaulmarkCookies", 0) != 0)
      cookies::ProcessCookieJar().SetCookieFromHeader(value, conn_.host_, conn_.path_);
  } else if (nameIs(name, "Last-Modified")) {
    if (!redirectPending_) onLastModified(value);
  }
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
  const std::string value = lower(raw);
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
  log("File size mismatch!  " + std::to_string(now) + " != " + std::to_string(size) + "\r\n", true);
  if (item.IsSegmented() || conn_.start_ > 0) {
    // Bytes of the old file are here already (other segments, or the part before this
    // resume): carrying on would finish a mixture of two files. The new size is set at once so
    // that the other connections' answers do not report the same change again.
    item.SetSize(now);
    startFileOver(now, "File size changed on the server.  Starting the file over.\r\n");
    return;
  }
  if (!item.GetPieceChecksum(0).empty()) {
    conn_.showMessage(
        "File Size Does Not Match!\r\n\r\nThe file may have been changed on the server since "
        "XHaulmarkParcelX was created!  Downloading the available file.",
        ui::MB_OK | ui::MB_ICONEXCLAMATION, ui::kNoTimeout);
    if (conn_.destroying_) return;
  }
  for (int32_t n = 0; n < std::max(item.SegmentCount(), 1); ++n)
    item.SetPieceChecksum(n, "");
  item.SetSegmented(0);
  item.SetSize(conn_.start_ + conn_.expected_);
}

void HttpProtocol::onContentRange(std::string_view value) {
  setResumable(true);
  const auto range = net::http::parseContentRange(value);
  if (!range) return;
  if (range->first >= 0 && range->last >= 0 && conn_.expected_ == 0)
    conn_.expected_ = std::max<int64_t>(range->last - range->first + 1, 0);
  const int64_t size = itemSize();
  const int64_t end = conn_.start_ + conn_.expected_;
  if (size > 0 && end != size && end != size - 1 && conn_.hasAlternates()) {
    dropThisAddress("Different Size, removing as alternate.\r\n", true);
    return;
  }
  if (range->first == 0 && range->last == 1 && range->total > 2) {
    Context().noRangeAtZero = true;
    stopAndRestart();
  }
}

void HttpProtocol::onContentType(std::string_view value) {
  contentType_ = std::string(value);
  html_ = StartsWithNoCase(value, "text/html");
  if (conn_.item_ != nullptr) conn_.item_->SetIsHtml(html_ ? 1 : 0);
  if (containsNoCase(value, "file-mirror-list") || containsNoCase(value, "cnet-vsl"))
    mirrorList_ = true;
  if (containsNoCase(value, "multipart") && containsNoCase(value, "byterange")) {
    skipParts_[0] = skipParts_[1] = 1;
    const std::string low = lower(value);
    const size_t at = low.find("boundary=");
    if (at != std::string::npos) {
      const std::string boundary = unquote(value.substr(at + 9));
      boundaryLine_ = "--" + boundary;
      closingLine_ = "--" + boundary;
    }
    return;
  }
  if (conn_.start_ > 0 || conn_.quiet()) return;
  const std::string type(value.substr(0, value.find(';')));
  const std::string known = lower(ReadRegistryValue(
      settings::Root::ClassesRoot, "MIME\\Database\\Content Type\\" + type, "Extension"));
  if (known != ".exe" && known != ".zip") return;
  const std::string ext = "." + lower(GetFileExt(conn_.localPath_));
  if (ext == known || ext == ".me") return;
  char text[512];
  std::snprintf(text, sizeof text, resources::LoadString(243).c_str(), ext.c_str(), known.c_str());
  conn_.showMessage(text, ui::MB_OK | ui::MB_ICONEXCLAMATION, 180);
}

void HttpProtocol::onAuthenticate(std::string_view value, bool proxy) {
  if (StartsWithNoCase(value, "NTLM")) {
    if (ntlmPending_) return;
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
      conn_.showMessage(resources::LoadString(116), ui::MB_OK | ui::MB_ICONERROR, 180);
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

void HttpProtocol::onLastModified(std::string_view value) {
  if (conn_.item_ == nullptr) return;
  items::DownloadItem& item = *conn_.item_;
  const std::string before = item.GetLastModified();
  if (!before.empty() && before != value && conn_.start_ > 0 && !conn_.hasAlternates()) {
    if (!segmentedItem() && item.GetPieceChecksum(0).empty()) {
      // The file changed on the server: the bytes already here are the old file's, and going on
      // would finish a mixture of the two. Start over at byte 0.
      log("File date changed on the server.  Starting over.\r\n", true);
      item.SetLastModified(std::string(value));
      item.SetStart(0);
      item.SetSize(0);
      conn_.start_ = 0;
      conn_.received_ = 0;
      conn_.expected_ = 0;
      stopAndRestart();
      return;
    }
    if (item.GetPieceChecksum(0).empty()) {
      // Spread over segments, the other connections hold old bytes too: the whole file starts
      // over. (With piece checksums the pieces tell whether the content really changed.)
      item.SetLastModified(std::string(value));
      startFileOver(0, "File date changed on the server.  Starting the file over.\r\n");
      return;
    }
    item.SetLastModified("");
    log("Different File Date?  Hopefully has not really changed.", true);
  }
  item.SetLastModified(value);
  if (GetSetting(kCfg, "SetToServerDate", 0) != 0 &&
      (item.GetServerDate().empty() || conn_.start_ <= 0))
    item.SetServerDate(value);
}

}  // namespace transfer
