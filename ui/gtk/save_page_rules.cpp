/*
 * Converts between full paths and the shorter text shown in a path box, and works out the size
 * lines beside it. ShowPath splits a path and TakePath needs that same result to join it again.
 * All functions depend on their arguments alone.
 */
#include "ui/gtk/save_page_rules.h"

#include <strings.h>
#include <cstdio>

namespace ui::gtk {

namespace {

// 2 to the power 20, the same unit as the shift by 20 bits in SpaceFor.
constexpr double kMegabyte = 1048576.0;

std::string megabytes(double value) {
  char text[48];
  std::snprintf(text, sizeof text, "%.1fMB", value);
  return text;
}

std::string fileNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

ShownPath ShowPath(const std::string& path, const std::string& homePrefix) {
  ShownPath result;
  result.shown = path;
  // The path must be longer than the prefix, so the home folder itself is shown whole and the box
  // is never emptied by the cut.
  if (homePrefix.size() > 4 && path.size() > homePrefix.size() &&
      path.compare(0, homePrefix.size(), homePrefix) == 0) {
    result.hidden = homePrefix;
    result.shown = path.substr(homePrefix.size());
  }
  // The length test keeps the root "/" from becoming empty.
  if (result.shown.size() > 1 && result.shown.back() == '/') result.shown.pop_back();
  return result;
}

std::string TakePath(const std::string& typed, const ShownPath& shown,
                     const std::string& homePrefix, bool folderMode) {
  std::string path = typed;
  while (!path.empty() && (path.back() == ' ' || path.front() == ' ')) {
    if (path.back() == ' ') path.pop_back();
    if (!path.empty() && path.front() == ' ') path.erase(0, 1);
  }
  std::string home = homePrefix;
  if (!home.empty() && home.back() != '/') home += '/';
  // Comes before the other cases: an untouched "Downloads" gets back the exact front part that was
  // cut off, even if homePrefix differs by now.
  if (path == shown.shown && !shown.hidden.empty()) {
    path = shown.hidden + path;
  } else if (path == "~" || path.rfind("~/", 0) == 0) {
    path = home + (path.size() > 2 ? path.substr(2) : "");
  } else if (path.empty() || path.front() != '/') {
    path = home + path;
  }
  if (folderMode && (path.empty() || path.back() != '/')) path += '/';
  return path;
}

SpaceLines SpaceFor(int64_t freeBytes, int64_t neededSize, const std::string& neededLabel) {
  SpaceLines lines;
  // Whole megabytes, as the page counts them; unknown counts as -1 for the warning.
  const double freeMegabytes = freeBytes < 0 ? -1.0 : static_cast<double>(freeBytes >> 20);
  lines.freeText = freeBytes < 0 ? "???.?MB" : megabytes(freeMegabytes);
  if (neededSize != -1 && neededSize != 0) {
    lines.neededLabel = neededLabel;
    lines.neededText = megabytes(static_cast<double>(neededSize) / kMegabyte);
  }
  // Free space is rounded down and the need is not: 1.9 MB free counts as 1, so a need of 1.5 MB
  // warns. Unknown free space is -1, so any known need warns.
  lines.notEnough = neededSize > 0 && static_cast<double>(neededSize) / kMegabyte > freeMegabytes;
  return lines;
}

bool BeyondFileSystemLimit(int64_t largestSize, int64_t maxFileSize) {
  // Zero or less on either side counts as no limit known; a file exactly at the limit fits.
  return largestSize > 0 && maxFileSize > 0 && largestSize > maxFileSize;
}

std::string WithExtensionOf(const std::string& chosen, const std::string& oldPath) {
  const std::string oldName = fileNameOf(oldPath);
  const size_t dot = oldName.rfind('.');
  if (dot == std::string::npos) return chosen;
  const std::string extension = oldName.substr(dot);
  // The length test comes first so that the pointer below cannot start before the text. With an
  // old name "a.exe", "setup" becomes "setup.exe" and "setup.EXE" stays.
  if (chosen.size() >= extension.size() &&
      strcasecmp(chosen.c_str() + chosen.size() - extension.size(), extension.c_str()) == 0)
    return chosen;
  return chosen + extension;
}

}  // namespace ui::gtk
