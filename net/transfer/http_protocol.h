#pragma once
// The HTTP side of a transfer connection whose main socket is an HTTP connection (also FTP
// addresses carried through an HTTP proxy): builds and sends the request, reads the response
// header line by line, acts on the status and the fields (ranges, sizes, redirects, logins,
// mirrors, content types), receives the body (plain, chunked or multipart byte ranges) into
// the output file, and ends the request through the connection's common paths (finish, retry,
// busy retry, alternate, failure). See docs/http-transfer.md.
//
// It is a part of CHMInternet and reaches into the connection's state directly (a friend);
// everything runs on the user-interface thread inside the connection's handlers.
#include <cstdint>
#include <string>
#include <string_view>

#include "net/http/chunked_decoder.h"

namespace transfer {

class CHMInternet;

class HttpProtocol {
 public:
  explicit HttpProtocol(CHMInternet& conn) : conn_(conn) {}

  // Clears the per-request state (what ResetRequest clears); the tunnel and POST flags stay.
  void ResetRequest();
  // The address was prepared again: the one-time 403 retry is allowed again and the
  // HTTP/1.0 mode an "Internal Error" line switched on ends.
  void AddressPrepared();

  // Builds the request text for the connection's current address.
  void BuildRequest();
  // The writable notice (no error): sends the request in phase 0.
  void SendRequest();
  // The readable notice.
  void OnReadable();
  // The close notice of the main socket.
  void OnClose(int error);
  // Moves the connection to a new address and restarts it.
  void FollowRedirect(std::string address, bool fromPage);

  // ---- Read by the connection's common paths ----
  int32_t Status() const { return status_; }
  bool ErrorBody() const { return errorBody_; }
  bool EmptyBody() const { return emptyBody_; }
  bool RedirectPending() const { return redirectPending_; }
  bool Redirecting() const { return redirecting_; }
  // The multipart closing line, cut from the end of a finished file.
  const std::string& ClosingMarker() const { return closingLine_; }
  const std::string& ContentType() const { return contentType_; }

 private:
  CHMInternet& conn_;

  // Request
  std::string request_;
  bool sent_ = false;
  bool post_ = false;
  // Response
  int32_t status_ = 0;
  std::string reason_;
  std::string contentType_;
  std::string server_;
  bool errorBody_ = false;
  bool chunked_ = false;
  bool lastChunk_ = false;
  int64_t chunkLeft_ = 0;
  std::string boundaryLine_;
  std::string closingLine_;
  int32_t skipParts_[2] = {0, 0};
  bool redirectPending_ = false;
  std::string redirectTarget_;
  std::string redirectStatusText_;
  bool redirecting_ = false;
  bool emptyBody_ = false;
  bool connectSent_ = false;
  bool tunnelEstablished_ = false;
  bool ntlmPending_ = false;
  std::string ntlmChallenge_;
  bool html_ = false;
  bool mirrorList_ = false;
  bool retried403_ = false;
  bool internalErrorHttp10_ = false;
  std::string firstBytes_;
  bool firstBytesTaken_ = false;
  bool playlistRedirect_ = false;
};

}  // namespace transfer
