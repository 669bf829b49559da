#pragma once
// CFileCache: the file a transfer connection writes its bytes to (also the INI writer's and
// the checksum readers' file). Adds to CFile64 an optional write-behind buffer, a process-wide
// registry of open files, and the hooks the segment and checksum code need.
//
// The position (GetPosition) counts only bytes that reached the file, never bytes still held
// in the buffer, so segment bookkeeping records nothing that a crash could lose. Reads, length
// changes and seeks away from the end of the held bytes write the held bytes first, so they
// always see every byte written; only Flush and Close also ask for the commit to disk (moving
// about in a file is no reason to force the disk). The program attaches no buffer (every write goes
// straight to the system); the buffer is built and tested for callers that want one.
//
// Threads: one thread (the user-interface thread) uses the caches and the registry.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/store/sha1.h"
#include "net/output/file64.h"

class CFileCache : public CFile64 {
 public:
  // Opens and registers. Check IsOpen(): a failed open leaves a closed, unregistered object.
  CFileCache(const std::string& name, uint32_t openFlags);
  // Closes like Close(), ignoring any failure: a failing disk must not stop a connection from
  // being torn down.
  ~CFileCache() override;

  // Gives the file a write-behind buffer of capacity bytes (0 removes it, after a flush).
  // False when held bytes could not be flushed first.
  bool AttachBuffer(size_t capacity);
  bool IsCaching() const { return open_ && capacity_ > 0 && buffer_ != nullptr; }
  size_t HeldBytes() const { return held_; }

  bool Write(const void* data, size_t count) override;
  bool WriteText(std::string_view text) { return Write(text.data(), text.size()); }
  // Writes the held bytes, then, when anything was written since the last commit, asks the
  // system to commit the file to disk. A failed commit is not an error (the bytes are written).
  bool Flush();
  // Writes the held bytes so that readers of the file see them, without asking for the commit
  // to disk (a piece check reads back what was just written; forcing the disk for each piece
  // would cost more than the download).
  bool WriteHeldBytes() { return open_ && writeHeld(); }
  // At the end of the held bytes (an absolute position equal to the file position plus the
  // bytes held) nothing happens and appending goes on; otherwise write the held bytes and move.
  int64_t Seek(int64_t offset, SeekOrigin origin = begin) override;
  int64_t Read(void* data, size_t count) override;
  int64_t GetLength() override;
  bool SetLength(int64_t length) override;
  // Unregisters, writes the held bytes, commits when written, frees the buffer and closes.
  // False when held bytes could not be written (they are dropped; the file was closed anyway).
  bool Close() override;

  // From now on, hashes every piece of pieceSize bytes (the last one ends at fileSize) that
  // this object writes from the piece's first byte to its last in one unbroken run, so that a
  // piece check needs no reading back. A run is dropped when anything else writes into it (this
  // object out of order, or another open cache of the same file), when a write fails, and on
  // SetLength and Close. 0 turns it off.
  void HashPiecesWritten(int64_t pieceSize, int64_t fileSize);

  // The SHA-1 of [start, start + length) as 40 upper-case hex digits when this object hashed
  // that piece as it wrote it (a length running past the end of the file means the last piece),
  // or when the range lies wholly in the held bytes; empty otherwise (the caller then hashes the
  // range from the file).
  std::string HashCachedRange(int64_t start, int64_t length) const;

  const std::string& RegisteredName() const { return registeredName_; }

 private:
  bool writeHeld();
  // Feeds the bytes about to be written at position to the piece hashing.
  void hashWritten(int64_t position, const uint8_t* data, size_t count);
  // Forgets every hash and run that [position, position + count) touches.
  void forgetRange(int64_t position, int64_t count);
  void forgetAllPieces();

  struct PieceDigest {
    int64_t start = 0;
    int64_t length = 0;
    std::string hex;
  };
  int64_t pieceSize_ = 0;
  int64_t fileSize_ = 0;
  bool running_ = false;   // a piece is being hashed from its start
  int64_t runStart_ = 0;   // its first byte
  int64_t runLength_ = 0;  // its full length
  int64_t runDone_ = 0;    // bytes hashed so far
  CSHA1 run_;
  std::deque<PieceDigest> pieces_;  // the last few pieces hashed whole

  bool open_ = false;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t capacity_ = 0;
  size_t held_ = 0;
  bool dirty_ = false;
  bool written_ = false;  // written since the last commit
  std::string registeredName_;
};

// The open caches of the process, with the names they were opened under.
class FileCacheRegistry {
 public:
  static FileCacheRegistry& Instance();

  void Add(CFileCache* cache, const std::string& name);
  void Remove(CFileCache* cache);  // nothing when not registered
  size_t Count() const { return caches_.size(); }
  bool Contains(const CFileCache* cache) const;
  // The registered caches of name.
  std::vector<CFileCache*> Find(std::string_view name) const;

 private:
  std::vector<CFileCache*> caches_;
  std::vector<std::string> names_;  // parallel to caches_
};

// Closes every open cache of the file name (run before a finished file is moved to its final
// name). Names compare exactly: on this system names that differ in case are different files.
// Returns how many were closed.
size_t CloseCachesOfFile(const std::string& name);
