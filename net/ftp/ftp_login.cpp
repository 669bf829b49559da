/*
 * Turns a LoginNames and a ProxyStyle into the exact command text of each login step, CRLF
 * included. It keeps no state and sends nothing, so the caller decides the order of the steps. The
 * style decides which command carries the server's address and whether server and proxy logins
 * share a line; empty users and passwords mostly get defaults.
 */
#include "net/ftp/ftp_login.h"

namespace net::ftp {
namespace {

constexpr std::string_view kDefaultPassword = "haulmark@";
// Holds no "@", so two defaults joined by ProxyPassCommand still show a single separator:
// "haulmarkparcel@haulmarkparcel".
constexpr std::string_view kProxyDefaultPassword = "haulmarkparcel";

std::string orDefault(const std::string& text, std::string_view fallback) {
  return text.empty() ? std::string(fallback) : text;
}

std::string user(const LoginNames& n) {
  return orDefault(n.user, "anonymous");
}

}  // namespace

ProxyStyle ProxyStyleFromText(std::string_view text) {
  static constexpr std::pair<std::string_view, ProxyStyle> kStyles[] = {
      {"CONNECT Address", ProxyStyle::kConnect},
      {"OPEN Address", ProxyStyle::kOpen},
      {"SITE Address", ProxyStyle::kSite},
      {"USER with no login", ProxyStyle::kUserNoLogin},
      {"USER after login", ProxyStyle::kUserAfterLogin},
      {"USER User@ProxyUser@Server", ProxyStyle::kUserAtProxyUserAtServer},
      {"USER User@Server ProxyUser", ProxyStyle::kUserAtServerProxyUser},
  };
  // The match is exact, case included.
  for (const auto& [name, style] : kStyles)
    if (text == name) return style;
  // kNone never comes from here, even for empty text; a caller without a proxy must choose it
  // itself.
  return ProxyStyle::kUserNoLogin;
}

std::string ProxyHostText(const LoginNames& n) {
  return n.port == 21 ? n.host : n.host + ":" + std::to_string(n.port);
}

std::string UserCommand(ProxyStyle style, const LoginNames& n) {
  const std::string host = ProxyHostText(n);
  switch (style) {
    case ProxyStyle::kNone:
    // ProxyUserCommand has already named the target in this style, so a plain USER is enough.
    case ProxyStyle::kUserAtProxyUserAtServer:
      return "USER " + user(n) + "\r\n";
    case ProxyStyle::kConnect:
      // Both commands go out as one text, with no wait for the CONNECT reply.
      return "CONNECT " + host + "\r\nUSER " + user(n) + "\r\n";
    case ProxyStyle::kOpen:
      return "OPEN " + host + "\r\n";
    case ProxyStyle::kSite:
      return "SITE " + host + "\r\n";
    case ProxyStyle::kUserAtServerProxyUser:
      return "USER " + user(n) + "@" + host + " " + n.proxyUser + "\r\n";
    case ProxyStyle::kUserNoLogin:
    case ProxyStyle::kUserAfterLogin:
      return "USER " + user(n) + "@" + host + "\r\n";
  }
  // Reached only by a value outside the enumerators.
  return {};
}

std::string UserAfterTarget(const LoginNames& n) {
  return "USER " + user(n) + "\r\n";
}

std::string PassCommand(const LoginNames& n) {
  return "PASS " + orDefault(n.password, kDefaultPassword) + "\r\n";
}

std::string ProxyUserCommand(ProxyStyle style, const LoginNames& n) {
  switch (style) {
    case ProxyStyle::kUserAtServerProxyUser:
      return UserCommand(style, n);
    case ProxyStyle::kUserAtProxyUserAtServer:
      return "USER " + user(n) + "@" + n.proxyUser + "@" + ProxyHostText(n) + "\r\n";
    default:
      return "USER " + orDefault(n.proxyUser, "anonymous") + "\r\n";
  }
}

std::string ProxyPassCommand(ProxyStyle style, const LoginNames& n) {
  switch (style) {
    case ProxyStyle::kUserAtServerProxyUser:
      // The proxy password is absent here; in this style only AcctCommand carries it.
      return "PASS " + orDefault(n.password, kProxyDefaultPassword) + "\r\n";
    case ProxyStyle::kUserAtProxyUserAtServer:
      return "PASS " + orDefault(n.password, kProxyDefaultPassword) + "@" +
             orDefault(n.proxyPassword, kProxyDefaultPassword) + "\r\n";
    default:
      return "PASS " + orDefault(n.proxyPassword, kDefaultPassword) + "\r\n";
  }
}

std::string AcctCommand(const LoginNames& n) {
  return "ACCT " + orDefault(n.proxyPassword, kDefaultPassword) + "\r\n";
}

}  // namespace net::ftp
