/*
 * Turns a host text into the addresses a connect should try. AddressesFor goes from the cheapest
 * source to the dearest: the text itself, the name cache, then a blocking lookup. ParseAddressList
 * reads both host texts and cached lists, and InterleaveFamilies orders the result for the
 * attempts.
 */
#include "net/socket/address_list.h"

#include "app/store/safe_single_lock.h"
#include "net/socket/name_lookup.h"
#include "net/url/url.h"

namespace {

// A list is a few dozen addresses at most; a longer text is not one.
constexpr size_t kMaxAddresses = 64;

bool parseOne(std::string_view text, platform::NetAddress* address) {
  text = BareHost(text);
  if (text.empty() || text.size() > 45) return false;
  return platform::ParseAddress(std::string(text), address);
}

}  // namespace

std::string JoinAddresses(const std::vector<platform::NetAddress>& addresses) {
  std::string out;
  for (const platform::NetAddress& a : addresses) {
    if (!out.empty()) out += ',';
    out += platform::AddressText(a);
  }
  return out;
}

bool ParseAddressList(std::string_view text, std::vector<platform::NetAddress>* addresses) {
  std::vector<platform::NetAddress> out;
  size_t from = 0;
  while (from <= text.size()) {
    const size_t comma = text.find(',', from);
    const std::string_view entry =
        text.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from);
    platform::NetAddress a;
    // One bad entry fails the whole list, an empty one included ("a,,b" or a trailing comma), and
    // so does a 65th address.
    if (out.size() == kMaxAddresses || !parseOne(entry, &a)) return false;
    out.push_back(a);
    if (comma == std::string_view::npos) break;
    from = comma + 1;
  }
  if (out.empty()) return false;
  // Written only on success, so a failed parse leaves the caller's vector alone; a null pointer
  // just asks whether the text is a list.
  if (addresses) *addresses = std::move(out);
  return true;
}

int AddressesFor(std::string_view host, std::vector<platform::NetAddress>* addresses) {
  addresses->clear();
  if (ParseAddressList(host, addresses)) return 0;
  // Brackets promise an address; what they hold is none (a zone id, a typing error).
  if (host.empty() || host.front() == '[' || host.find(',') != std::string_view::npos)
    return platform::kSockHostNotFound;
  const std::string cached = DnsCache::Instance().Lookup(host);
  if (!cached.empty() && ParseAddressList(cached, addresses)) return 0;
  // Taken only after the cache has missed, so known names do not wait for another process's
  // lookup.
  CSafeSingleLock lock("HM_AddressToLong", true);
  return platform::LookUpHost(std::string(host), addresses);
}

std::vector<platform::NetAddress> InterleaveFamilies(
    const std::vector<platform::NetAddress>& addresses) {
  if (addresses.empty()) return {};
  const platform::NetAddress::Family first = addresses.front().family;
  std::vector<platform::NetAddress> preferred, other, out;
  for (const platform::NetAddress& a : addresses)
    (a.family == first ? preferred : other).push_back(a);
  // With A, B and C of the first family and x of the other, the order becomes A, x, B, C: the
  // longer family fills the end.
  for (size_t i = 0; i < preferred.size() || i < other.size(); ++i) {
    if (i < preferred.size()) out.push_back(preferred[i]);
    if (i < other.size()) out.push_back(other[i]);
  }
  return out;
}
