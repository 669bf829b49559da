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
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

  // Bytes read (0 at the end), -1 on error. Reads until count or the end of the file.
  int64_t Read(void* data, size_t count);
  // Writes everything or fails.
  bool Write(const void* data, size_t count);
  bool Seek(int64_t position);
  int64_t Position() const;
  int64_t Size() const;  // -1 on error
  bool SetSize(int64_t size);
  bool Sync();  // to stable storage
  int LastError() const { return lastError_; }

 private:
  int fd_ = -1;
  int lastError_ = 0;
};

bool FileExists(const std::string& path);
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
