/*
 * Locates the user's folders, starts other programs, writes .desktop launchers and gathers facts
 * about the machine. Both functions that start a program hand an argument array to posix_spawnp,
 * so no shell parses the text. One returns at once and leaves the child to a detached thread; the
 * other reads the child's output through a pipe under a deadline and then reaps it. Launcher
 * values pass through the two escaping helpers before the text is written.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/file.h"
#include "platform/paths.h"
#include "platform/shell.h"

extern char** environ;

namespace platform {
namespace {

// One entry of user-dirs.dirs: XDG_DESKTOP_DIR="$HOME/Desktop".
std::string readUserDirsEntry(const std::string& key) {
  std::ifstream in(ConfigHome() + "/user-dirs.dirs");
  std::string line;
  // The '=' belongs to the prefix, so a longer key that merely begins with the wanted name does
  // not match.
  const std::string prefix = key + "=";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) != 0) continue;
    std::string value = line.substr(prefix.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    // With a home of /home/user, "$HOME/Music" becomes /home/user/Music: substr(5) drops the five
    // characters of $HOME and keeps the slash.
    if (value.rfind("$HOME", 0) == 0) value = HomeDir() + value.substr(5);
    // An empty or relative value counts as no entry and ends the search, so the caller takes its
    // fallback name.
    if (value.empty() || value[0] != '/') return {};
    // Stops at one character so that a plain "/" survives.
    while (value.size() > 1 && value.back() == '/')
      value.pop_back();
    return value;
  }
  return {};
}

// Keeps a .desktop value on one line and free of the format's escapes.
std::string desktopValue(const std::string& text) {
  std::string out;
  for (char c : text) {
    // A line break would end the value and let the rest be read as another key, so it is dropped.
    if (c == '\n' || c == '\r') continue;
    if (c == '\\')
      out += "\\\\";
    else
      out += c;
  }
  return out;
}

// Quotes an argument of the Exec key: inside double quotes, '"', '`', '$' and '\' are escaped,
// and a '%' is doubled so it is never taken for a field code.
std::string execArgument(const std::string& text) {
  // For example, /opt/50%$x comes out as "/opt/50%%\$x", with the quotes.
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    if (c != '\n' && c != '\r') out += c;
  }
  return out + "\"";
}

}  // namespace

std::string UserFolderPath(UserFolder folder) {
  static const struct {
    const char* key;
    const char* fallback;
  } kFolders[] = {{"XDG_DESKTOP_DIR", "Desktop"},
                  {"XDG_DOCUMENTS_DIR", "Documents"},
                  {"XDG_PICTURES_DIR", "Pictures"},
                  {"XDG_MUSIC_DIR", "Music"},
                  {"XDG_VIDEOS_DIR", "Videos"}};
  // The enum value is the index, so the rows must keep the order of UserFolder: Desktop is 0,
  // Videos is 4.
  const auto& entry = kFolders[static_cast<int>(folder)];
  // The environment wins over the file, but only with an absolute path.
  if (const char* env = std::getenv(entry.key); env && env[0] == '/') return env;
  std::string path = readUserDirsEntry(entry.key);
  return path.empty() ? HomeDir() + "/" + entry.fallback : path;
}

bool OpenWithDefaultHandler(const std::string& target) {
  if (target.empty()) return false;
  const char* opener = std::getenv("HAULMARK_OPENER");  // tests record what would be opened
  const std::string program = opener && opener[0] ? opener : "xdg-open";
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(target.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The handler's chatter must not land in our terminal output.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns its error instead of setting errno. Success means only that the handler
  // was started; how it ends is not reported.
  if (rc != 0) return false;
  // Some handlers stay in the foreground as long as the opened program runs: reap it on the
  // side instead of waiting here.
  std::thread([pid] {
    // Without this wait the ended child would stay a zombie while this process runs. The pid is
    // captured by value because the function may have returned by now.
    int status = 0;
    waitpid(pid, &status, 0);
  }).detach();
  return true;
}

std::optional<std::string> CommandOutput(const std::vector<std::string>& args, int timeoutMs,
                                         size_t maxBytes) {
  if (args.empty()) return std::nullopt;
  int pipeFds[2];
  // Both ends close on exec, so the child keeps only the copy that dup2 puts on its standard
  // output, where the flag is cleared.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
  std::vector<char*> argv;
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end, or read would never see end of file once the child is
  // done.
  close(pipeFds[1]);
  if (rc != 0) {
    close(pipeFds[0]);
    return std::nullopt;
  }
  std::string out;
  bool timedOut = false;
  // One deadline covers the whole read, so output that trickles in does not extend it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{pipeFds[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) == 0) {
      timedOut = true;
      break;
    }
    char buffer[4096];
    const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // With maxBytes 65536 and 65000 bytes held, room is 536. Once it is 0 the loop still reads, so
    // a talkative child does not block on a full pipe.
    const size_t room = maxBytes - std::min(maxBytes, out.size());  // the rest is drained
    out.append(buffer, std::min(static_cast<size_t>(n), room));
  }
  close(pipeFds[0]);
  // Comes before waitpid, which would otherwise wait for as long as the child cares to run.
  if (timedOut) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timedOut || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

// The extern declaration in the header gives this constant external linkage; a const at namespace
// scope would otherwise be local to this file.
const char* const kLauncherSuffix = ".desktop";

// The path is used as given, without adding kLauncherSuffix. False can also mean that the file was
// written but not marked executable.
bool CreateLauncher(const std::string& path, const std::string& program, const std::string& name,
                    const std::string& workFolder) {
  std::ostringstream text;
  text << "[Desktop Entry]\nType=Application\nVersion=1.0\n"
       << "Name=" << desktopValue(name) << "\n"
       << "Exec=" << execArgument(program) << "\n"
       << "Path=" << desktopValue(workFolder) << "\n"
       << "Terminal=false\n";
  const std::string bytes = text.str();
  if (!WriteFileAtomic(path, bytes.data(), bytes.size())) return false;
  // Desktops run only launchers marked executable.
  return MakeExecutable(path);
}

bool MoveToRecycleBin(const std::string& /*path*/) {
  return false;
}

