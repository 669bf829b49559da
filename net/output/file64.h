#pragma once
// CFile64: a file handle with 64-bit positions and sizes, opened with the classic file-mode
// flags the rest of the program passes around. Failures are return values; the system's error
// number of the last failure is kept for the message the caller shows.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file.h"

class CFile64 {
 public:
  // Open flags. Access is the low two bits.
  static constexpr uint32_t modeRead = 0x0;
  static constexpr uint32_t modeWrite = 0x1;
  static constexpr uint32_t modeReadWrite = 0x2;
  // Sharing. Files here are shared between processes and connections and coordinated through
  // named locks, so the deny modes are accepted and not enforced.
  static constexpr uint32_t shareDenyWrite = 0x20;
  static constexpr uint32_t shareDenyRead = 0x30;
  static constexpr uint32_t shareDenyNone = 0x40;
  static constexpr uint32_t modeNoInherit = 0x80;     // always so: handles never leak into children
  static constexpr uint32_t modeCreate = 0x1000;      // alone: create or truncate
  static constexpr uint32_t modeNoTruncate = 0x2000;  // with modeCreate: open or create, keep
  // Not a classic flag: refuse when the file's own name is a symbolic link. For files named
  // from outside input (a server's file name), so that a planted link cannot redirect writes.
  static constexpr uint32_t modeNoFollow = 0x10000;

  // The output file and the INI files: read-write, deny none, create, keep contents.
  static constexpr uint32_t kOutputFlags = 0x3042;
  // Files read for checksums.
  static constexpr uint32_t kReadSharedFlags = 0x40;

  enum SeekOrigin { begin = 0, current = 1, end = 2 };

  CFile64() = default;
  // Opens; on failure the object stays closed (IsOpen() false, GetLastError() tells why).
  CFile64(const std::string& name, uint32_t openFlags);
  virtual ~CFile64();
  CFile64(const CFile64&) = delete;
  CFile64& operator=(const CFile64&) = delete;

  bool Open(const std::string& name, uint32_t openFlags);
  bool IsOpen() const { return file_.IsOpen(); }
  const std::string& GetFileName() const { return name_; }

  // Bytes read (fewer only at the end of the file), -1 on error.
  virtual int64_t Read(void* data, size_t count);
  // Writes every byte or fails. A failed write leaves the position where the write began, so
  // the position only ever counts bytes that are wholly on disk; a write the system cut short
  // (disk full, file size limit) is reported with its error (ENOSPC when it gave none).
  virtual bool Write(const void* data, size_t count);
  // The new position, -1 on error.
  virtual int64_t Seek(int64_t offset, SeekOrigin origin = begin);
  virtual int64_t GetPosition() const;
  // 0 when the system cannot tell.
  virtual int64_t GetLength();
  // Moves the position to length and ends the file there.
  virtual bool SetLength(int64_t length);
  // Ends the file at length with its disk space reserved (see platform::File::Preallocate);
  // the position moves to length.
  bool Preallocate(int64_t length);
  // Asks the system to put the file's contents on stable storage.
  bool Commit();
  virtual bool Close();

  int GetLastError() const { return lastError_; }

 protected:
  void setError(int error) { lastError_ = error; }
  void takeError();  // copies the handle's error

 private:
  platform::File file_;
  // The position as this object last set it, -1 when unknown (after a failure). Writes keep it
  // up to date, so the hot path never asks the system where it is.
  mutable int64_t position_ = -1;
  int64_t writeBackFrom_ = 0;  // start of the written run not yet handed to the disk
  std::string name_;
  uint32_t openFlags_ = 0;
  int lastError_ = 0;
};
