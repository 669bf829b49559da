#pragma once
// CMyAsyncSocket: a non-blocking TCP socket whose readiness arrives from the event loop and is
// passed on, as posted messages, to the transfer connection that owns it. The message block
// depends on the socket's kind; every message carries the error in wParam (socket numbering,
// see platform/net_socket.h) and 0 in lParam. A notification for an owner that is gone is
// dropped. See docs/sockets.md.
//
// Everything here runs on the loop thread. The socket registers itself as a message target of
// that thread's loop when it is created.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/url/url.h"
#include "platform/event_loop.h"
#include "platform/net_socket.h"

namespace tls {
class TlsSession;
}

enum class SocketKind : int {
  kNone = 0,
  FtpControl = 1,        // +20..25
  FtpDataAccepted = 2,   // +30..35: the active-mode listener and the connection taken on it
  FtpDataConnected = 3,  // +40..45: passive-mode data connection
  HttpConnection = 7,    // +10..15: HTTP, and FTP through an HTTP proxy
  PeerConnection = 8,    // +80..85: handled by nobody
};

// Offsets of the notifications within a kind's block.
inline constexpr uint32_t kSocketAcceptOffset = 0;
inline constexpr uint32_t kSocketCloseOffset = 1;
inline constexpr uint32_t kSocketConnectOffset = 2;
inline constexpr uint32_t kSocketOobOffset = 3;
inline constexpr uint32_t kSocketReceiveOffset = 4;
inline constexpr uint32_t kSocketSendOffset = 5;

// First message of a kind's block (WM_USER + 10 for HttpConnection, ...); 0 for kNone.
uint32_t SocketMessageBase(SocketKind kind);

inline constexpr long kAllSocketEvents =
    FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE;
inline constexpr long kListenerEvents = kAllSocketEvents & ~FD_CLOSE;

// Whether a connect result means failure: false with a last error other than 0, 87 (invalid
// parameter), 10035 (would block: under way) and 0xFFFF.
bool IsConnectFailure(int result, int lastError);

class CMyAsyncSocket : public platform::MessageTarget {
 public:
  static constexpr size_t kLinePeek = 4096;
  static constexpr size_t kPendingPeek = 31;
  static constexpr size_t kLastNewlinePeek = 1023;
  static constexpr size_t kHeaderPeek = 15999;
  // ReadHeaderBlock: a line longer than kHeaderPeek bytes waits; it cannot be a header line.
  static constexpr long kHeaderLineTooLong = -2;
  static constexpr int kPartialReadsBeforeTaking = 10;

  CMyAsyncSocket();
  ~CMyAsyncSocket() override;

  void setTargetWindow(platform::TargetHandle target) { targetWindow_ = target; }
  platform::TargetHandle targetWindow() const { return targetWindow_; }
  void setKind(SocketKind kind) { kind_ = kind; }
  SocketKind kind() const { return kind_; }

  // A stream socket on bindAddress (default: any IPv4 address) and port 0 with the standard
  // options, its events selected, created under the machine-wide lock "HM_MakinSockets". False
  // with the last error set. A connect to an address of the other family replaces the socket
  // by one of that family.
  bool Create(long events = kAllSocketEvents,
              const platform::NetAddress& bindAddress =
                  platform::NetAddress::Any(platform::NetAddress::kIPv4));
  // Takes over a connected (or listening) socket: selects its events on this object. A
  // connected socket reports its connect at once.
  bool Attach(platform::SocketFd fd, long events = kAllSocketEvents);
  // Gives the handle up without closing it.
  platform::SocketFd Detach();
  // Closes when the handle is valid.
  void Close();
  platform::SocketFd socketHandle() const { return fd_; }

  // 1 when connected; otherwise 0 with the last error set, where 10035 means that a direct
  // connect is under way: test the result with IsConnectFailure. Through SOCKS (when the
  // proxy settings ask for it) the handshake runs here, keeping messages running, and the
  // connected socket then reports its connect like a direct one.
  // host: a name, an address (IPv6 with or without brackets), or a list of addresses as a
  // lookup gives them (address_list.h). With several addresses the connect races them (RFC
  // 8305, "Happy Eyeballs"): the first address, then every kAttemptDelayMs (at once when an
  // attempt fails) the next one, the families taking turns; the first to connect is kept and
  // the others are closed. The owner sees one connect notice: success, or the error of the
  // last attempt when all failed.
  int ConnectSocket(std::string_view host, uint16_t port, URLScheme scheme);
  static constexpr uint32_t kAttemptDelayMs = 250;

  // Bytes read, 0 at orderly close, -1 on error. Asks for the next read notification.
  long Receive(void* buffer, size_t size);
  // Bytes sent or -1; a send that would block asks for the next send notification.
  long Send(const void* data, size_t size, int flags = 0);
  // Sends the whole text over as many partial sends as it takes. -1 as soon as one send fails
  // (a full send buffer too: 10035, and the send notification follows when there is room);
  // *sentBefore then tells how much went out before.
  long SendAll(std::string_view text, size_t* sentBefore = nullptr);

