#pragma once
// TlsSession: the client side of TLS over one connected, non-blocking socket. It verifies the
// server's certificate against the system's trusted certificates (OpenSSL's default paths, so
// SSL_CERT_FILE and SSL_CERT_DIR apply), checks that the certificate names the host (or the
// address, for a dotted address), and sends the host name in the hello (SNI). Nothing here
// waits: every call does what the socket allows now and says what it needs next, so the
// owner (CMyAsyncSocket) drives it from the event loop's readiness notices. See docs/tls.md.
//
// The bytes go through platform::ReceiveBytes / SendBytes, so the OS calls stay in platform/
// and a broken pipe never raises a signal.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/net_socket.h"

namespace tls {

enum class TlsResult {
  kOk,         // done (handshake), or bytes moved (read, write)
  kWantRead,   // nothing more until the socket is readable
  kWantWrite,  // nothing more until the socket is writable
  kClosed,     // the peer ended the session (close_notify, or a bare close)
  kFailed,     // see error() and socketError()
};

class TlsSession {
 public:
  // A client session on fd for hostName. nullptr (with *error set) when OpenSSL cannot make
  // one, e.g. no usable context.
  // resumeFrom: an established session whose TLS session is offered for resumption (an FTP
  // data connection resumes its control connection's session; many servers insist on it).
  static std::unique_ptr<TlsSession> Client(platform::SocketFd fd, std::string_view hostName,
                                            std::string* error,
                                            const TlsSession* resumeFrom = nullptr);
  ~TlsSession();
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  // Advances the handshake. kOk once it is complete and the certificate was accepted.
  TlsResult Handshake();
  bool handshakeDone() const { return handshakeDone_; }
  // Up to size decrypted bytes into buffer; *got is set with kOk.
  TlsResult Read(char* buffer, size_t size, size_t* got);
  // Encrypts and sends up to size bytes; *sent is set with kOk. After kWantWrite the next
  // call must offer the same bytes again (at any address).
  TlsResult Write(const void* data, size_t size, size_t* sent);
  // Whether OpenSSL holds bytes already taken from the socket (a record not read out yet).
  bool hasBufferedBytes() const;
  // The peer ended the session with close_notify, not with a bare close of the connection.
  bool closeNotifyReceived() const;
  // The handshake resumed an earlier session instead of making a new one.
  bool resumed() const;
  // Sends close_notify when the session is up; does not wait for the answer.
  void Shutdown();

  // Why the session failed: the certificate's subject and the reason for a refused
  // certificate ("certificate is not trusted", "certificate is for another host", ...), or
  // what broke the handshake.
  const std::string& error() const { return error_; }
  // The failure in the socket numbering (10054 for a reset or a close during the handshake,
  // 10053 for a refused certificate or a protocol failure).
  int socketError() const { return socketError_; }
  // The negotiated protocol version ("TLSv1.3") once the handshake is done.
  std::string protocolVersion() const;

 private:
  struct Impl;
  explicit TlsSession(std::unique_ptr<Impl> impl);
  TlsResult failed(int sslResult, std::string_view during);

  std::unique_ptr<Impl> impl_;
  bool handshakeDone_ = false;
  std::string error_;
  int socketError_ = 0;
};

// The text for a certificate refusal: reason and subject, e.g.
// "certificate is not trusted: CN=example.org (unable to get local issuer certificate)".
std::string CertificateFailureText(long verifyError, std::string_view subject);

}  // namespace tls
