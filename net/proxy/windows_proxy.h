#pragma once
// The proxy settings Windows keeps for the user (Internet Options, LAN settings), read from
// the registry key HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings:
//
//   ProxyEnable    DWORD; the manual proxy counts only when it is 1
//   ProxyServer    "host:port", one HTTP proxy for every protocol, or per protocol
//                  "http=host:port;https=host:port;ftp=host:port;socks=host:port"
//   ProxyOverride  hosts reached directly: "<local>;*.example.com;10.*"
//
//   HTTP proxy   the http entry, else the https one (or the one proxy for all)
//   FTP proxy    the ftp entry (or the one proxy for all), spoken to in HTTP: Windows' own FTP
//                client only goes through HTTP proxies ("ProxyFtpWithHttp")
//   SOCKS        the socks entry, as SOCKS 4 (what Windows speaks to it)
//   skip list    ProxyOverride without "<local>" (plain names without a dot), which the skip
//                list cannot say; its wildcards are the skip list's own
//
// An automatic configuration script (AutoConfigURL) names no proxy here, as the Linux
// desktop's "auto" mode does not. ReadSystemProxy reads these on Windows when the
// environment names no proxy.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/proxy/system_proxy.h"

namespace proxy {

struct WindowsProxyValues {
  std::optional<uint32_t> enable;
  std::string server;
  std::string override;
};

// The proxies of the manual settings; nullopt when they are off or name no proxy.
std::optional<SystemProxy> ReadWindowsProxy(const WindowsProxyValues& values);
// From the registry (the settings store's HKCU root, so HAULMARK_REGISTRY_DIR moves it in
// tests); nullopt when the key or ProxyEnable is missing.
std::optional<SystemProxy> ReadWindowsProxy();

// ProxyOverride in the skip list's syntax.
std::string SkipListFromProxyOverride(std::string_view override);

}  // namespace proxy
