/*
 * Serves in-memory files over HTTP/1.1 on a loopback port and misbehaves on request: refusing,
 * stalling, cutting, slowing or corrupting answers. One thread accepts and starts a thread per
 * connection, which reads a single request, logs it, picks the resource and sends one answer
 * before closing. The choice runs from serve() for whole-answer faults to serveFile() for the
 * header and sendBody() and sendPayload() for faults inside the body. mutex_ guards the logs, the
 * resource table and the fault counters, and its condition variable ends waits early at shutdown.
 * A true result on the way back up to handle() means the connection is to be reset.
 */
#include "tests/peers/fault_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>

namespace peers {
namespace {

constexpr size_t kMaxRequestHeader = 64 * 1024;

const char* reasonPhrase(int status) {
  static constexpr std::pair<int, const char*> kPhrases[] = {
      {200, "OK"},
      {206, "Partial Content"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {407, "Proxy Authentication Required"},
      {416, "Range Not Satisfiable"},
      {500, "Internal Server Error"},
      {503, "Service Unavailable"},
  };
  for (const auto& [code, phrase] : kPhrases)
    if (code == status) return phrase;
  return "Answer";
}

// Loops because send may take only part of the data. MSG_NOSIGNAL turns a client that has gone
// away into a false result, where SIGPIPE would by default end the whole test process.
bool sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(size_t(n));
  }
  return true;
}

// The request header up to and with its blank line; empty when the peer closed first. extra: how
// many bytes after it were read too.
std::string readRequest(int fd, size_t& extra) {
  std::string text;
  char buf[4096];
  size_t end;
  while ((end = text.find("\r\n\r\n")) == std::string::npos) {
    // Checked before each read, so the text can pass the limit by up to one buffer. An oversized
    // header gives the same empty result as an early close.
    if (text.size() > kMaxRequestHeader) return {};
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    text.append(buf, size_t(n));
  }
  // One read can take in the start of the body. With a 100-byte body of which 30 bytes came along,
  // extra is 30 and serve() has 70 left to discard.
  extra = text.size() - (end + 4);
  text.resize(end + 4);
  return text;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  // The four-iterator form makes different lengths unequal. The casts are needed because tolower
  // is undefined for negative char values.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// The value of a header field of the request, trimmed; empty when absent.
std::string_view headerValue(std::string_view request, std::string_view name) {
  // Starting at the first line break skips the request line. The first matching field wins, and
  // the result is a view into request, valid only as long as that text.
  for (size_t pos = request.find("\r\n"); pos != std::string_view::npos;) {
    const size_t start = pos + 2;
    pos = request.find("\r\n", start);
    const std::string_view line = request.substr(start, pos - start);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || !equalsNoCase(line.substr(0, colon), name)) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
      value.remove_suffix(1);
    return value;
  }
  return {};
}

bool hasHeader(const std::vector<std::string>& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const std::string& h) {
    return h.size() > name.size() && h[name.size()] == ':' &&
           equalsNoCase(std::string_view(h).substr(0, name.size()), name);
  });
}

// Accepts nothing but a complete non-negative decimal number: empty text, trailing characters and
// values beyond int64_t all fail.
bool parseNumber(std::string_view text, int64_t& out) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && out >= 0;
}

