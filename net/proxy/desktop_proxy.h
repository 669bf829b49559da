#pragma once
// The desktop's own proxy settings (GNOME and desktops that share its settings schema
// org.gnome.system.proxy), read through the gsettings command when it is installed. Only the
// manual mode names proxies; "none" and "auto" (a configuration script address) give none.
//
//   HTTP proxy   org.gnome.system.proxy.http host and port, with its login when
//                use-authentication is set; else the https host and port
//   FTP proxy    org.gnome.system.proxy.ftp host and port (a real FTP proxy)
//   SOCKS        org.gnome.system.proxy.socks host and port, as SOCKS 5
//   skip list    ignore-hosts, read as no_proxy is
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/proxy/system_proxy.h"

namespace proxy {

// One key's value in the gsettings text form ('text', 8080, true, ['a', 'b']); nullopt when
// it cannot be read.
using DesktopLookup =
    std::function<std::optional<std::string>(std::string_view schema, std::string_view key)>;

// The proxies of the desktop's manual mode; nullopt in any other mode or when the mode
// cannot be read.
std::optional<SystemProxy> ReadDesktopProxy(const DesktopLookup& get);
// Through "gsettings get" (nullopt when the command is missing).
std::optional<SystemProxy> ReadDesktopProxy();

// The gsettings text form of a string ('it''s' style escapes with a backslash), a number or a
// boolean, as text; the elements of a string array. Parsing never fails: odd input gives what
// could be read.
std::string DesktopText(std::string_view value);
std::vector<std::string> DesktopList(std::string_view value);

}  // namespace proxy
