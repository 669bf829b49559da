// The address functions on arbitrary text. The input is split at its first line feed into a
// base address and a reference; everything else gets the whole input. Traps when a name that
// may reach the file system could leave its folder, or when a resolved address cannot be parsed.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/url/url.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

bool isDotsOnly(std::string_view s) {
  return s.find_first_not_of('.') == std::string_view::npos;
}

bool hasControl(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

void checkSafeName(std::string_view name) {
  check(!name.empty() && name.size() <= kMaxFileNameBytes && !isDotsOnly(name));
  check(name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos);
  check(!hasControl(name));
}

void checkSafePath(std::string_view path) {
  check(path.find('\\') == std::string_view::npos && !hasControl(path));
  if (path.empty()) return;
  // Relative, and every component a usable name.
  size_t start = 0;
  for (;;) {
    const size_t end = path.find('/', start);
    const std::string_view component = path.substr(start, end - start);
    check(!component.empty() && component.size() <= kMaxFileNameBytes && !isDotsOnly(component));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

void checkParse(std::string_view url) {
  URLScheme scheme;
  std::string host;
  std::string path;
  uint16_t port = 0;
  if (!ParseURL(url, scheme, host, path, port)) return;
  check(scheme != URLScheme::kUnknown);
  if (scheme == URLScheme::kFile) return;
  check(host.find(' ') == std::string::npos && host.find("%20") == std::string::npos);
  check(!path.empty() && (path[0] == '/' || path[0] == '?'));
  // An IPv6 host comes in its one canonical form.
  if (IsIPv6Literal(host)) check(CanonicalHost(host) == host);
}

// Text that reads as an IPv6 address writes back to a form that reads as the same address and
// writes back to itself.
void checkIPv6(std::string_view text) {
  unsigned char bytes[16];
  if (!ParseIPv6(text, bytes)) return;
  const std::string canonical = FormatIPv6(bytes);
  unsigned char again[16];
  check(ParseIPv6(canonical, again) && std::equal(bytes, bytes + 16, again));
  check(FormatIPv6(again) == canonical);
}

void checkResolve(std::string_view base, std::string_view reference) {
  const std::string resolved = ResolveURL(base, reference);
  std::string split(base);
  std::string user;
  std::string password;
  SplitURLLogin(split, user, password);
  URLScheme scheme;
  std::string host;
  std::string path;
  uint16_t port = 0;
  if (!ParseURL(split, scheme, host, path, port)) {
    check(resolved == reference);
    return;
  }
  check(ParseURL(resolved, scheme, host, path, port));
}

// The rewriting as first written (search again from the start after every change), to hold the
// one-pass versions to. Only ASCII-led needles are used, so plain byte search is exact.
std::string slowReplaceAll(std::string text, std::string_view find, std::string_view replacement) {
  const bool once = std::string_view(replacement).find(find) != std::string_view::npos;
  for (size_t at = text.find(find); at != std::string::npos; at = text.find(find)) {
    text.replace(at, find.size(), replacement);
    if (once) break;
  }
  return text;
}

std::string slowRemoveParents(std::string text, char separator) {
  const std::string pattern = {separator, '.', '.', separator};
  for (size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern)) {
    std::string head = text.substr(0, at);
    if (const size_t cut = head.rfind(separator); cut != std::string::npos) head.resize(cut);
    text = head + text.substr(at + 3);
  }
  return text;
}

std::string slowRemoveDotSegments(std::string_view path) {
  std::string text = slowReplaceAll(slowRemoveParents(std::string(path), '/'), "/./", "/");
  return slowReplaceAll(slowRemoveParents(text, '\\'), "\\.\\", "\\");
}

// A find text and a shorter replacement taken from the input, so that the rewriting ends.
void checkReplaceAll(std::string_view text, std::string_view pattern) {
  if (pattern.size() < 2 || static_cast<unsigned char>(pattern[0]) >= 0x80) return;
  const size_t findSize =
      std::min<size_t>(1 + static_cast<unsigned char>(pattern[1]) % 3, pattern.size());
  const std::string_view find = pattern.substr(0, findSize);
  const std::string_view replacement = pattern.substr(findSize, findSize - 1);
  check(ReplaceAll(text, find, replacement) ==
        slowReplaceAll(std::string(text), find, replacement));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\n');
  const std::string_view base = input.substr(0, split);
  const std::string_view reference =
      split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

  checkParse(input);
  checkIPv6(base);
  std::string url(input);
  std::string user;
  std::string password;
  SplitURLLogin(url, user, password);
  checkParse(url);
  checkResolve(base, reference);

  checkReplaceAll(base, reference);
  const std::string cleaned = RemoveDotSegments(input);
  check(cleaned == slowRemoveDotSegments(input));
  check(cleaned.size() <= input.size());
  check(cleaned.find("/../") == std::string::npos && cleaned.find("/./") == std::string::npos);

  checkSafePath(MakeSafeFilePath(input));
  checkSafeName(MakeSafeFileName(input));
  for (const URLScheme scheme : {URLScheme::kHttp, URLScheme::kFtp}) {
    const std::string name = FileNameFromURLPath(input, false, false, scheme);
    check(!name.empty());
    checkSafeName(MakeSafeFileName(name));
  }
  FileNameFromURLPath(input, true, true, URLScheme::kHttp);
  FindEmbeddedURL(input);
  HostBaseDomain(input);
  check(URLDecode(input).size() <= input.size());
  check(CapitalizeWords(input).size() == input.size());
  return 0;
}
