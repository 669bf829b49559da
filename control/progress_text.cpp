// The window's title, the file and address lines, and the formatting helpers.
#include <algorithm>
#include <cstdarg>

#include "app/store/no_case.h"
#include "app/store/placeholders.h"
#include "control/progress.h"
#include "control/progress_format.h"
#include "net/url/url.h"
#include "resources/strings.h"

namespace control {
namespace {

constexpr int kStringTitleSuffix = 830;  // " -- XHaulmarkParcelX"

// The title's progress part while the run is not finished.
std::string titleProgress(const FileFigures& file, bool segmented) {
  if (file.length > 1000) return Format("%i%%", FilePercent(file, segmented));
  // A length of 1 to 1000 bytes shows no steps in between: it stays at 0% until the run is
  // finished.
  if (file.length > 0) return "0%";
  // With no known length there is no percentage, so the amount already present is shown instead.
  const uint64_t present = file.Present();
  if (present > kMegabyteFormAbove) return Format("%.2fMB", static_cast<double>(present) / 1048576);
  if (present >= 1000) return Format("%lluk", static_cast<unsigned long long>(present / 1024));
  if (present > 0) return Format("%llu bytes", static_cast<unsigned long long>(present));
  return "0%";
}

}  // namespace

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char small[256];
  va_list again;
  // The first vsnprintf uses up args, so the second pass for a long text needs its own copy.
  va_copy(again, args);
  const int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  std::string out;
  // n leaves out the closing zero byte, so at most 255 characters fit in small. A longer text is
  // printed again into a buffer of n + 1 bytes and cut back to n; a negative n, a formatting
  // error, gives an empty string.
  if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
    out.assign(small, static_cast<size_t>(n));
  } else if (n >= 0) {
    out.assign(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), format, again);
    out.resize(static_cast<size_t>(n));
  }
  va_end(again);
  return out;
}

TitleText MakeTitle(const TitleInput& in) {
  TitleText t;
  t.progress = in.finished ? "100%" : titleProgress(in.file, in.segmented);
  // A description that only repeats the product name says nothing about the file, so the file name
  // is used. The second of five files at 42% gives a base like "42% - name (2 of 5)".
  const bool useDescription = !in.description.empty() && in.description != in.productName;
  t.base = t.progress + " - " + (useDescription ? in.description : in.fileName);
  if (in.totals.totalFiles >= 2)
    t.base += Format(" (%i of %i)", in.index + 1, in.totals.totalFiles);
  t.full = t.base + ApplyNamePlaceholders(resources::LoadString(kStringTitleSuffix));
  return t;
}

std::string FileLine(std::string_view path, std::string_view saveFolder) {
  if (saveFolder.empty() || !StartsWithNoCase(path, saveFolder)) return std::string(path);
  std::string_view rest = path.substr(saveFolder.size());
  // saveFolder may come with or without a closing separator; either way the line does not start
  // with one.
  while (!rest.empty() && (rest.front() == '\\' || rest.front() == '/'))
    rest.remove_prefix(1);
  // A path that is just the folder would leave an empty line, so it is returned whole.
  return rest.empty() ? std::string(path) : std::string(rest);
}

// Room is c + 47 characters, measured before decoding: a window 60 pixels wider than at creation
// has c = 10 and takes 57. A longer address loses its middle, if possible so that everything from
// the last slash on survives.
std::string ShortAddress(std::string_view address, int32_t widthNow, int32_t widthAtCreation) {
  // Each 6 pixels the window grew since it was created make room for one more character.
  const int64_t c = (static_cast<int64_t>(widthNow) - widthAtCreation) / 6;
  const auto length = static_cast<int64_t>(address.size());
  if (length <= c + 47) return URLDecode(address);
  std::string text;
  const size_t slash = address.rfind('/');
  if (slash != std::string_view::npos && slash >= 1 &&
      length - static_cast<int64_t>(slash) < c + 44) {
    // The kept start, the three dots and the part from the slash add up to c + 47. With c = 0,
    // length 100 and the slash at 80, keep is 24, and 24 + 3 + 20 = 47. The condition above keeps
    // this value at 1 or more, so the cast cannot wrap.
    const auto keep = static_cast<size_t>(static_cast<int64_t>(slash) + c - length + 44);
    text = std::string(address.substr(0, keep)) + "..." + std::string(address.substr(slash));
  } else {
    // A window narrower than at creation makes c negative; c = -40 would give -9, which as size_t
    // becomes huge. The clamp turns it into 0. With c = 0 the parts are 31 + 3 + 13 = 47
    // characters.
    const auto head = static_cast<size_t>(std::clamp<int64_t>(c + 31, 0, length));
    const auto tail = static_cast<size_t>(std::clamp<int64_t>(c + 13, 0, length));
    text = std::string(address.substr(0, head)) + "..." +
           std::string(address.substr(address.size() - tail));
  }
  return URLDecode(text);
}

std::string AddressText(const AddressInput& in) {
  // A description is returned as it stands, neither shortened nor decoded.
  if (!in.description.empty()) return in.description;
  // An enciphered address is never shown; the file name it names is.
  const std::string shown = in.addressesHidden ? GetURLFileName(in.address) : in.address;
  return ShortAddress(shown, in.widthNow, in.widthAtCreation);
}

std::string FileOfText(int32_t index, int32_t totalFiles) {
  if (totalFiles < 2) return {};
  return Format("File %i of %i", index + 1, totalFiles);
}

std::string AddressLine(std::string_view text, int32_t index, int32_t totalFiles) {
  std::string line(text);
  // Uses the same limit as FileOfText, so the brackets are never empty.
  if (totalFiles >= 2) line += "  (" + FileOfText(index, totalFiles) + ")";
  return line;
}

// Cuts at the last separator of either kind; a path that ends in one gives an empty name.
std::string FileNameOf(std::string_view path) {
  const size_t cut = path.find_last_of("\\/");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::string SpeedText(double kbs) {
  return Format("%0.1f", kbs);
}

// No value for a single file. In a running build the current item's time is added to the total, so
// 90 and 15 seconds give 105; a finished one reports the total alone. An item time below zero adds
// nothing.
std::optional<int64_t> PageElapsedSeconds(int32_t itemElapsed, const BuildTotals& totals,
                                          bool finished) {
  if (totals.totalFiles == 1) return std::nullopt;
  if (finished) return totals.totalElapsed;
  return totals.totalElapsed + (itemElapsed > 0 ? itemElapsed : 0);
}

}  // namespace control
