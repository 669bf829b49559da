#include "platform/file.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/win32/system.h"

// Files are opened with CreateFileW and kept as C runtime descriptors (_open_osfhandle), so the
// File class keeps one shape on every system. Every file is shared for reading, writing and
// deletion: the program coordinates through named locks, and a file may be renamed over while
// another process has it open.
namespace platform {
namespace {

using win32::LastErrno;
using win32::Widen;

HANDLE handleOf(int fd) {
  return fd >= 0 ? reinterpret_cast<HANDLE>(_get_osfhandle(fd)) : INVALID_HANDLE_VALUE;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens path and hands back a descriptor, or -1 with *error set.
int openPath(const std::string& path, DWORD access, DWORD disposition, bool noFollow, int* error) {
  std::wstring wide;
  if (!Widen(path, &wide) || wide.empty()) {
    *error = path.empty() ? ENOENT : EINVAL;
    return -1;
  }
  DWORD flags = FILE_ATTRIBUTE_NORMAL;
  if (noFollow) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE h = CreateFileW(wide.c_str(), access, kShareAll, nullptr, disposition, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *error = LastErrno();
    return -1;
  }
  if (noFollow) {
    // Opened the link itself rather than its target: refuse it, as O_NOFOLLOW does.
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
        (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      CloseHandle(h);
      *error = ELOOP;
      return -1;
    }
  }
  if (GetFileType(h) == FILE_TYPE_DISK) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(h, &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      CloseHandle(h);
      *error = EISDIR;
      return -1;
    }
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    *error = EMFILE;
    return -1;
  }
  *error = 0;
  return fd;
}

bool setPointer(HANDLE h, int64_t position, DWORD how, int64_t* now = nullptr) {
  LARGE_INTEGER to;
  to.QuadPart = position;
  LARGE_INTEGER at{};
  if (!SetFilePointerEx(h, to, &at, how)) return false;
  if (now) *now = at.QuadPart;
  return true;
}

}  // namespace

File::~File() {
  Close();
}

File::File(File&& other) noexcept : fd_(other.fd_), lastError_(other.lastError_) {
  other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    lastError_ = other.lastError_;
    other.fd_ = -1;
  }
  return *this;
}

bool File::Open(const std::string& path, Mode mode) {
  switch (mode) {
    case Mode::Read:
      return Open(path, Access::Read, Disposition::OpenExisting);
    case Mode::ReadWrite:
      return Open(path, Access::ReadWrite, Disposition::OpenAlways);
    case Mode::CreateNew:
      Close();
      fd_ = openPath(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, false, &lastError_);
      return fd_ >= 0;
    case Mode::CreateTruncate:
      return Open(path, Access::ReadWrite, Disposition::CreateAlways);
  }
  return false;
}

bool File::Open(const std::string& path, Access access, Disposition disposition, bool noFollow) {
  Close();
  DWORD rights = 0;
  switch (access) {
    case Access::Read:
      rights = GENERIC_READ;
      break;
    case Access::Write:
      rights = GENERIC_WRITE;
      break;
    case Access::ReadWrite:
      rights = GENERIC_READ | GENERIC_WRITE;
      break;
  }
  DWORD how = OPEN_EXISTING;
  switch (disposition) {
    case Disposition::OpenExisting:
      how = OPEN_EXISTING;
      break;
    case Disposition::OpenAlways:
      how = OPEN_ALWAYS;
      break;
    case Disposition::CreateAlways:
      how = CREATE_ALWAYS;
      break;
  }
  fd_ = openPath(path, rights, how, noFollow, &lastError_);
  return fd_ >= 0;
}

void File::Close() {
  if (fd_ >= 0) _close(fd_);
  fd_ = -1;
}

int64_t File::Read(void* data, size_t count) {
  auto* p = static_cast<char*>(data);
  size_t done = 0;
  while (done < count) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(count - done, 1u << 30));
    DWORD n = 0;
    if (!ReadFile(handleOf(fd_), p + done, chunk, &n, nullptr)) {
      lastError_ = LastErrno();
      return done ? static_cast<int64_t>(done) : -1;
    }
    if (n == 0) break;
    done += n;
  }
  return static_cast<int64_t>(done);
}

bool File::Write(const void* data, size_t count, bool rewind) {
  const auto* p = static_cast<const char*>(data);
  int64_t done = 0;
  while (count > 0) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(count, 1u << 30));
    DWORD n = 0;
    const bool wrote = WriteFile(handleOf(fd_), p, chunk, &n, nullptr) != 0;
    if (!wrote || n == 0) {
      // Nothing taken and no reason given: no room.
      lastError_ = wrote ? ENOSPC : LastErrno();
      if (rewind && done > 0) setPointer(handleOf(fd_), -done, FILE_CURRENT);
      return false;
    }
    done += n;
    p += n;
    count -= n;
  }
  return true;
}

bool File::Seek(int64_t position) {
  if (position < 0 || !setPointer(handleOf(fd_), position, FILE_BEGIN)) {
    lastError_ = position < 0 ? EINVAL : LastErrno();
    return false;
  }
  return true;
}

int64_t File::Position() const {
  int64_t at = -1;
  if (!setPointer(handleOf(fd_), 0, FILE_CURRENT, &at)) return -1;
  return at;
}

