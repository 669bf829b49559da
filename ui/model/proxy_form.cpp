/*
 * Works out the proxy page's rules on a plain ProxyForm, with no window or storage calls. The
 * host-list functions build new lists and leave their inputs alone. Both bulk fills go through
 * FindSystemProxy, which copies the form's found proxies over the edited tabs. EnablingFor and
 * CheckProxyTab only read the form, so their answers go stale once a field changes.
 */
#include "ui/model/proxy_form.h"

#include <algorithm>

namespace ui {
namespace {

// Counts the newest host too, so at most nine earlier ones survive a save.
constexpr size_t kHistorySize = 10;

// The four-iterator std::equal makes names of different length unequal instead of reading past the
// shorter one. Only A to Z are folded, whatever the locale.
bool sameHost(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

bool listed(const std::vector<std::string>& list, std::string_view host) {
  return std::any_of(list.begin(), list.end(),
                     [&](const std::string& h) { return sameHost(h, host); });
}

// Host, port and login from the system's proxy of that kind; false when it names none.
template <typename Tab>
bool takeFound(Tab& tab, const Tab& found) {
  // Tested before any write, so callers can return on false with the tab untouched.
  if (found.host.empty()) return false;
  tab.host = found.host;
  tab.port = found.port;
  tab.login = found.login;
  return true;
}

bool validPort(std::string_view port) {
  // Five digits keep value at 99999 or less, far from overflow; the range test then refuses 0 and
  // 65536 upwards. Leading zeros count as digits: "00080" passes as 80, "000080" does not.
  if (port.empty() || port.size() > 5) return false;
  int value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value >= 1 && value <= 65535;
}

ProxyCheck check(std::string_view host, std::string_view port, const ProxyLogin& login,
                 bool loginAsked) {
  ProxyCheck out;
  if (host.empty()) return out;  // no proxy of this kind
  // The first failing test wins, so "my host:80" reports the blank and not the colon. The colon
  // test also refuses IPv6 literals.
  if (host.find_first_of(" \t") != std::string_view::npos)
    out.problem = ProxyProblem::kHostHasBlank;
  else if (host.find(':') != std::string_view::npos)
    out.problem = ProxyProblem::kHostHasColon;
  else if (!validPort(port))
    out.problem = ProxyProblem::kBadPort;
  else if (loginAsked && login.on && login.user.empty())
    out.problem = ProxyProblem::kNoUser;
  return out;
}

}  // namespace

std::vector<std::string> ProxyHostList(std::string_view current,
                                       std::span<const std::string> earlier, bool historyOn) {
  std::vector<std::string> list;
  if (!historyOn) return list;
  if (!current.empty()) list.emplace_back(current);
  // Compares with the list built so far, so repeats within the history drop out too: current "a"
  // with earlier "B", "A", "b" gives "a", "B".
  for (const std::string& host : earlier)
    if (!host.empty() && !listed(list, host)) list.push_back(host);
  return list;
}

std::vector<std::string> RememberProxyHost(std::span<const std::string> earlier,
                                           std::string_view host) {
  std::vector<std::string> out(earlier.begin(), earlier.end());
  if (host.empty()) return out;
  out.clear();
  out.emplace_back(host);
  // With ten distinct earlier hosts, a new one pushes out the tenth; one already among them moves
  // to the front and none is lost.
  for (const std::string& h : earlier)
    if (out.size() < kHistorySize && !h.empty() && !sameHost(h, host)) out.push_back(h);
  return out;
}

ProxyEnabling EnablingFor(const ProxyForm& form) {
  ProxyEnabling e;
  e.tabs = form.useProxy;
  // These flags ignore useProxy, so they matter only while tabs is true.
  e.httpUser = e.httpKeep = form.http.login.on;
  e.httpPassword = form.http.login.on && form.http.login.keepPassword;
  e.ftpUser = e.ftpKeep = form.ftp.login.on;
  e.ftpPassword = form.ftp.login.on && form.ftp.login.keepPassword;
  // Only SOCKS 5 has logins.
  e.socksLogin = form.socks.type == kSocks5;
  // A login switched on under SOCKS 5 stays on in the form after a change to SOCKS 4; requiring
  // socksLogin keeps its fields disabled.
  e.socksUser = e.socksPassword = e.socksLogin && form.socks.login.on;
  return e;
}

void SetKeepPassword(ProxyLogin& login, bool keep) {
  login.keepPassword = keep;
  if (!keep) login.password.clear();
}

bool FindSystemProxy(ProxyForm& form, ProxyTab tab) {
  switch (tab) {
    case ProxyTab::kHttp:
      return takeFound(form.http, form.httpFound);
    case ProxyTab::kFtp:
      if (!takeFound(form.ftp, form.ftpFound)) return false;
      // The found type is not copied, so the tab's FTP login style stays as it was.
      form.ftp.withHttp = form.ftpFound.withHttp;
      return true;
    case ProxyTab::kSocks:
      if (!takeFound(form.socks, form.socksFound)) return false;
      form.socks.type = form.socksFound.type;
      form.socks.forHttp = form.socksFound.forHttp;
      form.socks.forFtp = form.socksFound.forFtp;
      return true;
  }
  return false;
}

void FillEmptyTabsFromSystem(ProxyForm& form) {
  if (form.http.host.empty()) FindSystemProxy(form, ProxyTab::kHttp);
  if (form.ftp.host.empty()) FindSystemProxy(form, ProxyTab::kFtp);
  if (form.socks.host.empty()) FindSystemProxy(form, ProxyTab::kSocks);
}

bool TakeSystemProxies(ProxyForm& form) {
  bool found = false;
  // The call stands left of ||, so it runs for each tab; the other way round, the first hit would
  // leave the later tabs unfilled.
  for (ProxyTab tab : {ProxyTab::kHttp, ProxyTab::kFtp, ProxyTab::kSocks})
    found = FindSystemProxy(form, tab) || found;
  if (found) form.useProxy = true;
  return found;
}

// Reads the found proxies, not the edited tabs, so typing does not change the text. Without a port
// the host stands alone.
std::string SystemProxyText(const ProxyForm& form) {
  const auto text = [](const std::string& host, const std::string& port) {
    return port.empty() ? host : host + ":" + port;
  };
  if (!form.httpFound.host.empty()) return text(form.httpFound.host, form.httpFound.port);
  if (!form.ftpFound.host.empty()) return text(form.ftpFound.host, form.ftpFound.port);
  return form.socksFound.host.empty() ? std::string()
                                      : text(form.socksFound.host, form.socksFound.port);
}

ProxyCheck CheckProxyTab(const ProxyForm& form, ProxyTab tab) {
  if (!form.useProxy) return {};
  switch (tab) {
    case ProxyTab::kHttp:
      return check(form.http.host, form.http.port, form.http.login, true);
    case ProxyTab::kFtp:
      return check(form.ftp.host, form.ftp.port, form.ftp.login, true);
    case ProxyTab::kSocks:
      // Under SOCKS 4 a missing user name passes even with login.on set.
      return check(form.socks.host, form.socks.port, form.socks.login, form.socks.type == kSocks5);
  }
  return {};
}

std::string ProxyProblemText(ProxyProblem problem) {
  switch (problem) {
    case ProxyProblem::kNone:
      return {};
    case ProxyProblem::kHostHasBlank:
      return "The proxy server's name cannot contain spaces.";
    case ProxyProblem::kHostHasColon:
      return "Please enter the proxy server's port in the Port field, not after its name.";
    case ProxyProblem::kBadPort:
      return "Please enter the proxy server's port: a number from 1 to 65535.";
    case ProxyProblem::kNoUser:
      return "Please enter the user name for logging in to the proxy server.";
  }
  return {};
}

}  // namespace ui
