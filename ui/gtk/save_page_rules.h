#pragma once
// What the Save To page shows and takes, without any window: the path shown without the home
// folder in front, the path taken back from what the user left in the box, the free-space
// lines and the file-system limit. Kept apart from GTK so that tests need no display.
#include <cstdint>
#include <string>

namespace ui::gtk {

struct ShownPath {
  std::string shown;   // the text put into the box
  std::string hidden;  // the front part left out; empty when nothing was
};

// path without a final '/' and, when it begins with homePrefix (which ends with '/' and is
// longer than 4 characters), without that.
ShownPath ShowPath(const std::string& path, const std::string& homePrefix);

// The path the page hands back for the text the user left in the box: the shown text gets its
// hidden part back; a path typed without a leading '/' (or "~") is taken from the home folder,
// as the user sees the shown path from there; folders end with '/'.
std::string TakePath(const std::string& typed, const ShownPath& shown,
                     const std::string& homePrefix, bool folderMode);

struct SpaceLines {
  std::string freeText;     // "1234.0MB", or "???.?MB"
  std::string neededLabel;  // empty when the size is not known
  std::string neededText;
  bool notEnough = false;  // the warning line shows
};

// freeBytes < 0: unknown. neededSize -1 or 0: not known.
SpaceLines SpaceFor(int64_t freeBytes, int64_t neededSize, const std::string& neededLabel);

// True when a file of largestSize does not fit the file system's limit.
bool BeyondFileSystemLimit(int64_t largestSize, int64_t maxFileSize);

// The extension of a path's file name ("" when none), for the file chooser's answer, and
// path with it appended when the chosen one does not end with it (letter case ignored).
std::string WithExtensionOf(const std::string& chosen, const std::string& oldPath);

}  // namespace ui::gtk
