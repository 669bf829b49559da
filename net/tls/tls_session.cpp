/*
 * Runs a TLS client over a non-blocking socket by giving OpenSSL a custom BIO whose reads and
 * writes go through the platform calls. Client builds a session on a shared context, sets the host
 * check and may offer an earlier session; Handshake must then reach kOk before Shutdown, resumed
 * and protocolVersion do anything. Handshake and the data calls clear the thread's OpenSSL error
 * queue, make one call, and hand any non-success to failed, which sorts it into a wait, a close or
 * a failure with text and number. A certificate refusal takes a side path: verifyCallback stores
 * it in the Impl, and failed words it afterwards.
 */
#include "net/tls/tls_session.h"

#include "net/url/url.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <mutex>

namespace tls {
namespace {

// ---- The socket as a BIO: bytes move through the platform layer ----

int socketOf(BIO* bio) {
  // The descriptor itself sits in the BIO's data pointer, cast through intptr_t, so nothing is
  // allocated for it and nothing has to be freed.
  return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
}

int bioWrite(BIO* bio, const char* data, int size) {
  BIO_clear_retry_flags(bio);
  const long n = platform::SendBytes(socketOf(bio), data, static_cast<size_t>(size));
  if (n >= 0) return static_cast<int>(n);
  // Only the retry flag makes SSL_get_error report a wait; without it a full send buffer would end
  // the session as a socket error. The flags are cleared on entry so that an old wait cannot
  // disguise a later hard error.
  if (platform::SocketLastError() == platform::kSockWouldBlock) BIO_set_retry_write(bio);
  return -1;
}

int bioRead(BIO* bio, char* out, int size) {
  BIO_clear_retry_flags(bio);
  const long n = platform::ReceiveBytes(socketOf(bio), out, static_cast<size_t>(size));
  if (n >= 0) return static_cast<int>(n);  // 0: the peer closed
  if (platform::SocketLastError() == platform::kSockWouldBlock) BIO_set_retry_read(bio);
  return -1;
}

// OpenSSL flushes the BIO during the handshake and takes a result of 0 as a failure, so the flush
// must answer 1 although there is nothing to do.
long bioCtrl(BIO*, int cmd, long, void*) {
  return cmd == BIO_CTRL_FLUSH ? 1 : 0;  // nothing is held back: every write goes out at once
}

int bioCreate(BIO* bio) {
  // OpenSSL refuses to read or write through a BIO that is not marked as initialised.
  BIO_set_init(bio, 1);
  return 1;
}

BIO_METHOD* socketMethod() {
  // Built once, on first use, and kept for the life of the process. A failed allocation is kept as
  // well: nullptr then makes each later Client call fail cleanly with an error text.
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "platform socket");
    if (m == nullptr) return m;
    BIO_meth_set_write(m, bioWrite);
    BIO_meth_set_read(m, bioRead);
    BIO_meth_set_ctrl(m, bioCtrl);
    BIO_meth_set_create(m, bioCreate);
    return m;
  }();
  return method;
}

// ---- The client context, made again only when the trust settings in the environment change

int sessionIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

int verifyCallback(int preverifyOk, X509_STORE_CTX* store);

// The first certificate the chain check refused, with the reason.
struct VerifyRecord {
  // X509_V_OK also means "nothing refused yet": verifyCallback fills the record only in that
  // state, and failed tests for it.
  long error = X509_V_OK;
  std::string subject;
};

