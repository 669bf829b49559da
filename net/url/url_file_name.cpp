// Local file names from addresses, and making any text safe to use as a local path or name.
#include <string>

#include "app/store/no_case.h"
#include "net/url/url.h"
#include "net/url/url_text.h"

using url_text::npos;

namespace {

// How often the "X6" marker rule shortens a path before it gives up.
constexpr int kMaxMarkerSteps = 64;

// Extensions up to this long survive when a long name is shortened.
constexpr size_t kMaxKeptExtensionBytes = 16;

// "/a.zip#part?x" and "/a.zip?x#part" both lose the fragment and keep the query. (A fragment
// never stands inside a query, so a '#' after the '?' simply ends the text.)
std::string dropFragment(std::string_view path) {
  const size_t hash = url_text::find(path, "#");
  if (hash == npos) return std::string(path);
  const size_t question = url_text::find(path, "?");
  if (question == npos || question < hash) return std::string(path.substr(0, hash));
  return std::string(path.substr(0, hash)) + std::string(path.substr(question));
}

// The name before decoding and before the "X6" rule.
std::string rawName(std::string_view path, URLScheme scheme, bool noDefault) {
  const std::string whole = scheme == URLScheme::kHttp ? dropFragment(path) : std::string(path);
  const bool hasQuery = url_text::contains(whole, "?");
  std::string_view name = whole;
  if (const size_t slash = url_text::findLast(name, "/"); slash != npos)
    name.remove_prefix(slash + 1);
  name = name.substr(0, url_text::find(name, "?"));
  name = url_text::trim(name);
  // "dl.php?file=a.zip&x=1" style names: the script, not its arguments.
  if (const size_t amp = url_text::find(name, "&"); hasQuery && amp != npos && amp > 0)
    name = name.substr(0, amp);
  // Names shortened to 8.3 are only needed where the file system allows nothing else; every
  // file system this program runs on takes long names.
  if (name.empty() && !noDefault) return std::string(kDefaultFileName);
  return std::string(name);
}

std::string_view dropLastChars(std::string_view s, size_t count) {
  for (; count > 0 && !s.empty(); --count)
    s = s.substr(0, url_text::prevChar(s, s.size()));
  return s;
}

bool isDotsOnly(std::string_view s) {
  return s.find_first_not_of('.') == std::string_view::npos;
}

bool isDriveLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// At most kMaxFileNameBytes, cut on a character boundary, keeping a short extension.
std::string capName(std::string_view name) {
  if (name.size() <= kMaxFileNameBytes) return std::string(name);
  const size_t dot = url_text::findLast(name, ".");
  if (dot != npos && dot > 0 && name.size() - dot <= kMaxKeptExtensionBytes) {
    const std::string_view extension = name.substr(dot);
    const std::string_view stem = name.substr(0, dot);
    return std::string(
               stem.substr(0, url_text::fitBytes(stem, kMaxFileNameBytes - extension.size()))) +
           std::string(extension);
  }
  return std::string(name.substr(0, url_text::fitBytes(name, kMaxFileNameBytes)));
}

// One component as it may stand on disk; empty when it must go.
std::string safeComponent(std::string_view component) {
  std::string name = capName(component);
  for (char& c : name)
    if (url_text::isControl(static_cast<unsigned char>(c))) c = '_';
  if (isDotsOnly(name)) return {};
  return name;
}

// The '\'-separated result of the transformations as a relative '/'-separated path that stays
// inside the folder it is joined to.
std::string toSafeRelativePath(std::string_view text) {
  // A drive ("C:\x", or "C:x" relative to a drive's current folder) makes the path absolute.
  if (text.size() >= 2 && isDriveLetter(text[0]) && text[1] == ':') text.remove_prefix(2);
  std::string out;
  while (!text.empty()) {
    const size_t separator = url_text::find(text, "\\");
    const std::string component = safeComponent(text.substr(0, separator));
    if (!component.empty()) {
      if (!out.empty()) out += '/';
      out += component;
    }
    if (separator == npos) break;
    text.remove_prefix(separator + 1);
  }
  return out;
}

}  // namespace

std::string FileNameFromURLPath(std::string_view path, bool shortNames, bool noDefault,
                                URLScheme scheme) {
  (void)shortNames;  // see rawName
  const std::string name = rawName(path, scheme, noDefault);
  if (EqualsNoCase(name, "X6")) {
    // Links of the form ".../setup.exe/X6" name the file before the marker. The marker may be
    // repeated; the first shorter path whose name is not the marker decides. Every step reads
    // the whole path, so the steps are bounded: real links need one or two.
    std::string_view shorter = path;
    for (int step = 0; step < kMaxMarkerSteps; ++step) {
      shorter = dropLastChars(shorter, 3);
      const std::string inner = rawName(shorter, scheme, noDefault);
      if (EqualsNoCase(inner, "X6")) continue;
      // The shorter path's finished name is taken as it is, not decoded a second time.
      std::string decoded = URLDecode(inner);
      if (EndsWithNoCase(decoded, ".exe") || EndsWithNoCase(decoded, ".zip")) return decoded;
      break;
    }
  }
  return URLDecode(name);
}

std::string GetURLFileName(std::string_view url) {
  URLScheme scheme;
  std::string host;
  std::string path;
  uint16_t port = 0;
  if (!ParseURL(url, scheme, host, path, port)) return {};
  return FileNameFromURLPath(path, false, false, scheme);
}

std::string GetFileExt(std::string_view name) {
  const size_t dot = url_text::findLast(name, ".");
  return dot == npos ? std::string() : std::string(name.substr(dot + 1));
}

std::string GetFileBase(std::string_view name) {
  const size_t dot = url_text::findLast(name, ".");
  return dot == npos ? std::string() : std::string(name.substr(0, dot));
}

// The transformations keep the '\'-separated form the names have always had (a leading "\\" for
// a network path, a drive colon kept); only at the end does '\' become this system's '/', and
// everything that could lead out of the target folder is dropped then.
std::string MakeSafeFilePath(std::string_view text) {
  std::string s = RemoveDotSegments(text);
  const bool networkPath = s.size() >= 2 && s[0] == '\\' && s[1] == '\\';
  s = ReplaceAll(s, "\\\\", "/", networkPath ? 2 : 0);
  url_text::replaceChar(s, '/', '\\');
  s = URLDecode(s);
  url_text::replaceChar(s, ':', '-', url_text::charOffset(s, 4));
  s = ReplaceAll(s, "&amp;", "&");
  s = ReplaceAll(s, "&nbsp;", " ");
  s = ReplaceAll(s, "&apos;", "'");
  s = ReplaceAll(s, "&quot;", "'");
  // A '/' here came out of the decoding: part of a name, not a separator.
  for (char c : std::string_view("|<>/?*"))
    url_text::replaceChar(s, c, '-');
  return toSafeRelativePath(s);
}

std::string MakeSafeFileName(std::string_view text) {
  std::string name = MakeSafeFilePath(text);
  url_text::replaceChar(name, '/', '-');
  name = capName(name);
  if (name.empty() || isDotsOnly(name)) return std::string(kDefaultFileName);
  return name;
}
