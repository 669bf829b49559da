/*
 * Reads proxy settings from environment variables, falls back to the platform's own settings when
 * they name no proxy, and copies the result into the program's settings. Each proxy variable goes
 * through ParseProxyUrl, and its scheme decides whether the endpoint lands in the HTTP, FTP or
 * SOCKS slot of a SystemProxy. The query functions and ApplySystemProxy work from that struct,
 * whichever source filled it. An endpoint with an empty host means there is no proxy of that kind.
 */
#include "net/proxy/system_proxy.h"

#include <cctype>
#include <cstdlib>
#include <vector>

#include "app/store/no_case.h"
#include "app/store/settings.h"
#include "app/store/text.h"
#include "net/proxy/desktop_proxy.h"
#include "net/proxy/windows_proxy.h"

namespace proxy {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string percentDecoded(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Both digits must be there and valid, else the '%' is copied as it is: "%3A" gives 3 * 16 +
    // 10 = 58, a ':', while "%3" and "%zz" stay unchanged.
    if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The lower-case variable, else the upper-case one; empty values count as unset.
std::optional<std::string> variable(const EnvLookup& env, std::string_view name) {
  std::string upper(name);
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The value is returned untrimmed; only the test for blank ignores the spaces around it. A blank
  // lower-case variable lets the upper-case one count.
  for (const std::string& spelling : {LowerAscii(name), upper}) {
    if (auto value = env(spelling); value && !TrimSpace(*value).empty()) return value;
  }
  return std::nullopt;
}

bool isHttpScheme(const std::string& scheme) {
  return scheme.empty() || scheme == "http" || scheme == "https";
}
bool isSocksScheme(const std::string& scheme) {
  return scheme.starts_with("socks");
}

struct Source {
  std::string scheme;
  ProxyEndpoint endpoint;
};

// The first of the names that is set, parsed; nullopt when none is set or it names no host.
std::optional<Source> firstSet(const EnvLookup& env,
                               std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    const auto value = variable(env, name);
    if (!value) continue;
    Source source;
    // A variable that is set but does not parse ends the search, so a later name never stands in
    // for it.
    if (!ParseProxyUrl(*value, source.scheme, source.endpoint)) return std::nullopt;
    return source;
  }
  return std::nullopt;
}

bool isIpv4(std::string_view s) {
  int dots = 0;
  for (char c : s) {
    if (c == '.')
      ++dots;
    else if (!std::isdigit(static_cast<unsigned char>(c)))
      return false;
  }
  return dots == 3;
}

// "10.0.0.0/8" → "10.*"; empty when the size does not fall on an octet.
std::string networkPrefix(std::string_view address, std::string_view bits) {
  if (!isIpv4(address)) return {};
  if (bits == "32") return std::string(address);
  size_t keep = bits == "8" ? 1 : bits == "16" ? 2 : bits == "24" ? 3 : 0;
  if (keep == 0) return {};
  size_t end = 0;
  for (size_t n = 0; n < keep; ++n)
    end = address.find('.', end) + 1;
  return std::string(address.substr(0, end)) + "*";
}

bool isLocalHost(std::string_view host) {
  const std::string h = LowerAscii(host);
  return h == "127.0.0.1" || h == "localhost";
}

std::string withPort(const ProxyEndpoint& e, std::string_view defaultPort) {
  return JoinProxyAddress(e.host, e.port.empty() ? defaultPort : std::string_view(e.port));
}

// The name is copied because getenv needs a terminated string, and the value because its storage
// belongs to the environment.
std::optional<std::string> processVariable(std::string_view name) {
  if (const char* value = std::getenv(std::string(name).c_str())) return std::string(value);
  return std::nullopt;
}

}  // namespace

