#pragma once
// Environment variables set for one test and restored afterwards, and a private settings store.
#include <cstdlib>
#include <optional>
#include <string>

#include "tests/support/temp_dir.h"

namespace proxy_testing {

class ScopedEnv {
 public:
  // value nullopt: the variable is unset for the test.
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) saved_ = old;
    if (value)
      ::setenv(name_.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  ~ScopedEnv() {
    if (saved_)
      ::setenv(name_.c_str(), saved_->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// Settings go to a temporary folder for the life of the object.
class TempStore {
 public:
  TempStore()
      : registry_("HAULMARK_REGISTRY_DIR", dir_.file("registry")),
        runtime_("XDG_RUNTIME_DIR", dir_.path()) {}

 private:
  testing_support::TempDir dir_;
  ScopedEnv registry_;
  ScopedEnv runtime_;
};

}  // namespace proxy_testing
