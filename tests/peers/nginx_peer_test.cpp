// The nginx peer starts and serves what the transfer tests rely on.
#include "tests/peers/nginx_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// One request over a fresh connection; the whole answer (headers and body).
std::string fetch(int port, const std::string& request) {
  // Reads until the server closes the connection, so the request must ask for that, as get() does;
  // otherwise recv would wait for the keep-alive timeout. A failed connect gives an empty answer,
  // which the status checks then reject.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    ::send(fd, request.data(), request.size(), 0);
    char buf[65536];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
      answer.append(buf, size_t(n));
  }
  ::close(fd);
  return answer;
}

// Each header in extra must end with its own CR LF, because the one added last forms the blank
// line that ends the request.
std::string get(int port, const std::string& path, const std::string& extra = "") {
  return fetch(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                         extra + "\r\n");
}

TEST(NginxPeerTest, ServesRangesLoginsRedirectsAndBusyAnswers) {
  peers::NginxPeer peer;
  ASSERT_TRUE(peer.started()) << peer.error();
  peer.addFile("f.bin", "0123456789");
  peer.addFile("private/p.bin", "hidden");

  // The text in contains is searched in headers and body alike. The blank line before 0123456789
  // pins that text to the start of the body. Bytes 3-5 are both inclusive, three of the ten bytes,
  // hence "3-5/10".
  struct Case {
    const char* path;
    const char* extra;
    const char* status;
    const char* contains;
  } cases[] = {
      {"/f.bin", "", "HTTP/1.1 200", "\r\n\r\n0123456789"},
      {"/f.bin", "Range: bytes=3-5\r\n", "HTTP/1.1 206", "Content-Range: bytes 3-5/10"},
      {"/private/p.bin", "", "HTTP/1.1 401", "WWW-Authenticate: Basic"},
      {"/private/p.bin", "Authorization: Basic dXNlcjpzZWNyZXQ=\r\n", "HTTP/1.1 200", "hidden"},
      {"/busy", "", "HTTP/1.1 503", "Retry-After: 2"},
      {"/redirect/f.bin", "", "HTTP/1.1 302", "/f.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.extra);
    const std::string answer = get(peer.port(), c.path, c.extra);
    // Only the start of the status line is compared, so the reason phrase does not matter. EXPECT
    // lets the remaining cases run after a failure.
    EXPECT_TRUE(answer.starts_with(c.status)) << answer;
    EXPECT_NE(answer.find(c.contains), std::string::npos) << answer;
  }
  // The redirect case is logged as "GET /redirect/f.bin", which does not contain this text, so
  // only the direct requests can satisfy the check.
  EXPECT_NE(peer.accessLog().find("GET /f.bin"), std::string::npos);
}

}  // namespace
