/*
 * Turns the Windows proxy values into a SystemProxy. The overload without arguments reads the
 * registry into a WindowsProxyValues; the other one interprets such values without touching the
 * registry, so it can be run on given ones. Server entries go through the same URL parser as the
 * environment's proxies. A nullopt tells ReadSystemProxy that there is nothing to use here.
 */
#include "net/proxy/windows_proxy.h"

#include <cctype>

#include "app/store/no_case.h"
#include "app/store/text.h"
#include "platform/settings_store.h"

namespace proxy {
namespace {

constexpr std::string_view kKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// One entry's proxy ("host:port", "http://host:port/"); absent when it names no host.
ProxyEndpoint endpointOf(std::string_view value) {
  std::string scheme;
  ProxyEndpoint e;
  // The scheme is dropped: the name before '=' decides the kind of proxy, not the URL.
  if (!ParseProxyUrl(TrimSpace(value), scheme, e)) return {};
  return e;
}

}  // namespace

std::string SkipListFromProxyOverride(std::string_view override) {
  std::string list;
  size_t start = 0;
  while (start <= override.size()) {
    size_t end = override.find_first_of("; \t\r\n", start);
    if (end == std::string_view::npos) end = override.size();
    const std::string_view word = TrimSpace(override.substr(start, end - start));
    start = end + 1;
    if (word.empty() || LowerAscii(word) == "<local>") continue;
    if (!list.empty()) list += ';';
    list += word;
  }
  return list;
}

std::optional<SystemProxy> ReadWindowsProxy(const WindowsProxyValues& values) {
  if (values.enable.value_or(0) != 1) return std::nullopt;
  SystemProxy sys;
  const std::string_view server = TrimSpace(values.server);
  // Without any '=' the text is one proxy, used for HTTP and FTP; SOCKS stays empty.
  if (server.find('=') == std::string_view::npos) {
    sys.http = endpointOf(server);
    sys.ftp = sys.http;
    sys.ftpWithHttp = true;
  } else {
    ProxyEndpoint https;
    size_t start = 0;
    while (start <= server.size()) {
      size_t end = server.find(';', start);
      if (end == std::string_view::npos) end = server.size();
      const std::string_view entry = server.substr(start, end - start);
      start = end + 1;
      const size_t equals = entry.find('=');
      if (equals == std::string_view::npos) continue;
      const std::string protocol = LowerAscii(TrimSpace(entry.substr(0, equals)));
      const ProxyEndpoint e = endpointOf(entry.substr(equals + 1));
      // An entry without a host is passed over, so it cannot wipe out an earlier one; of two good
      // entries for one protocol the later wins.
      if (!e.present()) continue;
      if (protocol == "http") {
        sys.http = e;
      } else if (protocol == "https") {
        https = e;
      } else if (protocol == "ftp") {
        sys.ftp = e;
        sys.ftpWithHttp = true;
      } else if (protocol == "socks") {
        sys.socks = e;
        // Set explicitly because SystemProxy starts out as SOCKS 5.
        sys.socksType = SocksType::Socks4;
      }
    }
    // Done after the loop so that the order of entries does not matter: "https=b:443;http=a:80"
    // gives a, "https=b:443" alone gives b.
    if (!sys.http.present()) sys.http = https;
  }
  if (!sys.http.present() && !sys.ftp.present() && !sys.socks.present()) return std::nullopt;
  sys.skipList = SkipListFromProxyOverride(values.override);
  return sys;
}

std::optional<SystemProxy> ReadWindowsProxy() {
  const platform::SettingsStore store =
      platform::SettingsStore::forRoot(platform::RegistryRoot::CurrentUser);
  WindowsProxyValues values;
  platform::RegistryValue v;
  if (store.readValue(kKey, "ProxyEnable", &v) != 0) return std::nullopt;
  // Some tools write the switch as a string.
  values.enable = v.type == platform::ValueType::Dword ? v.dword
                  : TrimSpace(v.text) == "1"           ? 1u
                                                       : 0u;
  // v is reused from the read before, so its type counts only after a successful read. A missing
  // or non-string value leaves the server empty, which ends in nullopt.
  if (store.readValue(kKey, "ProxyServer", &v) == 0 && v.type == platform::ValueType::String)
    values.server = v.text;
  if (store.readValue(kKey, "ProxyOverride", &v) == 0 && v.type == platform::ValueType::String)
    values.override = v.text;
  return ReadWindowsProxy(values);
}

}  // namespace proxy
