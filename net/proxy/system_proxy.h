#pragma once
// The proxies the user's system asks programs to use, and how they become our settings.
//
// On Linux these are the environment variables http_proxy, https_proxy, ftp_proxy, all_proxy
// and no_proxy (each also in upper case; the lower-case one wins when both are set, and a
// variable set to an empty text counts as unset). Values are URLs such as
// http://user:pw@host:3128/ or socks5://host:1080, or a bare host:port (an HTTP proxy).
//
//   HTTP proxy   the first of http_proxy, https_proxy, all_proxy that is set, when it is an
//                HTTP proxy (no scheme, http:// or https://)
//   FTP proxy    the first of ftp_proxy, all_proxy that is set: an ftp:// URL is a real FTP
//                proxy; an HTTP one is reached speaking HTTP ("ProxyFtpWithHttp")
//   SOCKS        the first of all_proxy, http_proxy, https_proxy, ftp_proxy with a socks
//                scheme: socks4://, socks4a://, socks:// are SOCKS 4; socks5://, socks5h:// 5
//   skip list    no_proxy, see SkipListFromNoProxy
//   logins       the user and password of each URL, percent-decoded
//
// When the environment names no proxy at all, the system's settings are read instead: the
// Linux desktop's (desktop_proxy.h: gsettings, manual mode), Windows' Internet Settings
// (windows_proxy.h).
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "net/proxy/proxy_settings.h"

namespace proxy {

enum class ProxyProtocol { Http, Ftp, Socks };

struct ProxyEndpoint {
  std::string host;
  std::string port;  // empty when the URL named none
  std::string user;
  std::string password;
  bool present() const { return !host.empty(); }
};

struct SystemProxy {
  ProxyEndpoint http;
  ProxyEndpoint ftp;
  bool ftpWithHttp = false;  // the FTP proxy is an HTTP proxy
  ProxyEndpoint socks;
  SocksType socksType = SocksType::Socks5;
  bool socksForHttp = false;  // the HTTP variable itself named the SOCKS proxy
  bool socksForFtp = false;
  std::string skipList;  // in the skip list's own syntax; empty without no_proxy
};

// Looks a variable up: nullopt when unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

SystemProxy ReadSystemProxy(const EnvLookup& env);
SystemProxy ReadSystemProxy();  // this process's environment, else the desktop's settings

// A proxy URL (or bare host:port) split into its parts; false when it names no host.
bool ParseProxyUrl(std::string_view url, std::string& scheme, ProxyEndpoint& out);

// no_proxy ("a.example, .example.com, 10.0.0.0/8, host:8080, *") in the skip list's syntax:
// a name covers itself and its subdomains (a leading '.' or "*." makes no difference), a port is
// dropped (the skip list has none, so every port of that host is skipped), a network given as
// /8, /16, /24 or /32 becomes its address prefix followed by '*', other network sizes are
// left out.
std::string SkipListFromNoProxy(std::string_view noProxy);

// The system's proxy for a protocol as "host" or "host:port"; empty when there is none.
std::string FindBrowserProxy(ProxyProtocol protocol);
std::string FindBrowserProxy(const SystemProxy& system, ProxyProtocol protocol);

// An HTTP or FTP proxy is set that is not on this machine (127.0.0.1 or localhost, which is a
// local filter rather than a proxy).
bool BrowserUsesProxy();
bool BrowserUsesProxy(const SystemProxy& system);

// Fills the kinds of proxy the system names into s, each with its login and the port its field
// would get from "Find" when the URL had none (HTTP 80, FTP 21 or 80 when spoken to in HTTP,
// SOCKS 1080), plus the skip list when no_proxy is set; sets useProxy when anything was found.
// Kinds the system does not name are left as they were.
void ApplySystemProxy(const SystemProxy& system, ProxySettings& s);

// Start-up without asking: the system's HTTP proxy becomes "Proxy" (port 80 when it has none)
// and "UseProxy" is set. False, changing nothing, when the system names no HTTP proxy.
bool AdoptBrowserProxy();

}  // namespace proxy
