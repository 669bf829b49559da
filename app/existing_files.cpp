/*
 * Checks a file on disk against one kind of checksum, chosen by VerifyExistingFile: the SHA-256 if
 * the item has one, else the piece checksums, else the single digest. The chosen check gives the
 * final verdict; a failure does not fall through to the next kind. The first two also mark
 * segments done or reset them, so that the item records what still has to be fetched. Files are
 * hashed block by block, so memory use does not grow with their size.
 */
#include "app/existing_files.h"

#include <vector>

#include "app/store/md5.h"
#include "app/store/no_case.h"
#include "app/store/sha1.h"
#include "app/store/sha256.h"
#include "items/download_item.h"
#include "platform/file.h"

namespace {

constexpr size_t kRangeBlock = 16384;
constexpr size_t kFileBlock = 8000;
constexpr size_t kMd5Block = 32000;

bool checkableLength(size_t n) {
  return n == 10 || n == 32 || n == 40;
}

// SHA-1 of [start, start + length) clipped to the file; empty when start is past its end.
std::string hashRange(platform::File& file, int64_t start, int64_t length) {
  const int64_t size = file.Size();
  if (start >= size || !file.Seek(start)) return {};
  // The last piece is often short: in a 100000-byte file with 65536-byte pieces, piece 1 covers
  // 34464 bytes.
  if (start + length > size) length = size - start;
  CSHA1 sha;
  std::vector<char> buf(kRangeBlock);
  while (length > 0) {
    const size_t want = length < int64_t(kRangeBlock) ? size_t(length) : kRangeBlock;
    const int64_t got = file.Read(buf.data(), want);
    if (got <= 0) break;  // what was read is hashed; the comparison then fails
    sha.Update(buf.data(), size_t(got));
    length -= got;
  }
  sha.Final();
  return sha.DigestHex();
}

enum class WholeDigest { kSha1, kMd5, kSha256 };

// A file that cannot be opened yields the digest of no bytes, not an empty string. A read error
// ends the loop just as the end of the file does, and the digest then covers what was read.
std::string hashWhole(const std::string& path, WholeDigest kind,
                      const std::function<void(int)>& progress) {
  platform::File file;
  CSHA1 sha;
  CMD5 md;
  CSHA256 sha256;
  if (file.Open(path, platform::File::Mode::Read)) {
    const int64_t size = file.Size();
    std::vector<char> buf(kind == WholeDigest::kMd5 ? kMd5Block : kFileBlock);
    int64_t done = 0;
    // Starting at -1 lets 0 percent be reported too. After that progress is called only when the
    // whole percentage changes: 1000000 bytes in blocks of 8000 take 125 reads but 101 calls.
    int shown = -1;
    for (int64_t got; (got = file.Read(buf.data(), buf.size())) > 0;) {
      switch (kind) {
        case WholeDigest::kSha1:
          sha.Update(buf.data(), size_t(got));
          break;
        case WholeDigest::kMd5:
          md.Update(buf.data(), size_t(got));
          break;
        case WholeDigest::kSha256:
          sha256.Update(buf.data(), size_t(got));
          break;
      }
      done += got;
      const int percent = size > 0 ? int(done * 100 / size) : 100;
      if (percent != shown && progress) progress(shown = percent);
    }
  }
  switch (kind) {
    case WholeDigest::kSha1:
      sha.Final();
      return sha.DigestHex();
    case WholeDigest::kMd5:
      md.Final();
      return md.DigestHex();
    case WholeDigest::kSha256:
      break;
  }
  sha256.Final();
  return sha256.DigestHex();
}

// The SHA-256 decides alone where the build gives one: the shorter digests and the 10-digit
// piece checksums can be matched by a file made to collide, it cannot. A file that fails it is
// fetched again whole, whatever its pieces say.
bool verifySha256(items::DownloadItem& item, const std::string& wanted,
                  const std::function<void(int)>& progress) {
  const bool match =
      EqualsNoCase(hashWhole(item.GetFile(), WholeDigest::kSha256, progress), wanted);
  // Without segments the count is 0 and the loop does nothing; a mismatch then shows only in the
  // start position.
  const int32_t count = item.IsSegmented() ? item.SegmentCount() : 0;
  for (int32_t n = 0; n < count; ++n) {
    if (match)
      item.MarkSegmentDone(n, 1);
    else
      item.ResetSegment(n);
  }
  if (!match) item.SetStart(0);
  return match;
}

bool verifyPieces(items::DownloadItem& item, const std::function<void(int)>& progress) {
  platform::File file;
  // When the file cannot be opened, the segments keep their state.
  if (!file.Open(item.GetFile(), platform::File::Mode::Read)) return false;
  const int32_t count = item.SegmentCount();
  const int64_t segmentSize = item.GetSegmentSize();
  // An item with no segments must not pass just because the loop found no mismatch.
  bool all = count > 0;
  for (int32_t n = 0; n < count; ++n) {
    // Reported before the piece is hashed: four pieces give 0, 25, 50 and 75.
    if (progress) progress(int(int64_t(n) * 100 / count));
    const std::string wanted = item.GetPieceChecksum(n);
    // A piece without a usable checksum cannot be confirmed, so it is reset even when its
    // neighbours match.
    if (!checkableLength(wanted.size())) {
      item.ResetSegment(n);
      all = false;
      continue;
    }
    std::string got = hashRange(file, int64_t(n) * segmentSize, segmentSize);
    // A 10-digit checksum is compared with the first 10 digits of the SHA-1.
    if (wanted.size() == 10) got = got.substr(0, 10);
    if (!got.empty() && EqualsNoCase(got, wanted)) {
      item.MarkSegmentDone(n, 1);
    } else {
      item.ResetSegment(n);
      all = false;
    }
  }
  return all;
}

}  // namespace

bool VerifyExistingFile(items::DownloadItem& item, const std::function<void(int)>& progress) {
  if (const std::string sha256 = item.GetSha256(); !sha256.empty())
    return verifySha256(item, sha256, progress);
  // Piece 0 decides for the whole item: if it has no checksum, those of later pieces are not
  // looked at.
  if (!item.GetPieceChecksum(0).empty()) return verifyPieces(item, progress);
  std::string digest;
  // Separators are dropped before the length is judged: "%AB CD" becomes "ABCD".
  for (char c : item.GetDigest())
    if (c != '%' && c != ' ' && c != '\t') digest += c;
  // With nothing to compare, the file is unverified but the start position stays, unlike after a
  // mismatch.
  if (digest.empty()) return false;
  // The length picks the algorithm: 40 or 10 digits mean SHA-1, anything else is compared with an
  // MD5.
  const bool sha = digest.size() == 40 || digest.size() == 10;
  std::string got =
      hashWhole(item.GetFile(), sha ? WholeDigest::kSha1 : WholeDigest::kMd5, progress);
  if (digest.size() == 10) got = got.substr(0, 10);
  if (EqualsNoCase(got, digest)) return true;
  item.SetStart(0);
  return false;
}
