// Following a redirect: from a Location field or from a playlist body. The new address is
// made absolute; loops, login-form detours and a step down from https to clear text are
// caught; the local file may take the new address's name (always a safe name inside the
// download folder), and the connection prepares the new address and starts again.
#include <cstring>

#include "app/store/no_case.h"
#include "app/store/settings.h"
#include "items/download_item.h"
#include "net/output/file_cache.h"
#include "net/transfer/hm_internet.h"
#include "net/transfer/http_protocol.h"
#include "net/url/url.h"
#include "platform/file.h"

namespace transfer {
namespace {

constexpr std::string_view kPartSuffix = ".Haulmark";
constexpr int64_t kStartOverBelow = 256000;
constexpr int kMostRedirects = 20;        // per item, between two file bodies
constexpr int kMostNameCollisions = 100;  // "name (1).ext" ... before the rename is given up

// Lower-cases a known scheme prefix. Secure addresses stay secure.
std::string normalScheme(std::string address) {
  for (std::string_view scheme : {"https://", "http://", "ftps://", "ftp://"}) {
    if (StartsWithNoCase(address, scheme)) {
      address.replace(0, scheme.size(), scheme);
      break;
    }
  }
  return address;
}

bool isAbsolute(std::string_view address) {
  for (std::string_view scheme : {"http://", "ftp://", "https://", "ftps://"})
    if (StartsWithNoCase(address, scheme)) return true;
  return false;
}

std::string nameOf(const std::string& address) {
  URLScheme scheme = URLScheme::kUnknown;
  std::string host, path;
  uint16_t port = 0;
  if (!ParseURL(address, scheme, host, path, port)) return {};
  return FileNameFromURLPath(path, false, false, scheme);
}

std::string trimmed(std::string_view s) {
  while (!s.empty() && std::strchr(" \t\r\n", s.front()) != nullptr)
    s.remove_prefix(1);
  while (!s.empty() && std::strchr(" \t\r\n", s.back()) != nullptr)
    s.remove_suffix(1);
  return std::string(s);
}

// The folder of a local path, without its trailing separator.
std::string folderOf(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Scheme, host and port: the party a login was given for.
std::string originOf(const std::string& address) {
  URLScheme scheme = URLScheme::kUnknown;
  std::string host, path;
  uint16_t port = 0;
  if (!ParseURL(address, scheme, host, path, port)) return {};
  std::string origin = std::to_string(static_cast<int>(scheme)) + "://" + host;
  for (char& c : origin)
    c = FoldCase(c);
  return origin + ":" + std::to_string(port);
}

// Creates a new empty file for a name a server chose, never opening one that is there already
// (nor a symbolic link): "name.ext", else "name (1).ext", "name (2).ext"... The path made, or
// empty when none could be.
std::string createUniqueFile(const std::string& folder, const std::string& name,
                             std::string_view suffix) {
  const size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  const std::string ext = stem.size() == name.size() ? std::string() : name.substr(dot);
  for (int n = 0; n < kMostNameCollisions; ++n) {
    const std::string candidate = folder + "/" +
                                  (n == 0 ? name : stem + " (" + std::to_string(n) + ")" + ext) +
                                  std::string(suffix);
    platform::File file;
    if (file.Open(candidate, platform::File::Mode::CreateNew)) return candidate;
  }
  return {};
}

}  // namespace

void HttpProtocol::FollowRedirect(std::string address, bool fromPage) {
  if (conn_.destroying_) return;
  items::DownloadItem* item = conn_.item_;
  if ((fromPage || playlistRedirect_) && !segmentedItem() && conn_.output_)
    conn_.output_->SetLength(0);  // the playlist text is not the file
  redirecting_ = true;
  redirectPending_ = false;
  ++epoch_;
  conn_.StopConnection(true);
  if (conn_.destroying_) return;
  conn_.postEvent(kEvAddressPrepared);
  conn_.setPhase(HttpPhase::kRequest);
  if (item != nullptr && item->GetSourceUrl().empty()) item->SetSourceUrl(conn_.address_);

  address = normalScheme(trimmed(address));
  if (!isAbsolute(address)) address = ResolveURL(conn_.address_, address);
  // A login was given for one scheme, host and port: another party never receives it.
  if (item != nullptr && originOf(address) != originOf(conn_.address_)) {
    item->SetUser("");
    item->SetPassword("");
    conn_.user_.clear();
    conn_.password_.clear();
  }
  if (++redirects_ > kMostRedirects) {
    log("More than " + std::to_string(kMostRedirects) + " redirects: not followed.", true, 1);
    redirecting_ = false;
    handleNotFound();
    return;
  }
  if (StartsWithNoCase(conn_.address_, "https://") && !StartsWithNoCase(address, "https://")) {
    // Down from a secure address to one in clear: not followed, the user asked for secure.
    log("Redirected from a secure address to one in clear: not followed.", true, 1);
    redirecting_ = false;
    conn_.secureConnectionFailed("redirect to an address in clear refused: " + address);
    return;
  }

  if (address == conn_.address_ && GetSetting("RedirSameURL", conn_.host_, 0) != 1) {
    log("Redirected to the *same* URL.  Don't loop.", true);
    handleNotFound();
    return;
  }

  const std::string form = GetSetting("CookieWebForm", GetURLHost(address), "");
  if (!form.empty() && GetURLPath(address).find(form) != std::string::npos) {
    if (conn_.quiet()) {
      handleNotFound();
      return;
    }
    log("Doing web-page login to get Cookie", true);
    conn_.address_ = address;
    conn_.postEvent(kEvWebLogin);
    return;
  }

  if (item != nullptr) takeRedirectName(address);

  std::string user, password;
  SplitURLLogin(address, user, password);
  if (item != nullptr) {
    if (!user.empty() || !password.empty()) {
      item->SetUser(user);
      item->SetPassword(password);
    }
    item->SetAddress(address);
    if (!item->GetCurrentUrl().empty()) item->SetCurrentUrl("");
    if (GetSetting(settings::kSharedConfig, "NoFilenamePrompt", 0) != 0 && conn_.start_ == 0) {
      // A path ending in a separator is completed with a name made from the new address.
      item->SetFile(folderOf(item->GetFile()) + "/");
      conn_.localPath_ = item->GetFile();
    }
  }
  conn_.address_ = address;

  if (!conn_.prepareAddress(!conn_.quiet())) {
    if (!conn_.destroying_) conn_.failTransfer(!conn_.quiet());
    return;
  }
  conn_.StopConnection(true);
  if (conn_.destroying_) return;
  if (item != nullptr) item->SetMirrorChecked(0);
  log("Redirected to New Location", true);
  conn_.postEvent(kEvRedirected);
  conn_.StartAfter(500);
}

// The local file takes the name the new address gives, unless the user chose the name or the
// item is split into segments. Otherwise a download that has barely begun starts over.
void HttpProtocol::takeRedirectName(const std::string& address) {
  items::DownloadItem& item = *conn_.item_;
  std::string name = nameOf(address);
  if (address.find("://login.") != std::string::npos ||
      name.find_first_of("/\\") != std::string::npos)
    name = nameOf(conn_.address_);
  const std::string safe = MakeSafeFileName(name);

  std::string oldPath = item.GetFile();
  const bool partFile = oldPath.size() > kPartSuffix.size() && oldPath.ends_with(kPartSuffix);
  std::string oldName = oldPath.substr(folderOf(oldPath).size());
  if (!oldName.empty() && (oldName.front() == '/' || oldName.front() == '\\')) oldName.erase(0, 1);
  if (partFile) oldName.resize(oldName.size() - kPartSuffix.size());

  // What is run when done keeps the type the publisher gave it, whatever a server names.
  const bool typeKept =
      item.GetRunWhenDone() == 0 || EqualsNoCase(GetFileExt(safe), GetFileExt(oldName));
  bool rename = !name.empty() && safe != oldName && !item.HasExtraInfo(items::kUserFileName) &&
                !segmentedItem() && typeKept;
  std::string newPath;
  if (rename) {
    newPath =
        createUniqueFile(folderOf(oldPath), safe, partFile ? kPartSuffix : std::string_view());
    if (newPath.empty()) {
      log("Could not create a file for the new name: the name is kept.", true);
      rename = false;
    }
  }
  if (rename) {
    // Only a file this item brought into being is removed; a file that was there before the
    // item stays as it was.
    if (item.HasExtraInfo(items::kMadeFile)) {
      platform::RemoveFile(oldPath);
      if (!partFile) platform::RemoveFile(oldPath + std::string(kPartSuffix));
    }
    item.AddExtraInfo(items::kMadeFile);
    item.SetFile(newPath);
    conn_.localPath_ = newPath;
    const std::string made = newPath.substr(folderOf(newPath).size() + 1);
    conn_.fileName_ = partFile ? made.substr(0, made.size() - kPartSuffix.size()) : made;
  }
  // The new file is empty: whatever was recorded for the old one does not apply.
  if (rename || item.GetStart() < kStartOverBelow) {
    conn_.start_ = 0;
    conn_.received_ = 0;
    conn_.expected_ = 0;
    if (!segmentedItem()) {
      item.SetStart(0);
      item.SetSize(0);
    }
  }
}

}  // namespace transfer
