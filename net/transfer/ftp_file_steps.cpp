// The FTP file steps after the login: TYPE I, CWD (when the directory needs it), the file's
// date and size, the resume test, REST and RETR, and the replies of the retrieval.
#include <algorithm>
#include <random>

#include "app/store/settings.h"
#include "items/download_item.h"
#include "net/output/file_cache.h"
#include "net/transfer/ftp_protocol.h"
#include "net/transfer/hm_internet.h"
#include "resources/strings.h"
#include "ui/model/message_box.h"

namespace transfer {
namespace {

// Takes one file request from the end of the login through the replies to its retrieval. Each
// sending method sets an even step and sends one command; the reply comes to OnFtpTransferReply,
// which reads state_ to choose what follows: TYPE, CWD if wanted, MDTM if wanted, SIZE, the data
// connection, REST, RETR. The step is set before the command goes out, because SendFtpCommand then
// moves it on to the reply value. Giving the request up raises epoch_, which tells code further up
// the call not to go on.
int32_t setting(std::string_view name, int32_t def) {
  return GetSetting(settings::kSharedConfig, name, def);
}

constexpr int kIdsServerProblem = 1059;  // "ERR:ServerProblem(?): "

// Uniform from 0 to n - 1. An n of 1 or less gives 0 without a draw, since the distribution needs
// an upper bound not below its lower one.
int64_t drawBelow(int64_t n) {
  static std::minstd_rand random(std::random_device{}());
  return n <= 1 ? 0 : std::uniform_int_distribution<int64_t>(0, n - 1)(random);
}

}  // namespace

// With useCwd_, "/pub/my files/a.zip" becomes "a.zip", relative to the directory CWD entered.
// Otherwise noSlash_ turns "/pub/a.zip" into "pub/a.zip".
std::string FtpProtocol::commandPath() const {
  std::string path = filePath_;
  if (useCwd_) {
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos) path = path.substr(slash + 1);
  } else if (noSlash_ && !path.empty() && path[0] == '/') {
    path.erase(0, 1);
  }
  return path;
}

void FtpProtocol::StartFtpFile() {
  const std::string rawDirectory = GetURLDirectory(conn_.path_);
  directory_ = GetURLDirectory(filePath_);
  // Settled before TYPE is sent, since the TYPE reply decides by it whether CWD comes next. A
  // space counts in either form, decoded or still written "%20".
  useCwd_ = directory_.find(' ') != std::string::npos ||
            rawDirectory.find("%20") != std::string::npos || setting("FtpAlwaysUseCwd", 0) != 0;
  setStep(FtpStep::kType);
  SendFtpCommand("TYPE I\r\n");
}

// Runs after both replies, and state_ tells them apart: CWD is sent only from the TYPE reply, so
// its own acceptance cannot send it again.
void FtpProtocol::afterTypeOrCwd() {
  if (state_ == FtpStep::kTypeReply && useCwd_) {
    std::string dir = directory_;
    // "/pub" goes as "pub", but a bare "/" stays, as CWD needs an argument.
    if (noSlash_ && dir.size() > 1 && dir[0] == '/') dir.erase(0, 1);
    setStep(FtpStep::kCwd);
    return SendFtpCommand("CWD " + dir + "\r\n");
  }
  if (state_ == FtpStep::kCwdReply && conn_.item_->HasExtraInfo(items::kNoStat))
    return ChooseDataMode();
  if (setting("SetToServerDate", 0) != 0) {
    setStep(FtpStep::kMdtm);
    return SendFtpCommand("MDTM " + commandPath() + "\r\n");
  }
  sendSize(false);
}

// The slash is dropped for this command only; noSlash_ is untouched, so RETR still sends the path
// as before. The separate step makes a second refusal go on without a size instead of asking a
// third time.
void FtpProtocol::sendSize(bool withoutSlash) {
  std::string path = commandPath();
  if (withoutSlash && !path.empty() && path[0] == '/') path.erase(0, 1);
  setStep(withoutSlash ? FtpStep::kSizeNoSlash : FtpStep::kSize);
  SendFtpCommand("SIZE " + path + "\r\n");
}

