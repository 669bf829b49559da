#pragma once
// The request text for one HTTP request, built from decisions the connection has already taken
// (proxy or not, range or not, which credentials). Pure text work: nothing here reads settings
// or touches a socket. Lines end in CR LF; the text ends with the blank line and the body.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace net::http {

inline constexpr std::string_view kDefaultUserAgent = "Haulmark/6.3";

struct RequestSpec {
  std::string url;   // the current address (scheme, host, port, path)
  std::string host;  // its host and port, for the Host line
  uint16_t port = 80;
  std::string path;  // its path (with query), for origin-form targets

  bool viaProxy = false;           // the whole address is the target ...
  bool tunnelEstablished = false;  // ... except https through an established CONNECT tunnel,
                                   // where the origin hears nothing meant for the proxy
  // ftp:// through the HTTP proxy: a user other than "anonymous" goes into the target.
  std::string ftpUser;
  std::string ftpPassword;

  std::string formData;  // non-empty: POST (a query in the target becomes the body instead)
  bool http10 = false;   // HTTP/1.0 mode: no port in Host, never a range

  std::optional<int64_t> rangeFirst;  // "Range: bytes=first-" ...
  std::optional<int64_t> rangeLast;   // ... or "bytes=first-last"
  std::string ifRange;                // "If-Range" with a range, when not empty

  std::string userAgent{kDefaultUserAgent};
  std::string acceptLanguage;  // each only when not empty
  std::string acceptCharset;
  std::string acceptEncoding;   // always sent, an empty value included
  std::string extraHeaders[3];  // whole lines without CR LF; empty ones are left out
  std::string referer;          // only when not empty
  std::string cookie;           // the Cookie value, only when not empty
  std::string pragma;           // "Pragma: <value>" when not empty
  bool noCache = false;         // "Pragma: no-cache" and "Cache-Control: no-cache"

  std::string proxyBasic;    // Base64 credentials for "Proxy-Authorization: Basic"
  std::string ntlmToken;     // a pending NTLM leg's token ...
  bool ntlmToProxy = false;  // ... for the proxy, or else for the server
  std::string serverBasic;   // Base64 credentials for "Authorization: Basic"
};

struct BuiltRequest {
  std::string text;    // the whole request as sent, body included
  std::string method;  // "GET" or "POST"
  std::string target;  // the target as written in the request line
  bool post = false;
};

// The request text. A proxy Basic line is left out while an NTLM leg is pending.
BuiltRequest buildRequest(const RequestSpec& req);

// "CONNECT host:port HTTP/1.0", then the proxy credentials line when given, then the blank line.
std::string buildConnectRequest(std::string_view host, uint16_t port, std::string_view proxyBasic,
                                std::string_view proxyNtlmToken);

// The User-Agent value: the setting (empty means the default), and on a connection of a
// segmented item with the default agent " [Segment N]" with the slot number.
std::string userAgentText(std::string_view setting, bool segmented, int slot);

}  // namespace net::http
