// Taking addresses apart and putting them together: kinds, hosts, ports, credentials, relative
// references, dot segments, addresses carried in a query.
#include <string>
#include <vector>

#include "app/store/no_case.h"
#include "net/url/url.h"
#include "net/url/url_text.h"

using url_text::npos;

namespace {

struct SchemePrefix {
  std::string_view prefix;
  URLScheme scheme;
};

// Searched in this order; the first prefix the address starts with wins.
constexpr SchemePrefix kSchemePrefixes[] = {
    {"ftp://", URLScheme::kFtp},           {"http://", URLScheme::kHttp},
    {"gopher://", URLScheme::kGopher},     {"shttp://", URLScheme::kHttp},
    {"https://", URLScheme::kHttp},        {"file://", URLScheme::kFile},
    {"ftps://", URLScheme::kFtp},          {"mailto://", URLScheme::kMail},
    {"news://", URLScheme::kNews},         {"nntp://", URLScheme::kNntp},
    {"telnet://", URLScheme::kTelnet},     {"wais://", URLScheme::kWais},
    {"mid://", URLScheme::kMessageId},     {"cid://", URLScheme::kContentId},
    {"prospero://", URLScheme::kProspero}, {"afs://", URLScheme::kAfs},
    {"torrent://", URLScheme::kTorrent},   {"torrpeer://", URLScheme::kPeer},
    {"peer://", URLScheme::kPeer},
};

std::string_view skipLeadingSpace(std::string_view s) {
  while (!s.empty() && url_text::isSpace(s.front()))
    s.remove_prefix(1);
  return s;
}

// Case-sensitive: addresses reach the parser with a lower-case scheme (SplitURLLogin).
const SchemePrefix* matchScheme(std::string_view url) {
  for (const SchemePrefix& entry : kSchemePrefixes)
    if (url.substr(0, entry.prefix.size()) == entry.prefix) return &entry;
  return nullptr;
}

// The secure variants share the plain default; the transfer code picks what they really use.
uint16_t defaultPort(URLScheme scheme) {
  if (scheme == URLScheme::kHttp) return 80;
  if (scheme == URLScheme::kFtp) return 21;
  return 0;
}

// Decimal digits as far as they go; none, or a number no port can have, gives 0.
uint16_t readPort(std::string_view digits) {
  uint32_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    if (value > 65535) return 0;
  }
  return static_cast<uint16_t>(value);
}

// Cuts the text before the first '@' off the remainder into taken, when that '@' stands before
// the first '/'. A remainder without '/' keeps everything.
bool takeBeforeAt(std::string& remainder, std::string& taken) {
  const size_t slash = url_text::find(remainder, "/");
  const size_t at = url_text::find(remainder, "@");
  if (slash == npos || at == npos || at > slash) return false;
  taken = remainder.substr(0, at);
  remainder.erase(0, at + 1);
  return true;
}

// "/../" takes the segment before it along; with nothing before it, it just goes. Each time the
// first occurrence goes, until none is left. Done in one pass: the text already read holds no
// occurrence, so a new one that a removal forms ends in the text still to read, and is found
// when its last byte is read. `pending` is that text, reversed.
std::string removeParentSegments(std::string_view text, char separator) {
  std::string out;
  out.reserve(text.size());
  std::vector<size_t> separators;  // where separators stand in out
  std::string pending(text.rbegin(), text.rend());
  while (!pending.empty()) {
    const char c = pending.back();
    pending.pop_back();
    if (c == separator) separators.push_back(out.size());
    out += c;
    const size_t n = out.size();
    if (c != separator || n < 4 || out[n - 2] != '.' || out[n - 3] != '.' ||
        out[n - 4] != separator)
      continue;
    separators.resize(separators.size() - 2);  // the two of the occurrence
    const size_t at = n - 4;
    const size_t cut = separators.empty() ? at : separators.back();
    while (!separators.empty() && separators.back() >= cut)
      separators.pop_back();
    out.resize(cut);
    pending += separator;  // the rest begins with the occurrence's last separator
  }
  return out;
}

}  // namespace

bool ParseURL(std::string_view url, URLScheme& scheme, std::string& host, std::string& path,
              uint16_t& port) {
  scheme = URLScheme::kUnknown;
  url = skipLeadingSpace(url);
  if (url.empty()) return false;
  const SchemePrefix* entry = matchScheme(url);
  if (!entry) return false;
  scheme = entry->scheme;
  const std::string_view rest = url.substr(entry->prefix.size());
  if (scheme == URLScheme::kFile) {
    port = 0;
    host.clear();
    path = rest;
    return true;
  }

  // A '?' right after the host starts the path too: "http://h?q" has the path "?q".
  const size_t end = url_text::findFirstOf(rest, "/?");
  std::string_view hostPart = rest.substr(0, end);
  path = end == npos ? std::string("/") : std::string(rest.substr(end));

  // An IPv6 address stands in brackets, its colons its own: the port follows the ']'.
  if (!hostPart.empty() && hostPart.front() == '[') {
    const size_t close = hostPart.find(']');
    if (close != npos) {
      const std::string_view after = hostPart.substr(close + 1);
      port =
          !after.empty() && after.front() == ':' ? readPort(after.substr(1)) : defaultPort(scheme);
      // What is no address (a zone id, a typing error) is kept for the connect to refuse,
      // without blanks as every host.
      host =
          CanonicalHost(ReplaceAll(ReplaceAll(hostPart.substr(0, close + 1), " ", ""), "%20", ""));
      return true;
    }
  }
  const size_t colon = url_text::findLast(hostPart, ":");
  if (colon != npos) {
    port = readPort(hostPart.substr(colon + 1));
    hostPart = hostPart.substr(0, colon);
  } else {
    port = defaultPort(scheme);
  }
  // Spaces first, so that a "%20" they held apart cannot survive.
  host = ReplaceAll(ReplaceAll(hostPart, " ", ""), "%20", "");
  return true;
}