  // ---- TLS (see docs/tls.md) ----
  // Speaks TLS as a client to hostName on this socket from now on: the certificate must be
  // trusted by the system (SSL_CERT_FILE / SSL_CERT_DIR apply) and name the host (or the
  // address, for a dotted one); the name goes out as SNI. Call it after ConnectSocket (the
  // connect under way or done, SOCKS included) or on an established connection (after a
  // proxy's CONNECT answer, an FTP AUTH TLS reply, a data connection's connect). The handshake
  // runs on the loop; the owner then gets its connect notice (error 0), followed by a send
  // notice, and nothing in between: until then Send and Receive would block (10035), and the
  // readers see nothing. When it fails, the owner gets a close notice with the socket error
  // and tlsFailed() / tlsError() say why ("certificate is not trusted: CN=... (...)"). After
  // the handshake Receive, Send, SendAll, PeekBytes, HasPendingData and the readers work on
  // the decrypted bytes. False only when the socket is not open or TLS was started already.
  // resumeFrom: a socket whose TLS session this one offers to resume (an FTP data connection
  // resumes its control connection's session, which many FTP servers require); it must
  // outlive this call only.
  bool StartTls(std::string_view hostName, const CMyAsyncSocket* resumeFrom = nullptr);
  // StartTls was called on this connection.
  bool secure() const { return tlsWanted_; }
  // The handshake is complete and the certificate was accepted.
  bool tlsReady() const;
  // The handshake resumed the session offered with StartTls.
  bool tlsResumed() const;
  bool tlsFailed() const { return !tlsError_.empty(); }
  const std::string& tlsError() const { return tlsError_; }

  bool HasPendingData();
  // Up to n waiting bytes, left in the socket. Count, -1 when nothing waits, 0 on other errors.
  long PeekBytes(std::string& out, size_t n);
  // The FTP reply reader and the line-by-line body reader (see docs/sockets.md).
  long ReadLine(std::string& out);
  long ReadLineLong(std::string& out);
  long ReadToLastNewline(std::string& out);
  long ReadHeaderBlock(std::string& out);

  bool closed() const { return closed_ != 0; }
  uint64_t lastReadTick() const { return lastReadTick_; }
  bool dataArrived() const { return dataArrived_; }
  void clearDataArrived() { dataArrived_ = false; }
  const std::string& partialLine() const { return partialLine_; }
  int partialCount() const { return partialCount_; }

  intptr_t OnMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) override;

 private:
  long readLine(std::string& out, bool takeLong);
  // Up to n waiting bytes copied into buffer and left waiting: count, -1 when nothing waits, 0
  // on another error (socket_readers.cpp).
  long peekWaiting(std::string& buffer, size_t n);
  // Reads exactly the bytes of a peeked prefix that the caller decided to take.
  long consume(size_t n, std::string& out);
  // After a peek that left data unread: read notifications resume shortly, not at once, so a
  // reader waiting for the rest of a line or header does not spin the loop.
  void reenableReadSoon();
  void forward(uint32_t offset, int error);
  // The error a close is told with (see the definition).
  int closeError(int error) const;
  void onSocketNote(long event, int error);
  bool select(long events);
  int connectThroughSocks(std::string_view host, uint16_t port, URLScheme scheme);
  // Happy Eyeballs: racing the addresses of a connect.
  platform::SocketFd newSocket(platform::NetAddress::Family family);
  void replaceFd(platform::SocketFd fd);
  // Starts the next waiting address; *started tells whether one is under way. With primary
  // the new socket replaces fd_ (which failed), else it races beside it.
  bool startNextAttempt(bool primary);
  void onAttemptNote(platform::SocketFd fd, long event, int error);
  void closeFd(platform::SocketFd fd);
  void endRace();
  bool racing() const { return !waiting_.empty() || !racing_.empty(); }
  // TLS (async_socket.cpp)
  void beginHandshake();
  void stepHandshake();
  void tlsFail(std::string text, int error);
  bool onTlsNote(long event, int error);
  long tlsReceive(void* buffer, size_t size);
  long tlsSend(const void* data, size_t size);
  // Decrypts into dst until want bytes are there or the socket has no more; the count.
  size_t tlsReadInto(char* dst, size_t want);
  // Decrypts into the plaintext buffer until it holds want bytes or the socket has no more.
  void fillPlain(size_t want);
  size_t plainWaiting() const { return plain_.size() - plainFrom_; }
  void afterTlsRead();
  void postReadNote();
  void resetTls();

  platform::SocketFd fd_ = platform::kInvalidSocket;
  long events_ = 0;
  platform::TargetHandle targetWindow_ = platform::kNoTarget;
  SocketKind kind_ = SocketKind::kNone;
  int32_t closed_ = 0;
  std::string partialLine_;
  int partialCount_ = 0;
  uint64_t lastReadTick_ = 0;
  bool dataArrived_ = false;
  bool reenableArmed_ = false;
  // Expires with the object: a handler run during the SOCKS wait may delete this socket.
  std::shared_ptr<int> lifeToken_ = std::make_shared<int>(0);
  bool connected_ = false;
  // Happy Eyeballs: addresses not tried yet, the other attempts under way beside fd_, the
  // port, and the error of the last attempt that failed.
  std::vector<platform::NetAddress> waiting_;
  std::vector<platform::SocketFd> racing_;
  uint16_t racePort_ = 0;
  int raceError_ = 0;
  // TLS: the session, decrypted bytes not taken yet (from plainFrom_), the state of the read
  // side, and why the session failed.
  bool tlsWanted_ = false;
  std::string tlsHost_;
  std::shared_ptr<tls::TlsSession> tls_;  // shared with a data connection that resumes it
  std::shared_ptr<tls::TlsSession> resumeFrom_;
  std::string plain_;
  size_t plainFrom_ = 0;
  bool tlsEnded_ = false;  // the peer ended the session: reads give 0
  int tlsReadError_ = 0;   // a broken session: reads give -1 with this error
  bool readNotePosted_ = false;
  bool closeHeld_ = false;  // the peer closed while decrypted bytes still wait
  int closeHeldError_ = 0;
  std::string tlsError_;
};
