#include "net/proxy/proxy_auto_config.h"

#include <cctype>

#include "app/store/settings.h"
#include "net/proxy/proxy_settings.h"
#include "platform/file.h"

namespace proxy {
namespace {

constexpr std::string_view kMarker = "\"PROXY ";
constexpr size_t kTailIgnored = 5;

size_t findNoCase(std::string_view text, std::string_view what) {
  if (text.size() < what.size()) return std::string_view::npos;
  for (size_t i = 0; i + what.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < what.size() && std::toupper(static_cast<unsigned char>(text[i + k])) ==
                                  static_cast<unsigned char>(what[k]))
      ++k;
    if (k == what.size()) return i;
  }
  return std::string_view::npos;
}

std::string proxyOnLine(std::string_view line) {
  const size_t at = findNoCase(line, kMarker);
  if (at == std::string_view::npos) return {};
  std::string_view entry = line.substr(at + kMarker.size());
  entry = entry.substr(0, entry.find('"'));
  entry = entry.substr(0, entry.find(';'));
  const HostPort hp = SplitProxyAddress(entry, "80");
  return JoinProxyAddress(hp.host, hp.port);
}

}  // namespace

std::string ProxyFromAutoConfig(std::string_view text) {
  std::string found;
  const size_t limit = text.size() > kTailIgnored ? text.size() - kTailIgnored : 0;
  size_t start = 0;
  while (start < limit) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string proxy = proxyOnLine(text.substr(start, end - start));
    if (!proxy.empty()) found = std::move(proxy);
    start = end + 1;
  }
  return found;
}

bool ReadProxyAutoConfig(const std::string& path) {
  std::string text;
  if (!platform::ReadWholeFile(path, text)) return false;
  const std::string proxy = ProxyFromAutoConfig(text);
  if (proxy.empty()) return false;
  SetSetting(settings::kSharedConfig, kHttpProxy, proxy);
  SetSetting(settings::kSharedConfig, kHttpForFtp, 1);
  SetSetting(settings::kSharedConfig, kUseProxy, 1);
  return true;
}

}  // namespace proxy
