// The readers of CMyAsyncSocket: they look at what is waiting (peek) and take only what makes
// a whole unit (line, lines, header block), so a unit that has not fully arrived stays behind.
#include <algorithm>
#include <cstring>

#include "net/socket/async_socket.h"

namespace {

// Peek result: count (> 0), -1 when nothing waits (would block, or the peer has closed and
// nothing is left), 0 on another error.
long peekInto(platform::SocketFd fd, std::string& buffer, size_t n) {
  buffer.resize(n);
  const long got = platform::PeekBytes(fd, buffer.data(), n);
  if (got > 0) {
    buffer.resize(static_cast<size_t>(got));
    return got;
  }
  buffer.clear();
  if (got == 0 || platform::SocketLastError() == platform::kSockWouldBlock) return -1;
  return 0;
}

}  // namespace

long CMyAsyncSocket::peekWaiting(std::string& buffer, size_t n) {
  if (!tlsWanted_) return peekInto(fd_, buffer, n);
  buffer.clear();
  if (!tlsReady()) return -1;  // nothing of the handshake is for the reader
  fillPlain(n);
  const size_t got = std::min(n, plainWaiting());
  if (got > 0) {
    buffer.assign(plain_, plainFrom_, got);
    return static_cast<long>(got);
  }
  afterTlsRead();  // the socket was read dry: its next bytes must be reported
  return tlsReadError_ != 0 ? 0 : -1;
}

long CMyAsyncSocket::consume(size_t n, std::string& out) {
  out.resize(n);
  size_t have = 0;
  // The bytes were peeked, so they are all there; a short read is only possible on error.
  while (have < n) {
    const long got = Receive(out.data() + have, n - have);
    if (got <= 0) break;
    have += static_cast<size_t>(got);
  }
  out.resize(have);
  return static_cast<long>(have);
}

bool CMyAsyncSocket::HasPendingData() {
  std::string peeked;
  const long n = peekWaiting(peeked, kPendingPeek);
  if (n > 0) reenableReadSoon();
  return n > 0;
}

long CMyAsyncSocket::PeekBytes(std::string& out, size_t n) {
  const long got = peekWaiting(out, n);
  if (got > 0) reenableReadSoon();
  return got;
}

long CMyAsyncSocket::ReadLine(std::string& out) {
  return readLine(out, false);
}

long CMyAsyncSocket::ReadLineLong(std::string& out) {
  return readLine(out, true);
}

long CMyAsyncSocket::readLine(std::string& out, bool takeLong) {
  out.clear();
  std::string peeked;
  const long n = peekWaiting(peeked, kLinePeek);
  if (n <= 0) return n;
  const size_t end = peeked.find_first_of(std::string_view("\0\n", 2));
  const bool lineFeed = end != std::string::npos && peeked[end] == '\n';
  const size_t length = end == std::string::npos ? peeked.size() : end + 1;
  const bool take = lineFeed || partialCount_ >= kPartialReadsBeforeTaking ||
                    (takeLong && peeked.size() > kLinePeek - 2);
  if (!take) {
    std::string bytes;
    consume(peeked.size(), bytes);
    partialLine_ += bytes;
    ++partialCount_;
    return 0;
  }
  partialCount_ = 0;
  std::string line;
  const long got = consume(length, line);
  const size_t before = partialLine_.size();
  out = std::move(partialLine_);
  out += line;
  partialLine_.clear();
  return got + static_cast<long>(before);
}

long CMyAsyncSocket::ReadToLastNewline(std::string& out) {
  out.clear();
  std::string peeked;
  const long n = peekWaiting(peeked, kLastNewlinePeek);
  if (n <= 0) return n;
  const size_t last = peeked.rfind('\n');
  if (last == std::string::npos) {
    reenableReadSoon();
    return 0;
  }
  return consume(last + 1, out);
}

long CMyAsyncSocket::ReadHeaderBlock(std::string& out) {
  out.clear();
  std::string peeked;
  const long n = peekWaiting(peeked, kHeaderPeek);
  if (n <= 0) return n;
  size_t end = peeked.find("\r\n\r\n");
  if (end != std::string::npos) {
    end += 4;
  } else {
    end = peeked.find("\n\n");
    if (end == std::string::npos) {
      if (peeked.size() < kHeaderPeek) {
        reenableReadSoon();
        return 0;
      }
      // A header longer than one peek: its whole lines now, the rest with the next call; the
      // reader bounds the whole. A single line longer than the peek is not a header.
      const size_t lastLine = peeked.rfind('\n');
      if (lastLine == std::string::npos) return kHeaderLineTooLong;
      return consume(lastLine + 1, out);
    }
    end += 2;
  }
  return consume(end, out);
}
