#include "platform/system_tls.h"

// clang-format off
#include "platform/win32/system.h"
#define SECURITY_WIN32
#define SCHANNEL_USE_BLACKLISTS  // the newer credentials form (SCH_CREDENTIALS)
#include <wincrypt.h>
#include <security.h>
#include <subauth.h>
#include <schannel.h>
// clang-format on

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

// TLS through Schannel (SSPI). The session's records are moved by hand: bytes read from the
// socket wait in `in_` until they make a whole record, decrypted bytes in `plain_`, encrypted
// bytes not sent yet in `out_`. The certificate is checked here rather than by Schannel
// (manual validation) so that a refusal names the certificate and the reason in the same words
// as the OpenSSL build.
//
// secur32 and crypt32 are no "known DLLs": imported at start, they would be looked for in the
// program's own folder first (a downloads folder). They are loaded on first use from the
// system folder only.
namespace platform {
namespace {

template <typename Function>
Function lookUp(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

struct CryptFunctions {
  decltype(&CertGetCertificateChain) getChain = nullptr;
  decltype(&CertVerifyCertificateChainPolicy) verifyPolicy = nullptr;
  decltype(&CertFreeCertificateChain) freeChain = nullptr;
  decltype(&CertFreeCertificateContext) freeCert = nullptr;
  decltype(&CertNameToStrW) nameToStr = nullptr;
  decltype(&CertFindExtension) findExtension = nullptr;
  decltype(&CryptDecodeObjectEx) decode = nullptr;
  decltype(&CertVerifyTimeValidity) timeValidity = nullptr;
  bool ok() const {
    return getChain && verifyPolicy && freeChain && freeCert && nameToStr && findExtension &&
           decode && timeValidity;
  }
};

struct Functions {
  PSecurityFunctionTableW sspi = nullptr;
  CryptFunctions crypt;
};

const Functions& functions() {
  static const Functions f = [] {
    Functions made;
    HMODULE secur = LoadLibraryExW(L"secur32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    HMODULE crypt = LoadLibraryExW(L"crypt32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (secur == nullptr || crypt == nullptr) return made;
    auto init = lookUp<INIT_SECURITY_INTERFACE_W>(secur, "InitSecurityInterfaceW");
    CryptFunctions c;
    c.getChain = lookUp<decltype(c.getChain)>(crypt, "CertGetCertificateChain");
    c.verifyPolicy = lookUp<decltype(c.verifyPolicy)>(crypt, "CertVerifyCertificateChainPolicy");
    c.freeChain = lookUp<decltype(c.freeChain)>(crypt, "CertFreeCertificateChain");
    c.freeCert = lookUp<decltype(c.freeCert)>(crypt, "CertFreeCertificateContext");
    c.nameToStr = lookUp<decltype(c.nameToStr)>(crypt, "CertNameToStrW");
    c.findExtension = lookUp<decltype(c.findExtension)>(crypt, "CertFindExtension");
    c.decode = lookUp<decltype(c.decode)>(crypt, "CryptDecodeObjectEx");
    c.timeValidity = lookUp<decltype(c.timeValidity)>(crypt, "CertVerifyTimeValidity");
    if (init == nullptr || !c.ok()) return made;
    made.sspi = init();
    if (made.sspi != nullptr) made.crypt = c;
    return made;
  }();
  return f;
}

// Credentials are shared by a session and the sessions that resume it: Schannel keeps its
// session cache per credentials handle and target name, so a data connection made with its
// control connection's credentials resumes that session, and nothing else does.
struct Credentials {
  CredHandle handle{};
  bool held = false;
  ~Credentials() {
    if (held) functions().sspi->FreeCredentialsHandle(&handle);
  }
};

std::shared_ptr<Credentials> acquireCredentials(std::string* error) {
  const Functions& f = functions();
  // The certificate is checked by this file (below); no client certificate is offered.
  const DWORD flags =
      SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
  const auto acquire = [&](void* data) -> std::shared_ptr<Credentials> {
    auto made = std::make_shared<Credentials>();
    TimeStamp expiry{};
    made->held = f.sspi->AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W),
                                                   SECPKG_CRED_OUTBOUND, nullptr, data, nullptr,
                                                   nullptr, &made->handle, &expiry) == SEC_E_OK;
    return made->held ? made : nullptr;
  };
  // TLS 1.2 and 1.3 in the newer form (every protocol but those two switched off); a system
  // that does not know it is asked for TLS 1.2 in the older one, which cannot carry 1.3.
  TLS_PARAMETERS parameters{};
  parameters.grbitDisabledProtocols = ~DWORD{SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT};
  SCH_CREDENTIALS newer{};
  newer.dwVersion = SCH_CREDENTIALS_VERSION;
  newer.dwFlags = flags;
  newer.cTlsParameters = 1;
  newer.pTlsParameters = &parameters;
  if (auto made = acquire(&newer)) return made;
  SCHANNEL_CRED older{};
  older.dwVersion = SCHANNEL_CRED_VERSION;
  older.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
  older.dwFlags = flags;
  if (auto made = acquire(&older)) return made;
  *error = "the system's secure channel refused the client credentials";
  return nullptr;
}

std::string hexCode(SECURITY_STATUS status) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(status));
  return text;
}

