#include "platform/volume.h"

#include <sys/statvfs.h>

#include <cerrno>

namespace platform {
namespace {

bool askBlockSize(const std::string& path, int64_t& size) {
  struct statvfs info {};
  int rc;
  do {
    rc = ::statvfs(path.c_str(), &info);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0 || info.f_bsize == 0) return false;
  size = static_cast<int64_t>(info.f_bsize);
  return true;
}

}  // namespace

int64_t clusterSize(const std::string& path) {
  // A download's file may not exist yet; its folder lives on the same file system.
  std::string probe = path.empty() ? std::string(".") : path;
  for (;;) {
    int64_t size = 0;
    if (askBlockSize(probe, size)) return size;
    while (probe.size() > 1 && probe.back() == '/')
      probe.pop_back();
    const size_t slash = probe.rfind('/');
    if (slash == std::string::npos) {
      if (probe == ".") return kDefaultClusterSize;
      probe = ".";
    } else if (slash == 0) {
      if (probe == "/") return kDefaultClusterSize;
      probe = "/";
    } else {
      probe.resize(slash);
    }
  }
}

}  // namespace platform
