#pragma once
// A small HTTP/1.1 server on loopback whose answers misbehave on purpose, per path: cut, reset,
// stalled, slowed, corrupted, mis-framed, refused or never given. It covers what real servers
// won't do on demand. Every answer closes its connection (no keep-alive). Connections are served
// concurrently, each on its own thread; the destructor stops them all, whatever they wait for.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace peers {

class FaultServer {
 public:
  // How one path misbehaves; the defaults are a well-behaved server. Byte counts are the body
  // bytes of one answer (chunk framing not counted); offsets are offsets in the file. Checked in
  // this order: closeWithoutResponse, neverAnswer, failFirstRequests, status, then the file.
  // Designated initializers work (fields in declaration order): {.cutAfterBytes = 300}.
  struct Behaviour {
    // A fixed answer instead of the file: this status, extraHeaders and body (301 + Location,
    // 401 + WWW-Authenticate, 403, 500, 503 + Retry-After...). Content-Length is added.
    int status = 0;
    std::vector<std::string> extraHeaders{};  // "Name: value"; also added to file answers
    std::string body{};
    std::string contentType = "application/octet-stream";  // of file answers

    int failFirstRequests = 0;  // the first N requests get failStatus + failHeaders
    int failStatus = 503;
    std::vector<std::string> failHeaders{};

    bool ignoreRange = false;       // 200 with the whole file even when a range is asked, and
                                    // no Accept-Ranges (add it in extraHeaders if wanted)
    bool noHeader = false;          // the raw file bytes, no status line or header at all
    bool chunked = false;           // Transfer-Encoding: chunked, then the 0 chunk (no length)
    int chunkSize = 4096;           // payload bytes per chunk
    bool noContentLength = false;   // the body ends when the connection closes
    int64_t lieContentLength = -1;  // announced instead of the true length; true bytes are sent

    int64_t cutAfterBytes = -1;  // close after this many body bytes...
    int cutTimes = -1;           // ...in the first cutTimes answers that reach it (-1: all)
    bool resetOnCut = false;     // cut with a reset (RST) instead of a clean close

    int64_t stallAfterBytes = -1;  // stop sending for stallMs after this many body bytes
    int stallMs = 0;

    int64_t holdRangeFrom = -1;  // an answer to a range that starts at this offset waits
    int holdMs = 0;              // holdMs before its status line (the client sees no byte)

    int64_t flipByteAt = -1;  // the byte at this offset is sent XOR 0xFF...
    int flipTimes = 1;        // ...in the first flipTimes answers that send it

    int64_t bytesPerSecond = 0;  // rate limit per connection; 0: none

    bool closeWithoutResponse = false;  // read the request, then close
    bool neverAnswer = false;           // read the request, send nothing until shutdown

    // Answers sent byte for byte as they stand (status line, header, body) instead of the
    // file, one per request in order of arrival, the last one again for any later request:
    // malformed status lines and headers, lying ranges and lengths, what no real server sends.
    // Checked after failFirstRequests.
    std::vector<std::string> raw{};
  };

  FaultServer();   // listens on 127.0.0.1 at a free port
  ~FaultServer();  // stops listening, cuts every connection and joins its threads
  FaultServer(const FaultServer&) = delete;
  FaultServer& operator=(const FaultServer&) = delete;

  // True when listening; why not otherwise.
  bool started() const { return port_ > 0; }
  const std::string& error() const { return error_; }

  int port() const { return port_; }
  std::string url(std::string_view path) const;  // http://127.0.0.1:PORT/path

  // Serves bytes at path (a query string in the request is ignored unless the path has one).
  // Replacing a path while serving is allowed: later requests see the new bytes, and the
  // counters of failFirstRequests, cutTimes and flipTimes start again.
  void addFile(std::string path, std::string bytes);
  void addFile(std::string path, std::string bytes, Behaviour behaviour);

  // The request headers received (request line to blank line), in order of arrival.
  std::vector<std::string> requests() const;
  // By path without its query string; unknown paths count too.
  int requestCount(std::string_view path) const;
  std::string lastRequest(std::string_view path) const;

  // The misbehaviours the file now at path has shown since it was added (zeros for an unknown
  // path).
  struct Injected {
    int requests = 0;
    int cuts = 0;
    int stalls = 0;
    int flips = 0;
  };
  Injected injected(std::string_view path) const;

 private:
  struct Resource {
    std::string bytes;
    Behaviour behaviour;
    int requests = 0;  // since the resource was added; these three are guarded by mutex_
    int cuts = 0;
    int flips = 0;
    int stalls = 0;
  };
  struct Connection {
    std::thread thread;
    std::atomic<bool> done{false};
  };
  struct PathLog {
    int count = 0;
    std::string last;
  };
  struct BodyStream;

  void start();
  void acceptLoop();
  void handle(int fd);
  bool serve(int fd);  // true when the connection must end with a reset
  bool serveFile(int fd, Resource& resource, std::string_view request, bool head);
  bool sendBody(int fd, Resource& resource, int64_t first, int64_t length);
  bool sendPayload(BodyStream& stream, int64_t offset, int64_t length);
  bool reachedCut(BodyStream& stream);
  bool claim(int& used, int limit);
  // Sleep unless the server stops first; false when it stops.
  bool waitMs(int64_t ms);
  bool waitUntil(std::chrono::steady_clock::time_point deadline);

  std::string error_;
  int port_ = 0;
  int listenFd_ = -1;
  int wakeFds_[2] = {-1, -1};  // a pipe that ends the accept loop
  std::thread acceptThread_;
  std::list<Connection> connections_;  // touched by the accept thread, then by the destructor

  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  std::set<int> openFds_;
  std::map<std::string, std::shared_ptr<Resource>, std::less<>> resources_;
  std::vector<std::string> requests_;
  std::map<std::string, PathLog, std::less<>> pathLogs_;
};

}  // namespace peers
