#include "platform/settings_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "platform/paths.h"

// On disk: a key is a folder named after the case-folded, escaped key name; a value is a file
// "=<folded, escaped value name>" in its key's folder ("=" alone is the default value); files
// beginning with ".tmp." are values being written. Escaping turns '/', '\\', '%', control
// bytes and a leading '.' or '=' into %XX, so a folder never looks like a value or a temporary
// file and no name can step out of its folder. A value file holds a short text header with its
// type, its original name and its length, then the data.

namespace platform {
namespace {

constexpr size_t kMaxComponent = 250;  // below NAME_MAX, with room for the '=' prefix
constexpr char kValuePrefix = '=';
constexpr std::string_view kTempPrefix = ".tmp.";
constexpr std::string_view kMagic = "haulmark-value 1\n";
constexpr int kWriteAttempts = 8;
const char kHex[] = "0123456789ABCDEF";

// Owns one file descriptor.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

void appendEscaped(std::string* out, unsigned char c) {
  *out += '%';
  *out += kHex[c >> 4];
  *out += kHex[c & 15];
}

// The on-disk form of a key or value name: ASCII-folded, with unsafe bytes escaped.
std::string diskName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    bool lead = i == 0 && (c == '.' || c == kValuePrefix);
    if (c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == '%' || lead) {
      appendEscaped(&out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    int hi = 0, lo = 0;
    if (s[i] == '%' && i + 2 < s.size() && (hi = hexValue(s[i + 1])) >= 0 &&
        (lo = hexValue(s[i + 2])) >= 0) {
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The escaped name kept inside a value file: only what would break the header line.
std::string headerName(std::string_view name) {
  std::string out;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f || c == '%') {
      appendEscaped(&out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int splitKeyPath(std::string_view path, std::vector<std::string>* parts) {
  parts->clear();
  if (path.empty()) return 0;
  size_t start = 0;
  for (;;) {
    size_t end = path.find('\\', start);
    std::string_view part = path.substr(start, end == std::string_view::npos ? end : end - start);
    if (part.empty() || part == "." || part == "..") return EINVAL;
    std::string disk = diskName(part);
    if (disk.size() > kMaxComponent) return ENAMETOOLONG;
    parts->push_back(std::move(disk));
    if (end == std::string_view::npos) return 0;
    start = end + 1;
  }
}

int valueFileName(std::string_view name, std::string* file) {
  *file = kValuePrefix + diskName(name);
  return file->size() > kMaxComponent + 1 ? ENAMETOOLONG : 0;
}

// Opens the folder of a key, walking from the root without following links. With create, the
// missing folders are made (0700) and their parents flushed so that a new key survives a crash.
int openKey(const std::string& root, const std::vector<std::string>& parts, bool create, Fd* out) {
  if (create && !MakeDirs(root, 0700)) return errno ? errno : EACCES;
  Fd dir(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return errno;
  for (const std::string& part : parts) {
    if (create) {
      if (mkdirat(dir.get(), part.c_str(), 0700) == 0) {
        fsync(dir.get());
      } else if (errno != EEXIST) {
        return errno;
      }
    }
    Fd next(openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) return errno == ELOOP ? ENOTDIR : errno;
    dir = std::move(next);
  }
  *out = std::move(dir);
  return 0;
}

int writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

// Writes content to a fresh temporary file in dir, flushes it and renames it over file. The
// rename is the only moment the value changes, so readers see the old or the new value whole.
int replaceFile(int dir, const std::string& file, std::string_view content) {
  static std::atomic<uint64_t> counter{0};
  std::string temp;
  Fd fd;
  while (fd.get() < 0) {
    temp = std::string(kTempPrefix) + std::to_string(getpid()) + "." +
           std::to_string(counter.fetch_add(1));
    fd = Fd(openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0 && errno != EEXIST) return errno;
  }
  int err = writeAll(fd.get(), content);
  if (err == 0 && fsync(fd.get()) != 0) err = errno;
  if (err == 0 && close(fd.release()) != 0) err = errno;
  if (err == 0 && renameat(dir, temp.c_str(), dir, file.c_str()) != 0) err = errno;
  if (err != 0) {
    unlinkat(dir, temp.c_str(), 0);
    return err;
  }
  fsync(dir);
  return 0;
}

std::string encodeValue(ValueType type, std::string_view name, std::string_view data) {
  std::string out(kMagic);
  out += type == ValueType::Dword ? "type dword\n" : "type string\n";
  out += "name " + headerName(name) + "\n";
  out += "length " + std::to_string(data.size()) + "\n\n";
  out += data;
  return out;
}

// Takes the next header line "<key> <text>" off s.
bool takeLine(std::string_view* s, std::string_view key, std::string_view* text) {
  size_t nl = s->find('\n');
  if (nl == std::string_view::npos) return false;
  std::string_view line = s->substr(0, nl);
  s->remove_prefix(nl + 1);
  if (line.size() < key.size() + 1 || line.substr(0, key.size()) != key || line[key.size()] != ' ')
    return false;
  *text = line.substr(key.size() + 1);
  return true;
}

bool parseDecimal(std::string_view s, uint64_t max, uint64_t* out) {
  if (s.empty() || s.size() > 20) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > max) return false;
  }
  *out = v;
  return true;
}

int decodeValue(std::string_view s, RegistryValue* out) {
  std::string_view type, name, length;
  uint64_t size = 0;
  if (s.substr(0, kMagic.size()) != kMagic) return EBADMSG;
  s.remove_prefix(kMagic.size());
  if (!takeLine(&s, "type", &type) || !takeLine(&s, "name", &name) ||
      !takeLine(&s, "length", &length) || !parseDecimal(length, SIZE_MAX, &size) ||
      s.substr(0, 1) != "\n" || s.size() - 1 != size)
    return EBADMSG;
  std::string_view data = s.substr(1);
  out->name = unescape(name);
  if (type == "dword") {
    uint64_t v = 0;
    if (!parseDecimal(data, UINT32_MAX, &v)) return EBADMSG;
    out->type = ValueType::Dword;
    out->dword = static_cast<uint32_t>(v);
    out->text.clear();
  } else if (type == "string") {
    out->type = ValueType::String;
    out->dword = 0;
    out->text.assign(data);
  } else {
    return EBADMSG;
  }
  return 0;
}

int readValueFile(int dir, const std::string& file, RegistryValue* out) {
  Fd fd(openat(dir, file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return errno;
  std::string content;
  char buf[8192];
  for (;;) {
    ssize_t n = read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
    if (content.size() > SettingsStore::kMaxValueBytes + 1024) return EBADMSG;
  }
  return decodeValue(content, out);
}

bool isDirAt(int dir, const char* name) {
  struct stat st;
  return fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// Lists the entries of an open folder (without "." and ".."), leaving fd open.
int listDir(int fd, std::vector<std::string>* names) {
  int copy = dup(fd);
  if (copy < 0) return errno;
  DIR* d = fdopendir(copy);
  if (!d) {
    int err = errno;
    close(copy);
    return err;
  }
  rewinddir(d);
  while (dirent* e = readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names->emplace_back(n);
  }
  closedir(d);
  return 0;
}

// Removes the folder name inside parent with everything in it, subfolders first.
int removeTree(int parent, const std::string& name) {
  Fd dir(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) return errno;
  std::vector<std::string> entries;
  if (int err = listDir(dir.get(), &entries)) return err;
  std::vector<std::string> files;
  for (const std::string& e : entries) {
    if (!isDirAt(dir.get(), e.c_str())) {
      files.push_back(e);
    } else if (int err = removeTree(dir.get(), e)) {
      return err;
    }
  }
  for (const std::string& f : files) {
    if (unlinkat(dir.get(), f.c_str(), 0) != 0 && errno != ENOENT) return errno;
  }
  if (unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0) return errno;
  return 0;
}

}  // namespace

std::string SettingsStore::rootDirFor(RegistryRoot root) {
  const char* sub = root == RegistryRoot::CurrentUser    ? "HKCU"
                    : root == RegistryRoot::LocalMachine ? "HKLM"
                                                         : "HKCR";
  if (const char* dir = std::getenv("HAULMARK_REGISTRY_DIR"); dir && dir[0])
    return std::string(dir) + "/" + sub;
  if (root == RegistryRoot::CurrentUser) return ConfigHome() + "/haulmark/registry/HKCU";
  return std::string("/etc/haulmark/registry/") + sub;
}

SettingsStore SettingsStore::forRoot(RegistryRoot root) {
  return SettingsStore(rootDirFor(root));
}

int SettingsStore::readValue(std::string_view keyPath, std::string_view name,
                             RegistryValue* out) const {
  std::vector<std::string> parts;
  std::string file;
  if (int err = splitKeyPath(keyPath, &parts)) return err;
  if (int err = valueFileName(name, &file)) return err;
  Fd dir;
  if (int err = openKey(root_, parts, false, &dir)) return err;
  return readValueFile(dir.get(), file, out);
}

int SettingsStore::writeValue(std::string_view keyPath, std::string_view name, ValueType type,
                              std::string_view data) {
  std::vector<std::string> parts;
  std::string file;
  if (int err = splitKeyPath(keyPath, &parts)) return err;
  if (int err = valueFileName(name, &file)) return err;
  if (data.size() > kMaxValueBytes) return EFBIG;
  const std::string content = encodeValue(type, name, data);
  // ENOENT means another process removed the key under us: make it again and retry.
  int err = ENOENT;
  for (int attempt = 0; attempt < kWriteAttempts && err == ENOENT; ++attempt) {
    Fd dir;
    err = openKey(root_, parts, true, &dir);
    if (err == 0) err = replaceFile(dir.get(), file, content);
  }
  return err;
}

int SettingsStore::writeDword(std::string_view keyPath, std::string_view name, uint32_t value) {
  return writeValue(keyPath, name, ValueType::Dword, std::to_string(value));
}

int SettingsStore::writeString(std::string_view keyPath, std::string_view name,
                               std::string_view value) {
  return writeValue(keyPath, name, ValueType::String, value);
}

int SettingsStore::deleteValue(std::string_view keyPath, std::string_view name) {
  std::vector<std::string> parts;
  std::string file;
  if (int err = splitKeyPath(keyPath, &parts)) return err;
  if (int err = valueFileName(name, &file)) return err;
  Fd dir;
  if (int err = openKey(root_, parts, false, &dir)) return err;
  if (unlinkat(dir.get(), file.c_str(), 0) != 0) return errno;
  fsync(dir.get());
  return 0;
}

int SettingsStore::deleteKeyTree(std::string_view keyPath) {
  std::vector<std::string> parts;
  if (keyPath.empty()) return EINVAL;
  if (int err = splitKeyPath(keyPath, &parts)) return err;
  std::string last = parts.back();
  parts.pop_back();
  Fd parent;
  if (int err = openKey(root_, parts, false, &parent)) return err;
  int err = removeTree(parent.get(), last);
  fsync(parent.get());
  return err;
}

bool SettingsStore::keyExists(std::string_view keyPath) const {
  std::vector<std::string> parts;
  Fd dir;
  return splitKeyPath(keyPath, &parts) == 0 && openKey(root_, parts, false, &dir) == 0;
}

bool SettingsStore::isKeyEmpty(std::string_view keyPath) const {
  std::vector<std::string> parts;
  std::vector<std::string> entries;
  Fd dir;
  // A key we cannot open counts as absent, and so as empty.
  if (splitKeyPath(keyPath, &parts) != 0 || openKey(root_, parts, false, &dir) != 0) return true;
  if (listDir(dir.get(), &entries) != 0) return true;
  // Names beginning with '.' are temporary files (perhaps left by a killed writer): not values.
  for (const std::string& e : entries) {
    if (e[0] != '.') return false;
  }
  return true;
}

int SettingsStore::listSubkeys(std::string_view keyPath, std::vector<std::string>* names) const {
  std::vector<std::string> parts;
  std::vector<std::string> entries;
  Fd dir;
  names->clear();
  if (int err = splitKeyPath(keyPath, &parts)) return err;
  if (int err = openKey(root_, parts, false, &dir)) return err;
  if (int err = listDir(dir.get(), &entries)) return err;
  for (const std::string& e : entries) {
    if (e[0] != '.' && e[0] != kValuePrefix && isDirAt(dir.get(), e.c_str()))
      names->push_back(unescape(e));
  }
  return 0;
}

int SettingsStore::listValues(std::string_view keyPath, std::vector<RegistryValue>* values) const {
  std::vector<std::string> parts;
  std::vector<std::string> entries;
  Fd dir;
  values->clear();
  if (int err = splitKeyPath(keyPath, &parts)) return err;
  if (int err = openKey(root_, parts, false, &dir)) return err;
  if (int err = listDir(dir.get(), &entries)) return err;
  for (const std::string& e : entries) {
    RegistryValue v;
    // A value removed since the listing, or a damaged file, is left out.
    if (e[0] == kValuePrefix && readValueFile(dir.get(), e, &v) == 0)
      values->push_back(std::move(v));
  }
  return 0;
}

}  // namespace platform
