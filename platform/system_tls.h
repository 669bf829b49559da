#pragma once
// The system's own TLS client, for builds where no TLS library comes with the program
// (Windows: Schannel). Linux builds use OpenSSL in net/tls/ and have no back-end for this.
//
// One client session over a connected, non-blocking socket, in the shape of tls::TlsSession:
// nothing waits; every call does what the socket allows now and says what it needs next. The
// server's certificate is checked against the system's trusted roots and the host name (or,
// for a dotted address, the certificate's IP entries); TLS 1.2 at least. See docs/tls.md.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/net_socket.h"

namespace platform {

enum class TlsStep {
  kOk,         // done (handshake), or bytes moved (read, write)
  kWantRead,   // nothing more until the socket is readable
  kWantWrite,  // nothing more until the socket is writable
  kClosed,     // the peer ended the session (close_notify, or a bare close)
  kFailed,     // see error() and socketError()
};

class SystemTlsClient {
 public:
  // A client session on fd for hostName; nullptr with *error set when the system cannot make
  // one. resumeFrom: an established session of the same program whose TLS session may be
  // resumed (its credentials are shared, so the system's session cache offers it).
  static std::unique_ptr<SystemTlsClient> Make(SocketFd fd, std::string_view hostName,
                                               std::string* error,
                                               const SystemTlsClient* resumeFrom);
  virtual ~SystemTlsClient() = default;

  virtual TlsStep Handshake() = 0;
  virtual bool handshakeDone() const = 0;
  virtual TlsStep Read(char* buffer, size_t size, size_t* got) = 0;
  // After kWantWrite the next call must offer the same bytes again.
  virtual TlsStep Write(const void* data, size_t size, size_t* sent) = 0;
  // Decrypted bytes, or a whole record, wait inside the session.
  virtual bool hasBufferedBytes() const = 0;
  virtual bool resumed() const = 0;
  // The server ended the session with close_notify, not with a bare close.
  virtual bool closeNotifyReceived() const = 0;
  // Sends close_notify when the session is up; does not wait for the answer.
  virtual void Shutdown() = 0;
  virtual const std::string& error() const = 0;
  virtual int socketError() const = 0;
  // "TLSv1.2", "TLSv1.3" once the handshake is done.
  virtual std::string protocolVersion() const = 0;
};

}  // namespace platform
