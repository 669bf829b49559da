/*
 * Turns one proxy URL and an optional login into settings for this run. Every check comes before
 * the first setting is written, so a rejected command line changes no setting and only fills
 * error. Once accepted, the HTTP and the SOCKS keys are both written, the unused kind with a blank
 * host, so no earlier address stays mixed in with the new proxy.
 */
#include "net/proxy/command_line_proxy.h"

#include "app/store/settings.h"
#include "net/proxy/proxy_password.h"
#include "net/proxy/proxy_settings.h"
#include "net/proxy/system_proxy.h"

namespace proxy {
namespace {

void runFlag(std::string_view name, bool value) {
  SetRunSetting(settings::kSharedConfig, name, value ? 1 : 0);
}
void runText(std::string_view name, std::string_view value) {
  SetRunSetting(settings::kSharedConfig, name, value);
}

}  // namespace

bool ApplyCommandLineProxy(const CommandLineProxy& given, std::string& error) {
  std::string scheme;
  ProxyEndpoint endpoint;
  if (given.url.find("://") == std::string::npos || !ParseProxyUrl(given.url, scheme, endpoint) ||
      (scheme != "http" && scheme != "socks4" && scheme != "socks5")) {
    error = "--proxy takes http://HOST:PORT, socks4://HOST:PORT or socks5://HOST:PORT";
    return false;
  }
  // Checked before the port, whose message repeats the URL, so a login typed into it is not
  // echoed.
  if (given.url.find('@') != std::string::npos) {
    error =
        "--proxy takes no login: give --proxy-user NAME and the password in "
        "HAULMARK_PROXY_PASSWORD";
    return false;
  }
  // Six or more characters count as 0, which also keeps std::stoi within range; 65536 has five and
  // fails the range test instead. The conversion also turns 08080 into 8080 for the settings.
  const int port = endpoint.port.empty() || endpoint.port.size() > 5 ? 0 : std::stoi(endpoint.port);
  if (port < 1 || port > 65535) {
    error = "--proxy needs a port from 1 to 65535: " + given.url;
    return false;
  }
  const bool login = !given.user.empty();
  if (login && scheme == "socks4") {
    error = "a SOCKS 4 proxy takes no login; use socks5:// for --proxy-user";
    return false;
  }
  const std::string hostPort = endpoint.host + ":" + std::to_string(port);
  const bool http = scheme == "http";

  runFlag(kUseProxy, true);
  runText(kSkipServers, "");
  // One proxy for everything: the other kinds are off for the run.
  runText(kFtpProxy, "");
  runText(kHttpProxy, http ? hostPort : std::string());
  runFlag(kHttpForFtp, http);
  runFlag(kHttpNeedToLogin, http && login);
  runText(kHttpLoginUser, http ? given.user : std::string());
  // The password counts only together with a user name; without one it is dropped.
  runText(kHttpLoginPass, http && login ? ScrambleProxyPassword(given.password) : std::string());
  runFlag(kHttpLoginSavePass, true);

  runText(kSocksHost, http ? std::string() : endpoint.host);
  runText(kSocksPort, http ? std::string() : std::to_string(port));
  // For an HTTP proxy this writes Socks4, which has no host beside it and both SOCKS use flags
  // off.
  SetRunSetting(settings::kSharedConfig, kSocksType,
                static_cast<int32_t>(scheme == "socks5" ? SocksType::Socks5 : SocksType::Socks4));
  runFlag(kSocksLogin, !http && login);
  runText(kSocksUser, http ? std::string() : given.user);
  runText(kSocksPass, !http && login ? ScrambleProxyPassword(given.password) : std::string());
  runFlag(kSocksHttp, !http);
  runFlag(kSocksFtp, !http);
  return true;
}

}  // namespace proxy
