#pragma once
// A shared object loaded at run time, either from a file or from bytes the program carries
// inside itself. The bytes go to an anonymous memory file that is loaded through its
// /proc/self/fd path, so nothing is ever written to disk and nothing is left behind.
#include <cstddef>
#include <memory>
#include <string>

namespace platform {

class DynamicModule {
 public:
  ~DynamicModule();
  DynamicModule(const DynamicModule&) = delete;
  DynamicModule& operator=(const DynamicModule&) = delete;

  // nullptr on failure, with the loader's reason in error (a missing library it needs, a
  // file that is not a shared object...).
  static std::unique_ptr<DynamicModule> LoadFile(const std::string& path, std::string& error);
  static std::unique_ptr<DynamicModule> LoadBytes(const void* bytes, size_t size,
                                                  const std::string& name, std::string& error);

  // The address of an exported symbol, or nullptr.
  void* Symbol(const char* name) const;

 private:
  explicit DynamicModule(void* handle) : handle_(handle) {}
  void* handle_;
};

}  // namespace platform