// Takes the parts off in turn: scheme, path, login, port, host. The text user:p%40w@host:3128/
// gives an empty scheme, user "user", password "p@w", host "host" and port "3128". On false, out
// may already hold a login, so callers must drop it.
bool ParseProxyUrl(std::string_view url, std::string& scheme, ProxyEndpoint& out) {
  url = TrimSpace(url);
  scheme.clear();
  out = ProxyEndpoint{};
  if (const size_t sep = url.find("://"); sep != std::string_view::npos) {
    scheme = LowerAscii(url.substr(0, sep));
    url.remove_prefix(sep + 3);
  }
  url = url.substr(0, url.find_first_of("/?#"));
  // The last '@' ends the login, so a password may itself hold a plain '@'. Decoding comes after
  // the split at the first ':', so an encoded "%3A" in the user name does not split it.
  if (const size_t at = url.rfind('@'); at != std::string_view::npos) {
    const std::string_view login = url.substr(0, at);
    const size_t colon = login.find(':');
    out.user = percentDecoded(login.substr(0, colon));
    if (colon != std::string_view::npos) out.password = percentDecoded(login.substr(colon + 1));
    url.remove_prefix(at + 1);
  }
  std::string_view port;
  if (const size_t colon = url.rfind(':'); colon != std::string_view::npos) {
    port = url.substr(colon + 1);
    url = url.substr(0, colon);
  }
  for (char c : port)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  out.host = std::string(url);
  out.port = std::string(port);
  // Hosts with colons or brackets are refused, which leaves out IPv6 literals: "[::1]:3128" loses
  // its port and then fails on "[::1]".
  return !out.host.empty() && out.host.find_first_of(":[]") == std::string::npos;
}

std::string SkipListFromNoProxy(std::string_view noProxy) {
  std::vector<std::string> entries;
  size_t start = 0;
  while (start <= noProxy.size()) {
    size_t end = noProxy.find_first_of(", \t", start);
    if (end == std::string_view::npos) end = noProxy.size();
    std::string_view word = TrimSpace(noProxy.substr(start, end - start));
    start = end + 1;
    if (word.empty()) continue;
    if (word == "*") {
      entries.emplace_back("*");
      continue;
    }
    if (const size_t slash = word.find('/'); slash != std::string_view::npos) {
      std::string prefix = networkPrefix(word.substr(0, slash), word.substr(slash + 1));
      if (!prefix.empty()) entries.push_back(std::move(prefix));
      continue;
    }
    if (word.front() == '[') {  // [v6] or [v6]:port
      const size_t close = word.find(']');
      if (close != std::string_view::npos) entries.emplace_back(word.substr(1, close - 1));
      continue;
    }
    // Must come before the cut at ':' below, which would leave only the first group of the
    // address.
    if (word.find(':') != word.rfind(':')) {  // a bare IPv6 address
      entries.emplace_back(word);
      continue;
    }
    word = word.substr(0, word.find(':'));
    if (word.starts_with("*.")) word.remove_prefix(2);
    while (!word.empty() && word.front() == '.')
      word.remove_prefix(1);
    if (word.empty()) continue;
    // ".example.com:8080" ends up as "example.com" and "*.example.com". Both are needed, as the
    // skip list's "*.example.com" does not match the bare name.
    entries.emplace_back(word);
    if (!isIpv4(word)) entries.push_back("*." + std::string(word));
  }
  std::string list;
  for (const std::string& e : entries) {
    if (!list.empty()) list += ';';
    list += e;
  }
  return list;
}

SystemProxy ReadSystemProxy(const EnvLookup& env) {
  SystemProxy sys;
  // A SOCKS URL here leaves sys.http empty and only sets the flag; the loop below fills in the
  // SOCKS endpoint.
  if (auto http = firstSet(env, {"http_proxy", "https_proxy", "all_proxy"})) {
    if (isHttpScheme(http->scheme)) sys.http = http->endpoint;
    sys.socksForHttp = isSocksScheme(http->scheme);
  }
  if (auto ftp = firstSet(env, {"ftp_proxy", "all_proxy"})) {
    if (ftp->scheme == "ftp" || isHttpScheme(ftp->scheme)) {
      sys.ftp = ftp->endpoint;
      sys.ftpWithHttp = ftp->scheme != "ftp";
    }
    sys.socksForFtp = isSocksScheme(ftp->scheme);
  }
  // Each name is looked up on its own, because firstSet stops at the first variable that is set:
  // an HTTP URL in all_proxy must not hide a SOCKS one in http_proxy.
  for (std::string_view name : {"all_proxy", "http_proxy", "https_proxy", "ftp_proxy"}) {
    auto source = firstSet(env, {name});
    if (!source || !isSocksScheme(source->scheme)) continue;
    sys.socks = source->endpoint;
    sys.socksType = source->scheme.starts_with("socks5") ? SocksType::Socks5 : SocksType::Socks4;
    break;
  }
  if (auto noProxy = variable(env, "no_proxy")) sys.skipList = SkipListFromNoProxy(*noProxy);
  return sys;
}

