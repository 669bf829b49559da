#include "platform/volume.h"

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
bool askNearestVolume(const std::string& path, struct statvfs& info) {
  std::string probe = path.empty() ? std::string(".") : path;
  for (;;) {
    if (askVolume(probe, info)) return true;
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

}  // namespace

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
