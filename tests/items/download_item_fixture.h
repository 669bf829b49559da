#pragma once
// Shared by the DownloadItem tests: a private runtime and settings folder per test, and the
// reading and splitting of records the way the list reader does it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "items/download_item.h"
#include "tests/support/temp_dir.h"

namespace items_testing {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() { saved_ ? setenv(name_, saved_->c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

using Lines = std::vector<std::pair<std::string, std::string>>;

// "key=value\r\n" lines; the empty line that ends a segment block is skipped.
inline Lines splitRecord(const std::string& text) {
  Lines lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 2;
    if (line.empty()) continue;
    const size_t eq = line.find('=');
    lines.emplace_back(line.substr(0, eq), eq == std::string::npos ? "" : line.substr(eq + 1));
  }
  return lines;
}

inline std::optional<std::string> valueOf(const std::string& record, const std::string& key) {
  for (const auto& [k, v] : splitRecord(record))
    if (k == key) return v;
  return std::nullopt;
}

// What the list reader does with one section.
inline void readRecord(items::DownloadItem& item, const std::string& text) {
  for (const auto& [key, value] : splitRecord(text))
    item.SetFromKey(key, value);
  item.FinishReading();
}

class DownloadItemTest : public ::testing::Test {
 protected:
  testing_support::TempDir runtime_;
  testing_support::TempDir registry_;
  testing_support::TempDir files_;
  ScopedEnv runtimeEnv_{"XDG_RUNTIME_DIR", runtime_.path()};
  ScopedEnv registryEnv_{"HAULMARK_REGISTRY_DIR", registry_.path()};
  items::ListFlags flags_;
};

}  // namespace items_testing