// A negative size means the reply held none, and nothing changes. On a mismatch the order of the
// tests matters: a file with integrity checks refuses this address, one with alternates drops it,
// and only then is the server's size adopted.
void FtpProtocol::onSizeReply(int64_t size) {
  CHMInternet& c = conn_;
  if (size < 0) return;
  serverSize_ = size;
  const int64_t itemSize = c.item_->GetSize();
  if (itemSize > 0 && itemSize != size && c.item_->HasIntegrityChecks()) {
    // The build's checks say what the file is; a server with another size has another file.
    // Its size is never taken and the checks stay.
    return failThisAddress("the server gives the file's size as " + std::to_string(size) +
                           " bytes; the build says " + std::to_string(itemSize) + " bytes");
  }
  if (itemSize > 0 && itemSize != size) {
    if (hasAlternates()) {
      log("Different Size, removing as alternate.\r\n", true);
      return dropAddressOrRetry(false);
    }
    // The file changed on the server: its piece checksums no longer describe it.
    items::DownloadItem& item = *c.item_;
    if (!item.GetPieceChecksum(0).empty() || item.IsSegmented()) {
      c.showMessage(
          "File Size Does Not Match!\r\n\r\nThe file may have been changed on the server since "
          "XHaulmarkParcelX was created!  Downloading the available file.",
          ui::MB_OK | ui::MB_ICONEXCLAMATION, ui::kNoTimeout);
      // The connection may be torn down while the message is up, so this is tested before the item
      // is changed.
      if (c.destroying_) return;
    }
    log("File size mismatch!  " + std::to_string(size) + " != " + std::to_string(itemSize) + "\r\n",
        true);
    // Counts at least one piece, so checksum 0 is cleared even when SegmentCount is 0.
    for (int32_t n = 0; n < std::max(item.SegmentCount(), 1); ++n)
      item.SetPieceChecksum(n, "");
    item.SetSegmented(0);
    item.SetSize(size);
  }
  if (itemSize == 0) c.item_->SetSize(size);
  // The bytes still to come: size 1000 with start 400 leaves 600. A start beyond the size gives 0,
  // not a negative count.
  c.expected_ = std::max<int64_t>(0, size - c.start_);
}

void FtpProtocol::sendRestOrRetr() {
  CHMInternet& c = conn_;
  offset_ = c.start_;
  if (offset_ > 0) return sendRest(offset_);
  if (resumeTested_ || c.item_->HasExtraInfo(items::kNoTestRest)) return sendRetr();
  // Whether this server can resume at all, asked while nothing depends on it.
  const int64_t test =
      serverSize_ >= 101 ? std::max<int64_t>(1, 2 + drawBelow(serverSize_ / 2)) : 1;
  // An unknown size (-1) or one below 101 tests offset 1. Size 1000 draws 0 to 499 and so tests 2
  // to 501, which lies inside the file.
  setStep(FtpStep::kRestTest);
  SendFtpCommand("REST " + std::to_string(test) + "\r\n");
}

void FtpProtocol::sendRest(int64_t offset) {
  CHMInternet& c = conn_;
  const int64_t itemSize = c.item_->GetSize();
  if (offset > 0 && itemSize > 0 && offset > itemSize && c.slot_ != 0) {
    log("Resume spot is past EOF!  " + std::to_string(offset) + " > " + std::to_string(itemSize),
        true);
    // Raised before the stop, so that a caller comparing epoch_ sees that this request is over.
    ++epoch_;
    c.StopConnection(true);
    if (!c.destroying_) c.postEvent(kEvNotNeeded);
    return;
  }
  offset_ = offset;
  setStep(FtpStep::kRest);
  SendFtpCommand("REST " + std::to_string(offset) + "\r\n");
}