// Reads and drops count bytes (a request body): closing with unread bytes would reset the
// connection and could lose the answer on its way to the client.
void discard(int fd, int64_t count) {
  char buf[4096];
  while (count > 0) {
    const ssize_t n = ::recv(fd, buf, size_t(std::min<int64_t>(count, sizeof buf)), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    count -= n;
  }
}

enum class RangeAsk { kWhole, kPart, kUnsatisfiable };

// One range of "bytes=N-", "bytes=N-M" or "bytes=-SUFFIX"; anything else gets the whole file.
RangeAsk parseRange(std::string_view value, int64_t size, int64_t& first, int64_t& last) {
  // With a size of 1000, "bytes=900-2000" gives 900 to 999, "bytes=-200" gives 800 to 999, and
  // "bytes=1000-" is unsatisfiable. first and last are written only for kPart, so the caller's
  // whole-file values survive the other results.
  if (!value.starts_with("bytes=") || value.find(',') != std::string_view::npos)
    return RangeAsk::kWhole;
  value.remove_prefix(6);
  const size_t dash = value.find('-');
  if (dash == std::string_view::npos) return RangeAsk::kWhole;
  int64_t a = 0, b = 0;
  const bool hasA = parseNumber(value.substr(0, dash), a);
  const bool hasB = parseNumber(value.substr(dash + 1), b);
  if (!hasA) {  // suffix: the last b bytes
    if (!hasB || dash != 0 || value.size() == 1) return RangeAsk::kWhole;
    if (b == 0 || size == 0) return RangeAsk::kUnsatisfiable;
    first = std::max<int64_t>(0, size - b);
    last = size - 1;
    return RangeAsk::kPart;
  }
  // Nothing after the dash means "to the end". An unreadable end, or one before the start, makes
  // the range invalid and therefore ignored, which differs from a valid range beyond the file.
  if (dash + 1 < value.size() && (!hasB || b < a)) return RangeAsk::kWhole;
  if (a >= size) return RangeAsk::kUnsatisfiable;
  first = a;
  last = dash + 1 < value.size() ? std::min(b, size - 1) : size - 1;
  return RangeAsk::kPart;
}

// A complete answer with a given status, headers and body.
std::string fixedAnswer(int status, const std::vector<std::string>& headers, std::string_view body,
                        bool head) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) + "\r\n";
  for (const std::string& h : headers)
    out += h + "\r\n";
  // Headers given by the test take precedence over the defaults, so a test can state its own
  // Content-Length even if it does not match the body. For HEAD the length still describes the
  // body that is left out.
  if (!hasHeader(headers, "Content-Type") && !body.empty()) out += "Content-Type: text/html\r\n";
  if (!hasHeader(headers, "Content-Length"))
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "Connection: close\r\n\r\n";
  if (!head) out += body;
  return out;
}

std::string statusPage(int status) {
  return "<html><body><h1>" + std::to_string(status) + " " + reasonPhrase(status) +
         "</h1></body></html>\n";
}

// The path of a request target: without scheme and host (proxy form) and without the query.
std::string pathOf(std::string_view target) {
  if (target.starts_with("http://") || target.starts_with("https://")) {
    const size_t slash = target.find('/', target.find("//") + 2);
    target = slash == std::string_view::npos ? "/" : target.substr(slash);
  }
  return std::string(target.substr(0, target.find('?')));
}

}  // namespace

// The state of one body being sent: where the misbehaviours stand.
struct FaultServer::BodyStream {
  int fd;
  Resource& resource;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  // Counts file bytes in this answer, without header or chunk framing. Cut and stall positions and
  // the pacing are measured against it, so for a range they count from the start of the range.
  int64_t sent = 0;
  // Set once the cut position is reached, even when the allowed number of cuts is used up, so the
  // rest of the body then goes out undisturbed.
  bool cutChecked = false;
  bool stalled = false;
  bool reset = false;  // set when the answer is cut with a reset
};

FaultServer::FaultServer() {
  start();
}

FaultServer::~FaultServer() {
  {
    // Setting the flag under the lock means no waiting thread can miss it. The shutdowns release
    // threads blocked in recv or send, the notification ends timed waits, and the pipe write wakes
    // the accept loop's poll.
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (int fd : openFds_)
      ::shutdown(fd, SHUT_RDWR);
  }
  stopped_.notify_all();
  if (wakeFds_[1] >= 0) (void)!::write(wakeFds_[1], "x", 1);
  // The accept thread goes first because it adds to connections_; after that the list can be
  // walked without a lock.
  if (acceptThread_.joinable()) acceptThread_.join();
  for (Connection& c : connections_)
    c.thread.join();
  for (int fd : {listenFd_, wakeFds_[0], wakeFds_[1]})
    if (fd >= 0) ::close(fd);
}

std::string FaultServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + (path.starts_with('/') ? "" : "/") +
         std::string(path);
}

void FaultServer::addFile(std::string path, std::string bytes) {
  addFile(std::move(path), std::move(bytes), Behaviour{});
}

