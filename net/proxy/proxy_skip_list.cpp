/*
 * Decides whether a host is on a skip list by splitting the list into words and testing each
 * against the host until one matches. Both sides are trimmed and upper-cased first, because the
 * comparisons are exact. A word with a leading '*' is first tried as a suffix of the host, any
 * other position by position. Nothing is kept between calls, so the list is split again each time.
 */
#include "net/proxy/proxy_skip_list.h"

#include <algorithm>
#include <cctype>

namespace proxy {
namespace {

std::string upperTrimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
    s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
    s.remove_suffix(1);
  std::string out(s);
  for (char& c : out)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Position by position over the shorter of the two; both upper-cased.
bool matchPattern(std::string_view entry, std::string_view host) {
  const size_t common = std::min(entry.size(), host.size());
  for (size_t i = 0; i < common; ++i) {
    const char e = entry[i];
    const char h = host[i];
    if (e == '*') return true;
    if (e == '?' || e == h) continue;
    if (e == '#' && std::isdigit(static_cast<unsigned char>(h))) continue;
    return false;
  }
  if (host.size() > entry.size()) return false;
  // Only the first surplus character of the entry counts: "HOST?" matches "HOST", while "HOSTS"
  // does not.
  if (host.size() < entry.size()) return entry[common] == '?' || entry[common] == '*';
  return true;
}

bool entryMatches(const std::string& entry, const std::string& host) {
  if (entry == "*") return true;
  if (entry.front() != '*') return matchPattern(entry, host);
  const std::string_view rest = std::string_view(entry).substr(1);
  if (host.ends_with(rest)) return true;
  // A rest with its own wild characters is compared against the host's tail that starts at the
  // last occurrence of the rest's first character, or failing that its last rest-length
  // characters.
  std::string_view tail = host;
  // The lone "*" has returned above, so rest has a first character. For "*.1#" and "HOST.12" the
  // last '.' gives the tail ".12", which matches ".1#".
  const size_t at = host.rfind(rest.front());
  if (at != std::string::npos)
    tail = tail.substr(at);
  else if (host.size() > rest.size())
    tail = tail.substr(host.size() - rest.size());
  return matchPattern(rest, tail);
}

}  // namespace

std::vector<std::string> SkipListEntries(std::string_view list) {
  std::vector<std::string> entries;
  std::string word;
  for (char c : list) {
    if (c == '\r' || c == '\n' || c == '\t' || c == ';' || c == ' ') {
      if (!word.empty()) entries.push_back(std::move(word));
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) entries.push_back(std::move(word));
  return entries;
}

bool HostInSkipList(std::string_view list, std::string_view host) {
  const std::string wanted = upperTrimmed(host);
  for (const std::string& word : SkipListEntries(list)) {
    const std::string entry = upperTrimmed(word);
    if (!entry.empty() && entryMatches(entry, wanted)) return true;
  }
  return false;
}

}  // namespace proxy
