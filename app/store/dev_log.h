#pragma once
// The developers' log: level-checked lines that name who wrote them ("item 3 slot 1"), off by
// default and free when off (HM_LOG tests the level before the text is built). It is for
// finding faults, beside the transfer log users see, which stays as it is.
//
// Switched on by the environment: HAULMARK_LOG=error|warn|info|debug|trace (the level and
// everything above it), written to the file HAULMARK_LOG_FILE names (appended), else to
// standard error. Lines: "12:34:56.789 debug item 3 slot 1: [fields] -> [body]".
#include <atomic>
#include <functional>
#include <string>
#include <string_view>

namespace devlog {

enum class Level : int { kOff = 0, kError = 1, kWarn = 2, kInfo = 3, kDebug = 4, kTrace = 5 };

namespace detail {
extern std::atomic<int> gLevel;
}  // namespace detail

inline bool Enabled(Level level) {
  return static_cast<int>(level) <= detail::gLevel.load(std::memory_order_relaxed) &&
         level != Level::kOff;
}

// Writes one line (when the level is on; HM_LOG checks first and spares building the text).
void Write(Level level, std::string_view who, std::string_view text);

// Reads HAULMARK_LOG and HAULMARK_LOG_FILE; called once at start-up. An unknown level name
// leaves the log off.
void ConfigureFromEnvironment();
// The level name as HAULMARK_LOG takes it; kOff for anything else.
Level ParseLevel(std::string_view name);
std::string_view LevelName(Level level);

// For tests: the level, and where lines go instead of the file or standard error (nullptr:
// back to them).
void SetLevel(Level level);
void SetSink(std::function<void(std::string_view line)> sink);

}  // namespace devlog

#define HM_LOG(level, who, text)                              \
  do {                                                        \
    if (::devlog::Enabled(::devlog::Level::level))            \
      ::devlog::Write(::devlog::Level::level, (who), (text)); \
  } while (0)
