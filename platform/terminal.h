#pragma once
// The process's terminal: whether its standard streams are one, how wide it is, and typed lines
// read with a time-out, so that a question can still answer itself when nobody types.
#include <string>
#include <vector>

namespace platform {

enum class StdStream { kIn, kOut, kErr };

bool isTerminal(StdStream stream);

// The columns of the terminal on standard output; 0 when it is not a terminal or does not say.
int terminalColumns();

// The program's arguments (without its name) in UTF-8. Windows hands main() its arguments in
// the system's code page, which cannot hold every file name; they are taken from the system's
// UTF-16 command line there.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Makes the terminal show the program's UTF-8 text as such (a Windows console otherwise reads
// it in its code page). Nothing to do elsewhere.
void UseUtf8Terminal();

enum class ReadStatus {
  kLine,         // a whole line (or the last, unterminated one)
  kTimedOut,     // nothing complete within the time-out; what was typed so far is kept
  kInterrupted,  // a signal arrived while waiting
  kEnd,          // the input ended, or cannot be read
};

// Reads lines from a file descriptor, keeping what follows a line for the next call.
class LineReader {
 public:
  static constexpr int kStandardInput = 0;
  // Longer lines are handed out in pieces of this size.
  static constexpr size_t kMaxLine = 64 * 1024;

  explicit LineReader(int fd = kStandardInput) : fd_(fd) {}

  // Waits at most timeoutMs (-1: without a limit) for a line; the line comes without its line
  // end, and without a '\r' before it.
  ReadStatus readLine(std::string& line, int timeoutMs);

 private:
  bool takeLine(std::string& line);

  int fd_;
  std::string buffer_;
  bool ended_ = false;
};

}  // namespace platform