// What broke a handshake or a record, in words.
std::string statusText(SECURITY_STATUS status) {
  switch (status) {
    case SEC_E_ALGORITHM_MISMATCH:
      return "no protocol version or cipher in common with the server (TLS 1.2 at least)";
    case SEC_E_ILLEGAL_MESSAGE:
    case SEC_E_INVALID_TOKEN:
      return "the server's answer is not TLS or was refused";
    case SEC_E_DECRYPT_FAILURE:
    case SEC_E_MESSAGE_ALTERED:
      return "a record could not be decrypted";
    case SEC_E_UNTRUSTED_ROOT:
      return "certificate is not trusted";
    case SEC_E_WRONG_PRINCIPAL:
      return "certificate is for another host";
    case SEC_E_CERT_EXPIRED:
      return "certificate has expired";
    default:
      return "the system's secure channel reported " + hexCode(status);
  }
}

std::wstring wideHost(std::string_view host) {
  std::wstring wide;
  win32::Widen(host, &wide);
  return wide;
}

class SchannelClient final : public SystemTlsClient {
 public:
  SchannelClient(SocketFd fd, std::string host, std::shared_ptr<Credentials> credentials)
      : fd_(fd),
        host_(std::move(host)),
        targetName_(wideHost(host_)),
        credentials_(std::move(credentials)) {
    // An IPv4 or IPv6 address (given without brackets) is checked against the IP entries.
    isAddress_ = host_.find_first_not_of("0123456789.:abcdefABCDEF") == std::string::npos &&
                 ParseAddress(host_, &address_);
  }

  ~SchannelClient() override {
    if (haveContext_) functions().sspi->DeleteSecurityContext(&context_);
  }

  std::shared_ptr<Credentials> credentials() const { return credentials_; }

  TlsStep Handshake() override;
  bool handshakeDone() const override { return done_; }
  TlsStep Read(char* buffer, size_t size, size_t* got) override;
  TlsStep Write(const void* data, size_t size, size_t* sent) override;
  bool hasBufferedBytes() const override;
  bool resumed() const override { return resumed_; }
  bool closeNotifyReceived() const override { return closeNotify_; }
  void Shutdown() override;
  const std::string& error() const override { return error_; }
  int socketError() const override { return socketError_; }
  std::string protocolVersion() const override;

 private:
  enum class Io { kDone, kBlocked, kClosed, kFailed };

  TlsStep fail(std::string text, int socketError) {
    if (error_.empty()) {
      error_ = std::move(text);
      socketError_ = socketError;
    }
    failed_ = true;
    return TlsStep::kFailed;
  }
  TlsStep failFromSocket(std::string_view during);
  Io flush();
  Io fill();
  SECURITY_STATUS step(bool withInput);
  bool afterHandshake();
  bool checkCertificate(std::string* text);
  SECURITY_STATUS decrypt();
  bool wholeRecordWaiting() const;
  bool looksLikeTls() const;

