#include "platform/volume.h"

#include <sys/statfs.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <limits>

namespace platform {
namespace {

bool askVolume(const std::string& path, struct statvfs& info) {
  int rc;
  do {
    rc = ::statvfs(path.c_str(), &info);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

// Asks about path, or, when it does not exist (yet), about its nearest existing parent folder:
// a download's file and its folder live on the same file system.
template <typename Info, typename Ask>
bool askNearest(const std::string& path, Info& info, Ask ask) {
  std::string probe = path.empty() ? std::string(".") : path;
  for (;;) {
    if (ask(probe, info)) return true;
    while (probe.size() > 1 && probe.back() == '/')
      probe.pop_back();
    const size_t slash = probe.rfind('/');
    if (slash == std::string::npos) {
      if (probe == ".") return false;
      probe = ".";
    } else if (slash == 0) {
      if (probe == "/") return false;
      probe = "/";
    } else {
      probe.resize(slash);
    }
  }
}

// The file system types statfs reports (linux/magic.h); only the ones worth naming.
struct KnownFormat {
  unsigned long magic;
  const char* name;
  int64_t maxFileSize;
};

constexpr int64_t kNoLimit = std::numeric_limits<int64_t>::max();

constexpr KnownFormat kFormats[] = {
    {0x4d44, "FAT", 0xFFFFFFFFLL},                                    // msdos and vfat
    {0x2011BAB0, "exFAT", kNoLimit}, {0x5346544e, "NTFS", kNoLimit},  // ntfs3
    {0x65735546, "FUSE", kNoLimit},  // ntfs-3g and others: the format is not known here
    {0xEF53, "ext4", kNoLimit},      // ext2/3/4 share the number
    {0x58465342, "XFS", kNoLimit},   {0x9123683E, "Btrfs", kNoLimit},
    {0x01021994, "tmpfs", kNoLimit},
};

bool askFormat(const std::string& path, struct statfs& info) {
  int rc;
  do {
    rc = ::statfs(path.c_str(), &info);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

bool askNearestVolume(const std::string& path, struct statvfs& info) {
  return askNearest(path, info, askVolume);
}

}  // namespace

FileSystemFormat fileSystemFormat(const std::string& path) {
  struct statfs info {};
  if (!askNearest(path, info, askFormat)) return {"", kNoLimit};
  const auto magic = static_cast<unsigned long>(info.f_type);
  for (const KnownFormat& f : kFormats) {
    if (f.magic == magic) return {f.name, f.maxFileSize};
  }
  return {"", kNoLimit};
}

int64_t clusterSize(const std::string& path) {
  struct statvfs info {};
  if (!askNearestVolume(path, info) || info.f_bsize == 0) return kDefaultClusterSize;
  return static_cast<int64_t>(info.f_bsize);
}

int64_t freeBytes(const std::string& path) {
  struct statvfs info {};
  if (!askNearestVolume(path, info)) return -1;
  const unsigned long unit = info.f_frsize ? info.f_frsize : info.f_bsize;
  const auto limit = static_cast<unsigned long long>(std::numeric_limits<int64_t>::max());
  const unsigned long long blocks = info.f_bavail;
  if (unit != 0 && blocks > limit / unit) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(blocks * unit);
}

}  // namespace platform
