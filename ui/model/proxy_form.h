#pragma once
// The proxy settings window as plain data: what its three tabs show, what their "Find" buttons
// fill in, the host lists, and the rules that tie the fields together (which are enabled, what
// a tab must hold before the user may leave it). The program turns the stored settings into a
// form and back; each face only shows it.
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

struct ProxyLogin {
  bool on = false;  // "Login to ... Proxy server:"
  std::string user;
  std::string password;
  bool keepPassword = true;  // "Password:" (the SOCKS tab has no such box: always kept)
};

struct HttpProxyTab {
  std::string host, port;
  bool forFtp = false;  // "Use HTTP Proxy for FTP addresses."
  bool noCache = true;  // "Tell HTTP Proxy server to not use caches."
  ProxyLogin login;
};

struct FtpProxyTab {
  std::string host, port;
  std::string type;       // one of ProxyForm::ftpTypes; empty or unknown: none selected
  bool withHttp = false;  // "Use HTTP protocol with FTP Proxy server."
  ProxyLogin login;
};

inline constexpr int kSocks4 = 0;
inline constexpr int kSocks5 = 1;

struct SocksProxyTab {
  std::string host, port;
  int type = kSocks4;
  bool forHttp = true;
  bool forFtp = true;
  ProxyLogin login;
};

enum class ProxyTab { kHttp = 0, kFtp = 1, kSocks = 2 };

struct ProxyForm {
  // Shown by start-up before the download ("Next", and the explanation while the box is
  // cleared) rather than from the download window ("OK").
  bool wizard = false;
  bool useProxy = false;  // "Use Proxy Servers to connect to the Internet."
  HttpProxyTab http;
  FtpProxyTab ftp;
  SocksProxyTab socks;
  // The host lists' entries, the current host first.
  std::vector<std::string> httpHosts, ftpHosts, socksHosts;
  // What each tab's "Find" fills in: the system's proxy of that kind (an empty host: none).
  HttpProxyTab httpFound;
  FtpProxyTab ftpFound;
  SocksProxyTab socksFound;
  std::vector<std::string> ftpTypes;  // the FTP login styles offered, in order
};

// A host list: the current host first, then each earlier host that is not empty and differs
// from those before it (names compared without regard to case). Empty while history is off.
std::vector<std::string> ProxyHostList(std::string_view current,
                                       std::span<const std::string> earlier, bool historyOn);
// The earlier hosts once host has been saved: host first, the others after it in their order
// without it, at most ten. An empty host changes nothing.
std::vector<std::string> RememberProxyHost(std::span<const std::string> earlier,
                                           std::string_view host);

struct ProxyEnabling {
  bool tabs = false;  // the tabs are shown (the explanation is shown in their place otherwise)
  bool httpUser = false, httpKeep = false, httpPassword = false;
  bool ftpUser = false, ftpKeep = false, ftpPassword = false;
  bool socksLogin = false, socksUser = false, socksPassword = false;
};
ProxyEnabling EnablingFor(const ProxyForm& form);

// "Password:" turned over: turning it off empties the password, so that nothing is kept.
void SetKeepPassword(ProxyLogin& login, bool keep);

// The tab's "Find": the system's proxy of that kind replaces the tab's host, port and login
// (and the FTP proxy's protocol, the SOCKS type and what SOCKS carries). False, changing
// nothing, when the system names none.
bool FindSystemProxy(ProxyForm& form, ProxyTab tab);
// The box was set: each tab without a host yet takes the system's proxy of its kind. Hosts
// the user already has are left alone.
void FillEmptyTabsFromSystem(ProxyForm& form);

// The page taken as the system offers it: proxies on, every tab filled with the system's proxy
// of its kind (what a face does that cannot show the window). False when the system names none.
bool TakeSystemProxies(ProxyForm& form);
// The system's proxy the page is about, as "host:port": the HTTP one, else FTP, else SOCKS.
std::string SystemProxyText(const ProxyForm& form);

enum class ProxyProblem { kNone, kHostHasBlank, kHostHasColon, kBadPort, kNoUser };
struct ProxyCheck {
  ProxyProblem problem = ProxyProblem::kNone;
  bool ok() const { return problem == ProxyProblem::kNone; }
};
// What stops the user from leaving a tab: a host with a blank or a ':' (the port has its own
// field), a port that is not a number from 1 to 65535 while a host is given, a login asked for
// without a user name. Nothing is checked while proxies are off.
ProxyCheck CheckProxyTab(const ProxyForm& form, ProxyTab tab);
// The message for a problem.
std::string ProxyProblemText(ProxyProblem problem);

}  // namespace ui
