/*
 * Turns the desktop's key values into a SystemProxy through a lookup function, so the parsing does
 * not depend on where the values come from. The mode key is read first, and the rest is looked up
 * only when it says manual. Single values pass through DesktopText and the ignore list through
 * DesktopList, both sharing one reader for quoted strings. The overload without arguments supplies
 * a lookup that runs one gsettings command per key.
 */
#include "net/proxy/desktop_proxy.h"

#include <cctype>

#include "app/store/text.h"
#include "platform/shell.h"

namespace proxy {
namespace {

constexpr std::string_view kSchema = "org.gnome.system.proxy";

// A quoted string starting at s[at] (either quote); its text, and at moves past it.
std::string quoted(std::string_view s, size_t& at) {
  // The caller must have checked that s[at] is a quote; there is no bounds check here.
  const char quote = s[at++];
  std::string out;
  while (at < s.size() && s[at] != quote) {
    // The backslash is dropped and the next character taken as it is, so 'it\'s' gives it's
    // instead of ending at the inner quote.
    if (s[at] == '\\' && at + 1 < s.size()) ++at;
    out += s[at++];
  }
  if (at < s.size()) ++at;  // the closing quote
  return out;
}

std::string text(const DesktopLookup& get, const std::string& schema, std::string_view key) {
  const auto value = get(schema, key);
  return value ? DesktopText(*value) : std::string();
}

// host and port of a sub-schema ("http", "https", "ftp", "socks"); absent when the host is
// empty. A port of 0 is no port.
ProxyEndpoint endpoint(const DesktopLookup& get, std::string_view kind) {
  const std::string schema = std::string(kSchema) + "." + std::string(kind);
  ProxyEndpoint e;
  e.host = text(get, schema, "host");
  // Returning a fresh endpoint keeps a port set without a host from being reported.
  if (e.host.empty()) return {};
  e.port = text(get, schema, "port");
  if (e.port == "0") e.port.clear();
  return e;
}

}  // namespace

std::string DesktopText(std::string_view value) {
  value = TrimSpace(value);
  if (!value.empty() && (value.front() == '\'' || value.front() == '"')) {
    size_t at = 0;
    return quoted(value, at);
  }
  // Typed forms such as "uint32 8080" or "@s 'x'": the last word.
  const size_t space = value.rfind(' ');
  if (space != std::string_view::npos) return DesktopText(value.substr(space + 1));
  return std::string(value);
}

std::vector<std::string> DesktopList(std::string_view value) {
  std::vector<std::string> out;
  value = TrimSpace(value);
  const size_t open = value.find('[');
  if (open == std::string_view::npos) return out;
  // quoted moves at past the whole string, so a ']' inside quotes does not end the list.
  for (size_t at = open + 1; at < value.size() && value[at] != ']';) {
    if (value[at] == '\'' || value[at] == '"') {
      out.push_back(quoted(value, at));
    } else {
      ++at;
    }
  }
  return out;
}

std::optional<SystemProxy> ReadDesktopProxy(const DesktopLookup& get) {
  const std::string schema(kSchema);
  // An unreadable mode arrives here as empty text and so counts as not manual.
  if (text(get, schema, "mode") != "manual") return std::nullopt;
  SystemProxy sys;
  sys.http = endpoint(get, "http");
  if (sys.http.present()) {
    const std::string http = schema + ".http";
    if (text(get, http, "use-authentication") == "true") {
      sys.http.user = text(get, http, "authentication-user");
      sys.http.password = text(get, http, "authentication-password");
    }
  } else {
    sys.http = endpoint(get, "https");
  }
  sys.ftp = endpoint(get, "ftp");
  sys.socks = endpoint(get, "socks");
  sys.socksType = SocksType::Socks5;
  if (const auto hosts = get(schema, "ignore-hosts")) {
    std::string noProxy;
    for (const std::string& host : DesktopList(*hosts))
      noProxy += host + ",";
    if (!noProxy.empty()) sys.skipList = SkipListFromNoProxy(noProxy);
  }
  return sys;
}

std::optional<SystemProxy> ReadDesktopProxy() {
  return ReadDesktopProxy([](std::string_view schema, std::string_view key) {
    return platform::CommandOutput({"gsettings", "get", std::string(schema), std::string(key)});
  });
}

}  // namespace proxy
