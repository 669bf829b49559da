/*
 * Filters, formats and writes the developers' log lines. Write tests the atomic level without a
 * lock, builds the whole line locally, and takes gMutex only to hand it over, so lines from
 * several threads do not mix. The same mutex guards the sink and the file. A sink takes precedence
 * over the file, and standard error is used when neither is set.
 */
#include "app/store/dev_log.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "app/store/no_case.h"
#include "platform/local_time.h"

namespace devlog {
namespace detail {
std::atomic<int> gLevel{0};
}  // namespace detail

namespace {

std::mutex gMutex;
std::function<void(std::string_view)> gSink;
std::FILE* gFile = nullptr;  // the HAULMARK_LOG_FILE file, open for appending

// Indexed by the value of Level, so the order must follow the enum.
constexpr std::string_view kNames[] = {"off", "error", "warn", "info", "debug", "trace"};

std::string stamp() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  const platform::LocalTime t = platform::localTimeNow();
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", t.hour, t.minute, t.second,
                static_cast<int>(ms % 1000));
  return text;
}

}  // namespace

Level ParseLevel(std::string_view name) {
  for (size_t i = 1; i < std::size(kNames); ++i)
    if (EqualsNoCase(name, kNames[i])) return static_cast<Level>(i);
  return Level::kOff;
}

std::string_view LevelName(Level level) {
  const auto i = static_cast<size_t>(level);
  return i < std::size(kNames) ? kNames[i] : "?";
}

void SetLevel(Level level) {
  detail::gLevel.store(static_cast<int>(level), std::memory_order_relaxed);
}

void SetSink(std::function<void(std::string_view line)> sink) {
  const std::lock_guard<std::mutex> lock(gMutex);
  gSink = std::move(sink);
}

void ConfigureFromEnvironment() {
  const char* level = std::getenv("HAULMARK_LOG");
  SetLevel(level != nullptr ? ParseLevel(level) : Level::kOff);
  const char* file = std::getenv("HAULMARK_LOG_FILE");
  // A file name alone opens nothing; HAULMARK_LOG must be set too.
  if (file == nullptr || *file == '\0' || level == nullptr) return;
  const std::lock_guard<std::mutex> lock(gMutex);
  if (gFile == nullptr) gFile = std::fopen(file, "a");
}

void Write(Level level, std::string_view who, std::string_view text) {
  if (!Enabled(level)) return;
  std::string line = stamp() + " " + std::string(LevelName(level)) + " ";
  if (!who.empty()) line += std::string(who) + ": ";
  // One line per call: the line ends of a multi-line text become spaces.
  for (char c : text)
    line += (c == '\r' || c == '\n') ? ' ' : c;
  // Line ends at the end of the text have become blanks: "done\r\n" is "done" again after this.
  while (!line.empty() && line.back() == ' ')
    line.pop_back();
  line += '\n';
  const std::lock_guard<std::mutex> lock(gMutex);
  // The sink runs with gMutex held, so it must not log or call SetSink itself.
  if (gSink) return gSink(line);
  std::FILE* out = gFile != nullptr ? gFile : stderr;
  std::fwrite(line.data(), 1, line.size(), out);
  // Flushed line by line, so the last lines survive a crash.
  std::fflush(out);
}

}  // namespace devlog
