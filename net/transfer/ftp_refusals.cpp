// Refusals of the FTP file steps: a missing file, a server that wants uploads first, a data
// connection it cannot open, and the steps no other rule takes.
#include "items/download_item.h"
#include "net/transfer/ftp_protocol.h"
#include "net/transfer/hm_internet.h"
#include "resources/strings.h"
#include "ui/model/message_box.h"

namespace transfer {
namespace {

// Turns a refused FTP file step into a retry, a change of address or a failure. The cheap retries
// come first and keep the connection: the path without its leading slash, then the other data
// mode. After those, the paths that end the attempt raise epoch_ before StopConnection() and check
// destroying_ after it, since the stop can lead to the connection being torn down.
constexpr int kIdsNotFound = 375;       // "ERR:NotFound: "
constexpr int kIdsUnknownError = 549;   // "ERR:???"
constexpr int kIdsNeedCredits = 1042;   // "ERR:NeedCredits:"
constexpr int kIdsServerMessage = 860;  // "Message from FTP Server:"
constexpr int kIdsUploadFirst = 861;    // "It appears this server requires ... upload ..."

}  // namespace

void FtpProtocol::dropAddressOrRetry(bool notFoundEvent) {
  CHMInternet& c = conn_;
  ++epoch_;
  // Copied before the stop, so the address removed below is the one that refused, whatever happens
  // to address_ in between.
  const std::string address = c.address_;
  c.StopConnection(true);
  if (c.destroying_) return;
  if (hasAlternates()) {
    c.removeAlternate(address);
    if (c.switchToNextAlternate() || c.destroying_) return;
  }
  if (notFoundEvent) {
    c.postEvent(kEvNotFound, 1);
    return;
  }
  c.BusyRetry(true, 0);
}

void FtpProtocol::OnFtpFileError(int code) {
  CHMInternet& c = conn_;
  fileErrorMark_ = true;
  if (c.received_ > 0) return;
  // slashRetried_ limits this to one try: "/pub/a.zip" refused again falls through to the rules
  // below.
  if (!useCwd_ && !slashRetried_ && !filePath_.empty() && filePath_[0] == '/') {
    slashRetried_ = noSlash_ = true;
    log("Trying without initial '/' character.\r\n", true);
    return ChooseDataMode();  // a fresh data connection for the next RETR
  }
  // Either flag blocks a second switch, so a 425 in both modes ends in the general handling at the
  // bottom instead of alternating for ever.
  if ((code == 425 || code == 423) && !switchedToPassive_ && !switchedToActive_) {
    // The data connection failed: the other mode may get through.
    log(passive_ ? "Switching and trying PORT FTP mode.\r\n"
                 : "Switching and trying PASV FTP mode.\r\n",
        true);
    (passive_ ? switchedToActive_ : switchedToPassive_) = true;
    return ChooseDataMode();
  }
  const std::string text = reader_.Text();
  const bool credits = net::ftp::NeedsCreditsReply(text);
  if (code == 450 || code == 550) {
    if (quietRun()) {
      // Unlike dropAddressOrRetry(), this moves on without removing the refusing address from the
      // alternates.
      if (hasAlternates()) {
        ++epoch_;
        c.StopConnection(true);
        if (!c.destroying_ && !c.switchToNextAlternate() && !c.destroying_) c.BusyRetry(true, 0);
        return;
      }
      c.recordItemError(resources::LoadString(credits ? kIdsNeedCredits : kIdsUnknownError) +
                        std::to_string(c.itemNumber_));
      ++epoch_;
      c.StopConnection(true);
      if (c.destroying_) return;
      c.failed_ = true;
      c.postEvent(kEvGaveUp);
      return;
    }
    if (net::ftp::ContainsNoCase(text, "No port specified")) return ChooseDataMode();
    if (net::ftp::MissingFileReply(text)) return dropAddressOrRetry(true);
    std::string message;
    if (credits) message = resources::LoadString(kIdsUploadFirst) + "\r\n\r\n";
    message += resources::LoadString(kIdsServerMessage) + "\r\n" + text;
    if (hasAlternates()) return dropAddressOrRetry(false);
    ++epoch_;
    // The box may stay up for kBoxSeconds, and the connection can be torn down meanwhile, hence
    // the check before StopConnection().
    c.showMessage(message, ui::MB_OK | ui::MB_ICONEXCLAMATION, kBoxSeconds);
    if (c.destroying_) return;
    c.StopConnection(true);
    if (c.destroying_) return;
    c.recordItemError(resources::LoadString(kIdsNotFound) + std::to_string(c.itemNumber_));
    c.failed_ = true;
    c.failTransfer(true);
    return;
  }
  if (hasAlternates()) return dropAddressOrRetry(false);
  ++epoch_;
  c.StopConnection(true);
  if (c.destroying_) return;
  if (quietRun()) {
    c.failed_ = true;
    c.postEvent(kEvGaveUp);
    return;
  }
  // A connection without a segment has segment_ -1 and is not segmentedItem(), so it still posts
  // the event.
  if (segmentedItem() && c.segment_ != 0) return;  // segment 0 reports for the item
  c.postEvent(kEvNotFound, 1);
}

void FtpProtocol::failFileStep() {
  CHMInternet& c = conn_;
  ++epoch_;
  if (!quietRun() && !segmentedItem()) {
    c.showMessage(lastLine_, ui::MB_OK | ui::MB_ICONEXCLAMATION, kBoxSeconds);
    if (c.destroying_) return;
  }
  c.StopConnection(true);
  if (c.destroying_) return;
  // Posted, not sent: the owner's handler does not run between these lines, so no destroying_
  // check is needed here.
  c.postEvent(kEvStopped);
  c.postEvent(kEvProgressStep);
  c.recordItemError(resources::LoadString(kIdsNotFound) + std::to_string(c.itemNumber_));
  c.failed_ = true;
  c.failTransfer(true);
}

}  // namespace transfer
