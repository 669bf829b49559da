// Set-Cookie values from a hostile server. The input's first line is the request host, the
// second the request path, every further line one Set-Cookie value. Traps when the jar breaks
// its own rules: order by domain, the acceptance rule (the host on or below the domain on a
// label boundary, no public suffix, no address), the size limits, a stored cookie that its own
// domain and path do not find again, or the same header growing the jar twice.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/store/no_case.h"
#include "fuzz/fuzz_file.h"
#include "net/cookies/cookie_jar.h"
#include "net/cookies/public_suffix.h"
#include "net/url/url.h"

namespace {

using cookies::CCookieData;
using cookies::CookieJar;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void checkEntry(const CookieJar& jar, const CCookieData& c, std::string_view host) {
  check(!c.domain.empty() && c.domain.size() <= CookieJar::kMaxDomainBytes);
  check(!IsNumericHost(c.domain) && !IsNumericHost(host));
  size_t dots = 0;
  for (char ch : c.domain)
    dots += ch == '.';
  check(dots >= 2);
  // The host is the domain or lies below it on a label boundary, and the domain is no public
  // suffix.
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  std::string_view name = c.domain;
  if (name.front() == '.') name.remove_prefix(1);
  check(!name.empty() && name.back() != '.');
  check(EqualsNoCase(host, name) || EndsWithNoCase(host, "." + std::string(name)));
  check(!cookies::IsPublicSuffix(LowerAscii(name)));
  check(!c.path.empty() && c.path.front() == '/' && c.path.size() <= CookieJar::kMaxPathBytes + 1);
  check(!c.name.empty() && c.name.find('=') == std::string::npos);
  check(c.name.size() + 1 + c.value.size() <= CookieJar::kMaxWordBytes);
  if (!c.expire.empty()) check(c.expire.find_first_of("123456789") != std::string::npos);

  std::string_view ownHost = c.domain;
  if (ownHost.front() == '.') ownHost.remove_prefix(1);
  if (ownHost.empty()) return;  // a domain of dots only names no host to ask for
  const std::string header = jar.CookieHeader(ownHost, c.path);
  const std::string pair = c.name + "=" + c.value;
  check(header.find(pair) != std::string::npos);
}

void checkJar(const CookieJar& jar, std::string_view host) {
  check(jar.size() <= CookieJar::kMaxEntries);
  for (size_t i = 0; i < jar.size(); ++i) {
    if (i > 0) check(CompareNoCase(jar.at(i - 1).domain, jar.at(i).domain) <= 0);
    checkEntry(jar, jar.at(i), host);
  }
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = text.find('\n', start);
    out.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    // An empty private settings store: no saved slots to read, nothing of the user's touched.
    setenv("HAULMARK_REGISTRY_DIR", fuzzing::ScratchDir().c_str(), 1);
    return true;
  }();
  (void)ready;
  if (size > 64 * 1024) return 0;
  const std::vector<std::string_view> parts =
      lines(std::string_view(reinterpret_cast<const char*>(data), size));
  if (parts.size() < 3) return 0;
  const std::string_view host = parts[0];
  const std::string_view path = parts[1];

  CookieJar jar([] { return int64_t{1'600'000'000}; });
  for (size_t i = 2; i < parts.size(); ++i) {
    jar.SetCookieFromHeader(parts[i], host, path);
    checkJar(jar, host);
  }
  const size_t count = jar.size();
  jar.SetCookieFromHeader(parts[2], host, path);
  check(jar.size() == count);
  (void)jar.CookieHeader(host, path);
  return 0;
}