void FaultServer::addFile(std::string path, std::string bytes, Behaviour behaviour) {
  if (!path.starts_with('/')) path.insert(0, "/");
  // A new Resource replaces one under the same path. Answers already under way keep the old one
  // alive through their shared_ptr, while the request log per path carries on.
  auto resource = std::make_shared<Resource>();
  resource->bytes = std::move(bytes);
  resource->behaviour = std::move(behaviour);
  std::lock_guard lock(mutex_);
  resources_[std::move(path)] = std::move(resource);
}

std::vector<std::string> FaultServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

int FaultServer::requestCount(std::string_view path) const {
  std::lock_guard lock(mutex_);
  const auto it = pathLogs_.find(path);
  return it == pathLogs_.end() ? 0 : it->second.count;
}

std::string FaultServer::lastRequest(std::string_view path) const {
  std::lock_guard lock(mutex_);
  const auto it = pathLogs_.find(path);
  return it == pathLogs_.end() ? std::string() : it->second.last;
}

void FaultServer::start() {
  if (::pipe2(wakeFds_, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  // Non-blocking, so that a client that vanishes between poll and accept4 cannot leave the accept
  // loop stuck where the wake pipe no longer reaches it.
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is left at 0 for the system to choose, and getsockname then reads back the one it
  // picked.
  socklen_t len = sizeof addr;
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 128) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    error_ = std::string("listen: ") + std::strerror(errno);
    return;
  }
  port_ = ntohs(addr.sin_port);
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

void FaultServer::acceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    {
      std::lock_guard lock(mutex_);
      // The destructor shuts down the descriptors it finds in openFds_. Testing the flag and
      // inserting under one lock means a new connection is either in that set or closed here.
      if (stopping_) {
        ::close(fd);
        return;
      }
      openFds_.insert(fd);
    }
    // Finished connections are joined as new ones come, so a long test keeps few threads.
    connections_.remove_if([](Connection& c) {
      if (!c.done) return false;
      c.thread.join();
      return true;
    });
    // The thread keeps a reference to its element, so elements must not move while others are
    // added or removed. Setting done is its last step, which keeps the later join short.
    Connection& c = connections_.emplace_back();
    c.thread = std::thread([this, fd, &c] {
      handle(fd);
      c.done = true;
    });
  }
}

void FaultServer::handle(int fd) {
  const bool reset = serve(fd);
  {
    std::lock_guard lock(mutex_);
    // Taken out before the close: once closed, the number can be reused by another descriptor,
    // which the destructor might then shut down.
    openFds_.erase(fd);
  }
  if (reset) {
    // Lingering with a timeout of zero makes close send a reset instead of the normal end of
    // stream.
    const linger abort{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  }
  ::close(fd);
}

bool FaultServer::serve(int fd) {
  size_t extra = 0;
  const std::string request = readRequest(fd, extra);
  if (request.empty()) return false;
  int64_t bodyLength = 0;
  if (parseNumber(headerValue(request, "Content-Length"), bodyLength))
    discard(fd, bodyLength - int64_t(extra));
  const std::string_view line = std::string_view(request).substr(0, request.find("\r\n"));
  const size_t space = line.find(' ');
  const std::string_view method = line.substr(0, space);
  const std::string_view rest = space == std::string_view::npos ? "" : line.substr(space + 1);
  const std::string target(rest.substr(0, rest.find(' ')));
  const std::string path = pathOf(target);

  std::shared_ptr<Resource> resource;
  int arrival = 0;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    PathLog& log = pathLogs_[path];
    ++log.count;
    log.last = request;
    // The full target is tried first, so a file added with a query string wins over the plain
    // path. The log uses the path without the query and also counts requests that end in 404.
    auto it = resources_.find(target);
    if (it == resources_.end()) it = resources_.find(path);
    if (it != resources_.end()) {
      resource = it->second;
      // arrival is the number of earlier requests for this resource. With failFirstRequests at 2,
      // arrivals 0 and 1 fail and arrival 2 is the first to get through.
      arrival = resource->requests++;
    }
  }
  const bool head = method == "HEAD";
  if (!resource) {
    sendAll(fd, fixedAnswer(404, {}, statusPage(404), head));
    return false;
  }

  const Behaviour& b = resource->behaviour;
  if (b.closeWithoutResponse) return false;
  if (b.neverAnswer) {
    std::unique_lock lock(mutex_);
    stopped_.wait(lock, [this] { return stopping_; });
    return false;
  }
  if (arrival < b.failFirstRequests) {
    sendAll(fd, fixedAnswer(b.failStatus, b.failHeaders, statusPage(b.failStatus), head));
    return false;
  }
  if (!b.raw.empty()) {
    // Raw answers are counted from the first request past the failures, and the last one repeats.
    // With 2 failures and 3 answers, arrivals 2, 3 and 4 get entries 0, 1 and 2, and later ones
    // get entry 2 again.
    sendAll(fd, b.raw[std::min<size_t>(static_cast<size_t>(arrival - b.failFirstRequests),
                                       b.raw.size() - 1)]);
    return false;
  }
  if (b.status != 0) {
    sendAll(fd, fixedAnswer(b.status, b.extraHeaders, b.body, head));
    return false;
  }
  return serveFile(fd, *resource, request, head);
}

