/*
 * Manages a growable byte buffer and converts its contents to and from text encodings. Assign,
 * Append and Reserve get memory through growFor, which adds slack so that small additions need no
 * new block, and then set the length and a zero byte behind it. When such an allocation fails they
 * return false and leave the old contents in place. The encoders build new strings and change
 * nothing, while the decoders and the digest replace the contents through Assign.
 */
#include "app/store/memory.h"

#include <cstring>
#include <new>

#include "app/store/sha1.h"
#include "platform/file.h"

namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Characters outside the alphabet (and the padding) count as zero bits.
uint32_t base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<uint32_t>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<uint32_t>(c - 'a' + 26);
  if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0' + 52);
  if (c == '+') return 62;
  if (c == '/') return 63;
  return 0;
}

}  // namespace

CMemory::CMemory(const CMemory& other) : growBy_(other.growBy_) {
  if (other.length_) Assign(other.data_.get(), other.length_);
}

CMemory& CMemory::operator=(const CMemory& other) {
  if (this != &other) {
    length_ = 0;
    if (other.length_) Assign(other.data_.get(), other.length_);
  }
  return *this;
}

// A growth step of 0 is settled by the first request above 0 and kept from then on: three times
// the size, at most 256. A request of 10 gives 30, one of 100 gives 256.
size_t CMemory::growFor(size_t requested) {
  if (growBy_ == 0) growBy_ = requested * 3 > 256 ? 256 : requested * 3;
  return growBy_;
}

// keep must fit both the old and the new block. The trailing () zeroes the whole block, spare
// bytes included; length_ is left to the caller.
bool CMemory::reallocate(size_t capacity, size_t keep) {
  uint8_t* fresh = new (std::nothrow) uint8_t[capacity + kSpare]();
  if (!fresh) return false;
  if (keep && data_) std::memcpy(fresh, data_.get(), keep);
  data_.reset(fresh);
  capacity_ = capacity;
  return true;
}

bool CMemory::Assign(const void* bytes, size_t n) {
  // Testing data_ as well gives even an empty assignment a buffer for the terminator written
  // below.
  if (!data_ || capacity_ < n) {
    if (!reallocate(n + growFor(n), 0)) return false;
  }
  if (n) std::memmove(data_.get(), bytes, n);
  length_ = n;
  data_[length_] = 0;
  return true;
}

bool CMemory::Append(const void* bytes, size_t n) {
  if (length_ == 0) return Assign(bytes, n);
  if (length_ + n > capacity_) {
    // The source may live inside our own buffer.
    std::unique_ptr<uint8_t[]> old = std::move(data_);
    uint8_t* fresh = new (std::nothrow) uint8_t[length_ + growFor(n) + n + kSpare]();
    if (!fresh) {
      data_ = std::move(old);
      return false;
    }
    std::memcpy(fresh, old.get(), length_);
    if (n) std::memcpy(fresh + length_, bytes, n);
    data_.reset(fresh);
    // growFor has settled growBy_ by now, so this is the allocated size less kSpare: 100 bytes
    // added to 100 with a step of 64 give 264.
    capacity_ = length_ + growBy_ + n;
  } else if (n) {
    std::memmove(data_.get() + length_, bytes, n);
  }
  length_ += n;
  data_[length_] = 0;
  return true;
}

bool CMemory::Reserve(size_t n, size_t len) {
  if (!data_ || capacity_ < n) {
    const size_t keep = length_ < n ? length_ : n;
    if (!reallocate(n + growFor(n), keep)) return false;
    // The slack is not reported after a new allocation: the capacity is exactly n, and a larger
    // len is cut to it below.
    capacity_ = n;
  }
  length_ = len <= capacity_ ? len : capacity_;
  data_[length_] = 0;
  return true;
}

