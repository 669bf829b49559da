/*
 * Translates between stored proxy settings and the fields of the settings window. Loading builds
 * three tabs, their host lists and the values "Find" would fill in; saving writes the fields over
 * freshly loaded settings and then updates the host histories. ProxyFormFor, ApplyProxyForm and
 * RememberFormHosts work only on the values they are given, while the Load and Save functions
 * around them reach the settings store.
 */
#include "net/proxy/proxy_form_settings.h"

#include <algorithm>
#include <string>

#include "app/store/settings.h"

namespace proxy {
namespace {

constexpr int kHistoryValues = 10;

// With keep off the form gets an empty password, even if s still holds one.
ui::ProxyLogin loginOf(bool on, const std::string& user, const std::string& password, bool keep) {
  return ui::ProxyLogin{on, user, keep ? password : std::string(), keep};
}

ui::HttpProxyTab httpTab(const ProxySettings& s) {
  const HostPort hp = SplitProxyAddress(s.httpProxy, "80");
  return ui::HttpProxyTab{
      hp.host, hp.port, s.httpForFtp, s.httpNoCache,
      loginOf(s.httpNeedToLogin, s.httpUser, s.httpPassword, s.httpSavePassword)};
}

ui::FtpProxyTab ftpTab(const ProxySettings& s) {
  const HostPort hp = SplitProxyAddress(s.ftpProxy, "80");
  return ui::FtpProxyTab{hp.host, hp.port, s.ftpType, s.ftpWithHttp,
                         loginOf(s.ftpNeedToLogin, s.ftpUser, s.ftpPassword, s.ftpSavePassword)};
}

// Host and port have their own settings here, so nothing is split and no default port is added.
// The login is built with keep always true because the SOCKS settings have no keep-password flag.
ui::SocksProxyTab socksTab(const ProxySettings& s) {
  return ui::SocksProxyTab{
      s.socksHost,    s.socksPort,   s.socksType == SocksType::Socks5 ? ui::kSocks5 : ui::kSocks4,
      s.socksForHttp, s.socksForFtp, loginOf(s.socksLogin, s.socksUser, s.socksPassword, true)};
}

// The comparison is exact, including case.
bool offeredFtpType(std::string_view type) {
  return std::find(std::begin(kFtpTypes), std::end(kFtpTypes), type) != std::end(kFtpTypes);
}

// The result has ten entries, with empty text for each missing value, so an entry's index matches
// its setting name.
std::vector<std::string> loadHistory(std::string_view section) {
  std::vector<std::string> values;
  for (int i = 0; i < kHistoryValues; ++i)
    values.push_back(GetSetting(section, std::to_string(i), ""));
  return values;
}

// Unused names are deleted so that older hosts do not linger: three hosts write "0" to "2" and
// remove "3" to "9". Entries after the tenth are not stored.
void saveHistory(std::string_view section, const std::vector<std::string>& values) {
  for (int i = 0; i < kHistoryValues; ++i) {
    const std::string name = std::to_string(i);
    // The size test must come first, as it guards the access to values[i].
    if (static_cast<size_t>(i) < values.size() && !values[i].empty())
      SetSetting(section, name, values[i]);
    else
      DeleteSetting(section, name);
  }
}

}  // namespace

ui::ProxyForm ProxyFormFor(const ProxySettings& s, const SystemProxy& system,
                           const ProxyHistories& histories, bool wizard) {
  ui::ProxyForm form;
  form.wizard = wizard;
  form.useProxy = s.useProxy;
  form.http = httpTab(s);
  form.ftp = ftpTab(s);
  form.socks = socksTab(s);
  form.httpHosts = ui::ProxyHostList(form.http.host, histories.http, s.historyLists);
  form.ftpHosts = ui::ProxyHostList(form.ftp.host, histories.ftp, s.historyLists);
  form.socksHosts = ui::ProxyHostList(form.socks.host, histories.socks, s.historyLists);
  for (std::string_view type : kFtpTypes)
    form.ftpTypes.emplace_back(type);

  // What "Find" fills in is what taking the system's proxies would store; a kind the system
  // does not name finds nothing.
  ProxySettings found = s;
  // Works on a copy, so the tabs already filled from s and the caller's settings stay as they are.
  ApplySystemProxy(system, found);
  // Without the present() tests, a kind the system lacks would offer the stored proxy as if it had
  // been found.
  if (system.http.present()) form.httpFound = httpTab(found);
  if (system.ftp.present()) form.ftpFound = ftpTab(found);
  if (system.socks.present()) form.socksFound = socksTab(found);
  return form;
}

void ApplyProxyForm(const ui::ProxyForm& form, ProxySettings& s) {
  s.useProxy = form.useProxy;

  // An empty host gives an empty text, so a port typed without a host is not kept.
  s.httpProxy = JoinProxyAddress(form.http.host, form.http.port);
  s.httpForFtp = form.http.forFtp;
  s.httpNoCache = form.http.noCache;
  s.httpNeedToLogin = form.http.login.on;
  s.httpUser = form.http.login.user;
  s.httpSavePassword = form.http.login.keepPassword;
  // Clearing it here means s never carries a password the user chose not to keep; the user name
  // stays.
  s.httpPassword = s.httpSavePassword ? form.http.login.password : std::string();

  s.ftpProxy = JoinProxyAddress(form.ftp.host, form.ftp.port);
  s.ftpType = offeredFtpType(form.ftp.type) ? form.ftp.type : std::string(kDefaultFtpType);
  s.ftpWithHttp = form.ftp.withHttp;
  s.ftpNeedToLogin = form.ftp.login.on;
  s.ftpUser = form.ftp.login.user;
  s.ftpSavePassword = form.ftp.login.keepPassword;
  s.ftpPassword = s.ftpSavePassword ? form.ftp.login.password : std::string();

  s.socksHost = form.socks.host;
  s.socksPort = form.socks.port;
  // Any text other than kSocks5 selects SOCKS 4.
  s.socksType = form.socks.type == ui::kSocks5 ? SocksType::Socks5 : SocksType::Socks4;
  s.socksForHttp = form.socks.forHttp;
  s.socksForFtp = form.socks.forFtp;
  s.socksLogin = form.socks.login.on;
  s.socksUser = form.socks.login.user;
  // Taken whatever keepPassword says, to match socksTab, which always sets it.
  s.socksPassword = form.socks.login.password;
}

// Stores nothing and does not look at the history switch; SaveProxyForm tests that before calling.
ProxyHistories RememberFormHosts(const ProxyHistories& histories, const ui::ProxyForm& form) {
  return ProxyHistories{ui::RememberProxyHost(histories.http, form.http.host),
                        ui::RememberProxyHost(histories.ftp, form.ftp.host),
                        ui::RememberProxyHost(histories.socks, form.socks.host)};
}

ProxyHistories LoadProxyHistories() {
  return ProxyHistories{loadHistory(kHttpHistory), loadHistory(kFtpHistory),
                        loadHistory(kSocksHistory)};
}

void SaveProxyHistories(const ProxyHistories& histories) {
  saveHistory(kHttpHistory, histories.http);
  saveHistory(kFtpHistory, histories.ftp);
  saveHistory(kSocksHistory, histories.socks);
}

ui::ProxyForm LoadProxyForm(const SystemProxy& system, bool wizard) {
  return ProxyFormFor(LoadProxySettings(), system, LoadProxyHistories(), wizard);
}

void SaveProxyForm(const ui::ProxyForm& form) {
  // The stored settings are loaded first because SaveProxySettings writes every value; starting
  // from an empty ProxySettings would reset those the form does not show.
  ProxySettings s = LoadProxySettings();
  ApplyProxyForm(form, s);
  SaveProxySettings(s);
  // The hosts offered next time are those the user saved, most recent first; with the
  // history lists off nothing is recorded either.
  if (s.historyLists) SaveProxyHistories(RememberFormHosts(LoadProxyHistories(), form));
}

}  // namespace proxy
