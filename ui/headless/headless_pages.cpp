// The start-up pages that ask: Choose File and Save To.
#include <filesystem>
#include <ostream>

#include "app/store/placeholders.h"
#include "platform/paths.h"
#include "platform/volume.h"
#include "resources/strings.h"
#include "ui/headless/headless_face.h"
#include "ui/headless/plain_text.h"

namespace ui::headless {
namespace {

constexpr std::string_view kChooseFileCaption = "Choose File -- XHaulmarkParcelX";
constexpr std::string_view kChooseFileText =
    "XFriendlyNameX has several versions from which you can choose.\r\n\r\nPlease select the "
    "version to be downloaded to your computer.";
constexpr std::string_view kSaveToCaption = "Save To -- XHaulmarkParcelX";
constexpr double kMegabyte = 1048576.0;
constexpr unsigned kFolderMode = 0755;

std::string entryLine(const std::vector<ChooseFileEntry>& entries, size_t index) {
  return std::to_string(index + 1) + ". " + ApplyNamePlaceholders(entries[index].text);
}

std::string fileNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path;
}

std::string asFolder(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

// "~" and "~/..." name the home folder (a shell does that for a typed argument, but not for
// --save-to=~/x or a path typed at a prompt); relative paths are made absolute, so that the
// choice does not move when the working folder does.
std::string fullPath(const std::string& typed) {
  std::string path = typed;
  if (path == "~" || path.rfind("~/", 0) == 0) path = platform::HomeDir() + path.substr(1);
  // The path's bytes are UTF-8 and come back with '/' between the parts on every system.
  std::error_code error;
  const std::filesystem::path absolute =
      std::filesystem::absolute(std::u8string(path.begin(), path.end()), error);
  if (error) return path;
  const std::u8string normal = absolute.lexically_normal().generic_u8string();
  return std::string(normal.begin(), normal.end());
}

}  // namespace

bool HeadlessFace::ChooseFile(const std::vector<ChooseFileEntry>& entries, int32_t& chosenSlot) {
  if (entries.empty()) {
    note("there is no version to choose from");
    return false;
  }
  heading(ApplyNamePlaceholders(kChooseFileCaption));
  out_ << withNewLines(ApplyNamePlaceholders(kChooseFileText)) << '\n';
  for (size_t i = 0; i < entries.size(); ++i)
    out_ << "  " << entryLine(entries, i) << '\n';
  out_.flush();

  // The list takes a number given in advance, or a cancel; other words are left for the
  // questions that follow, so a script need not know whether the build shows this page.
  size_t index = 0;
  const Answer* given = config_.answers.empty() ? nullptr : &config_.answers.front();
  if (given && given->word == AnswerWord::kCancel) {
    config_.answers.take();
    out_ << "Answer: Cancel\n";
    return false;
  }
  if (given && given->word == AnswerWord::kNumber) {
    const int number = config_.answers.take().number;
    if (static_cast<size_t>(number) <= entries.size()) {
      index = static_cast<size_t>(number) - 1;
    } else {
      note("the answer " + std::to_string(number) + " is not an entry of the list (1 to " +
           std::to_string(entries.size()) + "); taking the first");
    }
  } else if (interactive()) {
    if (!askEntry(entries, index)) return false;
  } else {
    note("no answer given; taking the first version");
  }
  out_ << "Answer: " << entryLine(entries, index) << '\n';
  out_.flush();
  chosenSlot = entries[index].slot;
  return true;
}

bool HeadlessFace::askEntry(const std::vector<ChooseFileEntry>& entries, size_t& index) {
  const std::string range = "1 to " + std::to_string(entries.size());
  for (;;) {
    out_ << "Version (" << range << ", Enter = 1, or cancel): ";
    out_.flush();
    std::string line;
    const LineInput::Status status = readTyped(line, -1);
    if (status == LineInput::Status::kInterrupted) {
      out_ << '\n';
      return false;
    }
    if (status == LineInput::Status::kEnd) {
      out_ << '\n';
      note("the input ended; taking the first version");
      index = 0;
      return true;
    }
    if (trimBlanks(line).empty()) {
      index = 0;
      return true;
    }
    Answer typed;
    const bool parsed = parseAnswer(line, typed);
    if (parsed && typed.word == AnswerWord::kCancel) return false;
    if (parsed && typed.word == AnswerWord::kNumber &&
        static_cast<size_t>(typed.number) <= entries.size()) {
      index = static_cast<size_t>(typed.number) - 1;
      return true;
    }
    out_ << "Please type a number from " << range << ", or cancel.\n";
  }
}

bool HeadlessFace::SaveTo(SaveToPage& page) {
  heading(ApplyNamePlaceholders(kSaveToCaption));
  const std::string description = withNewLines(ApplyNamePlaceholders(page.description));
  if (!description.empty()) out_ << description << (description.back() == '\n' ? "" : "\n");
  std::string path = page.folderMode ? asFolder(page.path) : page.path;
  if (!config_.saveTo.empty()) {
    path = pathFromOption(page);
    printSpace(page, path);
  } else {
    printSpace(page, path);
    if (interactive() && !askSavePath(page, path)) {
      out_ << "Answer: Cancel\n";
      out_.flush();
      return false;
    }
  }
  out_ << "Answer: " << path << '\n';
  out_.flush();
  page.path = path;
  return true;
}

std::string HeadlessFace::pathFromOption(const SaveToPage& page) {
  const std::string folder = withoutTrailingSlashes(fullPath(config_.saveTo));
  if (!platform::MakeDirs(folder, kFolderMode)) note("cannot create the folder " + folder);
  if (page.folderMode) return asFolder(folder);
  // A single file keeps the name it was given, in the folder the user chose.
  return asFolder(folder) + fileNameOf(page.path);
}

bool HeadlessFace::askSavePath(const SaveToPage& page, std::string& path) {
  for (;;) {
    out_ << "Save to (Enter = this place, another path, or cancel): ";
    out_.flush();
    std::string line;
    const LineInput::Status status = readTyped(line, -1);
    if (status == LineInput::Status::kInterrupted) {
      out_ << '\n';
      return false;
    }
    if (status == LineInput::Status::kEnd) {
      out_ << '\n';
      note("the input ended; saving to the place shown");
      return true;
    }
    const std::string typed(trimBlanks(line));
    if (typed.empty()) return true;
    if (equalNoCase(typed, "cancel")) return false;
    // A new place is shown with its free space and asked about again, as the page does after
    // a browse; Enter then takes it.
    std::string chosen = fullPath(typed);
    std::error_code error;
    if (page.folderMode) {
      chosen = asFolder(chosen);
    } else if (typed.back() == '/' || std::filesystem::is_directory(chosen, error)) {
      chosen = asFolder(withoutTrailingSlashes(chosen)) + fileNameOf(page.path);
    }
    path = chosen;
    printSpace(page, path);
  }
}

void HeadlessFace::printSpace(const SaveToPage& page, const std::string& path) {
  const int64_t bytes = platform::freeBytes(path);
  // Whole megabytes, as the page counts them; unknown counts as -1 for the warning.
  const double freeMegabytes = bytes < 0 ? -1.0 : static_cast<double>(bytes >> 20);
  out_ << "  Save to: " << path << '\n';
  out_ << "  " << resources::LoadString(resources::kIdsSpaceFree) << ' '
       << formatMegabytes(freeMegabytes) << '\n';
  if (page.neededSize != -1 && page.neededSize != 0) {
    out_ << "  " << resources::LoadString(resources::kIdsSpaceNeeded) << ' '
         << formatMegabytes(static_cast<double>(page.neededSize) / kMegabyte) << '\n';
  }
  if (page.neededSize > 0 && static_cast<double>(page.neededSize) / kMegabyte > freeMegabytes)
    out_ << "  " << resources::LoadString(resources::kIdsNotEnoughSpace) << '\n';
  out_.flush();
}

}  // namespace ui::headless
