#pragma once
// The desktop's services: the user's special folders, opening a file, folder or address with its
// default handler, the launcher that resumes an unfinished run, and facts that make up the
// machine's instance id.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

enum class UserFolder { Desktop, Documents, Pictures, Music, Videos };

// The XDG user folder (from user-dirs.dirs), else its usual place under the home folder.
// Never ends with '/'.
std::string UserFolderPath(UserFolder folder);

// Opens a file, folder or web address with the desktop's default handler (xdg-open, started
// without a shell so the text can never run as a command). False when no handler could be
// started.
bool OpenWithDefaultHandler(const std::string& target);

// Runs a program found on PATH with these arguments (argv[0] is the program; no shell) and
// gives what it wrote to its standard output, at most maxBytes. nullopt when it cannot be
// started, ends with a non-zero status, or has not ended after timeoutMs (it is then killed).
std::optional<std::string> CommandOutput(const std::vector<std::string>& argv, int timeoutMs = 3000,
                                         size_t maxBytes = 65536);

// Writes a desktop launcher that runs `program` in `workFolder`, named `name`: a .desktop file
// on Linux, a shell link on Windows. Its file name ends with kLauncherSuffix.
extern const char* const kLauncherSuffix;
bool CreateLauncher(const std::string& path, const std::string& program, const std::string& name,
                    const std::string& workFolder);

// Moves a file to the user's recycle bin without a question, progress or error box. False when
// the file is still there afterwards, and where the program keeps no recycle bin (Linux: the
// desktop's trash is not used, the caller deletes or empties the file itself).
bool MoveToRecycleBin(const std::string& path);

// Facts about this machine and user that stay put between runs.
struct MachineFacts {
  std::string machineId;  // /etc/machine-id or similar, empty when unreadable
  uint64_t totalMemory = 0;
  std::string tempFolder;
  std::string tempFolderTime;  // creation time, "%Y/%m/%d %H:%M:%S" local; empty when unknown
  std::string hostName;
};
MachineFacts ReadMachineFacts();

std::string TempFolder();  // $TMPDIR, else /tmp; no trailing '/'

}  // namespace platform
