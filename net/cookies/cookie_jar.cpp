#include "net/cookies/cookie_jar.h"

#include <algorithm>
#include <chrono>

#include "app/store/no_case.h"
#include "app/store/safe_single_lock.h"
#include "app/store/settings.h"
#include "net/cookies/public_suffix.h"
#include "net/url/url.h"

namespace cookies {

namespace {

// Calls f(word) for each word of text split at single spaces, stopping at the first empty word
// (the end of the text, or two spaces in a row).
template <typename F>
void forEachWord(std::string_view text, F f) {
  size_t start = 0;
  while (start < text.size()) {
    const size_t space = text.find(' ', start);
    const std::string_view word = text.substr(
        start, space == std::string_view::npos ? std::string_view::npos : space - start);
    if (word.empty()) return;
    f(word);
    if (space == std::string_view::npos) return;
    start = space + 1;
  }
}

void dropSuffix(std::string& text, std::string_view suffix) {
  if (text.size() >= suffix.size() &&
      std::string_view(text).substr(text.size() - suffix.size()) == suffix)
    text.resize(text.size() - suffix.size());
}

// The expire text kept: the attribute with every "," and "%" removed when that reads as a
// non-zero leading integer (blanks, sign, digits), else empty. Dates therefore give empty.
std::string keptExpire(std::string_view raw) {
  std::string text;
  for (char c : raw)
    if (c != ',' && c != '%') text += c;
  size_t i = text.find_first_not_of(" \t\n\v\f\r");
  if (i == std::string::npos) return {};
  if (text[i] == '+' || text[i] == '-') ++i;
  bool nonZero = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    if (text[i] != '0') nonZero = true;
  return nonZero ? text : std::string();
}

// A request path reduced to the directory that the cookie belongs to: cut at the last "?",
// then at the last "/". "/docs/get.cgi?id=1" gives "/docs"; "/docs" and "/" give empty.
void cutToDirectory(std::string& path) {
  if (const size_t q = path.rfind('?'); q != std::string::npos) path.resize(q);
  if (const size_t s = path.rfind('/'); s != std::string::npos) path.resize(s);
}

size_t countDots(std::string_view s) {
  return static_cast<size_t>(std::count(s.begin(), s.end(), '.'));
}

bool domainMatches(std::string_view host, std::string_view domain) {
  if (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
  if (domain.empty() || !EndsWithNoCase(host, domain)) return false;
  return host.size() == domain.size() || host[host.size() - domain.size() - 1] == '.';
}

// The request path is taken whole: a stored path may itself hold a "?", so the query is not
// cut off first; it simply ends the match like a "/" does.
bool pathMatches(std::string_view requestPath, std::string_view cookiePath) {
  if (requestPath.empty()) requestPath = "/";
  if (requestPath.substr(0, cookiePath.size()) != cookiePath) return false;
  if (requestPath.size() == cookiePath.size() || cookiePath.back() == '/') return true;
  const char next = requestPath[cookiePath.size()];
  return next == '/' || next == '?';
}

std::string slotName(int slot, const char* suffix) {
  return "Cookie-" + std::to_string(slot) + suffix;
}

// Letters, digits, "-", "_", "." and the bytes of UTF-8 names: nothing that could be an
// address literal (":", "[") or end up as a second word in the saved settings.
bool hostNameCharacters(std::string_view name) {
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.' || u >= 0x80;
    if (!ok) return false;
  }
  return true;
}

}  // namespace

bool CookieDomainAccepted(std::string_view domain, std::string_view host) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (host.empty() || domain.empty() || domain.size() > CookieJar::kMaxDomainBytes) return false;
  // A host with an empty label ("www..example.test", or two dots at its end) names nothing real.
  if (host.front() == '.' || host.back() == '.' || host.find("..") != std::string_view::npos)
    return false;
  if (!hostNameCharacters(host) || !hostNameCharacters(domain)) return false;
  // An address has no parent domains to share cookies with; the program's older rule of two
  // dots in the domain stays (a leading dot counts).
  if (IsNumericHost(host) || IsNumericHost(domain) || countDots(domain) < 2) return false;
  std::string_view name = domain;
  if (name.front() == '.') name.remove_prefix(1);
  if (name.empty() || name.front() == '.' || name.back() == '.' ||
      name.find("..") != std::string_view::npos)
    return false;
  // The host is the domain or lies below it: "evilexample.test" is not below "example.test".
  if (!EndsWithNoCase(host, name)) return false;
  if (host.size() != name.size() && host[host.size() - name.size() - 1] != '.') return false;
  return !IsPublicSuffix(LowerAscii(name));
}

CookieJar::CookieJar(WallClock clock) : clock_(std::move(clock)) {}

int32_t CookieJar::now() const {
  const int64_t seconds = clock_ ? clock_()
                                 : std::chrono::duration_cast<std::chrono::seconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count();
  return static_cast<int32_t>(seconds);
}

