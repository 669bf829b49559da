/*
 * Fills in what differs between users and machines: folder paths, the instance id and the address
 * of the abort page. The id is computed at the first InstanceId call and kept for the life of the
 * process, so SetInstanceProgramPath has to come before it. OpenAbortPage is such a call when the
 * build names a page.
 */
#include "app/names.h"

#include "app/store/ini_data.h"
#include "app/store/memory.h"
#include "app/store/no_case.h"
#include "net/url/url.h"
#include "platform/paths.h"
#include "platform/shell.h"

namespace {

// The search resumes behind the inserted text, so a replacement that contains the pattern is not
// expanded again. The pattern must not be empty, or the loop would not end.
std::string replaceEvery(std::string text, std::string_view find, std::string_view with) {
  for (size_t at = text.find(find); at != std::string::npos; at = text.find(find, at + with.size()))
    text.replace(at, find.size(), with);
  return text;
}

}  // namespace

std::string ExpandFolderPlaceholders(std::string_view path) {
  using platform::UserFolder;
  static const struct {
    const char* name;
    UserFolder folder;
  } kPlaceholders[] = {
      {"%DESKTOP%", UserFolder::Desktop},
      // There is no all-users desktop to write to: the user's own stands in.
      {"%COMMONDESKTOP%", UserFolder::Desktop},
      {"%MYDOCS%", UserFolder::Documents},
      {"%MYDOCUMENTS%", UserFolder::Documents},
      {"%MYPICTURES%", UserFolder::Pictures},
      {"%MYMUSIC%", UserFolder::Music},
      {"%MYVIDEOS%", UserFolder::Videos},
  };
  std::string out(path);
  for (const auto& p : kPlaceholders)
    if (ContainsNoCase(out, p.name))
      out = replaceEvery(out, p.name, platform::UserFolderPath(p.folder));
  // Build paths are written for either system: a doubled or single backslash is a separator.
  out = replaceEvery(out, "\\\\", "/");
  // Pairs have to be gone by now: done first, this loop would turn a doubled backslash into "//"
  // instead of "/".
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

namespace {
std::string gInstanceProgramPath;
}

void SetInstanceProgramPath(std::string_view programPath) {
  // InstanceId fills in an empty path itself, so a call after it changes nothing and the stored
  // path stays the one that was hashed.
  if (gInstanceProgramPath.empty()) gInstanceProgramPath = programPath;
}

std::string InstanceId() {
  static const std::string id = [] {
    if (gInstanceProgramPath.empty()) gInstanceProgramPath = platform::ProgramPath();
    const platform::MachineFacts facts = platform::ReadMachineFacts();
    // The id depends on these fields and on their order; changing either gives existing
    // installations a new id.
    CMemory bytes;
    bytes.Append(facts.machineId);
    uint8_t memory[4];
    // Stores the memory size in MiB, lowest byte first whatever the machine's byte order: 8 GiB is
    // 8192 MiB, giving the bytes 00 20 00 00.
    for (int i = 0; i < 4; ++i)
      memory[i] = static_cast<uint8_t>(facts.totalMemory >> (20 + 8 * i));
    bytes.Append(memory, sizeof memory);
    bytes.Append(facts.tempFolder);
    bytes.Append(facts.tempFolderTime);
    bytes.Append(gInstanceProgramPath);
    bytes.Append(facts.hostName);
    bytes.Sha1Digest();
    std::string text = bytes.Base64Encode();
    std::string out;
    // Both characters have a meaning of their own in web addresses, and OpenAbortPage puts the id
    // into one.
    for (char c : text)
      if (c != '+' && c != '/') out += c;
    return out.substr(0, 8);
  }();
  return id;
}

void OpenAbortPage(CIniData& buildStore, std::string_view percent, std::string_view elapsed) {
  std::string page = buildStore.GetString("Parcel", "AbortWebPage", "");
  if (page.empty()) return;
  page = ReplaceAll(page, "%UNIQUEID%", InstanceId());
  page = ReplaceAll(page, "%PERCENTDONE%", percent);
  page = ReplaceAll(page, "%ELAPSED%", elapsed);
  platform::OpenWithDefaultHandler(page);
}
