/*
 * Wraps a POSIX descriptor in an owning, movable object and adds path helpers for testing,
 * removing, renaming, reading and replacing files. An Open call comes first; after it, reads,
 * writes and seeks share the descriptor's one file offset. Failing opens, reads, writes, seeks and
 * size changes leave their errno value in lastError_, while the path helpers report only a result.
 * The two atomic writers build on File: they fill and sync a temporary file beside the target,
 * give it the target's name, then sync the folder.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace platform {

File::~File() {
  Close();
}

File::File(File&& other) noexcept : fd_(other.fd_), lastError_(other.lastError_) {
  // The source gives up the descriptor, so its destructor cannot close the one now owned here.
  other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
  // Without this test, self-assignment would close the descriptor and lose it.
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    lastError_ = other.lastError_;
    other.fd_ = -1;
  }
  return *this;
}

bool File::Open(const std::string& path, Mode mode) {
  Close();
  int flags = O_CLOEXEC;
  switch (mode) {
    case Mode::Read:
      flags |= O_RDONLY;
      break;
    case Mode::ReadWrite:
      flags |= O_RDWR | O_CREAT;
      break;
    case Mode::CreateNew:
      flags |= O_RDWR | O_CREAT | O_EXCL;
      break;
    case Mode::CreateTruncate:
      flags |= O_RDWR | O_CREAT | O_TRUNC;
      break;
  }
  do {
    fd_ = ::open(path.c_str(), flags, 0644);
  } while (fd_ < 0 && errno == EINTR);
  lastError_ = fd_ < 0 ? errno : 0;
  return fd_ >= 0;
}

bool File::Open(const std::string& path, Access access, Disposition disposition, bool noFollow) {
  Close();
  // O_NOFOLLOW refuses a symbolic link only as the last part of the path; links among the parent
  // folders are still followed.
  int flags = O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0);
  switch (access) {
    case Access::Read:
      flags |= O_RDONLY;
      break;
    case Access::Write:
      flags |= O_WRONLY;
      break;
    case Access::ReadWrite:
      flags |= O_RDWR;
      break;
  }
  switch (disposition) {
    case Disposition::OpenExisting:
      break;
    case Disposition::OpenAlways:
      flags |= O_CREAT;
      break;
    case Disposition::CreateAlways:
      flags |= O_CREAT | O_TRUNC;
      break;
  }
  do {
    fd_ = ::open(path.c_str(), flags, 0644);
  } while (fd_ < 0 && errno == EINTR);
  lastError_ = fd_ < 0 ? errno : 0;
  return fd_ >= 0;
}

// Resetting fd_ to -1 makes a second Close harmless; lastError_ is kept.
void File::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int64_t File::Read(void* data, size_t count) {
  auto* p = static_cast<char*>(data);
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::read(fd_, p + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      lastError_ = errno;
      // Bytes read before the error are still delivered: 4096 read and then a failure returns
      // 4096, with the error in lastError_.
      return done ? static_cast<int64_t>(done) : -1;
    }
    // End of file: the result is then shorter than count, or 0 when nothing was left.
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

bool File::Write(const void* data, size_t count, bool rewind) {
  const auto* p = static_cast<const char*>(data);
  off_t done = 0;
  while (count > 0) {
    ssize_t n = ::write(fd_, p, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      lastError_ = n < 0 ? errno : ENOSPC;
      // Moves the offset back over the part that was written: if 60 of 100 bytes went out, it
      // steps back 60, so a retry starts at the same place. The 60 bytes stay in the file.
      if (rewind && done > 0) ::lseek(fd_, -done, SEEK_CUR);
      return false;
    }
    done += n;
    p += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

bool File::Seek(int64_t position) {
  if (::lseek(fd_, static_cast<off_t>(position), SEEK_SET) < 0) {
    lastError_ = errno;
    return false;
  }
  return true;
}

int64_t File::Position() const {
  return ::lseek(fd_, 0, SEEK_CUR);
}

int64_t File::Size() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return -1;
  return st.st_size;
}

bool File::SetSize(int64_t size) {
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
    lastError_ = errno;
    return false;
  }
  return true;
}

bool File::Preallocate(int64_t size) {
  const int64_t old = Size();
  if (old < 0) {
    // Size() does not set lastError_, but fstat's errno is still in place here.
    lastError_ = errno;
    return false;
  }
  if (size > old) {
    // Only the new part: reserving blocks under the old bytes would be wasted work.
    int rc;
    do {
      rc = ::posix_fallocate(fd_, static_cast<off_t>(old), static_cast<off_t>(size - old));
    } while (rc == EINTR);
    if (rc == 0) return true;
    // posix_fallocate returns its error instead of setting errno. These two codes mean that
    // reserving does not work for this file, so only the length is set below.
    if (rc != EOPNOTSUPP && rc != EINVAL) {
      lastError_ = rc;
      return false;
    }
  }
  // Also reached when size is not above the old length; a smaller size cuts the file.
  return SetSize(size);
}

bool File::Sync() {
  if (::fsync(fd_) != 0) {
    lastError_ = errno;
    return false;
  }
  return true;
}

void File::StartWriteBack(int64_t from, int64_t length) {
#ifdef __linux__
  // Starts the writing without making the data durable, which remains the job of Sync. A length of
  // 0 would mean "to the end of the file" to the kernel, hence the test.
  if (fd_ >= 0 && length > 0) ::sync_file_range(fd_, from, length, SYNC_FILE_RANGE_WRITE);
#else
  (void)from;
  (void)length;
#endif
}

std::string SystemErrorText(int error) {
  char text[256] = {};
  // The GNU form returns the text, which may or may not be the buffer.
  const char* out = strerror_r(error, text, sizeof text);
  return out != nullptr ? std::string(out) : std::string();
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int64_t FileSize(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  return st.st_size;
}

bool RemoveEmptyFolder(const std::string& path) {
  return ::rmdir(path.c_str()) == 0;
}

bool MakeExecutable(const std::string& path) {
  return ::chmod(path.c_str(), 0755) == 0;
}

bool RemoveFile(const std::string& path) {
  return ::unlink(path.c_str()) == 0;
}

bool RenameFile(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool ReadWholeFile(const std::string& path, std::string& out) {
  File f;
  if (!f.Open(path, File::Mode::Read)) return false;
  int64_t size = f.Size();
  if (size < 0) return false;
  out.resize(static_cast<size_t>(size));
  int64_t n = f.Read(out.data(), out.size());
  if (n < 0) return false;
  // Trims the buffer if the file shrank after Size(); bytes appended since then are not read.
  out.resize(static_cast<size_t>(n));
  return true;
}

namespace {

// The same folder means the same file system, which link() and rename() need. Process 120 first
// gets "a.txt.tmp-120-0" for "a.txt"; the counter separates threads.
std::string temporaryBeside(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  return path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

void syncFolderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  // "name" gives ".", "/name" gives "/", and "/a/b" gives "/a".
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

bool writeTemporary(const std::string& tmp, const void* data, size_t count) {
  File f;
  if (!f.Open(tmp, File::Mode::CreateTruncate)) return false;
  // The data must reach the disk before the file gets its final name, or a crash could leave that
  // name on incomplete contents.
  if (!f.Write(data, count) || !f.Sync()) {
    f.Close();
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace

bool CreateFileAtomic(const std::string& path, const void* data, size_t count) {
  const std::string tmp = temporaryBeside(path);
  if (!writeTemporary(tmp, data, count)) return false;
  // link() refuses an existing target, which rename() would silently replace.
  const bool linked = ::link(tmp.c_str(), path.c_str()) == 0;
  ::unlink(tmp.c_str());
  if (linked) syncFolderOf(path);
  return linked;
}

// Readers of path see either the old contents or the whole new ones, since rename() swaps the name
// in one step.
bool WriteFileAtomic(const std::string& path, const void* data, size_t count) {
  const std::string tmp = temporaryBeside(path);
  if (!writeTemporary(tmp, data, count)) return false;
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  syncFolderOf(path);  // makes the rename itself durable
  return true;
}

}  // namespace platform
