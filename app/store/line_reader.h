#pragma once
// The line reading of the INI form, shared by every reader of INI-form files (the INI store and
// the download list): the file is read in chunks cut on line ends, lines are trimmed and empty
// ones skipped. These rules are part of the file format, so every reader must apply the same.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace platform {
class File;
}

inline constexpr size_t kIniChunkSize = 24000;

// Reads `file` (of `size` bytes, as found before it was opened) from its start in chunks of at
// most kIniChunkSize bytes and hands each chunk's text to onChunk; false from onChunk stops.
// - Each chunk is cut after its last LF (else its last CR), so no line is split between chunks;
//   a chunk without a line end (a line longer than a chunk) is handed over whole.
// - A NUL byte ends a chunk's text; reading goes on right after it.
// - Before each read, reading stops when 5 bytes or fewer remain or the whole file is 10 bytes
//   or less: a short unterminated tail is never read, and such a small file reads as empty.
// True when the whole file was read; false after a read error or when onChunk stopped it.
bool ReadIniChunks(platform::File& file, int64_t size,
                   const std::function<bool(std::string_view)>& onChunk);

// Hands every line of text (split at CR and at LF), trimmed of blanks, to onLine, skipping
// empty ones; false from onLine stops. False when it was stopped.
bool ForEachIniLine(std::string_view text, const std::function<bool(std::string_view)>& onLine);

// Both together: every trimmed, non-empty line of the file, in order. Returns as ReadIniChunks.
bool ReadIniLines(platform::File& file, int64_t size,
                  const std::function<bool(std::string_view)>& onLine);

// Blanks as the INI form trims them: space, tab, CR, LF, VT, FF.
std::string_view TrimIniBlanks(std::string_view text);
