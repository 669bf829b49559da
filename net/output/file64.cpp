/*
 * Wraps one platform file handle and keeps its own copy of the position, so that writes need not
 * ask the system for it. A successful Open, Seek, SetLength or Preallocate sets that copy, Read
 * and Write advance it, and a failed read, write or resize makes it -1 until GetPosition asks the
 * handle again. Reading, writing, moving, resizing or committing a closed file fails with EBADF.
 */
#include "net/output/file64.h"

#include <cerrno>

namespace {

constexpr int64_t kWriteBackEvery = 8 << 20;

}  // namespace

CFile64::CFile64(const std::string& name, uint32_t openFlags) {
  Open(name, openFlags);
}

CFile64::~CFile64() {
  // A derived class must have written out its own buffered bytes by now: a virtual Close called
  // from here would no longer reach it.
  file_.Close();
}

bool CFile64::Open(const std::string& name, uint32_t openFlags) {
  file_.Close();
  name_ = name;
  openFlags_ = openFlags;
  using Access = platform::File::Access;
  using Disposition = platform::File::Disposition;
  Access access = Access::Read;
  switch (openFlags & 0x3) {
    case modeWrite:
      access = Access::Write;
      break;
    case modeReadWrite:
      access = Access::ReadWrite;
      break;
    default:
      break;
  }
  Disposition disposition = Disposition::OpenExisting;
  if (openFlags & modeCreate) {
    disposition =
        (openFlags & modeNoTruncate) ? Disposition::OpenAlways : Disposition::CreateAlways;
  }
  const bool ok = file_.Open(name, access, disposition, (openFlags & modeNoFollow) != 0);
  lastError_ = ok ? 0 : file_.LastError();
  position_ = ok ? 0 : -1;
  writeBackFrom_ = 0;
  return ok;
}

void CFile64::takeError() {
  // A handle that gives no number yields EIO, so a failure recorded here never reads as 0, which
  // means success.
  lastError_ = file_.LastError() ? file_.LastError() : EIO;
}

int64_t CFile64::Read(void* data, size_t count) {
  if (!IsOpen()) return setError(EBADF), -1;
  const int64_t n = file_.Read(data, count);
  if (n < 0) {
    takeError();
    position_ = -1;
  } else if (position_ >= 0) {
    position_ += n;
  }
  return n;
}

bool CFile64::Write(const void* data, size_t count) {
  if (!IsOpen()) return setError(EBADF), false;
  if (count == 0) return true;
  // Part of the bytes may reach the disk; the handle steps back over them so the position keeps
  // counting only what was written whole. The stray bytes are overwritten when the download
  // resumes.
  if (file_.Write(data, count, true)) {
    // With an unknown position the write still counts as done; position_ stays -1 and the next
    // GetPosition asks the system.
    if (position_ >= 0) {
      position_ += static_cast<int64_t>(count);
      // A long download hands its bytes to the disk as it goes: the final flush then finds
      // little dirty, instead of a whole file's worth written back while the user waits.
      if (position_ - writeBackFrom_ >= kWriteBackEvery || position_ < writeBackFrom_) {
        // With 3 MiB writes from offset 0, the third reaches 9 MiB and hands over [0, 9 MiB); the
        // next run starts at 9 MiB. A position behind the run's start only restarts the run, since
        // its length would be negative.
        if (position_ > writeBackFrom_)
          file_.StartWriteBack(writeBackFrom_, position_ - writeBackFrom_);
        writeBackFrom_ = position_;
      }
    }
    return true;
  }
  takeError();
  position_ = -1;
  return false;
}

int64_t CFile64::Seek(int64_t offset, SeekOrigin origin) {
  if (!IsOpen()) return setError(EBADF), -1;
  int64_t base = 0;
  if (origin == current) base = GetPosition();
  if (origin == end) base = file_.Size();
  if (base < 0) return takeError(), -1;
  const int64_t target = base + offset;
  // Refused before the handle moves, so the position stays as it was.
  if (target < 0) return setError(EINVAL), -1;
  if (!file_.Seek(target)) {
    position_ = -1;
    return takeError(), -1;
  }
  position_ = target;
  // A run to write back has to be contiguous, so a jump starts a new one; otherwise the bytes
  // jumped over would count as written.
  writeBackFrom_ = target;
  return target;
}

int64_t CFile64::GetPosition() const {
  if (!IsOpen()) return -1;
  if (position_ < 0) position_ = file_.Position();
  return position_;
}

int64_t CFile64::GetLength() {
  const int64_t n = IsOpen() ? file_.Size() : -1;
  return n < 0 ? 0 : n;
}

bool CFile64::SetLength(int64_t length) {
  if (!IsOpen()) return setError(EBADF), false;
  if (length < 0) return setError(EINVAL), false;
  // The seek puts the handle where position_ will say it is. If only the seek fails, the file
  // already has its new size, so false does not prove the length unchanged.
  if (!file_.SetSize(length) || !file_.Seek(length)) {
    position_ = -1;
    return takeError(), false;
  }
  position_ = length;
  writeBackFrom_ = length;
  return true;
}

bool CFile64::Preallocate(int64_t length) {
  if (!IsOpen()) return setError(EBADF), false;
  if (length < 0) return setError(EINVAL), false;
  if (!file_.Preallocate(length) || !file_.Seek(length)) {
    position_ = -1;
    return takeError(), false;
  }
  position_ = length;
  writeBackFrom_ = length;
  return true;
}

bool CFile64::Commit() {
  if (!IsOpen()) return setError(EBADF), false;
  if (!file_.Sync()) return takeError(), false;
  return true;
}

bool CFile64::Close() {
  file_.Close();
  position_ = -1;
  return true;
}