int64_t File::Size() const {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(handleOf(fd_), &size)) return -1;
  return size.QuadPart;
}

bool File::SetSize(int64_t size) {
  // The end of a file is set at the file pointer; the pointer is put back afterwards, since
  // changing the size must not move it.
  const HANDLE h = handleOf(fd_);
  int64_t at = 0;
  if (size < 0 || !setPointer(h, 0, FILE_CURRENT, &at) || !setPointer(h, size, FILE_BEGIN)) {
    lastError_ = size < 0 ? EINVAL : LastErrno();
    return false;
  }
  const bool ok = SetEndOfFile(h) != 0;
  if (!ok) lastError_ = LastErrno();
  setPointer(h, at, FILE_BEGIN);
  return ok;
}

bool File::Preallocate(int64_t size) {
  const int64_t old = Size();
  if (old < 0) {
    lastError_ = LastErrno();
    return false;
  }
  if (size > old) {
    // Reserving the clusters first makes a full disk show up here, not in a later write.
    FILE_ALLOCATION_INFO reserve{};
    reserve.AllocationSize.QuadPart = size;
    if (!SetFileInformationByHandle(handleOf(fd_), FileAllocationInfo, &reserve, sizeof reserve)) {
      const DWORD error = GetLastError();
      if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) {
        lastError_ = ENOSPC;
        return false;
      }
    }
  }
  return SetSize(size);
}

bool File::Sync() {
  if (!FlushFileBuffers(handleOf(fd_))) {
    lastError_ = LastErrno();
    return false;
  }
  return true;
}

void File::StartWriteBack(int64_t, int64_t) {
  // The system's lazy writer already flushes behind; FlushFileBuffers at the end does the rest.
}

std::string SystemErrorText(int error) {
  const char* text = std::strerror(error);
  return text != nullptr ? std::string(text) : std::string();
}

namespace {

bool attributesOf(const std::string& path, WIN32_FILE_ATTRIBUTE_DATA* data) {
  std::wstring wide;
  if (!Widen(path, &wide) || wide.empty()) return false;
  return GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, data) != 0;
}

}  // namespace

bool FileExists(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  return attributesOf(path, &data) && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool IsFolder(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  return attributesOf(path, &data) && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

int64_t FileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!attributesOf(path, &data)) return -1;
  return (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool RemoveEmptyFolder(const std::string& path) {
  std::wstring wide;
  return Widen(path, &wide) && !wide.empty() && RemoveDirectoryW(wide.c_str()) != 0;
}

// Whether a file may be run is its name's business on Windows.
bool MakeExecutable(const std::string& path) {
  return FileExists(path);
}

// A read-only file is removed too, as on Linux, where the folder's permissions decide.
bool RemoveFile(const std::string& path) {
  std::wstring wide;
  if (!Widen(path, &wide) || wide.empty()) return false;
  if (DeleteFileW(wide.c_str())) return true;
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0 ||
      (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return false;
  if (!SetFileAttributesW(wide.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) return false;
  if (DeleteFileW(wide.c_str())) return true;
  SetFileAttributesW(wide.c_str(), attributes);  // not removed: as it was
  return false;
}

bool RenameFile(const std::string& from, const std::string& to) {
  std::wstring a, b;
  if (!Widen(from, &a) || !Widen(to, &b) || a.empty() || b.empty()) return false;
  return MoveFileExW(a.c_str(), b.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool ReadWholeFile(const std::string& path, std::string& out) {
  File f;
  if (!f.Open(path, File::Mode::Read)) return false;
  int64_t size = f.Size();
  if (size < 0) return false;
  out.resize(static_cast<size_t>(size));
  int64_t n = f.Read(out.data(), out.size());
  if (n < 0) return false;
  out.resize(static_cast<size_t>(n));
  return true;
}

namespace {

std::string temporaryBeside(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  return path + ".tmp-" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(counter.fetch_add(1));
}

bool writeTemporary(const std::string& tmp, const void* data, size_t count) {
  File f;
  if (!f.Open(tmp, File::Mode::CreateTruncate)) return false;
  if (!f.Write(data, count) || !f.Sync()) {
    f.Close();
    RemoveFile(tmp);
    return false;
  }
  return true;
}

// Moves the finished temporary into place; write-through so that the move itself is on disk
// when this returns.
bool moveInto(const std::string& tmp, const std::string& path, bool replace) {
  std::wstring a, b;
  if (!Widen(tmp, &a) || !Widen(path, &b)) return false;
  DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  return MoveFileExW(a.c_str(), b.c_str(), flags) != 0;
}

}  // namespace

bool CreateFileAtomic(const std::string& path, const void* data, size_t count) {
  const std::string tmp = temporaryBeside(path);
  if (!writeTemporary(tmp, data, count)) return false;
  // Without the replace flag the move refuses an existing target.
  const bool moved = moveInto(tmp, path, false);
  if (!moved) RemoveFile(tmp);
  return moved;
}

bool WriteFileAtomic(const std::string& path, const void* data, size_t count) {
  const std::string tmp = temporaryBeside(path);
  if (!writeTemporary(tmp, data, count)) return false;
  if (!moveInto(tmp, path, true)) {
    RemoveFile(tmp);
    return false;
  }
  return true;
}

}  // namespace platform