  SocketFd fd_;
  std::string host_;
  std::wstring targetName_;
  bool isAddress_ = false;
  NetAddress address_;
  std::shared_ptr<Credentials> credentials_;
  CtxtHandle context_{};
  bool haveContext_ = false;
  bool handshakeComplete_ = false;  // Schannel is done; its last token may still be unsent
  bool done_ = false;               // and the certificate was accepted
  bool failed_ = false;
  bool closed_ = false;
  bool closeNotify_ = false;  // closed_ by the server's close_notify
  bool closeSent_ = false;
  bool resumed_ = false;
  bool tls13_ = false;
  DWORD protocol_ = 0;
  SecPkgContext_StreamSizes sizes_{};
  std::vector<char> in_;  // received, not decrypted yet
  std::string plain_;     // decrypted, not taken yet
  size_t plainFrom_ = 0;
  std::string out_;  // encrypted, not sent yet
  size_t outFrom_ = 0;
  size_t outPlain_ = 0;  // the caller's bytes that out_ carries (0 for handshake tokens)
  std::string error_;
  int socketError_ = 0;
};

// A socket failure during the session: a close or reset is kSockReset, other errors keep
// their own number.
TlsStep SchannelClient::failFromSocket(std::string_view during) {
  const int error = SocketLastError();
  return fail(std::string(during) + ": the server closed the connection",
              error != 0 && error != kSockWouldBlock ? error : kSockReset);
}

SchannelClient::Io SchannelClient::flush() {
  while (outFrom_ < out_.size()) {
    const long n = SendBytes(fd_, out_.data() + outFrom_, out_.size() - outFrom_);
    if (n < 0) return SocketLastError() == kSockWouldBlock ? Io::kBlocked : Io::kFailed;
    outFrom_ += static_cast<size_t>(n);
  }
  out_.clear();
  outFrom_ = 0;
  return Io::kDone;
}

// Appends what the socket has to in_.
SchannelClient::Io SchannelClient::fill() {
  const size_t before = in_.size();
  in_.resize(before + 17 * 1024);
  const long n = ReceiveBytes(fd_, in_.data() + before, in_.size() - before);
  in_.resize(before + static_cast<size_t>(std::max<long>(n, 0)));
  if (n > 0) return Io::kDone;
  if (n == 0) return Io::kClosed;
  return SocketLastError() == kSockWouldBlock ? Io::kBlocked : Io::kFailed;
}

// One call of the handshake: in_ as the server's bytes (or none for the hello), the token to
// send appended to out_, the bytes Schannel did not use kept in in_.
SECURITY_STATUS SchannelClient::step(bool withInput) {
  const Functions& f = functions();
  SecBuffer inBuffers[2];
  inBuffers[0].BufferType = SECBUFFER_TOKEN;
  inBuffers[0].pvBuffer = in_.data();
  inBuffers[0].cbBuffer = static_cast<unsigned long>(in_.size());
  inBuffers[1].BufferType = SECBUFFER_EMPTY;
  inBuffers[1].pvBuffer = nullptr;
  inBuffers[1].cbBuffer = 0;
  SecBufferDesc input{SECBUFFER_VERSION, 2, inBuffers};
  SecBuffer outBuffers[1];
  outBuffers[0].BufferType = SECBUFFER_TOKEN;
  outBuffers[0].pvBuffer = nullptr;
  outBuffers[0].cbBuffer = 0;
  SecBufferDesc output{SECBUFFER_VERSION, 1, outBuffers};
  const unsigned long wanted = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                               ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
                               ISC_REQ_USE_SUPPLIED_CREDS | ISC_REQ_MANUAL_CRED_VALIDATION |
                               ISC_REQ_EXTENDED_ERROR;
  unsigned long got = 0;
  TimeStamp expiry{};
  const SECURITY_STATUS status = f.sspi->InitializeSecurityContextW(
      &credentials_->handle, haveContext_ ? &context_ : nullptr,
      targetName_.empty() ? nullptr : targetName_.data(), wanted, 0, 0,
      withInput ? &input : nullptr, 0, haveContext_ ? nullptr : &context_, &output, &got, &expiry);
  if (!haveContext_ && (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED ||
                        status == SEC_E_INCOMPLETE_MESSAGE || outBuffers[0].pvBuffer != nullptr))
    haveContext_ = true;
  if (outBuffers[0].pvBuffer != nullptr) {
    // A token (or, on failure, the alert) for the server.
    if (outBuffers[0].cbBuffer > 0)
      out_.append(static_cast<const char*>(outBuffers[0].pvBuffer), outBuffers[0].cbBuffer);
    f.sspi->FreeContextBuffer(outBuffers[0].pvBuffer);
  }
  if (withInput && status != SEC_E_INCOMPLETE_MESSAGE) {
    if (inBuffers[1].BufferType == SECBUFFER_EXTRA && inBuffers[1].cbBuffer > 0 &&
        inBuffers[1].cbBuffer <= in_.size()) {
      const size_t extra = inBuffers[1].cbBuffer;
      std::memmove(in_.data(), in_.data() + in_.size() - extra, extra);
      in_.resize(extra);
    } else if (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED) {
      in_.clear();  // all taken (after SEC_I_INCOMPLETE_CREDENTIALS the call comes again)
    }
  }
  return status;
}

