#pragma once
// Facts about the file system that holds a path.
#include <cstdint>
#include <string>

namespace platform {

// Used when the file system does not tell its allocation unit.
inline constexpr int64_t kDefaultClusterSize = 64 * 512;

// The allocation unit of the file system holding path, in bytes. A path that does not exist
// (yet) is asked about through its nearest existing parent folder; kDefaultClusterSize when
// nothing can be asked.
int64_t clusterSize(const std::string& path);

// The bytes the user may still write on the file system holding path (what is reserved for the
// system administrator does not count). Asked like clusterSize; -1 when nothing can be asked.
int64_t freeBytes(const std::string& path);

// The kind of file system holding path and the largest file it can hold.
struct FileSystemFormat {
  std::string name;     // "FAT", "exFAT", "NTFS", "ext4", ...; empty when unknown
  int64_t maxFileSize;  // bytes; INT64_MAX when the format sets no practical limit
};

// Asked like clusterSize. Linux's FAT driver holds at most 4 GiB - 1 bytes per file for every
// FAT variant (12, 16 and 32 look alike to it), so all of them are reported as "FAT".
FileSystemFormat fileSystemFormat(const std::string& path);

}  // namespace platform