std::string envText(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Returns the shared context, built anew when either variable differs from the values it was made
// for. Sessions hold their own reference, so a replaced context lives on until its last session is
// gone. The statics change only after every step has succeeded, so a failed build is tried again
// on the next call.
std::shared_ptr<SSL_CTX> clientContext(std::string* error) {
  static std::mutex mutex;
  static std::shared_ptr<SSL_CTX> context;
  static std::string madeFor;
  const std::string trust = envText("SSL_CERT_FILE") + '\n' + envText("SSL_CERT_DIR");
  std::lock_guard lock(mutex);
  if (context && madeFor == trust) return context;
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) {
    *error = "cannot set up the secure layer";
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, verifyCallback);
  // Many servers end without close_notify; the HTTP side checks lengths itself.
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  // With partial writes, SSL_write_ex may succeed after sending only the first part of a large
  // buffer, so callers of Write must go by *sent. The second mode lets a repeated write come from
  // a different address.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // Sessions are kept with their connection, for a data connection to resume (no cache).
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL);
  if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
    SSL_CTX_free(ctx);
    *error = "cannot read the system's trusted certificates";
    return nullptr;
  }
  context.reset(ctx, SSL_CTX_free);
  madeFor = trust;
  return context;
}

// An IPv4 or IPv6 address (the latter as the bare text of a bracketed host).
bool isAddress(std::string_view host) {
  if (host.empty()) return false;
  // The filter turns away most names before parsing: "example.org" stops at the "x". A name made
  // only of hex letters, such as "cafe", passes it and is left to ParseAddress.
  for (const char c : host)
    if (!(c == '.' || c == ':' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
          (c >= 'A' && c <= 'F')))
      return false;
  return platform::ParseAddress(std::string(host), nullptr);
}

std::string subjectText(X509* cert) {
  if (cert == nullptr) return "(no certificate)";
  BIO* out = BIO_new(BIO_s_mem());
  if (out == nullptr) return "(unknown subject)";
  // Dropping the ESC_MSB flag keeps letters outside ASCII readable instead of printing them as hex
  // escapes.
  X509_NAME_print_ex(out, X509_get_subject_name(cert), 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  char* data = nullptr;
  const long n = BIO_get_mem_data(out, &data);
  // data points into the BIO's own memory, so the text must be copied before BIO_free.
  std::string text(data != nullptr && n > 0 ? std::string(data, static_cast<size_t>(n)) : "");
  BIO_free(out);
  return text.empty() ? "(empty subject)" : text;
}

// The first OpenSSL error of this thread as text, the queue emptied.
std::string opensslErrorText() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return {};
  const char* reason = ERR_reason_error_string(code);
  return reason != nullptr ? reason : "error " + std::to_string(code);
}

}  // namespace

struct TlsSession::Impl {
  std::shared_ptr<SSL_CTX> context;
  SSL* ssl = nullptr;
  // OpenSSL holds raw pointers to this record and to closeNotify. Both stay valid because the Impl
  // is on the heap and does not move when its unique_ptr does.
  VerifyRecord refused;
  // The peer's close_notify alert arrived. A bare close also reads as the end of the session
  // (many servers never send the alert), so this is the only way to tell the two apart.
  bool closeNotify = false;

  ~Impl() {
    if (ssl != nullptr) SSL_free(ssl);  // frees the BIO too
  }
};

namespace {

// Protocol messages as they pass: only a received close_notify alert is noted.
void noteAlert(int writing, int /*version*/, int contentType, const void* data, size_t length,
               SSL* /*ssl*/, void* closeNotify) {
  // An alert is two bytes, level then description, so the second one tells which alert it is.
  const auto* bytes = static_cast<const unsigned char*>(data);
  if (writing == 0 && contentType == SSL3_RT_ALERT && length >= 2 &&
      bytes[1] == SSL_AD_CLOSE_NOTIFY)
    *static_cast<bool*>(closeNotify) = true;
}

int verifyCallback(int preverifyOk, X509_STORE_CTX* store) {
  if (preverifyOk) return 1;
  auto* ssl =
      static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* record =
      ssl != nullptr ? static_cast<VerifyRecord*>(SSL_get_ex_data(ssl, sessionIndex())) : nullptr;
  // Only the first refusal is kept.
  if (record != nullptr && record->error == X509_V_OK) {
    record->error = X509_STORE_CTX_get_error(store);
    // The server's own certificate names whom the user was about to talk to.
    record->subject = subjectText(X509_STORE_CTX_get0_cert(store));
  }
  // Zero stops the chain check and fails the handshake; returning 1 here would accept the refused
  // certificate.
  return 0;
}

}  // namespace