TlsStep SchannelClient::Handshake() {
  if (done_) return TlsStep::kOk;
  if (failed_ || closed_) return TlsStep::kFailed;
  for (int rounds = 0; rounds < 1000; ++rounds) {
    switch (flush()) {
      case Io::kDone:
        break;
      case Io::kBlocked:
        return TlsStep::kWantWrite;
      default:
        return failFromSocket("secure handshake failed");
    }
    if (handshakeComplete_) {
      std::string refusal;
      if (!afterHandshake()) return TlsStep::kFailed;
      if (!checkCertificate(&refusal)) return fail(refusal, kSockAborted);
      done_ = true;
      return TlsStep::kOk;
    }
    SECURITY_STATUS status;
    if (!haveContext_) {
      status = step(false);  // the client's hello
    } else if (in_.empty()) {
      status = SEC_E_INCOMPLETE_MESSAGE;
    } else if (!looksLikeTls()) {
      // A server answering in clear would otherwise be waited on for a record that never
      // ends (its text read as a record's length).
      return fail("secure handshake failed: the server's answer is not TLS", kSockAborted);
    } else {
      status = step(true);
    }
    switch (status) {
      case SEC_E_OK:
        handshakeComplete_ = true;
        continue;
      case SEC_I_CONTINUE_NEEDED:
        continue;
      case SEC_I_INCOMPLETE_CREDENTIALS:
        continue;  // the server asks for a client certificate: go on without one
      case SEC_E_INCOMPLETE_MESSAGE:
        switch (fill()) {
          case Io::kDone:
            continue;
          case Io::kBlocked:
            return TlsStep::kWantRead;
          default:
            return failFromSocket("secure handshake failed");
        }
      default: {
        flush();  // the alert, if Schannel made one; best effort
        return fail("secure handshake failed: " + statusText(status), kSockAborted);
      }
    }
  }
  return fail("secure handshake failed: the handshake does not end", kSockAborted);
}

// The sizes records are made with, the protocol (TLS 1.2 at least), whether it resumed.
bool SchannelClient::afterHandshake() {
  const Functions& f = functions();
  if (f.sspi->QueryContextAttributesW(&context_, SECPKG_ATTR_STREAM_SIZES, &sizes_) != SEC_E_OK ||
      sizes_.cbMaximumMessage == 0) {
    fail("secure handshake failed: the record sizes are unknown", kSockAborted);
    return false;
  }
  SecPkgContext_ConnectionInfo info{};
  if (f.sspi->QueryContextAttributesW(&context_, SECPKG_ATTR_CONNECTION_INFO, &info) == SEC_E_OK) {
    protocol_ = info.dwProtocol;
    tls13_ = (protocol_ & SP_PROT_TLS1_3_CLIENT) != 0;
    if ((protocol_ & (SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT)) == 0) {
      fail("secure handshake failed: the server offered a protocol older than TLS 1.2",
           kSockAborted);
      return false;
    }
  }
  SecPkgContext_SessionInfo session{};
  if (f.sspi->QueryContextAttributesW(&context_, SECPKG_ATTR_SESSION_INFO, &session) == SEC_E_OK)
    resumed_ = (session.dwFlags & SSL_SESSION_RECONNECT) != 0;
  return true;
}