std::string TempFolder() {
  const char* dir = std::getenv("TMPDIR");
  std::string out = dir && dir[0] == '/' ? dir : "/tmp";
  while (out.size() > 1 && out.back() == '/')
    out.pop_back();
  return out;
}

MachineFacts ReadMachineFacts() {
  MachineFacts facts;
  // The second file is tried only when the first yields no text on its first line.
  for (const char* file : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::ifstream in(file);
    if (std::getline(in, facts.machineId) && !facts.machineId.empty()) break;
  }
  struct sysinfo info {};
  // totalram counts units of mem_unit bytes. Widening before the multiplication keeps the product
  // in 64 bits even where unsigned long has 32.
  if (sysinfo(&info) == 0) facts.totalMemory = uint64_t(info.totalram) * info.mem_unit;
  facts.tempFolder = TempFolder();
  // Only the birth time stays put: the change time moves whenever a file comes or goes there.
  struct statx stx {};
  // statx can succeed on a file system that keeps no birth time, so the mask is checked too; the
  // text then stays empty.
  if (statx(AT_FDCWD, facts.tempFolder.c_str(), 0, STATX_BTIME, &stx) == 0 &&
      (stx.stx_mask & STATX_BTIME)) {
    std::tm tm{};
    const time_t t = static_cast<time_t>(stx.stx_btime.tv_sec);
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
    facts.tempFolderTime = buf;
  }
  char host[256] = {};
  // One byte of the zeroed buffer is held back, so even a cut-off name is terminated.
  if (gethostname(host, sizeof host - 1) == 0) facts.hostName = host;
  return facts;
}

}  // namespace platform
