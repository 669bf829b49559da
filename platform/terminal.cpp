#include "platform/terminal.h"

// The line splitting every back-end shares; each reads the bytes its own way.
namespace platform {

bool LineReader::takeLine(std::string& line) {
  size_t end = buffer_.find('\n');
  size_t next = end + 1;
  if (end == std::string::npos) {
    if (buffer_.size() >= kMaxLine) {
      end = next = kMaxLine;
    } else if (ended_ && !buffer_.empty()) {
      end = next = buffer_.size();
    } else {
      return false;
    }
  }
  line.assign(buffer_, 0, end);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  buffer_.erase(0, next);
  return true;
}

}  // namespace platform
