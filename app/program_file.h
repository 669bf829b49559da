#pragma once
// The program's own file, searched and read in pieces. Megabytes of code (and symbols, in a
// build that keeps them) come before the data appended to it; none of that needs to sit in
// memory for the few kilobytes that matter.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file.h"

class ProgramFile {
 public:
  bool Open(const std::string& path);
  int64_t Size() const { return size_; }
  // Offset of the first occurrence of pattern at or after from; -1 when it is absent or the
  // file cannot be read.
  int64_t Find(std::string_view pattern, int64_t from);
  // The bytes [from, to), clipped to the file.
  bool Read(int64_t from, int64_t to, std::string& out);

 private:
  platform::File file_;
  int64_t size_ = 0;
};
