/*
 * Moves the proxy settings between the shared section of the store and a ProxySettings value, and
 * converts the host:port texts used there. Small typed helpers handle flags, texts and passwords,
 * so scrambling happens in getPassword and setPassword alone. LoadProxySettings and
 * SaveProxySettings mirror each other key by key, and a new setting needs a line in both. Nothing
 * is cached here: each call asks the store again.
 */
#include "net/proxy/proxy_settings.h"

#include "app/store/settings.h"
#include "net/proxy/proxy_password.h"
#include "net/url/url.h"
#include "platform/dialup.h"

namespace proxy {
namespace {

using settings::kSharedConfig;

// Flags are stored as numbers, and any value but 0 reads as on.
bool getFlag(std::string_view name, bool def) {
  return GetSetting(kSharedConfig, name, def ? 1 : 0) != 0;
}
std::string getText(std::string_view name) {
  return GetSetting(kSharedConfig, name, "");
}
std::string getPassword(std::string_view name) {
  return UnscrambleProxyPassword(GetSetting(kSharedConfig, name, ""));
}

void setFlag(std::string_view name, bool value) {
  SetSetting(kSharedConfig, name, value ? 1 : 0);
}
void setText(std::string_view name, std::string_view value) {
  SetSetting(kSharedConfig, name, value);
}
// With keep off an empty value is written, which also replaces a password stored earlier.
void setPassword(std::string_view name, std::string_view password, bool keep) {
  SetSetting(kSharedConfig, name, keep ? ScrambleProxyPassword(password) : std::string());
}

// Strips spaces and tabs only; line ends stay.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

}  // namespace

// The defaults given here repeat the member initialisers of ProxySettings; change both together.
ProxySettings LoadProxySettings() {
  ProxySettings s;
  s.useProxy = getFlag(kUseProxy, false);
  s.httpProxy = getText(kHttpProxy);
  s.httpForFtp = getFlag(kHttpForFtp, false);
  s.httpNoCache = getFlag(kHttpNoCache, true);
  s.httpNeedToLogin = getFlag(kHttpNeedToLogin, false);
  s.httpUser = getText(kHttpLoginUser);
  s.httpPassword = getPassword(kHttpLoginPass);
  s.httpSavePassword = getFlag(kHttpLoginSavePass, true);

  s.ftpProxy = getText(kFtpProxy);
  s.ftpType = GetSetting(kSharedConfig, kFtpType, kDefaultFtpType);
  s.ftpWithHttp = getFlag(kFtpWithHttp, false);
  s.ftpNeedToLogin = getFlag(kFtpNeedToLogin, false);
  s.ftpUser = getText(kFtpLoginUser);
  s.ftpPassword = getPassword(kFtpLoginPass);
  s.ftpSavePassword = getFlag(kFtpLoginSavePass, true);

  s.socksHost = getText(kSocksHost);
  s.socksPort = getText(kSocksPort);
  // Any number other than 0 loads as SOCKS 5, so a stored 2 would be saved back as 1.
  s.socksType =
      GetSetting(kSharedConfig, kSocksType, 0) == 0 ? SocksType::Socks4 : SocksType::Socks5;
  s.socksLogin = getFlag(kSocksLogin, false);
  s.socksUser = getText(kSocksUser);
  s.socksPassword = getPassword(kSocksPass);
  s.socksForFtp = getFlag(kSocksFtp, true);
  s.socksForHttp = getFlag(kSocksHttp, true);

  s.skipServers = getText(kSkipServers);
  s.historyLists = getFlag(kHistoryLists, true);
  s.noDialup = getFlag(kNoDialup, false);
  return s;
}

void SaveProxySettings(const ProxySettings& s) {
  setFlag(kUseProxy, s.useProxy);
  setText(kHttpProxy, s.httpProxy);
  setFlag(kHttpForFtp, s.httpForFtp);
  setFlag(kHttpNoCache, s.httpNoCache);
  setFlag(kHttpNeedToLogin, s.httpNeedToLogin);
  setText(kHttpLoginUser, s.httpUser);
  setPassword(kHttpLoginPass, s.httpPassword, s.httpSavePassword);
  setFlag(kHttpLoginSavePass, s.httpSavePassword);

  setText(kFtpProxy, s.ftpProxy);
  // An empty type is stored as the default, so the setting always holds some login style.
  setText(kFtpType, s.ftpType.empty() ? kDefaultFtpType : std::string_view(s.ftpType));
  setFlag(kFtpWithHttp, s.ftpWithHttp);
  setFlag(kFtpNeedToLogin, s.ftpNeedToLogin);
  setText(kFtpLoginUser, s.ftpUser);
  setPassword(kFtpLoginPass, s.ftpPassword, s.ftpSavePassword);
  setFlag(kFtpLoginSavePass, s.ftpSavePassword);

  setText(kSocksHost, s.socksHost);
  setText(kSocksPort, s.socksPort);
  SetSetting(kSharedConfig, kSocksType, static_cast<int32_t>(s.socksType));
  setFlag(kSocksLogin, s.socksLogin);
  setText(kSocksUser, s.socksUser);
  setPassword(kSocksPass, s.socksPassword, true);
  setFlag(kSocksFtp, s.socksForFtp);
  setFlag(kSocksHttp, s.socksForHttp);

  setText(kSkipServers, s.skipServers);
  setFlag(kHistoryLists, s.historyLists);
  setFlag(kNoDialup, s.noDialup);
}

bool ProxyInUse() {
  return getFlag(kUseProxy, false);
}

uintptr_t DialupConnection() {
  // The switch is tested first, so the platform is not asked at all while it is set.
  if (getFlag(kNoDialup, false)) return 0;
  return platform::ActiveDialupConnection();
}

// " gate:3128 " gives gate and 3128, and "gate" gives the default port. The port is not checked to
// be a number.
HostPort SplitProxyAddress(std::string_view text, std::string_view defaultPort) {
  HostPort out;
  text = trim(text);
  // An IPv6 address stands in brackets; the port follows them.
  size_t colon = text.find(':');
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    // The search starts at the closing bracket, so in [::1]:8080 the colon before 8080 is found.
    // Without a closing bracket the whole text is taken as the host.
    colon = close == std::string_view::npos ? close : text.find(':', close);
  }
  out.host = CanonicalHost(trim(text.substr(0, colon)));
  std::string_view port =
      colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
  port = trim(port);
  if (port.empty()) port = defaultPort;
  // Cuts characters, not values: "808080" becomes "80808".
  out.port = std::string(port.substr(0, 5));
  return out;
}

// Without brackets, SplitProxyAddress would cut ::1 at its first colon and lose the host. An empty
// port leaves "gate:", which splits back into gate and the default port.
std::string JoinProxyAddress(std::string_view host, std::string_view port) {
  if (host.empty()) return {};
  std::string out = HostFromAddress(host);  // a bare IPv6 address gets its brackets
  out += ':';
  out += port;
  return out;
}

}  // namespace proxy