// Folds many OpenSSL codes into a few phrases and keeps the exact reason in brackets. An expired
// certificate for CN=example.org gives "certificate has expired: CN=example.org (certificate has
// expired)".
std::string CertificateFailureText(long verifyError, std::string_view subject) {
  std::string reason;
  switch (verifyError) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED:
      reason = "certificate is not trusted";
      break;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      reason = "certificate is for another host";
      break;
    case X509_V_ERR_CERT_HAS_EXPIRED:
      reason = "certificate has expired";
      break;
    case X509_V_ERR_CERT_NOT_YET_VALID:
      reason = "certificate is not valid yet";
      break;
    case X509_V_ERR_CERT_REVOKED:
      reason = "certificate was revoked";
      break;
    default:
      reason = "certificate was refused";
      break;
  }
  return reason + ": " + std::string(subject) + " (" + X509_verify_cert_error_string(verifyError) +
         ")";
}

std::unique_ptr<TlsSession> TlsSession::Client(platform::SocketFd fd, std::string_view hostName,
                                               std::string* error, const TlsSession* resumeFrom) {
  std::string ignored;
  // Lets the rest of the function, and clientContext, write *error without testing it.
  if (error == nullptr) error = &ignored;
  auto impl = std::make_unique<Impl>();
  impl->context = clientContext(error);
  if (!impl->context) return nullptr;
  BIO_METHOD* method = socketMethod();
  impl->ssl = SSL_new(impl->context.get());
  BIO* bio = method != nullptr ? BIO_new(method) : nullptr;
  if (impl->ssl == nullptr || bio == nullptr) {
    // Until SSL_set_bio the BIO belongs to this function; the SSL object is freed by the Impl.
    if (bio != nullptr) BIO_free(bio);
    *error = "cannot set up the secure layer";
    return nullptr;
  }
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
  // The same BIO serves both directions, and this call takes over its single reference, so it must
  // not be freed here afterwards.
  SSL_set_bio(impl->ssl, bio, bio);
  SSL_set_connect_state(impl->ssl);
  SSL_set_ex_data(impl->ssl, sessionIndex(), &impl->refused);
  SSL_set_msg_callback(impl->ssl, noteAlert);
  SSL_set_msg_callback_arg(impl->ssl, &impl->closeNotify);
  // "[2001:db8::1]" is checked as the address it holds.
  const std::string host(BareHost(hostName));
  bool checked = false;
  if (isAddress(host)) {
    // An address is checked against the certificate's IP entries; SNI carries names only.
    checked = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(impl->ssl), host.c_str()) == 1;
  } else {
    checked = SSL_set1_host(impl->ssl, host.c_str()) == 1 &&
              SSL_set_tlsext_host_name(impl->ssl, host.c_str()) == 1;
  }
  // OpenSSL takes an empty host name as "do not check the name", so an empty host has to be
  // refused here.
  if (!checked || host.empty()) {
    *error = "cannot check a certificate for \"" + host + "\"";
    return nullptr;
  }
  if (resumeFrom != nullptr && resumeFrom->handshakeDone_) {
    // get1 adds a reference, which is released below once the new session has taken its own.
    // Without an earlier session the handshake is simply a full one.
    SSL_SESSION* earlier = SSL_get1_session(resumeFrom->impl_->ssl);
    if (earlier != nullptr) {
      SSL_set_session(impl->ssl, earlier);  // takes its own reference
      SSL_SESSION_free(earlier);
    }
  }
  return std::unique_ptr<TlsSession>(new TlsSession(std::move(impl)));
}

TlsSession::TlsSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TlsSession::~TlsSession() = default;