// Works out expected_ again because start_ may have gone back to 0 after a refused REST, and
// clears the end flags so that an earlier retrieval cannot make this one look finished.
void FtpProtocol::sendRetr() {
  CHMInternet& c = conn_;
  if (serverSize_ >= 0) c.expected_ = std::max<int64_t>(0, serverSize_ - c.start_);
  retrStarted_ = dataClosed_ = controlDone_ = controlOk_ = false;
  setStep(FtpStep::kRetr);
  SendFtpCommand("RETR " + commandPath() + "\r\n");
}

void FtpProtocol::onRestRefused() {
  CHMInternet& c = conn_;
  // The server may still hold the test offset, so a RETR here could begin inside the file. A new
  // request, marked to skip the test, avoids that.
  if (state_ == FtpStep::kRestReply && offset_ == 0 && resumeTestAccepted_) {
    // It took the test but not a start at 0: never test this item again.
    c.item_->AddExtraInfo(items::kNoTestRest);
    setStep(FtpStep::kAbor);
    ++epoch_;
    return c.BusyRetry(true, 0);
  }
  if (hasAlternates() && offset_ > 0) {
    log("Server Won't Resume, removing as alternate.\r\n", true);
    return dropAddressOrRetry(false);
  }
  if (segmentedItem()) {
    ++epoch_;
    c.StopConnection(true);
    if (!c.destroying_) c.postEvent(kEvNotNeeded);
    return;
  }
  // An unsegmented item can still be fetched whole. Start, item and output all go back to 0 before
  // sendRetr, which counts the expected bytes from start_.
  resumeTested_ = true;
  c.resumable_ = false;
  c.postEvent(kEvResumeState, 0);
  c.start_ = offset_ = 0;
  c.item_->SetStart(0);
  if (c.output_) c.output_->Seek(0);
  sendRetr();
}

void FtpProtocol::onRetrStarted() {
  CHMInternet& c = conn_;
  retrStarted_ = true;
  c.postEvent(kEvProgressStep);
  // A size from SIZE takes precedence; only without one is the text of the RETR reply searched for
  // a number.
  if (serverSize_ >= 0) return;
  int64_t announced = net::ftp::ParseAnnouncedSize(reader_.Text());
  if (announced < 0) announced = net::ftp::ParseAnnouncedSize(lastLine_);
  if (announced < 0) return;
  const int64_t itemSize = c.item_->GetSize();
  if (itemSize > 0 && itemSize != announced && hasAlternates()) {
    log("Different Size, removing as alternate.\r\n", true);
    return dropAddressOrRetry(false);
  }
  // A number read out of free text does not outweigh the build's size of a checked file; the
  // checks decide about the bytes.
  if (itemSize > 0 && itemSize != announced && c.item_->HasIntegrityChecks()) return;
  c.expected_ = std::max<int64_t>(0, announced - c.start_);
}

