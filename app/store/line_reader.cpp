#include "app/store/line_reader.h"

#include <string>

#include "platform/file.h"

namespace {

// Reading stops before a read that could only find a short unterminated tail.
constexpr int64_t kShortTail = 5;
constexpr int64_t kShortFile = 10;

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

}  // namespace

std::string_view TrimIniBlanks(std::string_view text) {
  while (!text.empty() && isBlank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back()))
    text.remove_suffix(1);
  return text;
}

bool ReadIniChunks(platform::File& file, int64_t size,
                   const std::function<bool(std::string_view)>& onChunk) {
  if (!file.IsOpen()) return false;
  std::string buffer(kIniChunkSize, '\0');
  int64_t position = 0;
  while (size - position > kShortTail && size > kShortFile) {
    if (!file.Seek(position)) return false;
    const int64_t got = file.Read(buffer.data(), kIniChunkSize);
    if (got < 0) return false;
    if (got == 0) break;  // the file shrank since its size was taken
    std::string_view text(buffer.data(), static_cast<size_t>(got));
    const size_t nul = text.find('\0');
    text = text.substr(0, nul);
    // Cut on a line end so that no line is split between two chunks. A chunk without one (a
    // line longer than a chunk) is taken whole; text that stops at a NUL byte goes on after
    // that byte, so a stray NUL costs nothing but itself.
    size_t cut = text.rfind('\n');
    if (cut == std::string_view::npos) cut = text.rfind('\r');
    int64_t advance = nul == std::string_view::npos ? got : static_cast<int64_t>(nul) + 1;
    if (cut != std::string_view::npos) {
      text = text.substr(0, cut);
      advance = static_cast<int64_t>(cut) + 1;
    }
    if (!onChunk(text)) return false;
    position += advance;
  }
  return true;
}

bool ForEachIniLine(std::string_view text, const std::function<bool(std::string_view)>& onLine) {
  while (!text.empty()) {
    const size_t end = text.find_first_of("\r\n");
    const std::string_view line = TrimIniBlanks(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && !onLine(line)) return false;
  }
  return true;
}

bool ReadIniLines(platform::File& file, int64_t size,
                  const std::function<bool(std::string_view)>& onLine) {
  return ReadIniChunks(file, size,
                       [&](std::string_view chunk) { return ForEachIniLine(chunk, onLine); });
}
