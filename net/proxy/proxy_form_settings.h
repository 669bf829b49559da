#pragma once
// The proxy settings window's form filled from the stored settings and the system's proxies,
// and saved back. The host lists come from the history sections "ProxyHttp", "ProxyFtp" and
// "ProxySocks" (values "0" to "9", the most recent first).
#include <string_view>
#include <vector>

#include "net/proxy/proxy_settings.h"
#include "net/proxy/system_proxy.h"
#include "ui/model/proxy_form.h"

namespace proxy {

inline constexpr std::string_view kHttpHistory = "ProxyHttp";
inline constexpr std::string_view kFtpHistory = "ProxyFtp";
inline constexpr std::string_view kSocksHistory = "ProxySocks";

struct ProxyHistories {
  std::vector<std::string> http, ftp, socks;
};

// The form for these settings: hosts and ports split (an HTTP or FTP proxy without a port
// shows 80), the host lists filled from the histories while "HistoryLists" is on, and what
// each "Find" would fill in from the system's proxies (ports 80, 21 and 1080 when the system
// names none).
ui::ProxyForm ProxyFormFor(const ProxySettings& s, const SystemProxy& system,
                           const ProxyHistories& histories, bool wizard);
// The form's fields written into s; what the window does not show (the skip list, the history
// and dial-up switches) stays. An FTP type that is none of the offered ones is saved as
// "USER with no login".
void ApplyProxyForm(const ui::ProxyForm& form, ProxySettings& s);
// The hosts the form saves, each put first in its list (only while "HistoryLists" is on).
ProxyHistories RememberFormHosts(const ProxyHistories& histories, const ui::ProxyForm& form);

ProxyHistories LoadProxyHistories();
void SaveProxyHistories(const ProxyHistories& histories);

// The window's form from the stored settings; the system's proxies are read for "Find".
ui::ProxyForm LoadProxyForm(const SystemProxy& system, bool wizard);
// Every setting of the form stored, and its hosts remembered.
void SaveProxyForm(const ui::ProxyForm& form);

}  // namespace proxy
