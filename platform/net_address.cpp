// The parts of the address calls that are the same on every system: the address value and the
// test host table.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

#include "platform/net_socket.h"

namespace platform {
namespace {

// Builds and compares address values, recognises names under "invalid", and answers host lookups
// from a small text file. LookUpHostTable reads that file afresh on each call, so nothing is
// cached between lookups. It turns the first word of a line into an address with ParseAddress,
// matches the remaining words against the host, and uses NetAddress equality to drop repeats. Name
// matching folds only ASCII A to Z, so the locale has no influence.
bool sameNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// A table is a test aid of a few lines; a larger file is not one.
constexpr std::streamoff kMaxTableBytes = 64 * 1024;

}  // namespace

NetAddress NetAddress::IPv4(uint32_t networkOrder) {
  NetAddress a;
  a.family = kIPv4;
  std::memcpy(a.bytes, &networkOrder, 4);
  return a;
}

NetAddress NetAddress::Any(Family family) {
  NetAddress a;
  a.family = family;
  return a;
}

uint32_t NetAddress::ipv4() const {
  if (family != kIPv4) return 0;
  uint32_t out = 0;
  std::memcpy(&out, bytes, 4);
  return out;
}

bool NetAddress::operator==(const NetAddress& other) const {
  if (family != other.family) return false;
  // For IPv4 the last twelve bytes are ignored, so leftovers there cannot make equal addresses
  // differ.
  return std::memcmp(bytes, other.bytes, family == kIPv4 ? 4 : 16) == 0;
}

bool IsReservedInvalidName(const std::string& name) {
  std::string_view host = name;
  // Drops one root dot, so "a.invalid." matches; with two dots the tail no longer does.
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  constexpr std::string_view kLabel = "invalid";
  if (host.size() < kLabel.size()) return false;
  std::string tail(host.substr(host.size() - kLabel.size()));
  if (!sameNoCase(tail, std::string(kLabel))) return false;
  // The label must stand whole: "notinvalid" has 't' before the tail and is refused.
  return host.size() == kLabel.size() || host[host.size() - kLabel.size() - 1] == '.';
}

bool LookUpHostTable(const std::string& host, std::vector<NetAddress>* addresses) {
  const char* path = std::getenv("HAULMARK_HOSTS");
  if (path == nullptr || path[0] == '\0' || host.empty()) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  if (in.tellg() > kMaxTableBytes) return false;
  in.seekg(0);
  std::vector<NetAddress> found;
  std::string line;
  while (std::getline(in, line)) {
    if (const size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::string addressText, name;
    NetAddress address;
    // Blank, comment-only and unparsable lines are skipped without ending the scan.
    if (!(words >> addressText) || !ParseAddress(addressText, &address)) continue;
    while (words >> name) {
      if (sameNoCase(name, host) && std::find(found.begin(), found.end(), address) == found.end())
        found.push_back(address);
    }
  }
  // Results gather in found, so a miss leaves the caller's vector untouched.
  if (found.empty()) return false;
  if (addresses) *addresses = std::move(found);
  return true;
}

}  // namespace platform
