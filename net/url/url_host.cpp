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
  if (IsIPv6Literal(rest)) return rest;  // an address is a site of its own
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
  if (IsIPv6Literal(host)) return true;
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

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool ParseIPv6(std::string_view text, unsigned char bytes[16]) {
  if (text.size() < 2 || text.size() > 45) return false;
  uint16_t groups[8] = {};
  int count = 0;
  int gap = -1;  // where "::" stands, in groups
  size_t i = 0;
  if (text.substr(0, 2) == "::") {
    gap = 0;
    i = 2;
    if (i == text.size()) {
      std::memset(bytes, 0, 16);
      return true;
    }
  } else if (text.front() == ':') {
    return false;
  }
  while (i < text.size()) {
    if (count == 8) return false;
    // A dotted IPv4 address ends the text and fills two groups.
    const size_t next = text.find(':', i);
    const std::string_view part = text.substr(i, next == npos ? npos : next - i);
    if (next == npos && part.find('.') != npos) {
      uint32_t v4 = 0;
      if (count > 6 || !parseDottedQuad(part, v4)) return false;
      unsigned char b[4];
      std::memcpy(b, &v4, 4);
      groups[count++] = static_cast<uint16_t>(b[0] << 8 | b[1]);
      groups[count++] = static_cast<uint16_t>(b[2] << 8 | b[3]);
      i = text.size();
      break;
    }
    if (part.empty() || part.size() > 4) return false;
    uint16_t value = 0;
    for (char c : part) {
      const int v = hexValue(c);
      if (v < 0) return false;
      value = static_cast<uint16_t>(value << 4 | v);
    }
    groups[count++] = value;
    if (next == npos) {
      i = text.size();
      break;
    }
    i = next + 1;
    if (i < text.size() && text[i] == ':') {
      if (gap >= 0) return false;
      gap = count;
      ++i;
    } else if (i == text.size()) {
      return false;  // a single ':' at the end
    }
  }
  if (gap < 0 ? count != 8 : count > 7) return false;
  uint16_t full[8] = {};
  if (gap < 0) {
    std::memcpy(full, groups, sizeof full);
  } else {
    const int tail = count - gap;
    for (int g = 0; g < gap; ++g)
      full[g] = groups[g];
    for (int g = 0; g < tail; ++g)
      full[8 - tail + g] = groups[gap + g];
  }
  for (int g = 0; g < 8; ++g) {
    bytes[2 * g] = static_cast<unsigned char>(full[g] >> 8);
    bytes[2 * g + 1] = static_cast<unsigned char>(full[g] & 0xFF);
  }
  return true;
}

std::string FormatIPv6(const unsigned char bytes[16]) {
  uint16_t groups[8];
  for (int g = 0; g < 8; ++g)
    groups[g] = static_cast<uint16_t>(bytes[2 * g] << 8 | bytes[2 * g + 1]);
  // ::ffff:a.b.c.d keeps its dotted tail (RFC 5952, section 5).
  const bool mapped = groups[0] == 0 && groups[1] == 0 && groups[2] == 0 && groups[3] == 0 &&
                      groups[4] == 0 && groups[5] == 0xFFFF;
  const int hexGroups = mapped ? 6 : 8;
  int bestStart = -1, bestLength = 1;
  for (int g = 0; g < hexGroups;) {
    if (groups[g] != 0) {
      ++g;
      continue;
    }
    int end = g;
    while (end < hexGroups && groups[end] == 0)
      ++end;
    if (end - g > bestLength) {
      bestStart = g;
      bestLength = end - g;
    }
    g = end;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int g = 0; g < hexGroups; ++g) {
    if (g == bestStart) {
      out += "::";
      g += bestLength - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    char text[5];
    int n = 0;
    bool leading = true;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int digit = groups[g] >> shift & 0xF;
      if (leading && digit == 0 && shift > 0) continue;
      leading = false;
      text[n++] = kHex[digit];
    }
    out.append(text, static_cast<size_t>(n));
  }
  if (mapped) {
    if (out.back() != ':') out += ':';
    out += std::to_string(bytes[12]) + "." + std::to_string(bytes[13]) + "." +
           std::to_string(bytes[14]) + "." + std::to_string(bytes[15]);
  }
  return out;
}

bool IsIPv6Literal(std::string_view host) {
  unsigned char bytes[16];
  return host.size() > 2 && host.front() == '[' && host.back() == ']' &&
         ParseIPv6(host.substr(1, host.size() - 2), bytes);
}

std::string CanonicalHost(std::string_view host) {
  unsigned char bytes[16];
  if (host.size() > 2 && host.front() == '[' && host.back() == ']' &&
      ParseIPv6(host.substr(1, host.size() - 2), bytes))
    return "[" + FormatIPv6(bytes) + "]";
  return std::string(host);
}

std::string_view BareHost(std::string_view host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    return host.substr(1, host.size() - 2);
  return host;
}

std::string HostFromAddress(std::string_view address) {
  if (address.find(':') != npos && (address.empty() || address.front() != '['))
    return "[" + std::string(address) + "]";
  return std::string(address);
}

std::string HostAndPort(std::string_view host, uint16_t port) {
  return HostFromAddress(host) + ":" + std::to_string(port);
}
