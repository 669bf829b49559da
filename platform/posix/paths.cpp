#include "platform/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/shell.h"

namespace platform {
namespace {

std::string envOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  // XDG says relative values are invalid and must be ignored.
  if (v && v[0] == '/') return v;
  return fallback;
}

}  // namespace

std::string HomeDir() {
  if (const char* h = std::getenv("HOME"); h && h[0]) return h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0]) return pw->pw_dir;
  return {};
}

std::string TakeEnvironment(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return {};
  std::string value = v;
  unsetenv(name);
  return value;
}

bool SetEnvironment(const char* name, const char* value) {
  return (value != nullptr ? setenv(name, value, 1) : unsetenv(name)) == 0;
}

std::string ConfigHome() {
  return envOr("XDG_CONFIG_HOME", HomeDir() + "/.config");
}

std::string DataHome() {
  return envOr("XDG_DATA_HOME", HomeDir() + "/.local/share");
}

std::string RuntimeDir() {
  std::string dir = envOr("XDG_RUNTIME_DIR", "");
  struct stat st;
  if (!dir.empty() && stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
      access(dir.c_str(), W_OK) == 0)
    return dir;
  // A folder that someone else planted for us under the shared name is never used.
  dir = "/tmp/haulmark-" + std::to_string(geteuid());
  if (MakePrivateFolder(dir)) return dir;
  dir = ConfigHome() + "/haulmark/run";
  MakePrivateFolder(dir);
  return dir;
}

bool MakePrivateFolder(const std::string& path) {
  if (path.empty() || path.front() != '/') return false;
  const size_t slash = path.find_last_of('/');
  if (slash > 0) MakeDirs(path.substr(0, slash), 0700);
  // mkdir never follows a symbolic link at path; lstat then looks at what is really there.
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
  if ((st.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0) return false;
  return access(path.c_str(), W_OK | X_OK) == 0;
}

std::string PrivateDataFolder(const std::string& sub) {
  const std::string data = DataHome();
  if (!data.empty() && data.front() == '/' && MakePrivateFolder(data + "/" + sub))
    return data + "/" + sub + "/";
  // mkdtemp makes a folder of a new random name with mode 0700, failing rather than taking
  // one that exists; the checks below see that it is what it made.
  std::string pattern = TempFolder() + "/haulmark-" + std::to_string(geteuid()) + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return {};
  struct stat st;
  if (lstat(pattern.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & 077) != 0)
    return {};
  return pattern + "/";
}

std::string ProgramPath() {
  std::string buf(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return {};
  buf.resize(static_cast<size_t>(n));
  return buf;
}

bool MakeDirs(const std::string& path, unsigned mode) {
  if (path.empty()) return false;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) MakeDirs(path.substr(0, slash), mode);
  if (mkdir(path.c_str(), mode) == 0 || errno == EEXIST)
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  return false;
}

std::string FromSystemPath(const std::string& path) {
  return path;
}

}  // namespace platform