// Must run straight after the SSL call it judges, because SSL_get_error looks at the thread's
// error queue and the socket's last error can be overwritten.
TlsResult TlsSession::failed(int sslResult, std::string_view during) {
  const int code = SSL_get_error(impl_->ssl, sslResult);
  switch (code) {
    case SSL_ERROR_WANT_READ:
      return TlsResult::kWantRead;
    case SSL_ERROR_WANT_WRITE:
      return TlsResult::kWantWrite;
    case SSL_ERROR_ZERO_RETURN:
      ERR_clear_error();
      // A close before the handshake is done is a failure, not a normal end, so it goes on to get
      // an error text.
      if (!handshakeDone_) break;
      return TlsResult::kClosed;
    default:
      break;
  }
  // Tested first because OpenSSL's own message would only say that verification failed, without
  // subject or host.
  if (impl_->refused.error != X509_V_OK) {
    error_ = CertificateFailureText(impl_->refused.error, impl_->refused.subject);
    socketError_ = platform::kSockAborted;
    ERR_clear_error();
    return TlsResult::kFailed;
  }
  std::string detail = opensslErrorText();
  if (code == SSL_ERROR_SYSCALL || code == SSL_ERROR_ZERO_RETURN || detail.empty()) {
    const int socketError = platform::SocketLastError();
    // A bare close sets no socket error, and a would-block number may be left over from an earlier
    // call; both are reported as a reset.
    socketError_ = socketError != 0 && socketError != platform::kSockWouldBlock
                       ? socketError
                       : platform::kSockReset;
    if (detail.empty()) detail = "the server closed the connection";
  } else {
    socketError_ = platform::kSockAborted;
  }
  error_ = std::string(during) + ": " + detail;
  return TlsResult::kFailed;
}

TlsResult TlsSession::Handshake() {
  if (handshakeDone_) return TlsResult::kOk;
  ERR_clear_error();
  const int r = SSL_do_handshake(impl_->ssl);
  if (r == 1) {
    handshakeDone_ = true;
    return TlsResult::kOk;
  }
  return failed(r, "secure handshake failed");
}

TlsResult TlsSession::Read(char* buffer, size_t size, size_t* got) {
  *got = 0;
  ERR_clear_error();
  size_t n = 0;
  const int r = SSL_read_ex(impl_->ssl, buffer, size, &n);
  if (r == 1) {
    *got = n;
    return TlsResult::kOk;
  }
  return failed(r, "secure connection broken");
}

TlsResult TlsSession::Write(const void* data, size_t size, size_t* sent) {
  *sent = 0;
  // An empty write succeeds without reaching OpenSSL.
  if (size == 0) return TlsResult::kOk;
  ERR_clear_error();
  size_t n = 0;
  const int r = SSL_write_ex(impl_->ssl, data, size, &n);
  if (r == 1) {
    *sent = n;
    return TlsResult::kOk;
  }
  return failed(r, "secure connection broken");
}

bool TlsSession::closeNotifyReceived() const {
  return impl_->closeNotify;
}

bool TlsSession::hasBufferedBytes() const {
  // SSL_has_pending also counts records taken from the socket but not yet decrypted. The socket
  // may not turn readable again for such bytes, so an owner waiting on it has to ask here.
  return SSL_has_pending(impl_->ssl) == 1;
}

bool TlsSession::resumed() const {
  return handshakeDone_ && SSL_session_reused(impl_->ssl) == 1;
}

void TlsSession::Shutdown() {
  if (!handshakeDone_) return;
  ERR_clear_error();
  // One call sends the alert and its result is ignored. The queue is cleared again so that an
  // error left here is not blamed on the thread's next OpenSSL call.
  SSL_shutdown(impl_->ssl);
  ERR_clear_error();
}

std::string TlsSession::protocolVersion() const {
  return handshakeDone_ ? SSL_get_version(impl_->ssl) : "";
}

}  // namespace tls
