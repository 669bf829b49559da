#pragma once
// CMemory: the growable byte buffer used for whole-file reads, hashing and text encodings.
// Every allocation carries two spare zero bytes past its capacity, so the contents can always
// be read as a NUL-terminated text.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class CMemory {
 public:
  CMemory() = default;
  CMemory(const CMemory& other);
  CMemory& operator=(const CMemory& other);
  CMemory(CMemory&&) noexcept = default;
  CMemory& operator=(CMemory&&) noexcept = default;

  bool Assign(const void* bytes, size_t n);
  bool Assign(std::string_view text) { return Assign(text.data(), text.size()); }
  bool Append(const void* bytes, size_t n);
  bool Append(std::string_view text) { return Append(text.data(), text.size()); }
  // Makes room for n bytes (keeping the first `length` bytes), then sets the length to len.
  bool Reserve(size_t n, size_t len);
  void Clear() { length_ = 0; }

  // Reads a whole file; its size, or 0 on any error.
  int64_t LoadFile(const std::string& path);

  // First offset >= from (clamped to the length) where the pattern occurs; -1 when none.
  int64_t Find(std::string_view pattern, int64_t from = 0) const;

  std::string HexEncode() const;  // two upper-case hex digits per byte
  std::string Base64Encode() const;
  // Text holding '%' is percent-decoded instead (addresses come either way).
  bool Base64Decode(std::string_view text);
  bool PercentDecode(std::string_view text);
  // Replaces the contents by their 20-byte SHA-1 digest.
  void Sha1Digest();

  const uint8_t* Data() const { return data_.get(); }
  uint8_t* Data() { return data_.get(); }
  size_t Length() const { return length_; }
  size_t Capacity() const { return capacity_; }
  bool Empty() const { return length_ == 0; }
  std::string_view View() const { return {reinterpret_cast<const char*>(data_.get()), length_}; }
  std::string Text() const { return std::string(View()); }
  void SetGrowBy(size_t growBy) { growBy_ = growBy; }

 private:
  static constexpr size_t kSpare = 2;
  size_t growFor(size_t requested);
  bool reallocate(size_t capacity, size_t keep);

  std::unique_ptr<uint8_t[]> data_;
  size_t length_ = 0;
  size_t capacity_ = 0;
  size_t growBy_ = 64;
};
