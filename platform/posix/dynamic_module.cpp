#include "platform/dynamic_module.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

std::string loaderError() {
  const char* text = dlerror();
  return text != nullptr ? text : "unknown loader error";
}

bool writeAll(int fd, const char* bytes, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// The module stays mapped, and a memory file's descriptor stays open: code the module started
// (library threads, exit handlers of the libraries it pulled in) may run until the process
// ends, unloading GTK is not supported anyway, and the loader knows a loaded object by its
// path, so a later module given the same /proc/self/fd number would be taken for this one.
DynamicModule::~DynamicModule() = default;

std::unique_ptr<DynamicModule> DynamicModule::LoadFile(const std::string& path,
                                                       std::string& error) {
  dlerror();
  // Local binding: the module's symbols never replace the program's, nor the other way round.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    error = loaderError();
    return nullptr;
  }
  return std::unique_ptr<DynamicModule>(new DynamicModule(handle));
}

std::unique_ptr<DynamicModule> DynamicModule::LoadBytes(const void* bytes, size_t size,
                                                        const std::string& name,
                                                        std::string& error) {
  if (bytes == nullptr || size == 0) {
    error = "no module bytes";
    return nullptr;
  }
  const int fd = memfd_create(name.c_str(), MFD_CLOEXEC);
  if (fd < 0) {
    error = std::string("memfd_create: ") + std::strerror(errno);
    return nullptr;
  }
  if (!writeAll(fd, static_cast<const char*>(bytes), size)) {
    error = std::string("writing the module: ") + std::strerror(errno);
    close(fd);
    return nullptr;
  }
  std::unique_ptr<DynamicModule> module = LoadFile("/proc/self/fd/" + std::to_string(fd), error);
  if (module == nullptr) close(fd);
  return module;
}

void* DynamicModule::Symbol(const char* name) const {
  return dlsym(handle_, name);
}

}  // namespace platform
