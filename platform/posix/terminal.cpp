/*
 * Answers questions about the standard streams and reads lines from a descriptor with an optional
 * time limit. The reader appends incoming bytes to buffer_, and takeLine is asked for a line
 * before each wait.
 */
#include "platform/terminal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace platform {

bool isTerminal(StdStream stream) {
  switch (stream) {
    case StdStream::kIn:
      return ::isatty(STDIN_FILENO) == 1;
    case StdStream::kOut:
      return ::isatty(STDOUT_FILENO) == 1;
    case StdStream::kErr:
      return ::isatty(STDERR_FILENO) == 1;
  }
  return false;
}

int terminalColumns() {
  struct winsize size {};
  // A width of 0 means unknown, as when standard output is not a terminal.
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

ReadStatus LineReader::readLine(std::string& line, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    if (takeLine(line)) return ReadStatus::kLine;
    if (ended_) return ReadStatus::kEnd;
    int waitMs = -1;
    if (timeoutMs >= 0) {
      // Rounded up, so 0.4 ms left waits 1 ms instead of spinning on zero timeouts. A timeoutMs of
      // 0 still polls once, and a negative one waits without limit.
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      waitMs = left > 0 ? static_cast<int>(left) : 0;
    }
    struct pollfd poller {
      fd_, POLLIN, 0
    };
    const int ready = ::poll(&poller, 1, waitMs);
    if (ready < 0) {
      if (errno == EINTR) return ReadStatus::kInterrupted;
      ended_ = true;
      continue;
    }
    if (ready == 0) return ReadStatus::kTimedOut;
    char chunk[4096];
    const ssize_t got = ::read(fd_, chunk, sizeof chunk);
    if (got > 0) {
      buffer_.append(chunk, static_cast<size_t>(got));
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
      ended_ = true;
    } else if (errno == EINTR) {
      return ReadStatus::kInterrupted;
    }
  }
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  // Skips argv[0]; an argc of 0 gives an empty list.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void UseUtf8Terminal() {}

}  // namespace platform