void CookieJar::SetCookieFromHeader(std::string_view value, std::string_view host,
                                    std::string_view path) {
  std::string expire, cookiePath, domain;
  forEachWord(value, [&](std::string_view word) {
    if (StartsWithNoCase(word, "expires="))
      expire = word.substr(8);
    else if (StartsWithNoCase(word, "path="))
      cookiePath = word.substr(5);
    else if (StartsWithNoCase(word, "domain="))
      domain = word.substr(7);
  });
  // "example.test." names the same host as "example.test"; the host itself is checked, dot and
  // all, by CookieDomainAccepted.
  if (domain.empty()) {
    domain = host;
    if (!domain.empty() && domain.back() == '.') domain.pop_back();
  }
  if (cookiePath.empty()) cookiePath = path.empty() ? std::string_view("/") : path;
  for (std::string* field : {&expire, &cookiePath, &domain})
    dropSuffix(*field, "; ");
  for (std::string* field : {&expire, &cookiePath, &domain})
    dropSuffix(*field, ";");
  expire = keptExpire(expire);
  cutToDirectory(cookiePath);

  if (domain.empty() || domain.size() > kMaxDomainBytes || cookiePath.size() > kMaxPathBytes)
    return;
  if (!CookieDomainAccepted(domain, host)) return;

  forEachWord(value, [&](std::string_view word) {
    if (StartsWithNoCase(word, "expires=") || StartsWithNoCase(word, "path=") ||
        StartsWithNoCase(word, "domain=") || StartsWithNoCase(word, "secure"))
      return;
    if (!word.empty() && word.back() == ';') word.remove_suffix(1);
    StoreCookie(domain, cookiePath, expire, word.substr(0, kMaxWordBytes));
  });
}

void CookieJar::StoreCookie(std::string_view domain, std::string_view path, std::string_view expire,
                            std::string_view word) {
  // The saved slots are shared by every copy of the program: read and change them under the
  // lock. A stuck peer only delays us (the lock gives up waiting and we carry on).
  CSafeSingleLock lock(kLockName, true);
  if (!loaded_) loadSlots();
  storeLocked(domain, path, expire, word);
}

void CookieJar::storeLocked(std::string_view domain, std::string_view path, std::string_view expire,
                            std::string_view word) {
  std::string fullPath(path);
  if (fullPath.empty() || fullPath.front() != '/') fullPath.insert(0, "/");
  const size_t eq = word.find('=');
  if (eq == std::string_view::npos || eq == 0) return;
  const std::string_view name = word.substr(0, eq);
  const std::string_view value = word.substr(eq + 1);

  for (auto& entry : entries_) {
    if (entry->domain == domain && entry->path == fullPath && entry->name == name) {
      entry->value = value;
      entry->expire = expire;
      entry->added = now();
      return;
    }
  }
  if (entries_.size() >= kMaxEntries) return;
  auto record = std::make_unique<CCookieData>();
  record->domain = domain;
  record->path = std::move(fullPath);
  record->expire = expire;
  record->name = name;
  record->value = value;
  record->added = now();
  const size_t at = CookieInsertPosition(domain);
  entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(at), std::move(record));
}

size_t CookieJar::CookieInsertPosition(std::string_view domain) const {
  // Signed bounds: high goes to -1 when the domain sorts before every entry.
  int64_t low = 0;
  int64_t high = static_cast<int64_t>(entries_.size()) - 1;
  while (low <= high) {
    const int64_t middle = (low + high) / 2;
    const int order = CompareNoCase(entries_[static_cast<size_t>(middle)]->domain, domain);
    if (order == 0) return static_cast<size_t>(middle);
    if (order < 0)
      low = middle + 1;
    else
      high = middle - 1;
  }
  return static_cast<size_t>(low);
}

void CookieJar::LoadCookies() {
  CSafeSingleLock lock(kLockName, true);
  loadSlots();
}

void CookieJar::loadSlots() {
  for (int slot = 0; slot < kSavedSlots; ++slot) {
    std::string domain = GetSetting("", slotName(slot, "-Domain"), "");
    if (domain.empty() || entries_.size() >= kMaxEntries) continue;
    auto record = std::make_unique<CCookieData>();
    record->domain = std::move(domain);
    record->path = GetSetting("", slotName(slot, "-Path"), "");
    record->added = GetSetting("", slotName(slot, "-Added"), 0);
    record->expire = GetSetting("", slotName(slot, "-Expire"), "");
    record->name = GetSetting("", slotName(slot, "-Name"), "");
    record->value = GetSetting("", slotName(slot, "-Value"), "");
    entries_.push_back(std::move(record));
  }
  loaded_ = true;
}

void CookieJar::SaveCookies() {
  CSafeSingleLock lock(kLockName, true);
  const size_t count = std::min<size_t>(entries_.size(), kSavedSlots);
  for (size_t i = 0; i < count; ++i) {
    const CCookieData& c = *entries_[i];
    const int slot = static_cast<int>(i);
    SetSetting("", slotName(slot, "-Domain"), c.domain);
    SetSetting("", slotName(slot, "-Path"), c.path);
    SetSetting("", slotName(slot, "-Added"), c.added);
    SetSetting("", slotName(slot, "-Expire"), c.expire);
    SetSetting("", slotName(slot, "-Name"), c.name);
    SetSetting("", slotName(slot, "-Value"), c.value);
  }
}

std::string CookieJar::CookieHeader(std::string_view host, std::string_view path) const {
  std::vector<const CCookieData*> hits;
  for (const auto& entry : entries_)
    if (domainMatches(host, entry->domain) && pathMatches(path, entry->path))
      hits.push_back(entry.get());
  std::stable_sort(hits.begin(), hits.end(), [](const CCookieData* a, const CCookieData* b) {
    return a->path.size() > b->path.size();
  });
  std::string header;
  for (const CCookieData* c : hits) {
    if (!header.empty()) header += "; ";
    header += c->name;
    header += '=';
    header += c->value;
  }
  return header;
}

CookieJar& ProcessCookieJar() {
  static CookieJar jar;
  return jar;
}

void SaveCookies() {
  ProcessCookieJar().SaveCookies();
}

}  // namespace cookies
