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
std::string proxyTarget(const RequestSpec& spec) {
  static constexpr std::string_view kFtp = "ftp://";
  if (!StartsWithNoCase(spec.url, kFtp) || spec.ftpUser.empty() ||
      EqualsNoCase(spec.ftpUser, "anonymous"))
    return spec.url;
  return spec.url.substr(0, kFtp.size()) + spec.ftpUser + ":" + spec.ftpPassword + "@" +
         spec.url.substr(kFtp.size());
}

std::string requestTarget(const RequestSpec& spec) {
  const bool tunnelled = StartsWithNoCase(spec.url, "https:") && spec.tunnelEstablished;
  return URLEscapeUnsafe(spec.viaProxy && !tunnelled ? proxyTarget(spec) : spec.path);
}

void addRange(std::string& out, const RequestSpec& spec) {
  if (spec.http10 || !spec.rangeFirst) return;
  std::string value = "bytes=" + std::to_string(*spec.rangeFirst) + "-";
  if (spec.rangeLast) value += std::to_string(*spec.rangeLast);
  addLine(out, "Range", value);
}

void addCredentials(std::string& out, const RequestSpec& spec) {
  if (spec.viaProxy && !spec.proxyBasic.empty() && spec.ntlmToken.empty())
    addLine(out, "Proxy-Authorization", "Basic " + spec.proxyBasic);
  if (!spec.ntlmToken.empty())
    addLine(out, spec.ntlmToProxy ? "Proxy-Authorization" : "Authorization",
            "NTLM " + spec.ntlmToken);
  if (!spec.serverBasic.empty()) addLine(out, "Authorization", "Basic " + spec.serverBasic);
}

}  // namespace

BuiltRequest buildRequest(const RequestSpec& spec) {
  BuiltRequest r;
  r.target = requestTarget(spec);
  std::string body;
  r.post = !spec.formData.empty();
  if (r.post) {
    const size_t query = r.target.find('?');
    if (query != std::string::npos) {
      body = r.target.substr(query + 1);
      r.target.resize(query);
    } else {
      body = spec.formData;
    }
  }
  r.method = r.post ? "POST" : "GET";

  std::string& out = r.text;
  out = r.method + " " + r.target + (spec.http10 ? " HTTP/1.0\r\n" : " HTTP/1.1\r\n");
  if (spec.http10 || spec.port == 80)
    addLine(out, "Host", spec.host);
  else
    addLine(out, "Host", spec.host + ":" + std::to_string(spec.port));
  addRange(out, spec);
  addLine(out, "User-Agent", spec.userAgent.empty() ? kDefaultUserAgent : spec.userAgent);
  addLine(out, "Accept", "*/*");
  if (!spec.acceptLanguage.empty()) addLine(out, "Accept-Language", spec.acceptLanguage);
  if (!spec.acceptCharset.empty()) addLine(out, "Accept-Charset", spec.acceptCharset);
  addLine(out, "Accept-Encoding", spec.acceptEncoding);
  for (const std::string& extra : spec.extraHeaders)
    if (!extra.empty()) out += extra + "\r\n";
  if (!spec.referer.empty()) addLine(out, "Referer", spec.referer);
  if (!spec.cookie.empty()) addLine(out, "Cookie", spec.cookie);
  if (!spec.pragma.empty()) addLine(out, "Pragma", spec.pragma);
  if (spec.noCache) out += "Pragma: no-cache\r\nCache-Control: no-cache\r\n";
  addCredentials(out, spec);
  if (r.post) {
    addLine(out, "Content-Type", "application/x-www-form-urlencoded");
    addLine(out, "Content-Length", std::to_string(body.size()));
  }
  out += "\r\n";
  out += body;
  return r;
}

std::string buildConnectRequest(std::string_view host, uint16_t port, std::string_view proxyBasic,
                                std::string_view proxyNtlmToken) {
  std::string out = "CONNECT " + std::string(host) + ":" + std::to_string(port) + " HTTP/1.0\r\n";
  if (!proxyNtlmToken.empty())
    addLine(out, "Proxy-Authorization", "NTLM " + std::string(proxyNtlmToken));
  else if (!proxyBasic.empty())
    addLine(out, "Proxy-Authorization", "Basic " + std::string(proxyBasic));
  out += "\r\n";
  return out;
}

std::string userAgentText(std::string_view setting, bool segmented, int slot) {
  std::string agent(setting.empty() ? kDefaultUserAgent : setting);
  if (segmented && agent == kDefaultUserAgent) agent += " [Segment " + std::to_string(slot) + "]";
  return agent;
}

}  // namespace net::http
