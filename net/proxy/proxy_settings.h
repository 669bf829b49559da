#pragma once
// The proxy settings in SharedConfig: their names, their defaults, typed loading and saving, and
// the host:port texts the HTTP and FTP proxy fields are kept in. Passwords are held in the
// settings scrambled (proxy_password.h) and come back plain from LoadProxySettings.
#include <cstdint>
#include <string>
#include <string_view>

namespace proxy {

inline constexpr std::string_view kUseProxy = "UseProxy";
inline constexpr std::string_view kHttpProxy = "Proxy";
inline constexpr std::string_view kHttpForFtp = "ProxyHttpForFtp";
inline constexpr std::string_view kHttpNoCache = "HTTPNoCache";
inline constexpr std::string_view kHttpNeedToLogin = "ProxyHttpNeedToLogin";
inline constexpr std::string_view kHttpLoginUser = "ProxyHttpLoginUser";
inline constexpr std::string_view kHttpLoginPass = "ProxyHttpLoginPass";
inline constexpr std::string_view kHttpLoginSavePass = "ProxyHttpLoginSavePass";
inline constexpr std::string_view kFtpProxy = "ProxyFTP";
inline constexpr std::string_view kFtpType = "ProxyFtpType";
inline constexpr std::string_view kFtpWithHttp = "ProxyFtpWithHttp";
inline constexpr std::string_view kFtpNeedToLogin = "ProxyNeedToLogin";
inline constexpr std::string_view kFtpLoginUser = "ProxyLoginUser";
inline constexpr std::string_view kFtpLoginPass = "ProxyLoginPass";
inline constexpr std::string_view kFtpLoginSavePass = "ProxyLoginSavePass";
inline constexpr std::string_view kSocksHost = "ProxySOCKS";
inline constexpr std::string_view kSocksPort = "ProxySOCKSPort";
inline constexpr std::string_view kSocksType = "ProxySOCKSType";
inline constexpr std::string_view kSocksLogin = "ProxySOCKSLogin";
inline constexpr std::string_view kSocksUser = "ProxySOCKSUser";
inline constexpr std::string_view kSocksPass = "ProxySOCKSPass";
inline constexpr std::string_view kSocksFtp = "ProxySOCKSFtp";
inline constexpr std::string_view kSocksHttp = "ProxySOCKSHttp";
inline constexpr std::string_view kSkipServers = "ProxySkipServers";
inline constexpr std::string_view kHistoryLists = "HistoryLists";
inline constexpr std::string_view kNoDialup = "NoRAS";

// FTP proxy login styles in the order they are offered; the setting holds the text.
inline constexpr std::string_view kFtpTypes[] = {
    "CONNECT Address",
    "OPEN Address",
    "SITE Address",
    "USER with no login",
    "USER after login",
    "USER User@ProxyUser@Server",
    "USER User@Server ProxyUser",
};
inline constexpr std::string_view kDefaultFtpType = "USER with no login";

enum class SocksType : int32_t { Socks4 = 0, Socks5 = 1 };

struct ProxySettings {
  bool useProxy = false;

  std::string httpProxy;  // host:port
  bool httpForFtp = false;
  bool httpNoCache = true;
  bool httpNeedToLogin = false;
  std::string httpUser, httpPassword;
  bool httpSavePassword = true;

  std::string ftpProxy;  // host:port
  std::string ftpType = std::string(kDefaultFtpType);
  bool ftpWithHttp = false;
  bool ftpNeedToLogin = false;
  std::string ftpUser, ftpPassword;
  bool ftpSavePassword = true;

  std::string socksHost;
  std::string socksPort;  // text, as typed
  SocksType socksType = SocksType::Socks4;
  bool socksLogin = false;
  std::string socksUser, socksPassword;
  bool socksForFtp = true;
  bool socksForHttp = true;

  std::string skipServers;
  bool historyLists = true;
  bool noDialup = false;
};

// Every value, with its default where it is missing; passwords unscrambled.
ProxySettings LoadProxySettings();
// Writes every value. The HTTP and FTP passwords are stored only while their keep-password flag
// is on (an empty value otherwise); the SOCKS password is always stored.
void SaveProxySettings(const ProxySettings& s);

// "UseProxy" is set.
bool ProxyInUse();

// The first active dial-up connection, for a connection to wait on or go through; 0 when there
// is none or "NoRAS" is set.
uintptr_t DialupConnection();

struct HostPort {
  std::string host;
  std::string port;
};
// Splits a stored proxy text at its first ':'. An empty port becomes defaultPort ("80" for the
// HTTP and FTP proxy fields); the port is cut to 5 characters. Blanks around both are dropped.
HostPort SplitProxyAddress(std::string_view text, std::string_view defaultPort);
// "host:port" when host is not empty, otherwise an empty text (no proxy of that kind).
std::string JoinProxyAddress(std::string_view host, std::string_view port);

}  // namespace proxy
