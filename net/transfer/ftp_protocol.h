#pragma once
// The FTP side of a transfer connection whose address is ftp:// (and no HTTP proxy carries it):
// one state machine driven by the replies on the control socket. It logs in (directly or
// through one of the seven kinds of FTP proxy), learns the system and the features, then for
// the file sets the image type, asks for its date and size, tests and uses restart offsets,
// opens the data connection passively or actively (switching when one way is refused) and
// retrieves the file, whose bytes go through the connection's output path like HTTP body
// bytes. Every refusal is sorted into login failure, busy server (with the server's wait),
// missing file or a reason to try another address. See docs/ftp-transfer.md.
//
// It is a part of CHMInternet and reaches into the connection's state directly (a friend);
// everything runs on the user-interface thread inside the connection's handlers.
#include <cstdint>
#include <string>
#include <string_view>

#include "net/ftp/ftp_login.h"
#include "net/ftp/ftp_reply.h"
#include "platform/net_socket.h"

class CMyAsyncSocket;

namespace transfer {

class CHMInternet;

// The step of the FTP state machine: an even value names the command about to be sent, the
// odd value after it the reply awaited (SendFtpCommand adds one after sending). The values are
// the step numbers the documentation and the debug trace use. Steps 92/93 and 98/99 are taken
// by no command; a close of the control connection in them is ignored.
enum class FtpStep : int32_t {
  kGreeting = 0,
  kUser = 2,
  kUserReply = 3,
  kPass = 4,
  kPassReply = 5,
  kType = 6,
  kTypeReply = 7,
  kPort = 8,
  kPortReply = 9,
  kRest = 10,
  kRestReply = 11,
  kRestTest = 12,
  kRestTestReply = 13,
  kPasv = 14,
  kPasvReply = 15,
  kEpsv = 16,
  kEpsvReply = 17,
  kRetr = 20,
  kRetrReply = 21,
  kRetrMore = 22,
  kRetrMoreReply = 23,
  kProxyUser = 30,
  kProxyUserReply = 31,
  kProxyPass = 32,
  kProxyPassReply = 33,
  kSyst = 40,
  kSystReply = 41,
  kCwd = 42,
  kCwdReply = 43,
  kPwd = 44,
  kPwdReply = 45,
  kAcct = 46,
  kAcctReply = 47,
  kFeat = 58,
  kFeatReply = 59,
  kMdtm = 70,
  kMdtmReply = 71,
  kAbor = 80,
  kAborReply = 81,
  kSize = 90,
  kSizeReply = 91,
  kStep92 = 92,
  kStep93 = 93,
  kSizeNoSlash = 94,
  kSizeNoSlashReply = 95,
  kStep98 = 98,
  kStep99 = 99,
  kAuthTls = 110,
  kAuthTlsReply = 111,
  kPbsz = 112,
  kPbszReply = 113,
  kProt = 114,
  kProtReply = 115,
  kAuthSsl = 116,
  kAuthSslReply = 117,
  kCcc = 120,
  kCccReply = 121,
};
// "USER reply (3)": the step's name and number, for the debug trace.
std::string FtpStepName(FtpStep step);

class FtpProtocol {
 public:
  explicit FtpProtocol(CHMInternet& conn) : conn_(conn) {}

  // Clears the per-request state (each request gets a fresh control connection).
  void ResetRequest();
  // Opens the output file and the control connection for the connection's ftp:// or ftps://
  // address. ftps:// speaks TLS from the first byte (port 990 by default); with "FtpsExplicit"
  // or on port 21 it logs in with AUTH TLS instead, as does ftp:// once a server asked for a
  // secure login. Either way the login and the data go in TLS, never in clear.
  void Connect();

  // Socket notifications, by the offset within their block (kSocket*Offset).
  void OnControlMessage(uint32_t offset, int error);
  void OnDataMessage(uint32_t offset, int error);
  // Every expected byte is in (the connection's body-complete message).
  void OnAllDataIn();
  // Timer 12: the TLS handshake of the control connection starts (after AUTH was accepted).
  void OnSecureTimer();
  // The control connection's handshake is complete (kMsgFtpStep): PBSZ 0, PROT P, the login.
  void OnSecureStep();

  // ---- Read by tests and the connection ----
  FtpStep Step() const { return state_; }
  const std::string& SystemName() const { return system_.name; }
  const std::string& Dialogue() const { return dialogue_; }
  int64_t ServerSize() const { return serverSize_; }
  bool Passive() const { return passive_; }

