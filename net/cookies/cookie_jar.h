#pragma once
// The cookie jar: cookies that HTTP servers set, kept for the life of the process, the first
// five of them saved in the family's settings so other programs of the family find them.
//
// The downloader itself never sends cookies back; CookieHeader exists for a caller that wants
// the matching set, and nothing in the transfer engine calls it.
//
// Limits against a hostile server: a cookie word is cut to kMaxWordBytes, a domain or path
// longer than kMaxDomainBytes / kMaxPathBytes stores nothing, and once the jar holds
// kMaxEntries records new cookies are dropped (existing ones are still updated). Entries are
// never removed while the process runs, so the saved first five stay stable. At most about
// kMaxEntries * (kMaxWordBytes + kMaxDomainBytes + kMaxPathBytes) bytes, a few megabytes.
//
// Cookie values are credentials: nothing here logs them.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace cookies {

class CCookieData {
 public:
  virtual ~CCookieData() = default;

  std::string domain;  // from "domain=", else the request host
  std::string path;    // begins with "/", no trailing "/" except the root
  std::string expire;  // a non-zero number as text, or empty
  std::string name;
  std::string value;
  int32_t added = 0;  // seconds since 1970 UTC when last stored or updated
};

class CookieJar {
 public:
  static constexpr size_t kMaxWordBytes = 4000;
  static constexpr size_t kMaxDomainBytes = 255;
  static constexpr size_t kMaxPathBytes = 1024;
  static constexpr size_t kMaxEntries = 300;
  static constexpr int kSavedSlots = 5;
  static constexpr std::string_view kLockName = "HM_Cookies";

  using WallClock = std::function<int64_t()>;  // seconds since 1970 UTC

  // clock defaults to the system's wall clock.
  explicit CookieJar(WallClock clock = {});

  // One "Set-Cookie:" value received for host and request path. Stores nothing (and says
  // nothing) when the domain fails CookieDomainAccepted.
  void SetCookieFromHeader(std::string_view value, std::string_view host, std::string_view path);
  // Stores or updates the cookie named by word ("name=value") under domain and path. Reads the
  // saved slots in first when this jar has not done so yet.
  void StoreCookie(std::string_view domain, std::string_view path, std::string_view expire,
                   std::string_view word);
  // Where a new entry for domain goes so the jar stays in ascending case-blind domain order.
  size_t CookieInsertPosition(std::string_view domain) const;
  // Appends the used saved slots, in slot order, and marks the slots read.
  void LoadCookies();
  // Writes the first entries (at most five) to the saved slots; higher slots keep their values.
  void SaveCookies();

  // "name=value; name2=value2" of the cookies that a request to host and path would match:
  // the host equals the domain or ends with it on a label boundary (a leading "." of the
  // domain is ignored), and the request path equals the cookie path or continues it after a
  // "/" or "?". Longer paths first, then jar order. Empty when none match.
  std::string CookieHeader(std::string_view host, std::string_view path) const;

  size_t size() const { return entries_.size(); }
  const CCookieData& at(size_t i) const { return *entries_[i]; }
  bool loaded() const { return loaded_; }

 private:
  void loadSlots();
  void storeLocked(std::string_view domain, std::string_view path, std::string_view expire,
                   std::string_view word);
  int32_t now() const;

  WallClock clock_;
  std::vector<std::unique_ptr<CCookieData>> entries_;
  bool loaded_ = false;
};

// Whether a response from host may set a cookie for domain (the "domain=" word as sent, or the
// host itself). All must hold: domain and host are host names (letters, digits, "-", "_",
// ".", UTF-8 bytes), neither is an address, the domain holds two dots (a leading one counts),
// the host is the domain (a leading "." of the domain aside) or ends with "." and the domain,
// so "evilexample.test" never sets cookies for "example.test", and the domain is no public
// suffix (com, co.uk, github.io: public_suffix.h), since a cookie there would reach every
// site registered below it. One trailing "." of the host is ignored; a domain ending in "."
// is refused. Case is ignored throughout.
bool CookieDomainAccepted(std::string_view domain, std::string_view host);

// The process-wide jar that the transfer connections fill.
CookieJar& ProcessCookieJar();
// Saves the process jar's first entries; called when a run ends with downloads left.
void SaveCookies();

}  // namespace cookies
