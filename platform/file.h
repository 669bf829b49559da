#pragma once
// Plain files with 64-bit positions. Opening never locks others out (the program shares its
// files between processes and coordinates through named locks instead).
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

class File {
 public:
  enum class Mode {
    Read,            // existing file, read only
    ReadWrite,       // existing file, or created when missing; contents kept
    CreateNew,       // fails when the file exists
    CreateTruncate,  // created, or emptied when it exists
  };

  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool Open(const std::string& path, Mode mode);

  // The finer form of Open, for callers that carry their own access and creation flags.
  enum class Access { Read, Write, ReadWrite };
  enum class Disposition {
    OpenExisting,  // the file must exist
    OpenAlways,    // created when missing; contents kept
    CreateAlways,  // created, or emptied when it exists
  };
  // noFollow: refuse when the last component of path is a symbolic link (a name that came from
  // outside must not redirect the writes elsewhere).
  bool Open(const std::string& path, Access access, Disposition disposition, bool noFollow = false);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

  // Bytes read (0 at the end), -1 on error. Reads until count or the end of the file.
  int64_t Read(void* data, size_t count);
  // Writes everything or fails. With rewind, a write the system cut short moves the position
  // back to where it began (the bytes it did put down are left, to be overwritten).
  bool Write(const void* data, size_t count, bool rewind = false);
  bool Seek(int64_t position);
  int64_t Position() const;
  int64_t Size() const;  // -1 on error
  bool SetSize(int64_t size);
  // Sets the size to exactly size and, when that grows the file, reserves the disk blocks of
  // the new part, so that later writes into it cannot fail for want of space. Bytes below the
  // old size are kept. Where the file system cannot reserve, the file is only lengthened
  // (the new part reads as zeros and takes space as it is written).
  bool Preallocate(int64_t size);
  bool Sync();  // to stable storage
  // Starts writing the bytes [from, from + length) to the disk without waiting for them, so
  // that a later Sync has little left to do. Only a hint: where the system offers no such call
  // nothing happens.
  void StartWriteBack(int64_t from, int64_t length);
  int LastError() const { return lastError_; }

 private:
  int fd_ = -1;
  int lastError_ = 0;
};

bool FileExists(const std::string& path);
// The system's description of an error number (File::LastError and the like), for messages.
std::string SystemErrorText(int error);
bool IsFolder(const std::string& path);
int64_t FileSize(const std::string& path);  // -1 when missing
bool RemoveFile(const std::string& path);
bool RenameFile(const std::string& from, const std::string& to);
// Reads a whole file; false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string& out);
// Replaces a file so that a crash at any moment leaves either the old or the new contents:
// writes a temporary beside it, syncs it, renames it over the target and syncs the folder.
bool WriteFileAtomic(const std::string& path, const void* data, size_t count);

// Removes a folder only when it is empty.
bool RemoveEmptyFolder(const std::string& path);

// Marks a file as a program the user may run (rwxr-xr-x).
bool MakeExecutable(const std::string& path);

// Creates a file that must not exist yet, whole or not at all: a crash while writing leaves no
// half-written file behind. False when the file exists or cannot be written.
bool CreateFileAtomic(const std::string& path, const void* data, size_t count);

}  // namespace platform
