#include "platform/volume.h"

#include <limits>

#include "platform/win32/system.h"

namespace platform {
namespace {

constexpr int64_t kNoLimit = std::numeric_limits<int64_t>::max();

// The root of the volume holding path ("C:\\", or a mounted folder). A path that does not
// exist yet is resolved through its folders, since only the drive or mount part matters.
bool volumeRoot(const std::string& path, std::wstring* root) {
  std::wstring wide;
  if (!win32::Widen(path.empty() ? std::string(".") : path, &wide)) return false;
  wchar_t buffer[MAX_PATH + 1] = {};
  if (!GetVolumePathNameW(wide.c_str(), buffer, MAX_PATH + 1)) return false;
  *root = buffer;
  return !root->empty();
}

}  // namespace

FileSystemFormat fileSystemFormat(const std::string& path) {
  std::wstring root;
  wchar_t name[MAX_PATH + 1] = {};
  if (!volumeRoot(path, &root) || !GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr,
                                                         nullptr, name, MAX_PATH + 1))
    return {"", kNoLimit};
  const std::string format = win32::Narrow(name);
  // FAT12, FAT16 and FAT32 all hold at most 4 GiB - 1 bytes per file.
  if (format == "FAT" || format == "FAT32" || format == "FAT16" || format == "FAT12")
    return {"FAT", 0xFFFFFFFFLL};
  return {format, kNoLimit};
}

int64_t clusterSize(const std::string& path) {
  std::wstring root;
  DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
  if (!volumeRoot(path, &root) ||
      !GetDiskFreeSpaceW(root.c_str(), &sectorsPerCluster, &bytesPerSector, &freeClusters,
                         &clusters) ||
      sectorsPerCluster == 0 || bytesPerSector == 0)
    return kDefaultClusterSize;
  return static_cast<int64_t>(sectorsPerCluster) * bytesPerSector;
}

int64_t freeBytes(const std::string& path) {
  std::wstring root;
  ULARGE_INTEGER available{};  // what this user may still write (quotas applied)
  if (!volumeRoot(path, &root) || !GetDiskFreeSpaceExW(root.c_str(), &available, nullptr, nullptr))
    return -1;
  if (available.QuadPart > static_cast<unsigned long long>(kNoLimit)) return kNoLimit;
  return static_cast<int64_t>(available.QuadPart);
}

}  // namespace platform
