/*
 * Finds the proxy named in a downloaded configuration script by searching its text, and can store
 * it in the shared settings. ProxyFromAutoConfig does the search without touching any setting, and
 * useHttpProxy does the writing. OfferAutoConfig joins the two behind a chain of checks and a
 * question to the user, while ReadProxyAutoConfig joins them without asking. Both read the file
 * through the same size limit.
 */
#include "net/proxy/proxy_auto_config.h"

#include <cctype>

#include "app/store/no_case.h"
#include "app/store/settings.h"
#include "net/proxy/proxy_settings.h"
#include "net/url/url.h"
#include "platform/file.h"
#include "ui/model/message_box.h"

namespace proxy {
namespace {

constexpr std::string_view kMarker = "\"PROXY ";
constexpr size_t kTailIgnored = 5;

// Only text is upper-cased before comparing, so what must already be in capitals or it never
// matches.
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

// Only the first marker on a line counts. For return "PROXY gate:3128; DIRECT"; the entry is cut
// at the closing quote, then at the semicolon, leaving gate:3128. Where a delimiter is missing,
// find gives npos and substr keeps the rest.
std::string proxyOnLine(std::string_view line) {
  const size_t at = findNoCase(line, kMarker);
  if (at == std::string_view::npos) return {};
  std::string_view entry = line.substr(at + kMarker.size());
  entry = entry.substr(0, entry.find('"'));
  entry = entry.substr(0, entry.find(';'));
  const HostPort hp = SplitProxyAddress(entry, "80");
  return JoinProxyAddress(hp.host, hp.port);
}

// A script is text: tabs, line ends and form feeds are the only control bytes it holds.
bool looksLikeText(std::string_view text) {
  for (char c : text) {
    // Without the unsigned cast, bytes from 0x80 up could be negative and fail the control test;
    // this way UTF-8 text passes.
    const auto u = static_cast<unsigned char>(c);
    if (u == 0x7F || (u < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f')) return false;
  }
  return true;
}

// host:port made of the characters host names and addresses use, nothing that could end up
// as a second setting or a second line of a request.
bool plainProxyAddress(std::string_view proxy) {
  if (proxy.empty() || proxy.front() == ':') return false;
  for (char c : proxy) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == '_' || c == ':' || c == '[' || c == ']';
    if (!ok) return false;
  }
  return true;
}

constexpr std::string_view kPacEnding = ".pac";
constexpr int kQuestionSeconds = 180;

// The file's text, or false when it cannot be read or is larger than a configuration can be.
bool readBounded(const std::string& path, std::string& text) {
  platform::File file;
  if (!file.Open(path, platform::File::Mode::Read)) return false;
  // The one extra byte tells a file of exactly the limit, which is accepted, from a larger one,
  // which fills 1048577 bytes and is refused.
  text.resize(kMaxAutoConfigBytes + 1);
  const int64_t got = file.Read(text.data(), text.size());
  if (got < 0 || static_cast<size_t>(got) > kMaxAutoConfigBytes) return false;
  text.resize(static_cast<size_t>(got));
  return true;
}

// Call this only with an address that ProxyFromAutoConfig returned, since nothing is checked here.
// Stored login settings are left as they are.
void useHttpProxy(const std::string& proxy) {
  SetSetting(settings::kSharedConfig, kHttpProxy, proxy);
  SetSetting(settings::kSharedConfig, kHttpForFtp, 1);
  SetSetting(settings::kSharedConfig, kUseProxy, 1);
}

}  // namespace

std::string ProxyFromAutoConfig(std::string_view text) {
  if (!looksLikeText(text)) return {};
  std::string found;
  // A 40-byte text gives a limit of 35: a line starting at byte 34 is searched to its end, one
  // starting at 35 is not. Texts of 5 bytes or fewer give nothing.
  const size_t limit = text.size() > kTailIgnored ? text.size() - kTailIgnored : 0;
  size_t start = 0;
  while (start < limit) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string proxy = proxyOnLine(text.substr(start, end - start));
    // A later line without a proxy keeps the earlier find.
    if (!proxy.empty()) found = std::move(proxy);
    start = end + 1;
  }
  // Only the last find is checked, so a bad last entry gives an empty result and does not fall
  // back to an earlier good one.
  return plainProxyAddress(found) ? found : std::string();
}

bool ReadProxyAutoConfig(const std::string& path) {
  std::string text;
  if (!readBounded(path, text)) return false;
  const std::string proxy = ProxyFromAutoConfig(text);
  if (proxy.empty()) return false;
  useHttpProxy(proxy);
  return true;
}

// The checks run in a fixed order: names first, then whether somebody is there, and only then is
// the file read. So ask is reached only with an address that passed the search, and the settings
// are written only after it agreed.
AutoConfigVerdict OfferAutoConfig(const AutoConfigOffer& offer,
                                  const std::function<bool(const std::string& proxy)>& ask,
                                  const std::function<void(const std::string& line)>& log) {
  const auto say = [&](const std::string& line) {
    if (log) log(line);
  };
  if (!EndsWithNoCase(offer.localPath, kPacEnding)) return AutoConfigVerdict::kNotAutoConfig;
  // The name a redirect or a server gave does not count: the build's own address must name
  // the configuration file.
  if (!EndsWithNoCase(GetURLFileName(offer.listedAddress), kPacEnding)) {
    say("Proxy configuration file not used: the build did not ask for one");
    return AutoConfigVerdict::kNotListed;
  }
  if (offer.quiet) {
    say("Proxy configuration file not used: nobody to ask in an unattended run");
    return AutoConfigVerdict::kQuiet;
  }
  std::string text;
  // The file is read once, so the proxy shown in the question is the very one stored afterwards.
  const std::string proxy =
      readBounded(offer.localPath, text) ? ProxyFromAutoConfig(text) : std::string();
  if (proxy.empty()) {
    say("Proxy configuration file not used: it names no proxy");
    return AutoConfigVerdict::kNoProxy;
  }
  // A missing ask function counts as a refusal.
  if (!ask || !ask(proxy)) {
    say("Proxy configuration file not used: the proxy change was declined");
    return AutoConfigVerdict::kRefused;
  }
  useHttpProxy(proxy);
  say("Proxy settings changed to use " + proxy);
  return AutoConfigVerdict::kApplied;
}

bool AskToUseAutoConfigProxy(ui::Prompts& prompts, const std::string& proxy) {
  const std::string text = "The downloaded proxy configuration names the proxy server " + proxy +
                           ".\r\n\r\nUse this proxy for the downloads of this and the other "
                           "programs that share its settings?";
  // Any answer other than IDYES, whatever closed the box, leaves the proxy unused.
  return prompts.Ask(text, ui::MB_YESNO | ui::MB_ICONQUESTION | ui::MB_DEFBUTTON2,
                     kQuestionSeconds) == ui::IDYES;
}

}  // namespace proxy
