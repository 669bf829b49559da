#pragma once
// The login commands of an FTP client, directly and through the seven kinds of FTP proxy. The
// proxy kind is the text stored in "ProxyFtpType"; an unknown text is the default kind.
#include <string>
#include <string_view>

namespace net::ftp {

enum class ProxyStyle {
  kNone,                     // no FTP proxy: straight to the server
  kConnect,                  // "CONNECT Address"
  kOpen,                     // "OPEN Address"
  kSite,                     // "SITE Address"
  kUserNoLogin,              // "USER with no login" (default)
  kUserAfterLogin,           // "USER after login"
  kUserAtProxyUserAtServer,  // "USER User@ProxyUser@Server"
  kUserAtServerProxyUser,    // "USER User@Server ProxyUser"
};

ProxyStyle ProxyStyleFromText(std::string_view text);

// What the client sends to log in.
struct LoginNames {
  std::string user;       // server user ("anonymous" when empty)
  std::string password;   // server password
  std::string host;       // the server's host name
  int port = 21;          // the server's port; named after the host only when not 21
  std::string proxyUser;  // FTP proxy login, when the proxy wants one
  std::string proxyPassword;
};

// The host as named to a proxy: "host", or "host:port" when the port is not 21.
std::string ProxyHostText(const LoginNames& names);
// The text sent for the USER step (may hold two commands for CONNECT). For OPEN and SITE it is
// the first of two commands; UserAfterTarget gives the second.
std::string UserCommand(ProxyStyle style, const LoginNames& names);
// The USER that follows the reply to OPEN or SITE.
std::string UserAfterTarget(const LoginNames& names);
// The server PASS (an empty password becomes "haulmark@").
std::string PassCommand(const LoginNames& names);
// The proxy's own login, sent before the server login when a proxy user is set.
std::string ProxyUserCommand(ProxyStyle style, const LoginNames& names);
std::string ProxyPassCommand(ProxyStyle style, const LoginNames& names);
// The ACCT answer to a 332 reply: the proxy password ("haulmark@" when empty).
std::string AcctCommand(const LoginNames& names);
// OPEN and SITE name the target first, then USER follows after its reply.
inline bool NamesTargetFirst(ProxyStyle style) {
  return style == ProxyStyle::kOpen || style == ProxyStyle::kSite;
}

}  // namespace net::ftp