bool FaultServer::serveFile(int fd, Resource& resource, std::string_view request, bool head) {
  const Behaviour& b = resource.behaviour;
  const int64_t size = int64_t(resource.bytes.size());
  int64_t first = 0;
  int64_t last = size - 1;
  int status = 200;
  const std::string_view range = headerValue(request, "Range");
  if (!b.noHeader && !b.ignoreRange && !range.empty()) {
    switch (parseRange(range, size, first, last)) {
      case RangeAsk::kWhole:
        break;
      case RangeAsk::kPart:
        status = 206;
        break;
      case RangeAsk::kUnsatisfiable:
        sendAll(fd, fixedAnswer(416, {"Content-Range: bytes */" + std::to_string(size)},
                                statusPage(416), head));
        return false;
    }
  }
  // Delays just the partial answer that starts at the chosen offset, before its header, so other
  // ranges of the file can overtake it.
  if (status == 206 && first == b.holdRangeFrom && !waitMs(b.holdMs)) return false;
  const int64_t length = last - first + 1;
  if (!b.noHeader) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) + "\r\n";
    out += "Content-Type: " + b.contentType + "\r\n";
    if (!b.ignoreRange) out += "Accept-Ranges: bytes\r\n";
    if (status == 206)
      out += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
             std::to_string(size) + "\r\n";
    // Chunked framing takes the place of a length. A false length changes the header alone; the
    // body still has its real size.
    if (b.chunked)
      out += "Transfer-Encoding: chunked\r\n";
    else if (!b.noContentLength)
      out += "Content-Length: " +
             std::to_string(b.lieContentLength >= 0 ? b.lieContentLength : length) + "\r\n";
    for (const std::string& h : b.extraHeaders)
      out += h + "\r\n";
    out += "Connection: close\r\n\r\n";
    if (!sendAll(fd, out) || head) return false;
  }
  return sendBody(fd, resource, first, length);
}

bool FaultServer::sendBody(int fd, Resource& resource, int64_t first, int64_t length) {
  const Behaviour& b = resource.behaviour;
  BodyStream stream{fd, resource};
  if (!b.chunked || b.noHeader) {
    sendPayload(stream, first, length);
    return stream.reset;
  }
  // At least 1, or the loop would not advance. A body of 2500 bytes with chunks of 1000 goes out
  // under the sizes 3e8, 3e8 and 1f4 in hex.
  const int64_t chunk = std::max(1, b.chunkSize);
  for (int64_t done = 0; done < length; done += chunk) {
    const int64_t n = std::min(chunk, length - done);
    char digits[32];
    std::string header(digits, std::to_chars(digits, digits + sizeof digits, n, 16).ptr);
    header += "\r\n";
    if (!sendAll(fd, header) || !sendPayload(stream, first + done, n) || !sendAll(fd, "\r\n"))
      return stream.reset;
  }
  sendAll(fd, "0\r\n\r\n");
  return stream.reset;
}

