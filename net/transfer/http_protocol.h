#pragma once
// The HTTP side of a transfer connection whose main socket is an HTTP connection (also FTP
// addresses carried through an HTTP proxy): builds and sends the request, reads the response
// header line by line, acts on the status and the fields (ranges, sizes, redirects, logins,
// mirrors, content types), receives the body (plain, chunked or multipart byte ranges) into
// the output file, and ends the request through the connection's common paths (finish, retry,
// busy retry, alternate, failure). The bytes are read by net/http's parsers (header, chunked
// framing, multipart byte ranges); this class acts on what they hand back. See
// docs/http-transfer.md.
//
// It is a part of CHMInternet and reaches into the connection's state directly (a friend);
// everything runs on the user-interface thread inside the connection's handlers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/http/chunked_decoder.h"
#include "net/http/http_response.h"
#include "net/http/multipart_ranges.h"

class CMyAsyncSocket;

namespace transfer {

class CHMInternet;

class HttpProtocol {
 public:
  explicit HttpProtocol(CHMInternet& conn) : conn_(conn) {}

  // Clears the per-request state; the POST flag stays. Each request gets a fresh socket, so
  // the proxy tunnel flags are cleared too.
  void ResetRequest();
  // The address was prepared again: the one-time 403 retry is allowed again and the
  // HTTP/1.0 mode an "Internal Error" line switched on ends.
  void AddressPrepared();

  // Builds the request text for the connection's current address. A secure address without
  // a proxy is refused (the connection fails, nothing is sent).
  void BuildRequest();
  // The writable notice (no error): sends the request in phase 0.
  void SendRequest();
  // The readable notice.
  void OnReadable();
  // The close notice of the main socket.
  void OnClose(int error);
  // Moves the connection to a new address and restarts it. fromPage: the address came out of
  // a playlist body rather than a Location field.
  void FollowRedirect(std::string address, bool fromPage);

  // ---- Read by the connection's common paths ----
  int32_t Status() const { return status_; }
  bool ErrorBody() const { return errorBody_; }
  bool EmptyBody() const { return emptyBody_; }
  bool RedirectPending() const { return redirectPending_; }
  bool Redirecting() const { return redirecting_; }
  const std::string& ContentType() const { return contentType_; }

 private:
  // ---- http_request_build.cpp ----
  bool viaProxy() const;
  // The port as the address gives it; 443 for a secure address without one.
  uint16_t targetPort() const;
  bool refuseClearSecure();
  bool rangeAllowed() const;
  std::string ntlmToken(bool toProxy);
  void resetResponse();
  // Sends the request again on the same socket (NTLM leg, established tunnel).
  void resend();

  // ---- http_header.cpp ----
  void readResponseHeader(bool draining);
  bool headerMissing();
  // Feeds a block of header bytes to the parser and acts on what it completes; false when the
  // request was given up or replaced on the way.
  bool takeHeaderBytes(std::string_view block);
  void onStatusLine();
  // Every field of the finished header, in order, then what the blank line decides.
  void takeFields();
  void endOfHeader();
  void busyAnswerEnd();
  // Whether the request this reader started on is still the one under way.
  bool sameRequest(const CMyAsyncSocket* socket, uint32_t epoch) const;

  // ---- http_status.cpp ----
  void handleStatus();
  void handleNotFound();
  void handleClientError();
  void handleServerError();
  void failOnStatus(bool tellUser);
  // An answer that does not fit the request that was sent (another range, a size other than
  // the build's, an encoding nobody asked for, conflicting lengths): none of it is written.
  // Another address takes over when there is one; otherwise the item fails with the reason.
  void refuseAnswer(std::string_view why);
  void handleForbidden();
  // Stops, removes the current address from the alternates and moves to another one, or
  // waits as for a busy server.
  void dropThisAddress(std::string_view logText, bool sentLine);
  void stopAndRestart();
  void startFileOver(int64_t size, std::string_view why);
  void setResumable(bool yes);
  std::string errorText() const;

  // ---- http_fields.cpp ----
  void processField(std::string_view name, std::string_view value);
  // Transfer coding and multipart framing, decided from the whole header before any field.
  void takeFraming();
  void processContentField(std::string_view name, std::string_view value);
  void onAcceptRanges(std::string_view value);
  void onContentLength(std::string_view value);
  void onContentRange(std::string_view value);
  // The range a partial answer (or its first multipart part) names, against the one asked.
  void checkRange(const std::optional<net::http::ContentRange>& range);
  void onContentType(std::string_view value);
  void onAuthenticate(std::string_view value, bool proxy);
  void onLastModified(std::string_view value);
  void onETag(std::string_view value);
  void onContentEncoding(std::string_view value);
  void takeContentMd5();
  // A resumed answer whose validator (ETag, else Last-Modified) differs from the one the bytes
  // already here came with: they belong to another version of the file.
  void validatorChanged(std::string_view field, std::string_view value);
  void refuseAcceleration();
  void addMirror(std::string_view address);
  void sizeMismatch(int64_t effectiveStart);