std::string subjectOf(PCCERT_CONTEXT cert) {
  const CryptFunctions& c = functions().crypt;
  const DWORD flags = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG;
  const DWORD size = c.nameToStr(X509_ASN_ENCODING, &cert->pCertInfo->Subject, flags, nullptr, 0);
  if (size <= 1) return "(empty subject)";
  std::wstring text(size, L'\0');
  c.nameToStr(X509_ASN_ENCODING, &cert->pCertInfo->Subject, flags, text.data(), size);
  text.resize(size - 1);
  return win32::Narrow(text);
}

// Whether the certificate's subject alternative names hold this address.
bool namesAddress(PCCERT_CONTEXT cert, const NetAddress& address) {
  const DWORD length = address.family == NetAddress::kIPv4 ? 4 : 16;
  const CryptFunctions& c = functions().crypt;
  PCERT_EXTENSION names = c.findExtension(szOID_SUBJECT_ALT_NAME2, cert->pCertInfo->cExtension,
                                          cert->pCertInfo->rgExtension);
  if (names == nullptr) return false;
  CERT_ALT_NAME_INFO* info = nullptr;
  DWORD size = 0;
  if (!c.decode(X509_ASN_ENCODING, X509_ALTERNATE_NAME, names->Value.pbData, names->Value.cbData,
                CRYPT_DECODE_ALLOC_FLAG, nullptr, &info, &size))
    return false;
  bool found = false;
  for (DWORD i = 0; i < info->cAltEntry && !found; ++i) {
    const CERT_ALT_NAME_ENTRY& entry = info->rgAltEntry[i];
    found = entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS && entry.IPAddress.cbData == length &&
            std::memcmp(entry.IPAddress.pbData, address.bytes, length) == 0;
  }
  LocalFree(info);
  return found;
}