void SplitURLLogin(std::string& url, std::string& user, std::string& password) {
  user.clear();
  password.clear();
  if (url.empty()) return;
  size_t separator = url_text::find(url, "://");
  if (separator == npos) {
    if (url_text::contains(url, "www.")) {
      url.insert(0, "http://");
    } else if (url_text::contains(url, "ftp.")) {
      url.insert(0, "ftp://");
    } else {
      return;
    }
    separator = url_text::find(url, "://");
  }
  std::string scheme = url.substr(0, separator + 3);
  for (char& c : scheme)
    c = FoldCase(c);
  std::string remainder = url.substr(separator + 3);

  std::string login;
  if (takeBeforeAt(remainder, login)) {
    std::string more;
    if (takeBeforeAt(remainder, more)) login += "@" + more;  // a user name with one '@'
    const size_t colon = url_text::find(login, ":");
    if (colon != npos && colon > 0) {
      user = login.substr(0, colon);
      password = login.substr(colon + 1);
    }
    if (takeBeforeAt(remainder, more)) password += "@" + more;  // a password with one '@'
  }
  url = scheme + remainder;
}

std::string ResolveURL(std::string_view base, std::string_view reference) {
  std::string baseUrl(base);
  std::string user;
  std::string password;
  SplitURLLogin(baseUrl, user, password);
  URLScheme scheme;
  std::string host;
  std::string basePath;
  uint16_t port = 0;
  if (!ParseURL(baseUrl, scheme, host, basePath, port)) return std::string(reference);

  std::string out(matchScheme(skipLeadingSpace(baseUrl))->prefix);
  if (!user.empty() && !password.empty()) out += user + ":" + password + "@";
  out += host;
  if (port != defaultPort(scheme)) out += ":" + std::to_string(port);

  std::string path;
  if (StartsWithNoCase(reference, "/")) {
    path = reference;
  } else if (const size_t slash = url_text::findLast(basePath, "/"); slash != npos) {
    // The last '/' may stand inside the query; the reference replaces what follows it all the
    // same.
    path = basePath.substr(0, slash);
    if (path.empty() || path.back() != '/') path += '/';
    path += reference;
  } else {
    path = "/" + std::string(reference);
  }
  if (path.empty() || path.front() != '/') path.insert(0, "/");
  return out + RemoveDotSegments(path);
}

std::string RemoveDotSegments(std::string_view path) {
  // "/./" becomes "/": the text before it and the text from its second separator.
  std::string text = ReplaceAll(removeParentSegments(path, '/'), "/./", "/");
  return ReplaceAll(removeParentSegments(text, '\\'), "\\.\\", "\\");
}

std::string GetURLHost(std::string_view url) {
  URLScheme scheme;
  std::string host;
  std::string path;
  uint16_t port = 0;
  if (!ParseURL(url, scheme, host, path, port)) return {};
  return host;
}

std::string GetURLPath(std::string_view url) {
  URLScheme scheme;
  std::string host;
  std::string path;
  uint16_t port = 0;
  if (!ParseURL(url, scheme, host, path, port)) return {};
  return path;
}

std::string GetURLDirectory(std::string_view path) {
  const size_t slash = url_text::findLast(path, "/");
  if (slash == npos || slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string FindEmbeddedURL(std::string_view url) {
  const size_t question = url_text::find(url, "?");
  if (question == npos) return {};
  const std::string_view query = url.substr(question);

  // In order of preference, not of position.
  struct Form {
    std::string_view text;
    bool encoded;
  };
  static constexpr Form kForms[] = {{"ftp://", false}, {"http://", false}, {"ftp%3", true},
                                    {"http%3", true},  {"ftp:\\", false},  {"http:\\", false}};
  for (const Form& form : kForms) {
    const size_t at = url_text::find(query, form.text);
    if (at == npos) continue;
    std::string_view value = query.substr(at);
    value = value.substr(0, url_text::findFirstOf(value, "+&"));
    std::string result = form.encoded ? URLDecode(value) : std::string(value);
    if (StartsWithNoCase(result, "ftp:\\") || StartsWithNoCase(result, "http:\\"))
      url_text::replaceChar(result, '\\', '/');
    return result;
  }
  return {};
}