  // ---- http_body.cpp ----
  void receiveBody();
  // Bytes of the body as they come off the wire: unframed (chunks, multipart parts) on the way
  // to consumeBody.
  void takeWireBody(std::string_view bytes);
  void takePartBytes(std::string_view bytes);
  // The checks at the first body data; false when the request was given up.
  bool beginBody();
  size_t readSize();
  // Sniffs and trims the first bytes of a fresh download; false when the request ended.
  bool takeFirstBytes(std::string& data);
  void consumeBody(std::string_view data);
  void drain(bool atClose);

  // ---- http_redirect.cpp ----
  void takeRedirectName(const std::string& address);

  // ---- helpers (http_request_build.cpp) ----
  bool segmentedItem() const;
  // The answer carries the file (200 or 206), not an error page, redirect or interim answer.
  bool fileAnswer() const { return status_ == 200 || status_ == 206; }
  bool torrentItem() const;
  int64_t itemSize() const;
  void log(std::string_view text, bool error, int colour = 0);

  CHMInternet& conn_;

  // Request
  std::string request_;
  size_t sentBytes_ = 0;  // of request_, after a send that could not take it all
  bool sent_ = false;
  bool post_ = false;
  int64_t rangeAsked_ = -1;     // the first byte of the Range line sent, -1 when none was sent
  std::string acceptEncoding_;  // the Accept-Encoding value sent
  uint32_t epoch_ = 0;          // raised whenever a request is stopped, restarted or re-sent
  uint64_t wireBytes_ = 0;      // bytes taken from the socket, to see a drain make progress
  // Response
  net::http::ResponseHeaderParser header_;
  int32_t status_ = 0;
  std::string reason_;
  std::string contentType_;
  std::string server_;
  bool errorBody_ = false;
  bool chunked_ = false;
  bool lastChunk_ = false;
  net::http::ChunkedDecoder chunks_;
  // A multipart/byteranges answer: its reader, and the file offset its next data must have.
  std::optional<net::http::MultipartRangesReader> parts_;
  int64_t partNext_ = -1;
  bool redirectPending_ = false;
  std::string redirectTarget_;
  std::string redirectStatusText_;
  bool redirecting_ = false;
  bool emptyBody_ = false;
  int64_t announcedLength_ = -1;  // Content-Length of any answer, for a re-send to skip
  int64_t contentLength_ = -1;    // the first Content-Length of this answer, to catch a second
  bool rangeChecked_ = false;     // a 206 named its range and it was the one asked for
  bool wholeRange_ = false;       // ... and it was the whole file
  std::string contentMd5_;        // the answer's Content-MD5 in hex, taken at the header's end
  size_t headerBytes_ = 0;  // of this answer's header so far, interim answers before it included
  bool headerCut_ = false;  // the connection closed before the header's blank line
  int64_t discard_ = 0;     // body bytes of the previous answer still to drop
  bool connectSent_ = false;
  bool tunnelEstablished_ = false;
  bool ntlmPending_ = false;
  bool ntlmFromProxy_ = false;  // the pending NTLM challenge came from the proxy, not the server
  int32_t ntlmLegs_ = 0;
  std::string ntlmChallenge_;
  bool html_ = false;
  bool mirrorList_ = false;
  bool retried403_ = false;
  // A 503 or 429 without alternates waits for the end of the header: with a Retry-After the
  // server is busy and is tried again after the delay it asks for, else the status rules apply.
  bool busyAnswer_ = false;
  bool internalErrorHttp10_ = false;
  std::string firstBytes_;
  bool firstBytesTaken_ = false;
  bool bodyStarted_ = false;
  bool ended_ = false;    // the close handling ran for this request
  bool closing_ = false;  // inside the close handling
  bool playlistRedirect_ = false;
  int32_t redirects_ = 0;  // followed since the last file body began
  // Answers whose body was broken (chunk framing, a secure body cut without close_notify):
  // each is retried, but a server that never sends a whole one ends the item.
  int32_t brokenAnswers_ = 0;
  bool tooManyBroken(std::string_view why);
};

}  // namespace transfer