// The chain up to a trusted root, good for server authentication, valid now, naming the host.
// On refusal *text is worded as the OpenSSL build words it: reason, subject, detail.
bool SchannelClient::checkCertificate(std::string* text) {
  const Functions& f = functions();
  const CryptFunctions& c = f.crypt;
  PCCERT_CONTEXT cert = nullptr;
  if (f.sspi->QueryContextAttributesW(&context_, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &cert) !=
          SEC_E_OK ||
      cert == nullptr) {
    *text = "certificate was refused: (no certificate) (the server sent none)";
    return false;
  }
  const std::string subject = subjectOf(cert);
  LPSTR usages[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  // The server's other certificates (intermediates) come in the certificate's own store.
  if (!c.getChain(nullptr, cert, nullptr, cert->hCertStore, &para, 0, nullptr, &chain)) {
    c.freeCert(cert);
    *text = "certificate was refused: " + subject + " (the chain could not be built)";
    return false;
  }
  std::wstring serverName = isAddress_ ? std::wstring() : targetName_;
  HTTPSPolicyCallbackData https{};
  https.cbStruct = sizeof https;
  https.dwAuthType = AUTHTYPE_SERVER;
  https.pwszServerName = isAddress_ ? nullptr : serverName.data();
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &https;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  const bool checked = c.verifyPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status) != FALSE;
  const DWORD chainErrors = chain->TrustStatus.dwErrorStatus;
  const bool selfSigned = chain->cChain > 0 && chain->rgpChain[0]->cElement == 1 &&
                          (chainErrors & CERT_TRUST_IS_UNTRUSTED_ROOT) != 0;
  c.freeChain(chain);
  long error = checked ? static_cast<long>(status.dwError) : static_cast<long>(CERT_E_CHAINING);
  if (error == 0 && isAddress_ && !namesAddress(cert, address_))
    error = static_cast<long>(CERT_E_CN_NO_MATCH);
  const LONG time = c.timeValidity(nullptr, cert->pCertInfo);
  c.freeCert(cert);
  if (error == 0) return true;
  std::string reason, detail;
  switch (static_cast<HRESULT>(error)) {
    case CERT_E_UNTRUSTEDROOT:
    case CERT_E_UNTRUSTEDTESTROOT:
    case CERT_E_CHAINING:
    case TRUST_E_CERT_SIGNATURE:
    case CERT_E_UNTRUSTEDCA:
      reason = "certificate is not trusted";
      detail = selfSigned ? "self-signed certificate"
               : error == static_cast<long>(CERT_E_CHAINING)
                   ? "unable to get local issuer certificate"
                   : "its root is not trusted";
      break;
    case CERT_E_CN_NO_MATCH:
      reason = "certificate is for another host";
      detail = isAddress_ ? "IP address mismatch" : "hostname mismatch";
      break;
    case CERT_E_EXPIRED:
      reason = time < 0 ? "certificate is not valid yet" : "certificate has expired";
      detail = time < 0 ? "certificate is not yet valid" : "certificate has expired";
      break;
    case CRYPT_E_REVOKED:
      reason = "certificate was revoked";
      detail = "certificate revoked";
      break;
    case CERT_E_WRONG_USAGE:
      reason = "certificate was refused";
      detail = "not meant for a server";
      break;
    default:
      reason = "certificate was refused";
      detail = "error " + hexCode(static_cast<SECURITY_STATUS>(error));
      break;
  }
  *text = reason + ": " + subject + " (" + detail + ")";
  return false;
}

constexpr unsigned char kAlertRecord = 21;

// The first bytes of a TLS record from the server: a handshake, alert or cipher-change
// record (types 20 to 22) of a protocol version 3.x.
bool SchannelClient::looksLikeTls() const {
  if (in_.empty()) return true;
  const auto type = static_cast<unsigned char>(in_[0]);
  if (type < 20 || type > 22) return false;
  return in_.size() < 2 || in_[1] == 3;
}

bool SchannelClient::wholeRecordWaiting() const {
  if (in_.size() < 5) return false;
  const size_t length =
      (static_cast<unsigned char>(in_[3]) << 8) | static_cast<unsigned char>(in_[4]);
  return in_.size() >= 5 + length;
}

bool SchannelClient::hasBufferedBytes() const {
  return plainFrom_ < plain_.size() || (done_ && !closed_ && !failed_ && wholeRecordWaiting());
}

