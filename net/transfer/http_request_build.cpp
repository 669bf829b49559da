// Building and sending the request of an HTTP connection: proxy or not, request target, range,
// agent, content negotiation, caching lines, credentials (Basic and NTLM legs), the CONNECT
// tunnel for secure addresses through a proxy with TLS inside it, and the refusal to send a
// secure address's request on a connection without TLS.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/store/no_case.h"
#include "app/store/settings.h"
#include "items/download_item.h"
#include "net/auth/basic.h"
#include "net/auth/ntlm.h"
#include "net/http/http_request.h"
#include "net/output/file_cache.h"
#include "net/proxy/proxy_settings.h"
#include "net/proxy/proxy_skip_list.h"
#include "net/transfer/hm_internet.h"
#include "net/transfer/http_protocol.h"
#include "resources/strings.h"
#include "ui/model/message_box.h"

namespace transfer {
namespace {

constexpr std::string_view kCfg = settings::kSharedConfig;
constexpr uint16_t kSecurePort = 443;

std::string cfgText(std::string_view name) {
  return GetSetting(kCfg, name, "");
}
bool cfgFlag(std::string_view name, int32_t def = 0) {
  return GetSetting(kCfg, name, def) != 0;
}

// A host list section (NoRange-0, NoRange-X) holds 1 for the host or for its base domain.
bool hostListed(std::string_view section, const std::string& host) {
  return GetSetting(section, host, 0) == 1 || GetSetting(section, HostBaseDomain(host), 0) == 1;
}

// Whether the address names its port ("host:port" in the authority).
bool addressHasPort(std::string_view address) {
  size_t from = address.find("://");
  from = from == std::string_view::npos ? 0 : from + 3;
  const size_t end = address.find_first_of("/?#", from);
  std::string_view authority =
      address.substr(from, end == std::string_view::npos ? end : end - from);
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  return authority.find(':') != std::string_view::npos;
}

// The lines the user configures: content negotiation, extra lines, caching.
void addConfiguredLines(net::http::RequestSpec& req, bool proxied) {
  req.acceptLanguage = cfgText("HttpAcceptLanguage");
  req.acceptCharset = cfgText("HttpAcceptCharset");
  req.acceptEncoding = cfgText("HttpAcceptEncoding");
  req.extraHeaders[0] = cfgText("HttpExtraHeader");
  req.extraHeaders[1] = cfgText("HttpExtraHeader2");
  req.extraHeaders[2] = cfgText("HttpExtraHeader3");
  req.pragma = cfgText("HttpPragma");
  req.noCache = cfgFlag("HTTPNoCacheAlways") || (cfgFlag("HTTPNoCache", 1) && proxied);
}

// What a resumed request names its version by: the strong entity tag the first answer gave,
// else its date. A weak tag may not be used for ranges.
std::string resumeValidator(const items::DownloadItem& item) {
  const std::string tag = item.GetETag();
  if (!tag.empty() && !tag.starts_with("W/")) return tag;
  return item.GetLastModified();
}

}  // namespace

bool HttpProtocol::segmentedItem() const {
  return conn_.item_ != nullptr && (conn_.item_->IsSegmented() || torrentItem());
}

bool HttpProtocol::torrentItem() const {
  return conn_.item_ != nullptr && !conn_.item_->GetTorrentFile().empty();
}

int64_t HttpProtocol::itemSize() const {
  return conn_.item_ != nullptr ? conn_.item_->GetSize() : 0;
}

void HttpProtocol::log(std::string_view text, bool error, int colour) {
  conn_.TransferLog(text, false, error, colour);
}

void HttpProtocol::resetResponse() {
  status_ = 0;
  busyAnswer_ = false;
  reason_.clear();
  contentType_.clear();
  server_.clear();
  errorBody_ = false;
  chunked_ = false;
  lastChunk_ = false;
  chunks_.reset();
  header_.reset();
  parts_.reset();
  partNext_ = -1;
  headerCut_ = false;
  redirectPending_ = false;
  redirectTarget_.clear();
  redirectStatusText_.clear();
  emptyBody_ = false;
  announcedLength_ = -1;
  contentLength_ = -1;
  rangeChecked_ = false;
  wholeRange_ = false;
  contentMd5_.clear();
  html_ = false;
  mirrorList_ = false;
}

void HttpProtocol::ResetRequest() {
  resetResponse();
  request_.clear();
  sentBytes_ = 0;
  sent_ = false;
  ++epoch_;
  redirecting_ = false;
  discard_ = 0;
  connectSent_ = false;
  tunnelEstablished_ = false;
  ntlmPending_ = false;
  ntlmFromProxy_ = false;
  ntlmLegs_ = 0;
  ntlmChallenge_.clear();
  rangeAsked_ = -1;
  headerBytes_ = 0;  // interim answers count with the answer they precede
  firstBytes_.clear();
  firstBytesTaken_ = false;
  bodyStarted_ = false;
  ended_ = false;
  closing_ = false;
  playlistRedirect_ = false;
}

void HttpProtocol::AddressPrepared() {
  retried403_ = false;
  internalErrorHttp10_ = false;
}

bool HttpProtocol::viaProxy() const {
  if (!conn_.proxyInUse()) return false;
  const std::string skip = cfgText("ProxySkipServers");
  return skip.empty() || !proxy::HostInSkipList(skip, conn_.host_);
}

uint16_t HttpProtocol::targetPort() const {
  if (StartsWithNoCase(conn_.address_, "https:") && !addressHasPort(conn_.address_))
    return kSecurePort;
  return conn_.port_;
}

// A secure address is spoken to only over TLS: the CONNECT request to the proxy is the one
// thing that may go out before the session stands. Reaching this refusal means a path forgot
// to start TLS; the request is not sent.
bool HttpProtocol::refuseClearSecure() {
  if (!StartsWithNoCase(conn_.address_, "https:")) return false;
  const bool tunnelRequest = viaProxy() && !tunnelEstablished_;
  if (tunnelRequest || (conn_.mainSocket_ && conn_.mainSocket_->secure())) return false;
  log("Secure address on a connection without TLS: not sent in clear.", true, 1);
  conn_.recordItemError(resources::LoadString(1471));
  conn_.failed_ = true;
  conn_.StopConnection(true);
  ++epoch_;
  if (conn_.destroying_) return true;
  if (!conn_.quiet()) {
    const std::string format = resources::LoadString(1472);
    const std::string what = conn_.address_ + "\n  the connection is not secure";
    std::vector<char> text(format.size() + what.size() + 1);
    std::snprintf(text.data(), text.size(), format.c_str(), what.c_str());
    conn_.showMessage(text.data(), ui::MB_OK | ui::MB_ICONERROR, kBoxSeconds);
    if (conn_.destroying_) return true;
  }
  conn_.failTransfer(false);
  return true;
}

bool HttpProtocol::rangeAllowed() const {
  if (conn_.start_ <= 0 && (cfgFlag("StupidCache") || Context().noRangeAtZero)) return false;
  if (conn_.start_ <= 0 && hostListed("NoRange-0", conn_.host_)) return false;
  return !hostListed("NoRange-X", conn_.host_);
}

std::string HttpProtocol::ntlmToken(bool toProxy) {
  ntlmPending_ = false;
  if (ntlmChallenge_.empty()) return net::auth::ntlmNegotiateToken();
  std::string user = conn_.user_, password = conn_.password_;
  if (toProxy) {
    const proxy::ProxySettings p = proxy::LoadProxySettings();
    user = p.httpUser.empty() ? conn_.proxyUser_ : p.httpUser;
    password = p.httpUser.empty() ? conn_.proxyPassword_ : p.httpPassword;
  }
  const net::auth::NtlmIdentity id = net::auth::splitNtlmUser(user, "", password);
  return net::auth::ntlmAuthenticateToken(ntlmChallenge_, id, net::auth::makeNtlmClientInputs());
}

void HttpProtocol::BuildRequest() {
  if (refuseClearSecure()) return;
  const bool proxied = viaProxy();
  const bool secure = StartsWithNoCase(conn_.address_, "https:");
  const bool proxyLogin = proxied && cfgFlag("ProxyHttpNeedToLogin");
  std::string proxyBasic;
  if (proxyLogin && !ntlmPending_) {
    const proxy::ProxySettings p = proxy::LoadProxySettings();
    proxyBasic = p.httpUser.empty()
                     ? net::auth::BasicCredentials(conn_.proxyUser_, conn_.proxyPassword_)
                     : net::auth::BasicCredentials(p.httpUser, p.httpPassword);
  }

  if (secure && proxied && !tunnelEstablished_) {
    connectSent_ = true;
    const std::string token = ntlmPending_ ? ntlmToken(true) : std::string();
    request_ = net::http::buildConnectRequest(conn_.host_, targetPort(), proxyBasic, token);
    return;
  }

  net::http::RequestSpec req;
  req.url = conn_.address_;
  req.host = conn_.host_;
  // The Host line names the port only when it is not the scheme's own.
  req.port = secure && targetPort() == kSecurePort ? 80 : targetPort();
  req.path = conn_.path_;
  req.viaProxy = proxied;
  req.tunnelEstablished = tunnelEstablished_;
  if (StartsWithNoCase(conn_.address_, "ftp://") &&
      (cfgFlag("ProxyHttpForFtp") || cfgFlag("ProxyFtpWithHttp"))) {
    req.ftpUser = conn_.user_;
    req.ftpPassword = conn_.password_;
  }
  req.formData = conn_.requestBody_;
  if (req.formData.empty() && conn_.item_ != nullptr)
    req.formData = conn_.item_->GetPostData().substr(0, 8000);

  req.http10 = conn_.http10_ || conn_.mirrorListMode_;
  rangeAsked_ = -1;
  if (req.http10) {
    conn_.start_ = 0;
    conn_.dataStartOffset_ = 0;
    if (conn_.output_) conn_.output_->Seek(0);
  } else if (rangeAllowed()) {
    req.rangeFirst = conn_.start_;
    rangeAsked_ = conn_.start_;
    if (conn_.output_) conn_.output_->Seek(conn_.start_);
    // A resumed request asks for the rest only of the version whose bytes are already here; a
    // server holding another version answers with all of it.
    if (conn_.start_ > 0 && conn_.item_ != nullptr) {
      req.ifRange = resumeValidator(*conn_.item_);
    }
  }

  req.userAgent = net::http::userAgentText(cfgText("UserAgent"), segmentedItem(), conn_.slot_);
  addConfiguredLines(req, proxied);
  acceptEncoding_ = req.acceptEncoding;
  req.proxyBasic = proxyBasic;
  if (ntlmPending_) {
    // Each party is answered with its own account: the proxy's challenge with the proxy login,
    // the server's with the server's.
    req.ntlmToProxy = ntlmFromProxy_;
    req.ntlmToken = ntlmToken(ntlmFromProxy_);
  }
  // A server being answered in NTLM is not also handed the password in Basic.
  const bool ntlmToServer = !req.ntlmToken.empty() && !req.ntlmToProxy;
  if ((!conn_.user_.empty() || !conn_.password_.empty()) && !ntlmToServer)
    req.serverBasic = net::auth::BasicCredentials(conn_.user_, conn_.password_);

  net::http::BuiltRequest built = net::http::buildRequest(req);
  post_ = built.post;
  request_ = std::move(built.text);
}

void HttpProtocol::SendRequest() {
  if (conn_.phase_ != HttpPhase::kRequest || !conn_.mainSocket_) return;
  if (request_.empty()) {
    BuildRequest();
    sentBytes_ = 0;
    if (request_.empty() || !conn_.mainSocket_) return;
  }
  sent_ = true;
  size_t before = 0;
  const std::string_view rest = std::string_view(request_).substr(sentBytes_);
  if (conn_.mainSocket_->SendAll(rest, &before) < 0) {
    sentBytes_ += before;  // the rest goes with the next writable notice
    return;
  }
  sentBytes_ = 0;
  conn_.setPhase(HttpPhase::kStatusLine);
  log("----Header Sent----\r\n", true);
  conn_.TransferLog(request_, true, false, 0);
  log("----Header Recv----\r\n", true);
  conn_.connectCountdown_ = conn_.settings_.connectTimeout;
  conn_.setStatus(resources::LoadString(110));
}

void HttpProtocol::resend() {
  if (ntlmLegs_ >= 4 && ntlmPending_) {
    // The login goes round without end (a wrong password): refused like any other 401/407,
    // with its status, instead of stopping without a word.
    log("Login exchange does not end, giving up.", true, 1);
    ntlmPending_ = false;
    handleClientError();
    return;
  }
  ++epoch_;
  // The answer being replaced may still have body bytes on the way.
  discard_ = std::max<int64_t>(announcedLength_, 0);
  conn_.expected_ = 0;  // the size the replaced answer announced was its own
  resetResponse();
  headerBytes_ = 0;
  conn_.setPhase(HttpPhase::kRequest);
  request_.clear();
  sent_ = false;
  ++ntlmLegs_;
  CMyAsyncSocket* socket = conn_.mainSocket_.get();
  if (tunnelEstablished_ && socket != nullptr && !socket->secure() &&
      StartsWithNoCase(conn_.address_, "https:")) {
    // The tunnel stands: TLS runs inside it, and the request follows the handshake (the
    // socket's send notice).
    log("Tunnel established, securing it.\r\n", true);
    socket->StartTls(conn_.host_);
    return;
  }
  SendRequest();
}

}  // namespace transfer
