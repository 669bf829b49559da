/*
 * Searches a file and reads ranges from it without loading it whole. Open comes first: it records
 * the size that bounds both Find and Read, and it refuses an empty file.
 */
#include "app/program_file.h"

#include <algorithm>

namespace {

constexpr size_t kPiece = 1 << 20;

}  // namespace

bool ProgramFile::Open(const std::string& path) {
  if (!file_.Open(path, platform::File::Mode::Read)) return false;
  size_ = file_.Size();
  return size_ > 0;
}

int64_t ProgramFile::Find(std::string_view pattern, int64_t from) {
  if (pattern.empty() || from < 0 || !file_.IsOpen()) return -1;
  // Each piece starts pattern.size() - 1 bytes before the end of the last one, so a match that
  // straddles two pieces is still seen whole.
  const size_t overlap = pattern.size() - 1;
  std::string piece(kPiece + overlap, '\0');
  int64_t at = from;
  while (at + static_cast<int64_t>(pattern.size()) <= size_) {
    if (!file_.Seek(at)) return -1;
    const int64_t got = file_.Read(piece.data(), piece.size());
    // Too short to hold a match. Leaving here also keeps the step below at 1 or more, so the loop
    // ends.
    if (got < static_cast<int64_t>(pattern.size())) return -1;
    const std::string_view view(piece.data(), static_cast<size_t>(got));
    const size_t found = view.find(pattern);
    if (found != std::string_view::npos) return at + static_cast<int64_t>(found);
    // For an 18-byte pattern a full read is 1048593 bytes and the step 1048576, so 17 bytes are
    // read again.
    at += got - static_cast<int64_t>(overlap);
  }
  return -1;
}

bool ProgramFile::Read(int64_t from, int64_t to, std::string& out) {
  out.clear();
  to = std::min(to, size_);
  if (from < 0 || from > to || !file_.Seek(from)) return false;
  out.resize(static_cast<size_t>(to - from));
  // An empty range succeeds without reading; a short read returns false although out already has
  // its full length.
  return out.empty() || file_.Read(out.data(), out.size()) == static_cast<int64_t>(out.size());
}
