// The Windows build's TLS: none yet. Every secure connection is refused before a byte is sent,
// with a reason the user can read, so https:// and FTPS never fall back to clear text.
#include "net/tls/tls_session.h"

namespace tls {

struct TlsSession::Impl {};

std::unique_ptr<TlsSession> TlsSession::Client(platform::SocketFd, std::string_view,
                                               std::string* error, const TlsSession*) {
  if (error) *error = "secure connections (https, FTPS) are not supported by this Windows build";
  return nullptr;
}

TlsSession::TlsSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TlsSession::~TlsSession() = default;

// No session is ever made, so none of these can be reached; they fail as a dead session would.
TlsResult TlsSession::Handshake() {
  return TlsResult::kFailed;
}
TlsResult TlsSession::Read(char*, size_t, size_t*) {
  return TlsResult::kFailed;
}
TlsResult TlsSession::Write(const void*, size_t, size_t*) {
  return TlsResult::kFailed;
}
bool TlsSession::hasBufferedBytes() const {
  return false;
}
bool TlsSession::resumed() const {
  return false;
}
void TlsSession::Shutdown() {}
std::string TlsSession::protocolVersion() const {
  return {};
}
TlsResult TlsSession::failed(int, std::string_view) {
  return TlsResult::kFailed;
}

std::string CertificateFailureText(long, std::string_view subject) {
  return "certificate is not accepted: " + std::string(subject);
}

}  // namespace tls