SystemProxy ReadSystemProxy() {
  SystemProxy sys = ReadSystemProxy(processVariable);
  // A skip list alone does not count as naming a proxy. When the system's settings are returned
  // they replace sys whole, the skip list from no_proxy included.
  if (sys.http.present() || sys.ftp.present() || sys.socks.present()) return sys;
    // The environment names no proxy: the system's own settings, when it has any.
#ifdef _WIN32
  if (std::optional<SystemProxy> windows = ReadWindowsProxy()) return *windows;
#else
  if (std::optional<SystemProxy> desktop = ReadDesktopProxy()) return *desktop;
#endif
  return sys;
}

std::string FindBrowserProxy(const SystemProxy& system, ProxyProtocol protocol) {
  const ProxyEndpoint& e = protocol == ProxyProtocol::Http  ? system.http
                           : protocol == ProxyProtocol::Ftp ? system.ftp
                                                            : system.socks;
  if (!e.present()) return {};
  return e.port.empty() ? e.host : e.host + ":" + e.port;
}

std::string FindBrowserProxy(ProxyProtocol protocol) {
  return FindBrowserProxy(ReadSystemProxy(), protocol);
}

bool BrowserUsesProxy(const SystemProxy& system) {
  const auto counts = [](const ProxyEndpoint& e) { return e.present() && !isLocalHost(e.host); };
  return counts(system.http) || counts(system.ftp);
}

bool BrowserUsesProxy() {
  return BrowserUsesProxy(ReadSystemProxy());
}

void ApplySystemProxy(const SystemProxy& system, ProxySettings& s) {
  // The login is overwritten even when the URL has none, so credentials of an earlier proxy are
  // not kept for the new one.
  if (system.http.present()) {
    s.httpProxy = withPort(system.http, "80");
    s.httpNeedToLogin = !system.http.user.empty();
    s.httpUser = system.http.user;
    s.httpPassword = system.http.password;
    s.httpSavePassword = true;
  }
  if (system.ftp.present()) {
    s.ftpProxy = withPort(system.ftp, system.ftpWithHttp ? "80" : "21");
    s.ftpWithHttp = system.ftpWithHttp;
    s.ftpNeedToLogin = !system.ftp.user.empty();
    s.ftpUser = system.ftp.user;
    s.ftpPassword = system.ftp.password;
    s.ftpSavePassword = true;
  }
  // When http_proxy names an HTTP proxy, all_proxy a socks5 one and ftp_proxy is unset,
  // socksForHttp ends up false and socksForFtp true.
  if (system.socks.present()) {
    s.socksHost = system.socks.host;
    s.socksPort = system.socks.port.empty() ? "1080" : system.socks.port;
    s.socksType = system.socksType;
    // Only SOCKS 5 turns the login on; with SOCKS 4 the user and password are copied but
    // socksLogin is false.
    s.socksLogin = system.socksType == SocksType::Socks5 && !system.socks.user.empty();
    s.socksUser = system.socks.user;
    s.socksPassword = system.socks.password;
    // SOCKS carries a protocol only where no proxy of that protocol's own kind was named.
    s.socksForHttp = system.socksForHttp || !system.http.present();
    s.socksForFtp = system.socksForFtp || !system.ftp.present();
  }
  if (!system.skipList.empty()) s.skipServers = system.skipList;
  if (system.http.present() || system.ftp.present() || system.socks.present()) s.useProxy = true;
}

// Stores the address and the switch only; a login in the URL is not written here. A system naming
// just FTP or SOCKS gives false.
bool AdoptBrowserProxy() {
  const SystemProxy system = ReadSystemProxy();
  if (!system.http.present()) return false;
  SetSetting(settings::kSharedConfig, kHttpProxy, withPort(system.http, "80"));
  SetSetting(settings::kSharedConfig, kUseProxy, 1);
  return true;
}

}  // namespace proxy
