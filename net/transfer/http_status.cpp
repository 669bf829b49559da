// What the status of an HTTP answer decides: resumable or not, logins, range trouble (405,
// 416), refusals (403), missing files (404, 410), other client errors and server errors, each
// ending in a restart, another alternate, a busy wait or a failure of the item.
#include <cstdio>

#include "app/store/settings.h"
#include "items/download_item.h"
#include "net/transfer/hm_internet.h"
#include "net/transfer/http_protocol.h"
#include "resources/strings.h"
#include "ui/model/message_box.h"

namespace transfer {
namespace {

constexpr std::string_view kCfg = settings::kSharedConfig;
constexpr int kQuietNoticeSeconds = 10;
constexpr int kIdsAnswerRefused = 1480;   // "ERR:Answer: "
constexpr int kIdsProxyLoginMark = 1490;  // "ERR:ProxyLogin: "
constexpr int kIdsProxyLoginMissing = 1491;
constexpr int kIdsProxyLoginRefused = 1492;

// Names the proxy, its answer and how to give it a login; never the password.
std::string proxyLoginText(int32_t status, const std::string& reason) {
  const std::string proxy = GetSetting(kCfg, "Proxy", "");
  const std::string user = GetSetting(kCfg, "ProxyHttpLoginUser", "");
  char text[1024];
  if (GetSetting(kCfg, "ProxyHttpNeedToLogin", 0) != 0 && !user.empty()) {
    std::snprintf(text, sizeof text, resources::LoadString(kIdsProxyLoginRefused).c_str(),
                  proxy.c_str(), user.c_str(), status, reason.c_str());
  } else {
    std::snprintf(text, sizeof text, resources::LoadString(kIdsProxyLoginMissing).c_str(),
                  proxy.c_str(), status, reason.c_str());
  }
  return text;
}

std::string withNumber(const std::string& format, int32_t n) {
  char out[256];
  std::snprintf(out, sizeof out, format.c_str(), n);
  return out;
}

}  // namespace

void HttpProtocol::setResumable(bool yes) {
  conn_.resumable_ = yes;
  if (conn_.item_ == nullptr) return;
  conn_.item_->SetResumeAnswer(resources::LoadString(yes ? 234 : 235));
  conn_.item_->SetResumes(yes ? 1 : 0);
}

std::string HttpProtocol::errorText() const {
  if (status_ == 401 || status_ == 403) return resources::LoadString(1058);
  if (status_ >= 500 && status_ <= 599) return resources::LoadString(1059);
  return withNumber(resources::LoadString(376), status_);
}

void HttpProtocol::stopAndRestart() {
  ++epoch_;
  conn_.StopConnection(true);
  if (!conn_.destroying_) conn_.StartAfter(500);
}

void HttpProtocol::startFileOver(int64_t size, std::string_view why) {
  ++epoch_;
  conn_.AskStartOver(size, why);
}

void HttpProtocol::dropThisAddress(std::string_view logText, bool sentLine) {
  ++epoch_;
  conn_.TransferLog(logText, sentLine, !sentLine, 0);
  const std::string address = conn_.address_;
  conn_.StopConnection(true);
  if (conn_.destroying_) return;
  conn_.removeAlternate(address);
  if (!conn_.switchToNextAlternate() && !conn_.destroying_) conn_.BusyRetry(true, 0);
}

void HttpProtocol::handleStatus() {
  const bool connectFix =
      (status_ == 400 || status_ == 403) && GetSetting(kCfg, "ProxyHttpCONNECT", 0) != 0;
  if (connectFix) {
    SetSetting(kCfg, "ProxyHttpCONNECT", 0);
    stopAndRestart();
    return;
  }
  switch (status_) {
    case 429:
    case 503:
      if (!conn_.hasAlternates()) {
        errorBody_ = true;
        busyAnswer_ = true;  // decided at the end of the header
        return;
      }
      break;
    case 200:
      if (!torrentItem()) setResumable(false);
      return;
    case 206:
      setResumable(true);
      return;
    case 401:
    case 407:
      errorBody_ = true;  // the authenticate line decides
      return;
    case 403:
      handleForbidden();
      return;
    case 404:
    case 410:
      handleNotFound();
      return;
    case 405:
      if (conn_.start_ <= 0 && GetSetting("NoRange-0", conn_.host_, 0) != 1) {
        SetSetting("NoRange-0", conn_.host_, 1);
        log("Setting so won't send Range:0 to this server and retrying.\r\n", true);
        stopAndRestart();
      } else {
        handleClientError();
      }
      return;
    case 416:
      if (conn_.start_ <= 0) {
        SetSetting("NoRange-0", conn_.host_, 1);
        log("Setting so won't send Range:0 to this server and retrying.\r\n", true);
      } else {
        SetSetting("NoRange-X", conn_.host_, 1);
        log("Setting so won't send Range: to this server at all and retrying (Won't Resume!)\r\n",
            true);
      }
      Context().noRangeAtZero = true;
      stopAndRestart();
      return;
    default:
      break;
  }
  if (status_ >= 400 && status_ <= 499)
    handleClientError();
  else if (status_ >= 500 && status_ <= 599)
    handleServerError();
}

void HttpProtocol::handleForbidden() {
  if (segmentedItem() && !conn_.hasAlternates() && conn_.slot_ > 0) {
    ++epoch_;
    conn_.StopConnection(true);
    if (!conn_.destroying_) conn_.postEvent(kEvNotNeeded);
    return;
  }
  if (!retried403_ && GetSetting(kCfg, "GenerateReferer", 0) == 0 &&
      GetSetting(kCfg, "RandomReferer", 0) == 0) {
    retried403_ = true;
    stopAndRestart();
    return;
  }
  if (GetSetting(kCfg, "AlwaysRetryOn403", 0) != 0) {
    ++epoch_;
    conn_.BusyRetry(true, 0);
    return;
  }
  handleClientError();
}

void HttpProtocol::handleNotFound() {
  errorBody_ = true;
  if (conn_.hasAlternates()) {
    dropThisAddress("File Not Found, removing as alternate.\r\n", false);
    return;
  }
  ++epoch_;
  conn_.StopConnection(true);
  if (conn_.destroying_) return;
  if (!conn_.quiet()) {
    if (segmentedItem() && conn_.segment_ != 0) return;  // segment 0 reports for the item
    conn_.postEvent(kEvNotFound, 0);
  }
  conn_.recordItemError(resources::LoadString(375));
  conn_.failed_ = true;
  conn_.failTransfer(false);
}

void HttpProtocol::handleClientError() {
  failOnStatus(true);
}

void HttpProtocol::handleServerError() {
  failOnStatus(false);
}

// A refusal: another address is tried when there is one; otherwise the item fails with the
// status's error text (a client error also tells the user the status and reason).
void HttpProtocol::failOnStatus(bool tellUser) {
  errorBody_ = true;
  // The proxy wants a login this program cannot give it: every address would fail alike, so the
  // item ends here, with words that name the proxy and say how to give it a login.
  const bool proxyLogin = status_ == 407 && viaProxy() && !tunnelEstablished_;
  if (conn_.hasAlternates() && !proxyLogin) {
    dropThisAddress("Server Error, removing as alternate.\r\n", false);
    return;
  }
  ++epoch_;
  conn_.StopConnection(true);
  if (conn_.destroying_) return;
  conn_.recordItemError(proxyLogin ? resources::LoadString(kIdsProxyLoginMark) : errorText());
  conn_.failed_ = true;
  if (proxyLogin) {
    // Told in unattended runs too, briefly: nothing else would say why nothing downloads.
    Context().ask(proxyLoginText(status_, reason_), ui::MB_OK | ui::MB_ICONERROR,
                  conn_.quiet() ? kQuietNoticeSeconds : kBoxSeconds);
    if (conn_.destroying_) return;
  } else if (tellUser && !conn_.quiet()) {
    char text[1024];
    std::snprintf(text, sizeof text, resources::LoadString(121).c_str(), status_, reason_.c_str());
    conn_.showMessage(text, ui::MB_OK | ui::MB_ICONERROR, kBoxSeconds);
    if (conn_.destroying_) return;
  }
  conn_.failTransfer(false);
}

void HttpProtocol::refuseAnswer(std::string_view why) {
  errorBody_ = true;
  const std::string reason(why);
  if (conn_.hasAlternates()) {
    dropThisAddress(reason + ", removing as alternate.\r\n", true);
    return;
  }
  ++epoch_;
  log(reason + ".  Nothing of the answer is written.\r\n", true, 1);
  conn_.StopConnection(true);
  if (conn_.destroying_) return;
  conn_.recordItemError(resources::LoadString(kIdsAnswerRefused) + reason);
  conn_.failed_ = true;
  if (!conn_.quiet()) {
    conn_.showMessage(reason + ".\r\n\r\n" + conn_.address_, ui::MB_OK | ui::MB_ICONERROR,
                      kBoxSeconds);
    if (conn_.destroying_) return;
  } else {
    // Unattended, other failures become log lines; this one is told all the same, briefly:
    // a run must not end on a server's refusal to give the publisher's file without a word.
    Context().ask(reason + ".\r\n\r\n" + conn_.address_, ui::MB_OK | ui::MB_ICONERROR,
                  kQuietNoticeSeconds);
    if (conn_.destroying_) return;
  }
  conn_.failTransfer(false);
}

}  // namespace transfer
