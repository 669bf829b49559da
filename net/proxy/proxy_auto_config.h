#pragma once
// A proxy auto-configuration file that was downloaded: its HTTP proxy may be taken over. The
// script is not run; only its "PROXY host:port" answers are looked at.
//
// The proxy settings are shared by every program of the family, so a downloaded file changes
// them only when the build itself lists that file (its first address, before any redirect,
// names a .pac file), somebody is there to agree, and they do. A server choosing a .pac name
// (by a redirect or a download name) changes nothing.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace ui {
class Prompts;
}

namespace proxy {

// Files larger than this are not proxy configurations; nothing of them is read.
inline constexpr size_t kMaxAutoConfigBytes = 1024 * 1024;

// Looks, in each line and without regard to case, for a double quote followed by "PROXY ";
// the text up to the next double quote, then up to the first ';', trimmed, is host[:port]
// (port 80 when there is none). The last such line wins. Lines that start within the file's
// last 5 bytes are not looked at. Returns "host:port", or empty when there is none, when the
// text holds bytes no script holds (NUL and other control characters), or when the answer is
// not a plain host name or address.
std::string ProxyFromAutoConfig(std::string_view text);

// Reads the file (at most kMaxAutoConfigBytes); when it names a proxy, stores it as the HTTP
// proxy ("Proxy") and sets "ProxyHttpForFtp" and "UseProxy". False, changing nothing, when the
// file cannot be read, is too large or names no proxy.
bool ReadProxyAutoConfig(const std::string& path);

// A finished download that may be a proxy configuration.
struct AutoConfigOffer {
  std::string listedAddress;  // the item's first address, as the build gave it
  std::string localPath;      // where the file was saved
  bool quiet = false;         // nobody is there to answer a question
};

enum class AutoConfigVerdict {
  kNotAutoConfig,  // the saved file is no .pac file: nothing to do, nothing said
  kNotListed,      // the build did not ask for a .pac file: a server chose the name
  kQuiet,          // nobody to ask
  kNoProxy,        // unreadable, too large, binary, or no proxy named
  kRefused,        // the user said no (or the question timed out)
  kApplied,        // the proxy settings now use the file's proxy
};

// The one place that decides whether a downloaded file changes the proxy settings. ask gets
// the proxy the file names and answers true only when the user agreed. log gets one line for
// every verdict but kNotAutoConfig, so the run's log shows what happened to the shared
// settings and why.
AutoConfigVerdict OfferAutoConfig(const AutoConfigOffer& offer,
                                  const std::function<bool(const std::string& proxy)>& ask,
                                  const std::function<void(const std::string& line)>& log);

// The question the program asks: a Yes/No box whose default and time-out answer is No.
bool AskToUseAutoConfigProxy(ui::Prompts& prompts, const std::string& proxy);

}  // namespace proxy