// Decrypts the first record of in_ into plain_, keeping the bytes after it.
SECURITY_STATUS SchannelClient::decrypt() {
  const Functions& f = functions();
  SecBuffer buffers[4];
  buffers[0].BufferType = SECBUFFER_DATA;
  buffers[0].pvBuffer = in_.data();
  buffers[0].cbBuffer = static_cast<unsigned long>(in_.size());
  for (int i = 1; i < 4; ++i) {
    buffers[i].BufferType = SECBUFFER_EMPTY;
    buffers[i].pvBuffer = nullptr;
    buffers[i].cbBuffer = 0;
  }
  SecBufferDesc message{SECBUFFER_VERSION, 4, buffers};
  const bool alertRecord = static_cast<unsigned char>(in_[0]) == kAlertRecord;
  const size_t plainBefore = plain_.size() - plainFrom_;
  SECURITY_STATUS status = f.sspi->DecryptMessage(&context_, &message, 0, nullptr);
  if (status == SEC_E_INCOMPLETE_MESSAGE) return status;
  size_t extra = 0;
  const char* extraAt = nullptr;
  for (const SecBuffer& b : buffers) {
    if (b.BufferType == SECBUFFER_DATA && b.cbBuffer > 0 && status == SEC_E_OK) {
      if (plainFrom_ == plain_.size()) {
        plain_.clear();
        plainFrom_ = 0;
      }
      plain_.append(static_cast<const char*>(b.pvBuffer), b.cbBuffer);
    }
    if (b.BufferType == SECBUFFER_EXTRA && b.cbBuffer > 0 && b.cbBuffer <= in_.size()) {
      extra = b.cbBuffer;
      // Schannel points at the bytes after the record, or (some versions) only says how many.
      extraAt = b.pvBuffer != nullptr ? static_cast<const char*>(b.pvBuffer)
                                      : in_.data() + in_.size() - extra;
    }
  }
  if (extra > 0) {
    std::memmove(in_.data(), extraAt, extra);
    in_.resize(extra);
  } else {
    in_.clear();
  }
  // Some implementations (Wine's) answer the server's close_notify with an empty success
  // rather than SEC_I_CONTEXT_EXPIRED. An alert record that decrypts to nothing without an
  // error can only be a warning, and a warning from a server that goes on is not a thing
  // this client waits for: it is the end. (TLS 1.3 hides the record type; there Schannel's
  // own answer is relied on.)
  if (status == SEC_E_OK && alertRecord && plain_.size() - plainFrom_ == plainBefore)
    status = SEC_I_CONTEXT_EXPIRED;
  return status;
}

TlsStep SchannelClient::Read(char* buffer, size_t size, size_t* got) {
  *got = 0;
  if (failed_) return TlsStep::kFailed;
  if (!done_) return TlsStep::kWantRead;
  for (int rounds = 0; rounds < 10000; ++rounds) {
    if (plainFrom_ < plain_.size()) {
      const size_t n = std::min(size, plain_.size() - plainFrom_);
      std::memcpy(buffer, plain_.data() + plainFrom_, n);
      plainFrom_ += n;
      *got = n;
      return TlsStep::kOk;
    }
    if (closed_) return TlsStep::kClosed;
    SECURITY_STATUS status = in_.empty() ? SEC_E_INCOMPLETE_MESSAGE : decrypt();
    switch (status) {
      case SEC_E_OK:
        continue;  // a record (maybe empty) is in plain_
      case SEC_I_CONTEXT_EXPIRED:
        // The server's close_notify, answered with ours at once: a server may wait for it
        // before it closes the connection (vsftpd on a data connection it refuses).
        Shutdown();
        closed_ = true;
        closeNotify_ = true;
        continue;
      case SEC_I_RENEGOTIATE: {
        // With TLS 1.3 this is a message after the handshake (a session ticket, a key update)
        // that Schannel takes back through the handshake call. With TLS 1.2 it is the server
        // asking to renegotiate, which this client refuses: a second handshake on a running
        // connection is where renegotiation attacks live.
        if (!tls13_)
          return fail("secure connection broken: the server asked to renegotiate, which is refused",
                      kSockAborted);
        const SECURITY_STATUS again = step(true);
        if (again != SEC_E_OK && again != SEC_I_CONTINUE_NEEDED)
          return fail("secure connection broken: " + statusText(again), kSockAborted);
        if (flush() == Io::kFailed) return failFromSocket("secure connection broken");
        continue;
      }
      case SEC_E_INCOMPLETE_MESSAGE:
        switch (fill()) {
          case Io::kDone:
            continue;
          case Io::kBlocked:
            return TlsStep::kWantRead;
          case Io::kClosed:
            // A close without close_notify counts as a plain close (the HTTP side checks
            // lengths itself); a record cut short goes with it.
            closed_ = true;
            in_.clear();
            continue;
          case Io::kFailed:
            return failFromSocket("secure connection broken");
        }
        continue;
      default:
        return fail("secure connection broken: " + statusText(status), kSockAborted);
    }
  }
  return TlsStep::kWantRead;
}

