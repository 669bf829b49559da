// Request text: request line, Host, range, agent, content negotiation, caching, credentials,
// form body, in the order servers and proxies in the field have been seen to accept.
#include "net/http/http_request.h"

#include "app/store/no_case.h"
#include "net/url/url.h"

namespace net::http {
namespace {

void addLine(std::string& out, std::string_view name, std::string_view value) {
  out.append(name);
  out.append(": ");
  out.append(value);
  out.append("\r\n");
}

// The address with "user:password@" after "ftp://" for a named FTP account through the proxy.
std::string proxyTarget(const RequestSpec& req) {
  static constexpr std::string_view kFtp = "ftp://";
  if (!StartsWithNoCase(req.url, kFtp) || req.ftpUser.empty() ||
      EqualsNoCase(req.ftpUser, "anonymous"))
    return req.url;
  return req.url.substr(0, kFtp.size()) + req.ftpUser + ":" + req.ftpPassword + "@" +
         req.url.substr(kFtp.size());
}

std::string requestTarget(const RequestSpec& req) {
  // A proxy needs the full URL to know where to connect. Once an https tunnel stands, the origin
  // reads the request itself and gets only the path.
  const bool tunnelled = StartsWithNoCase(req.url, "https:") && req.tunnelEstablished;
  return URLEscapeUnsafe(req.viaProxy && !tunnelled ? proxyTarget(req) : req.path);
}

void addRange(std::string& out, const RequestSpec& req) {
  // HTTP/1.0 does not define Range. Leaving here also drops If-Range, which has no meaning without
  // a Range.
  if (req.http10 || !req.rangeFirst) return;
  // Both ends are inclusive: 100 and 199 give "bytes=100-199", the first hundred bytes from offset
  // 100. Without rangeLast the value stays open, "bytes=100-".
  std::string value = "bytes=" + std::to_string(*req.rangeFirst) + "-";
  if (req.rangeLast) value += std::to_string(*req.rangeLast);
  addLine(out, "Range", value);
  // The validator came from a server once: a value that could end the line is never sent.
  const bool oneLine = req.ifRange.find_first_of("\r\n") == std::string::npos;
  if (!req.ifRange.empty() && oneLine) addLine(out, "If-Range", req.ifRange);
}

void addCredentials(std::string& out, const RequestSpec& req) {
  // Inside a tunnel the request travels to the origin itself: the proxy's account stays out.
  const bool toProxy = req.viaProxy && !req.tunnelEstablished;
  // An NTLM token takes the place of the proxy's Basic account, even when the token is meant for
  // the server.
  if (toProxy && !req.proxyBasic.empty() && req.ntlmToken.empty())
    addLine(out, "Proxy-Authorization", "Basic " + req.proxyBasic);
  // A token for the proxy is sent only while talking to the proxy itself; one for the server goes
  // out in either case.
  if (!req.ntlmToken.empty() && (!req.ntlmToProxy || toProxy))
    addLine(out, req.ntlmToProxy ? "Proxy-Authorization" : "Authorization",
            "NTLM " + req.ntlmToken);
  if (!req.serverBasic.empty()) addLine(out, "Authorization", "Basic " + req.serverBasic);
}

}  // namespace

BuiltRequest buildRequest(const RequestSpec& req) {
  BuiltRequest r;
  r.target = requestTarget(req);
  std::string body;
  // Form data turns the request into a POST, but a query in the target takes precedence as the
  // body: "/s?a=1" is sent as target "/s" with body "a=1", and formData then serves only as the
  // sign to post.
  r.post = !req.formData.empty();
  if (r.post) {
    const size_t query = r.target.find('?');
    if (query != std::string::npos) {
      // The query is copied before resize cuts it off the target.
      body = r.target.substr(query + 1);
      r.target.resize(query);
    } else {
      body = req.formData;
    }
  }
  r.method = r.post ? "POST" : "GET";

  std::string& out = r.text;
  out = r.method + " " + r.target + (req.http10 ? " HTTP/1.0\r\n" : " HTTP/1.1\r\n");
  // 80 is the default port of http and can be left out; port 8080 gives "host:8080".
  if (req.http10 || req.port == 80)
    addLine(out, "Host", req.host);
  else
    addLine(out, "Host", req.host + ":" + std::to_string(req.port));
  addRange(out, req);
  addLine(out, "User-Agent", req.userAgent.empty() ? kDefaultUserAgent : req.userAgent);
  addLine(out, "Accept", "*/*");
  if (!req.acceptLanguage.empty()) addLine(out, "Accept-Language", req.acceptLanguage);
  if (!req.acceptCharset.empty()) addLine(out, "Accept-Charset", req.acceptCharset);
  addLine(out, "Accept-Encoding", req.acceptEncoding);
  // These are complete header lines without their line end. An empty one is skipped because a
  // blank line would end the headers early.
  for (const std::string& extra : req.extraHeaders)
    if (!extra.empty()) out += extra + "\r\n";
  if (!req.referer.empty()) addLine(out, "Referer", req.referer);
  if (!req.cookie.empty()) addLine(out, "Cookie", req.cookie);
  if (!req.pragma.empty()) addLine(out, "Pragma", req.pragma);
  if (req.noCache) out += "Pragma: no-cache\r\nCache-Control: no-cache\r\n";
  addCredentials(out, req);
  if (r.post) {
    addLine(out, "Content-Type", "application/x-www-form-urlencoded");
    // The length is taken from body, which may be the query rather than formData, so it matches
    // the bytes appended below.
    addLine(out, "Content-Length", std::to_string(body.size()));
  }
  out += "\r\n";
  out += body;
  return r;
}

std::string buildConnectRequest(std::string_view host, uint16_t port, std::string_view proxyBasic,
                                std::string_view proxyNtlmToken) {
  std::string out = "CONNECT " + std::string(host) + ":" + std::to_string(port) + " HTTP/1.0\r\n";
  // One scheme per request: the NTLM token wins, and Basic is used only without it.
  if (!proxyNtlmToken.empty())
    addLine(out, "Proxy-Authorization", "NTLM " + std::string(proxyNtlmToken));
  else if (!proxyBasic.empty())
    addLine(out, "Proxy-Authorization", "Basic " + std::string(proxyBasic));
  out += "\r\n";
  return out;
}

std::string userAgentText(std::string_view setting, bool segmented, int slot) {
  std::string agent(setting.empty() ? kDefaultUserAgent : setting);
  // The text is compared, not whether setting was empty, so a setting equal to the default also
  // gets the suffix. Slot 2 adds " [Segment 2]"; a custom agent is left unchanged.
  if (segmented && agent == kDefaultUserAgent) agent += " [Segment " + std::to_string(slot) + "]";
  return agent;
}

}  // namespace net::http