 private:
  // ---- ftp_control.cpp: the control connection, replies and commands ----
  void ReadFtpReplies();
  // One complete reply, by the phase of the connection.
  void onReply(int code);
  void SendFtpCommand(std::string_view text);
  // This address is done for good (a reply past the reader's bounds, too many replies to one
  // command, a size other than the build's): another address takes over, or the item fails
  // with why.
  void failThisAddress(const std::string& why);
  void OnFtpControlClosed();
  void log(std::string_view text, bool error = false);
  // The login must go in TLS: an ftps:// address, or a server that asked for it.
  bool mustBeSecure() const;
  // A command about to leave in clear although the login must be secure: the item fails.
  bool refuseClear(std::string_view command);
  // The item fails with ERR:NoSSL: and the reason (AUTH or PROT refused).
  void failNoSecurity(std::string_view why);
  bool sameControl(const CMyAsyncSocket* socket, uint32_t epoch) const;

  // ---- ftp_login_steps.cpp ----
  void OnFtpLoginReply(int code);
  void onLoggedIn();
  void sendUser();
  void onLoginRefused(int code);
  net::ftp::LoginNames loginNames() const;
  // AUTH accepted: the handshake of the control connection starts on timer 12.
  void startSecureControl();
  // After the greeting (implicit TLS) or PROT P: the login proper.
  void startLogin();

  // ---- ftp_file_steps.cpp ----
  void StartFtpFile();
  void OnFtpTransferReply(int code);
  void afterTypeOrCwd();
  void sendSize(bool withoutSlash);
  void sendRestOrRetr();
  void sendRest(int64_t offset);
  void sendRetr();
  void onSizeReply(int64_t size);
  void onRetrStarted();
  void onRestRefused();
  // The file's path as sent: only the name in CWD mode, without "/" once that retry is on.
  std::string commandPath() const;

  // ---- ftp_data.cpp ----
  void ChooseDataMode();
  // Where a passive data connection goes: the control connection's peer (see dataHost).
  std::string dataHost() const;
  void onEpsvRefused();
  // A 229 (extended) or 227 reply: only its port is taken.
  void OnPassiveReply(std::string_view text, bool extended);
  void onDataAccept();
  // With PROT P: TLS on the new data connection, resuming the control connection's session.
  void startDataTls();
  void onDataConnectFailed(int error);
  void receiveData(bool drain);
  void onDataClosed();
  // Ends the request once both the data and the control connection say the file is over.
  void maybeEnd();
  void finish();

  // ---- ftp_refusals.cpp ----
  void OnFtpFileError(int code);
  // A refusal of the file steps that no rule takes: the item fails.
  void failFileStep();
  void dropAddressOrRetry(bool notFoundEvent);
  void giveUpLogin();

  // ---- helpers ----
  bool segmentedItem() const;
  bool hasAlternates() const;
  bool quietRun() const;

  CHMInternet& conn_;

  // The only writer of state_; traces every change in the debug mode.
  void setStep(FtpStep next);

  FtpStep state_ = FtpStep::kGreeting;
  uint32_t epoch_ = 0;  // raised whenever the request is given up, restarted or ended
  net::ftp::ReplyReader reader_;
  int repliesSinceCommand_ = 0;  // complete replies since the last command (or the connect)
  // The host the control connection was opened to (an address, a name a SOCKS proxy
  // resolves, or the FTP proxy).
  std::string controlTarget_;
  // The control target that refused EPSV: PASV from then on (kept across requests).
  std::string epsvRefusedBy_;
  // Active mode: the only source address the listener takes a connection from.
  platform::NetAddress activePeer_;
  std::string dialogue_;
  std::string lastLine_;
  net::ftp::SystemType system_;
  net::ftp::ProxyStyle proxyStyle_ = net::ftp::ProxyStyle::kNone;
  bool targetNamed_ = false;      // OPEN / SITE sent, USER follows
  bool connectReplyDue_ = false;  // CONNECT and USER went together: CONNECT's reply first
  bool loggedIn_ = false;
  bool tlsWanted_ = false;    // a server asked for a secure login: AUTH TLS from now on
  bool implicitTls_ = false;  // ftps:// speaking TLS from the first byte
  bool protectData_ = false;  // PROT P accepted: data connections speak TLS
  bool resumeTested_ = false;
  bool resumeTestAccepted_ = false;
  bool switchedToPassive_ = false;
  bool switchedToActive_ = false;
  bool passive_ = true;
  bool noSlash_ = false;  // the path goes without its initial "/"
  bool slashRetried_ = false;
  bool useCwd_ = false;
  bool typeSent_ = false;
  bool abortSent_ = false;
  bool fileErrorMark_ = false;
  std::string filePath_;   // decoded
  std::string directory_;  // decoded
  std::string loginDirectory_;
  int64_t serverSize_ = -1;  // -1 unknown
  int64_t offset_ = 0;       // the REST offset of the request
  // The end of a retrieval needs the data connection closed (or every byte in) and the
  // control's word on it (226, or a closed control connection).
  bool retrStarted_ = false;
  bool dataClosed_ = false;
  bool controlDone_ = false;
  bool controlOk_ = false;
  bool dataStarted_ = false;
  bool ended_ = false;
};

}  // namespace transfer
