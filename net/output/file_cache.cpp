/*
 * Passes writes on to CFile64, through a buffer when one is attached, and computes SHA-1 digests
 * of whole pieces on the way. Each write first cancels the digests it makes stale, here and in
 * other caches registered under the same name, then feeds the hashing, and only then goes to the
 * buffer or the file; a failed write takes the affected digests back. Held bytes lie logically
 * right behind the file position, so reads, length queries and most seeks write them out first.
 * Caches register on opening and leave the registry in Close, which the destructor runs, so the
 * registry keeps no dangling pointer.
 */
#include "net/output/file_cache.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {
// Pieces are checked as soon as they are done; a few in hand cover connections finishing
// pieces at the same moment.
constexpr size_t kPiecesKept = 8;
}  // namespace

CFileCache::CFileCache(const std::string& name, uint32_t openFlags) : CFile64(name, openFlags) {
  if (!IsOpen()) return;
  // Set to true only here, so once closed the cache refuses writes with EBADF.
  open_ = true;
  registeredName_ = name;
  FileCacheRegistry::Instance().Add(this, name);
}

CFileCache::~CFileCache() {
  Close();
}

bool CFileCache::AttachBuffer(size_t capacity) {
  // The old buffer is replaced only when its bytes are in the file; on failure the buffer and its
  // bytes stay as they were.
  if (held_ > 0 && !writeHeld()) return false;
  buffer_.reset(capacity > 0 ? new uint8_t[capacity] : nullptr);
  capacity_ = capacity;
  return true;
}

// Writes the held bytes at the file position. On failure they stay held and the position stays
// where they start (CFile64::Write steps back), so a later flush can try again.
bool CFileCache::writeHeld() {
  if (held_ == 0) return true;
  if (!CFile64::Write(buffer_.get(), held_)) {
    forgetAllPieces();  // hashed bytes that are not on disk
    return false;
  }
  held_ = 0;
  dirty_ = false;
  return true;
}

bool CFileCache::Write(const void* data, size_t count) {
  if (!open_) return setError(EBADF), false;
  if (count == 0) return true;
  written_ = true;
  // The new bytes belong behind those still held: with the file position at 1000 and 200 bytes
  // held, this write starts at 1200.
  const int64_t position = CFile64::GetPosition() + static_cast<int64_t>(held_);
  for (CFileCache* other : FileCacheRegistry::Instance().Find(registeredName_)) {
    if (other != this) other->forgetRange(position, static_cast<int64_t>(count));
  }
  // Hashing runs ahead of the write, so every failing path below has to drop digests; when the
  // held bytes cannot be written, writeHeld has already dropped them all.
  if (pieceSize_ > 0) hashWritten(position, static_cast<const uint8_t*>(data), count);
  if (!IsCaching()) {
    if (CFile64::Write(data, count)) return true;
    forgetRange(position, static_cast<int64_t>(count));
    return false;
  }
  // With a capacity of 100 and 80 bytes held, a write of 30 first sends the 80 to the file and is
  // then held alone. The order matters even for a write too large to hold, which must land behind
  // the older bytes.
  if (held_ + count > capacity_ && !writeHeld()) return false;
  if (count > capacity_) {  // never fits: write through
    if (CFile64::Write(data, count)) return true;
    forgetRange(position, static_cast<int64_t>(count));
    return false;
  }
  std::memcpy(buffer_.get() + held_, data, count);
  held_ += count;
  dirty_ = true;
  return true;
}

bool CFileCache::Flush() {
  if (!open_) return setError(EBADF), false;
  if (!writeHeld()) return false;
  if (written_) {
    Commit();  // a failed commit leaves written bytes in the system's hands; not an error
    written_ = false;
  }
  return true;
}

int64_t CFileCache::Seek(int64_t offset, SeekOrigin origin) {
  if (!open_) return setError(EBADF), -1;
  if (held_ > 0 && origin == begin) {
    const int64_t position = CFile64::GetPosition();
    if (position >= 0 && offset == position + static_cast<int64_t>(held_)) return offset;
  }
  // Writing first moves the file position past the held bytes, so offsets relative to the current
  // position or the end take them into account.
  if (!writeHeld()) return -1;
  return CFile64::Seek(offset, origin);
}

int64_t CFileCache::Read(void* data, size_t count) {
  if (!open_) return setError(EBADF), -1;
  if (!writeHeld()) return -1;
  return CFile64::Read(data, count);
}

int64_t CFileCache::GetLength() {
  if (open_ && !writeHeld()) return 0;
  return CFile64::GetLength();
}

bool CFileCache::SetLength(int64_t length) {
  if (!open_) return setError(EBADF), false;
  if (!writeHeld()) return false;
  forgetAllPieces();
  return CFile64::SetLength(length);
}

bool CFileCache::Close() {
  if (!open_) return true;
  FileCacheRegistry::Instance().Remove(this);
  // The held bytes must go out before the commit and before the buffer is freed. Their failure is
  // the only one returned; the rest of the teardown runs regardless.
  bool ok = writeHeld();
  forgetAllPieces();
  pieceSize_ = 0;
  if (written_) Commit();
  open_ = false;
  written_ = false;
  held_ = 0;
  dirty_ = false;
  buffer_.reset();
  capacity_ = 0;
  CFile64::Close();
  return ok;
}

