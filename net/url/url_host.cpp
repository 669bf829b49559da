// Hosts: the site a host belongs to, numeric hosts, and the serialised host look-up.
#include <cerrno>
#include <cstring>
#include <string>

#include "app/store/no_case.h"
#include "app/store/safe_single_lock.h"
#include "net/url/url.h"
#include "net/url/url_text.h"
#include "platform/resolver.h"

using url_text::npos;

namespace {

// Moves the last label of rest (with its dot), or all of a dot-less rest, to the front of
// result.
void moveLastLabel(std::string& rest, std::string& result) {
  const size_t dot = url_text::findLast(rest, ".");
  if (dot != npos) {
    result.insert(0, rest, dot);
    rest.resize(dot);
  } else if (!rest.empty()) {
    result.insert(0, rest);
    rest.clear();
  }
}

// The host of an address, or the text itself when it is a host already. False for an address
// whose scheme is not recognised.
bool hostOf(std::string_view hostOrUrl, std::string& host) {
  if (!url_text::contains(hostOrUrl, "://")) {
    host = hostOrUrl;
    return true;
  }
  // Credentials would otherwise be read as part of the host.
  std::string url(hostOrUrl);
  std::string user;
  std::string password;
  SplitURLLogin(url, user, password);
  URLScheme scheme;
  std::string path;
  uint16_t port = 0;
  return ParseURL(url, scheme, host, path, port);
}

// Four decimal numbers 0-255 separated by dots, in network byte order.
bool parseDottedQuad(std::string_view text, uint32_t& address) {
  unsigned char bytes[4];
  size_t i = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (i >= text.size() || text[i] != '.') return false;
      ++i;
    }
    unsigned value = 0;
    size_t digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4; ++i, ++digits)
      value = value * 10 + static_cast<unsigned>(text[i] - '0');
    if (digits == 0 || digits > 3 || value > 255) return false;
    bytes[part] = static_cast<unsigned char>(value);
  }
  if (i != text.size()) return false;
  std::memcpy(&address, bytes, sizeof address);
  return true;
}

}  // namespace

std::string HostBaseDomain(std::string_view hostOrUrl) {
  std::string rest;
  if (!hostOf(hostOrUrl, rest)) return std::string(hostOrUrl);
  const size_t dot = url_text::findLast(rest, ".");
  if (dot == npos) return rest;
  std::string result = rest.substr(dot);
  rest.resize(dot);

  // A two-letter top-level label (".uk") usually has a registry label in front of it
  // (".co.uk"), so one more label is needed to name the site.
  bool shortSuffix = url_text::charCount(result) <= 3;
  moveLastLabel(rest, result);
  if (url_text::charCount(result) > 6) shortSuffix = false;
  if (shortSuffix) moveLastLabel(rest, result);

  if (StartsWithNoCase(result, "www.") || StartsWithNoCase(result, "ftp.")) result.erase(0, 4);
  return result;
}

bool IsNumericHost(std::string_view host) {
  for (char c : host)
    if (FoldCase(c) >= 'a' && FoldCase(c) <= 'z') return false;
  return true;
}

uint32_t AddressToLong(std::string_view host, int* error) {
  // Look-ups of all running copies go one at a time.
  CSafeSingleLock lock("HM_AddressToLong", true);
  uint32_t address = 0;
  if (!parseDottedQuad(host, address)) address = platform::resolveIPv4(std::string(host));
  const int code = address == 0 ? EINVAL : 0;
  if (error) *error = code;
  if (code != 0) errno = code;
  return address;
}