TlsStep SchannelClient::Write(const void* data, size_t size, size_t* sent) {
  *sent = 0;
  if (failed_) return TlsStep::kFailed;
  if (!done_) return TlsStep::kWantWrite;
  if (closed_) return TlsStep::kClosed;
  // A record from the last call still going out: these are the same bytes offered again.
  switch (flush()) {
    case Io::kDone:
      break;
    case Io::kBlocked:
      return TlsStep::kWantWrite;
    default:
      return failFromSocket("secure connection broken");
  }
  if (outPlain_ > 0) {
    *sent = std::min(outPlain_, size);
    outPlain_ = 0;
    return TlsStep::kOk;
  }
  if (size == 0) return TlsStep::kOk;
  const size_t chunk = std::min<size_t>(size, sizes_.cbMaximumMessage);
  std::string record(sizes_.cbHeader + chunk + sizes_.cbTrailer, '\0');
  std::memcpy(record.data() + sizes_.cbHeader, data, chunk);
  SecBuffer buffers[4];
  buffers[0] = {sizes_.cbHeader, SECBUFFER_STREAM_HEADER, record.data()};
  buffers[1] = {static_cast<unsigned long>(chunk), SECBUFFER_DATA, record.data() + sizes_.cbHeader};
  buffers[2] = {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER,
                record.data() + sizes_.cbHeader + chunk};
  buffers[3] = {0, SECBUFFER_EMPTY, nullptr};
  SecBufferDesc message{SECBUFFER_VERSION, 4, buffers};
  const SECURITY_STATUS status = functions().sspi->EncryptMessage(&context_, 0, &message, 0);
  if (status != SEC_E_OK)
    return fail("secure connection broken: " + statusText(status), kSockAborted);
  // The trailer may come out shorter than its room.
  out_.assign(record.data(), buffers[0].cbBuffer + buffers[1].cbBuffer);
  out_.append(static_cast<const char*>(buffers[2].pvBuffer), buffers[2].cbBuffer);
  outFrom_ = 0;
  outPlain_ = chunk;
  switch (flush()) {
    case Io::kDone:
      outPlain_ = 0;
      *sent = chunk;
      return TlsStep::kOk;
    case Io::kBlocked:
      return TlsStep::kWantWrite;
    default:
      return failFromSocket("secure connection broken");
  }
}

void SchannelClient::Shutdown() {
  if (!done_ || failed_ || !haveContext_ || closeSent_) return;
  closeSent_ = true;
  const Functions& f = functions();
  DWORD type = SCHANNEL_SHUTDOWN;
  SecBuffer token{sizeof type, SECBUFFER_TOKEN, &type};
  SecBufferDesc desc{SECBUFFER_VERSION, 1, &token};
  if (f.sspi->ApplyControlToken(&context_, &desc) != SEC_E_OK) return;
  std::vector<char> none;
  in_.swap(none);
  step(false);  // makes the close_notify alert
  flush();      // best effort: nothing waits for it
  closed_ = true;
}

std::string SchannelClient::protocolVersion() const {
  if (!done_) return {};
  if (protocol_ & SP_PROT_TLS1_3_CLIENT) return "TLSv1.3";
  if (protocol_ & SP_PROT_TLS1_2_CLIENT) return "TLSv1.2";
  return "TLS";
}

}  // namespace

std::unique_ptr<SystemTlsClient> SystemTlsClient::Make(SocketFd fd, std::string_view hostName,
                                                       std::string* error,
                                                       const SystemTlsClient* resumeFrom) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  if (functions().sspi == nullptr) {
    *error = "the system's secure channel (secur32, crypt32) cannot be loaded";
    return nullptr;
  }
  if (hostName.empty()) {
    *error = "cannot check a certificate for \"\"";
    return nullptr;
  }
  std::shared_ptr<Credentials> credentials;
  if (const auto* earlier = dynamic_cast<const SchannelClient*>(resumeFrom);
      earlier != nullptr && earlier->handshakeDone())
    credentials = earlier->credentials();
  else
    credentials = acquireCredentials(error);
  if (!credentials) return nullptr;
  return std::make_unique<SchannelClient>(fd, std::string(hostName), std::move(credentials));
}

}  // namespace platform