// A result of 0 also stands for an empty file. When the file cannot be opened or has no bytes, the
// old contents stay; a short read empties the buffer.
int64_t CMemory::LoadFile(const std::string& path) {
  platform::File file;
  if (!file.Open(path, platform::File::Mode::Read)) return 0;
  const int64_t size = file.Size();
  if (size <= 0 || !Reserve(static_cast<size_t>(size), 0)) return 0;
  const int64_t got = file.Read(data_.get(), static_cast<size_t>(size));
  if (got != size) {
    length_ = 0;
    return 0;
  }
  length_ = static_cast<size_t>(size);
  data_[length_] = 0;
  return size;
}

int64_t CMemory::Find(std::string_view pattern, int64_t from) const {
  if (from < 0) from = 0;
  if (static_cast<size_t>(from) > length_) from = static_cast<int64_t>(length_);
  const size_t at = View().find(pattern, static_cast<size_t>(from));
  return at == std::string_view::npos ? -1 : static_cast<int64_t>(at);
}

std::string CMemory::HexEncode() const {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out(length_ * 2, '0');
  for (size_t i = 0; i < length_; ++i) {
    out[2 * i] = kHex[data_[i] >> 4];
    out[2 * i + 1] = kHex[data_[i] & 0xF];
  }
  return out;
}

std::string CMemory::Base64Encode() const {
  std::string out;
  out.reserve((length_ + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= length_; i += 3) {
    const uint32_t v = (data_[i] << 16) | (data_[i + 1] << 8) | data_[i + 2];
    out += kBase64[(v >> 18) & 63];
    out += kBase64[(v >> 12) & 63];
    out += kBase64[(v >> 6) & 63];
    out += kBase64[v & 63];
  }
  if (const size_t rest = length_ - i; rest) {
    // One left-over byte gives two digits and "==", two give three digits and "=". "M" is 77: its
    // upper six bits are 19, 'T', its lower two move up to 16, 'Q', hence "TQ==".
    const uint32_t v = (data_[i] << 16) | (rest == 2 ? data_[i + 1] << 8 : 0);
    out += kBase64[(v >> 18) & 63];
    out += kBase64[(v >> 12) & 63];
    out += rest == 2 ? kBase64[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Decodes into a separate string first, so the text may be a view into this very buffer. A '+'
// stays a '+'.
bool CMemory::PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    int hi, lo;
    if (text[i] == '%' && i + 2 < text.size() && (hi = hexValue(text[i + 1])) >= 0 &&
        (lo = hexValue(text[i + 2])) >= 0) {
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      // A '%' without two hex digits stands for itself.
      out += text[i];
    }
  }
  return Assign(out);
}

bool CMemory::Base64Decode(std::string_view text) {
  // '%' is not in the Base64 alphabet, so a single one anywhere marks the text as percent-encoded.
  if (text.find('%') != std::string_view::npos) return PercentDecode(text);
  std::string padded(text);
  switch (padded.size() % 4) {
    case 1:
      padded.pop_back();
      break;  // a lone trailing character carries no whole byte
    case 2:
      padded += "==";
      break;
    case 3:
      padded += '=';
      break;
  }
  std::string out;
  out.reserve(padded.size() / 4 * 3);
  for (size_t i = 0; i + 4 <= padded.size(); i += 4) {
    const uint32_t v = (base64Value(padded[i]) << 18) | (base64Value(padded[i + 1]) << 12) |
                       (base64Value(padded[i + 2]) << 6) | base64Value(padded[i + 3]);
    out += static_cast<char>((v >> 16) & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
    out += static_cast<char>(v & 0xFF);
  }
  std::string_view sv(padded);
  // Padding was decoded as zero bits, so each group gave three bytes and the surplus goes here:
  // "TQ==" gives 77, 0, 0 and keeps 77.
  if (sv.ends_with("==") && out.size() >= 2)
    out.resize(out.size() - 2);
  else if (sv.ends_with("=") && !out.empty())
    out.pop_back();
  return Assign(out);
}

void CMemory::Sha1Digest() {
  CSHA1 sha;
  sha.Update(data_.get(), length_);
  sha.Final();
  Assign(sha.Digest(), CSHA1::kDigestSize);
}