void FtpProtocol::OnFtpTransferReply(int code) {
  CHMInternet& c = conn_;
  const std::string& text = reader_.Text();
  // A late end-of-transfer notice of an earlier retrieval.
  if (code == 226 && (state_ == FtpStep::kTypeReply || state_ == FtpStep::kCwdReply ||
                      state_ == FtpStep::kPortReply || state_ == FtpStep::kPasvReply ||
                      state_ == FtpStep::kEpsvReply))
    return;
  if (state_ == FtpStep::kRetrReply || state_ == FtpStep::kRetrMoreReply) {
    if (code < 200) return onRetrStarted();
    // Once the transfer has begun, an error code ends it instead of refusing the file: 426 after
    // some bytes sets controlOk_ to false, while 550 before any goes to OnFtpFileError.
    if (code < 400 || retrStarted_ || c.received_ > 0) {
      controlDone_ = true;
      controlOk_ = code < 400;
      return maybeEnd();
    }
    return OnFtpFileError(code);
  }
  if (!net::ftp::PositiveReply(code)) {
    switch (state_) {
      case FtpStep::kPortReply:
        // Either flag means the mode was already changed once; without this test PORT and PASV
        // could refuse in turn endlessly.
        if (switchedToPassive_ || switchedToActive_) return failFileStep();
        log("Switching and trying PASV FTP mode.\r\n", true);
        switchedToPassive_ = true;
        return ChooseDataMode();
      case FtpStep::kRestReply:
      case FtpStep::kRestTestReply:
        return onRestRefused();
      case FtpStep::kCwdReply:
        if (!slashRetried_ && directory_.size() > 1 && directory_[0] == '/') {
          slashRetried_ = noSlash_ = true;
          log("Trying without initial '/' character.\r\n", true);
          // Steps back to the TYPE reply so that afterTypeOrCwd sends CWD again, now without the
          // slash. slashRetried_ allows this once.
          setStep(FtpStep::kTypeReply);
          return afterTypeOrCwd();
        }
        return OnFtpFileError(code);
      case FtpStep::kMdtmReply:
        return sendSize(false);
      case FtpStep::kSizeReply:
        return sendSize(true);
      case FtpStep::kSizeNoSlashReply:
        return ChooseDataMode();
      case FtpStep::kEpsvReply:
        return onEpsvRefused();
      case FtpStep::kAborReply:
        log("No ABOR command to maybe fix no REST 0...Downloading.\r\n", true);
        break;  // handled as accepted
      default:
        return failFileStep();
    }
  }
  // 202 is in the positive range, so it must be caught before the switch below takes it as an
  // accepted command.
  if (code == 202 && state_ == FtpStep::kEpsvReply) return onEpsvRefused();  // "not implemented"
  if (code == 202 && state_ == FtpStep::kPasvReply) {
    // PASV "not implemented": the other way round.
    if (switchedToPassive_ || switchedToActive_) return failFileStep();
    log("Switching and trying PORT FTP mode.\r\n", true);
    switchedToActive_ = true;
    return ChooseDataMode();
  }
  switch (state_) {
    case FtpStep::kTypeReply:
      typeSent_ = true;
      return afterTypeOrCwd();
    case FtpStep::kCwdReply:
      return afterTypeOrCwd();
    case FtpStep::kMdtmReply: {
      const std::string date = net::ftp::ParseFileDate(text);
      log(date.empty() ? std::string("Didn't get file date...\r\n") : "Got Date: " + date);
      if (!date.empty() && c.item_->GetServerDate().empty()) c.item_->SetServerDate(date);
      return sendSize(false);
    }
    case FtpStep::kSizeReply:
    case FtpStep::kSizeNoSlashReply: {
      // Kept from before the call, because onSizeReply returns nothing and a changed epoch_ is how
      // its giving up shows here.
      const uint32_t epoch = epoch_;
      onSizeReply(net::ftp::ParseSizeReply(text));
      // Given up on this request (the address dropped, a new request maybe under way).
      if (c.destroying_ || epoch != epoch_ || !c.mainSocket_) return;
      return ChooseDataMode();
    }
    case FtpStep::kPortReply:
      return sendRestOrRetr();
    case FtpStep::kPasvReply:
      c.setStatus(resources::LoadString(110));
      return OnPassiveReply(text, false);
    case FtpStep::kEpsvReply:
      c.setStatus(resources::LoadString(110));
      return OnPassiveReply(text, true);
    case FtpStep::kRestReply:
      c.resumable_ = true;
      c.postEvent(kEvResumeState, 1);
      // The output must stand at the offset the server will send from before RETR starts the
      // bytes.
      if (c.output_) c.output_->Seek(offset_);
      return sendRetr();
    case FtpStep::kRestTestReply:
      resumeTestAccepted_ = true;
      resumeTested_ = true;
      c.resumable_ = true;
      c.postEvent(kEvResumeState, 1);
      // The accepted test left the server at the test offset; REST 0 puts it back, or the file
      // would arrive without its beginning.
      return sendRest(0);
    case FtpStep::kAborReply:
      resumeTested_ = true;
      if (c.output_) c.output_->Seek(offset_);
      return ChooseDataMode();
    default:
      return;
  }
}

}  // namespace transfer