void CFileCache::HashPiecesWritten(int64_t pieceSize, int64_t fileSize) {
  forgetAllPieces();
  pieceSize_ = pieceSize > 0 && fileSize > 0 ? pieceSize : 0;
  fileSize_ = fileSize;
}

void CFileCache::forgetAllPieces() {
  running_ = false;
  pieces_.clear();
}

void CFileCache::forgetRange(int64_t position, int64_t count) {
  // Ranges are half-open: [0, 100) and [100, 200) do not touch.
  const auto touches = [&](int64_t start, int64_t length) {
    return position < start + length && start < position + count;
  };
  // Only the bytes hashed so far count. A write further on in the same piece leaves the run valid,
  // because the run has yet to write there itself.
  if (running_ && touches(runStart_, runDone_)) running_ = false;
  std::erase_if(pieces_, [&](const PieceDigest& p) { return touches(p.start, p.length); });
}

void CFileCache::hashWritten(int64_t position, const uint8_t* data, size_t count) {
  // Rewriting a finished piece makes its old digest stale. A write that carries on the run starts
  // just past its hashed bytes, so this does not cancel it.
  forgetRange(position, static_cast<int64_t>(count));
  // A write that does not carry on the run breaks it.
  if (running_ && position != runStart_ + runDone_) running_ = false;
  const int64_t end = position + static_cast<int64_t>(count);
  while (position < end && position < fileSize_) {
    if (!running_) {
      // Only a piece written from its first byte can be hashed whole; skip to the next one.
      const int64_t next = (position + pieceSize_ - 1) / pieceSize_ * pieceSize_;
      // With 100-byte pieces in a 250-byte file, a write of [30, 230) skips to 100, completes
      // [100, 200), then starts the 50-byte last piece and leaves it running with 30 bytes hashed.
      // A write of [30, 90) ends before the next piece starts and hashes nothing.
      if (next >= end || next >= fileSize_) return;
      data += next - position;
      position = next;
      running_ = true;
      runStart_ = position;
      runLength_ = std::min(pieceSize_, fileSize_ - position);
      runDone_ = 0;
      run_.Reset();
    }
    const int64_t take = std::min(end - position, runLength_ - runDone_);
    run_.Update(data, static_cast<size_t>(take));
    data += take;
    position += take;
    runDone_ += take;
    if (runDone_ == runLength_) {
      run_.Final();
      pieces_.push_back({runStart_, runLength_, run_.DigestHex()});
      // The oldest digest goes first; a later request for that piece finds no digest here.
      if (pieces_.size() > kPiecesKept) pieces_.pop_front();
      running_ = false;
    }
  }
}

std::string CFileCache::HashCachedRange(int64_t start, int64_t length) const {
  for (const PieceDigest& p : pieces_) {
    // When the last piece is the 50 bytes at 200 of a 250-byte file, a request for 100 bytes at
    // 200 matches it.
    const bool lastPiece = p.start + p.length == fileSize_ && length >= p.length;
    if (p.start == start && (p.length == length || lastPiece)) return p.hex;
  }
  if (!IsCaching() || held_ == 0 || start < 0 || length < 0) return {};
  const int64_t position = CFile64::GetPosition();
  if (position < 0 || start < position) return {};
  const int64_t offset = start - position;
  // Subtracting instead of adding keeps a huge length from overflowing. With 200 bytes held at
  // position 1000, a request for 100 bytes at 1050 lies in the buffer, while one for 200 bytes
  // there does not.
  if (offset > static_cast<int64_t>(held_) || length > static_cast<int64_t>(held_) - offset) {
    return {};
  }
  CSHA1 sha;
  sha.Update(buffer_.get() + offset, static_cast<size_t>(length));
  sha.Final();
  return sha.DigestHex();
}

FileCacheRegistry& FileCacheRegistry::Instance() {
  static FileCacheRegistry registry;
  return registry;
}

void FileCacheRegistry::Add(CFileCache* cache, const std::string& name) {
  // A second Add of the same cache is ignored, even under another name, so one Remove is enough.
  if (Contains(cache)) return;
  caches_.push_back(cache);
  names_.push_back(name);
}

void FileCacheRegistry::Remove(CFileCache* cache) {
  const auto at = std::find(caches_.begin(), caches_.end(), cache);
  if (at == caches_.end()) return;
  // The name goes first: its index is worked out from the iterator, which erasing from caches_
  // invalidates.
  names_.erase(names_.begin() + (at - caches_.begin()));
  caches_.erase(at);
}

bool FileCacheRegistry::Contains(const CFileCache* cache) const {
  return std::find(caches_.begin(), caches_.end(), cache) != caches_.end();
}

std::vector<CFileCache*> FileCacheRegistry::Find(std::string_view name) const {
  std::vector<CFileCache*> found;
  for (size_t i = 0; i < caches_.size(); ++i) {
    if (names_[i] == name) found.push_back(caches_[i]);
  }
  return found;
}

size_t CloseCachesOfFile(const std::string& name) {
  // Closing unregisters, so work from a copy of the matches.
  const std::vector<CFileCache*> caches = FileCacheRegistry::Instance().Find(name);
  for (CFileCache* cache : caches)
    cache->Close();
  return caches.size();
}