bool FaultServer::reachedCut(BodyStream& stream) {
  const Behaviour& b = stream.resource.behaviour;
  // The exact comparison works because sendPayload() ends a piece at the cut position, so sent
  // cannot jump over it.
  if (stream.cutChecked || b.cutAfterBytes < 0 || stream.sent != b.cutAfterBytes) return false;
  stream.cutChecked = true;
  if (!claim(stream.resource.cuts, b.cutTimes)) return false;
  stream.reset = b.resetOnCut;
  return true;
}

bool FaultServer::sendPayload(BodyStream& stream, int64_t offset, int64_t length) {
  const Behaviour& b = stream.resource.behaviour;
  const std::string& bytes = stream.resource.bytes;
  // The cut and stall checks come before the length check, so a fault placed exactly at the end of
  // the body still happens, and in chunked form before the closing chunk. If both fall on the same
  // byte, a successful cut wins.
  for (;;) {
    if (reachedCut(stream)) return false;
    if (!stream.stalled && b.stallAfterBytes >= 0 && stream.sent == b.stallAfterBytes) {
      stream.stalled = true;
      {
        std::lock_guard lock(mutex_);
        ++stream.resource.stalls;
      }
      if (!waitMs(b.stallMs)) return false;
    }
    if (length == 0) return true;
    // The piece ends where the next misbehaviour starts.
    int64_t piece = length;
    if (!stream.cutChecked && b.cutAfterBytes > stream.sent)
      piece = std::min(piece, b.cutAfterBytes - stream.sent);
    if (!stream.stalled && b.stallAfterBytes > stream.sent)
      piece = std::min(piece, b.stallAfterBytes - stream.sent);
    // A piece is about 50 ms of data: at 1000 bytes per second, 50 bytes. The minimum of 1 keeps
    // very low rates moving.
    if (b.bytesPerSecond > 0) piece = std::min(piece, std::max<int64_t>(1, b.bytesPerSecond / 20));
    std::string_view data = std::string_view(bytes).substr(size_t(offset), size_t(piece));
    // Unlike cuts and stalls, the flipped byte is given as a position in the file, so a range that
    // does not contain it neither changes nor uses up a flip.
    const int64_t flip = b.flipByteAt - offset;
    if (flip >= 0 && flip < piece && claim(stream.resource.flips, b.flipTimes)) {
      const char flipped = char(data[size_t(flip)] ^ 0xFF);
      if (!sendAll(stream.fd, data.substr(0, size_t(flip))) ||
          !sendAll(stream.fd, std::string_view(&flipped, 1)))
        return false;
      data.remove_prefix(size_t(flip) + 1);
    }
    if (!sendAll(stream.fd, data)) return false;
    stream.sent += piece;
    offset += piece;
    length -= piece;
    // The deadline is counted from the start of the body, so small delays do not add up: at 1000
    // bytes per second, 150 bytes are due at 150 ms. After a stall, pieces go out without waiting
    // until the schedule is caught up.
    if (b.bytesPerSecond > 0 &&
        !waitUntil(stream.start + std::chrono::milliseconds(stream.sent * 1000 / b.bytesPerSecond)))
      return false;
  }
}

FaultServer::Injected FaultServer::injected(std::string_view path) const {
  const std::string key = path.starts_with('/') ? std::string(path) : "/" + std::string(path);
  std::lock_guard lock(mutex_);
  const auto it = resources_.find(key);
  if (it == resources_.end()) return {};
  const Resource& r = *it->second;
  return {r.requests, r.cuts, r.stalls, r.flips};
}

// Takes one use of a limited fault; a negative limit means no limit. Test and increment share one
// lock because parallel connections to a resource use the same counter.
bool FaultServer::claim(int& used, int limit) {
  std::lock_guard lock(mutex_);
  if (limit >= 0 && used >= limit) return false;
  ++used;
  return true;
}

bool FaultServer::waitMs(int64_t ms) {
  return waitUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms));
}

// False means the server is stopping and the caller should give up its answer. Callers must not
// hold mutex_, which is taken here and released during the wait.
bool FaultServer::waitUntil(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return !stopped_.wait_until(lock, deadline, [this] { return stopping_; });
}

}  // namespace peers
