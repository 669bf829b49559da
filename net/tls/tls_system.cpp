// TlsSession on the system's own TLS (Windows: Schannel, platform/system_tls.h), for builds
// that carry no TLS library. Same promises as the OpenSSL session: the certificate checked
// against the system's trusted roots and the host, TLS 1.2 at least, refusals in the same words.
#include "net/tls/tls_session.h"
#include "net/url/url.h"
#include "platform/system_tls.h"

namespace tls {

struct TlsSession::Impl {
  std::unique_ptr<platform::SystemTlsClient> client;
};

namespace {

TlsResult resultOf(platform::TlsStep step) {
  switch (step) {
    case platform::TlsStep::kOk:
      return TlsResult::kOk;
    case platform::TlsStep::kWantRead:
      return TlsResult::kWantRead;
    case platform::TlsStep::kWantWrite:
      return TlsResult::kWantWrite;
    case platform::TlsStep::kClosed:
      return TlsResult::kClosed;
    case platform::TlsStep::kFailed:
      break;
  }
  return TlsResult::kFailed;
}

}  // namespace

std::unique_ptr<TlsSession> TlsSession::Client(platform::SocketFd fd, std::string_view hostName,
                                               std::string* error, const TlsSession* resumeFrom) {
  auto impl = std::make_unique<Impl>();
  const platform::SystemTlsClient* earlier = resumeFrom != nullptr && resumeFrom->handshakeDone_
                                                 ? resumeFrom->impl_->client.get()
                                                 : nullptr;
  impl->client = platform::SystemTlsClient::Make(fd, BareHost(hostName), error, earlier);
  if (!impl->client) return nullptr;
  return std::unique_ptr<TlsSession>(new TlsSession(std::move(impl)));
}

TlsSession::TlsSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TlsSession::~TlsSession() = default;

// Takes the client's failure text and number when a step failed.
TlsResult TlsSession::failed(int step, std::string_view) {
  const TlsResult result = resultOf(static_cast<platform::TlsStep>(step));
  if (result == TlsResult::kFailed) {
    error_ = impl_->client->error();
    socketError_ = impl_->client->socketError();
  }
  return result;
}

TlsResult TlsSession::Handshake() {
  if (handshakeDone_) return TlsResult::kOk;
  const TlsResult result = failed(static_cast<int>(impl_->client->Handshake()), {});
  if (result == TlsResult::kOk) handshakeDone_ = true;
  return result;
}

TlsResult TlsSession::Read(char* buffer, size_t size, size_t* got) {
  return failed(static_cast<int>(impl_->client->Read(buffer, size, got)), {});
}

TlsResult TlsSession::Write(const void* data, size_t size, size_t* sent) {
  return failed(static_cast<int>(impl_->client->Write(data, size, sent)), {});
}

bool TlsSession::hasBufferedBytes() const {
  return impl_->client->hasBufferedBytes();
}

bool TlsSession::closeNotifyReceived() const {
  return impl_->client->closeNotifyReceived();
}

bool TlsSession::resumed() const {
  return handshakeDone_ && impl_->client->resumed();
}

void TlsSession::Shutdown() {
  impl_->client->Shutdown();
}

std::string TlsSession::protocolVersion() const {
  return impl_->client->protocolVersion();
}

// The system client words its refusals itself; this form serves callers that only have a
// reason code, which the system's checks never hand out.
std::string CertificateFailureText(long, std::string_view subject) {
  return "certificate was refused: " + std::string(subject);
}

}  // namespace tls
