/*
 * Turns a manifest into the data block a downloader stub carries, and joins block and stub into
 * one program file. buildBlock copies the general sections and replacement texts first, then gives
 * each remaining section a numbered slot, where FileSectionBuilder encodes the addresses and
 * LocalCopy measures a local file for its size and digests. blockText wraps the finished block in
 * its markers, scriptBlockText does the same for a script, and brandProgram appends the text it is
 * given to the stub. Failures come back as false with a message in error. A block that buildBlock
 * failed on may already be partly filled, so it must not be used.
 */
#include "tools/build/block_builder.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/build_data.h"
#include "app/script.h"
#include "app/store/md5.h"
#include "app/store/no_case.h"
#include "app/store/sha1.h"
#include "app/store/sha256.h"
#include "items/address_encoding.h"
#include "net/url/url.h"
#include "platform/file.h"
#include "platform/local_time.h"
#include "resources/strings.h"

namespace build_tool {
namespace {

// Both the largest Segments value a manifest may give and the cap of defaultSegmentCount.
constexpr int kMaxSegments = 499;
// An exclusive bound: alternate numbers run from 0 to 15.
constexpr int kMaxAlternates = 16;
constexpr size_t kReadBlock = 1 << 20;

// Keys the tool reads itself instead of copying.
bool isToolKey(std::string_view key) {
  // copyKeys skips these, so they never reach the block from a file section; sizeAndChecks looks
  // them up in the manifest instead.
  return EqualsNoCase(key, "Local") || EqualsNoCase(key, "Digest") || EqualsNoCase(key, "Segments");
}

// Digits only, so signs and spaces are refused. The limit of 18 digits keeps the number inside
// int64_t, whose maximum has 19, so stoll cannot throw. On failure value is left as it was.
bool parseCount(const std::string& text, int64_t& value) {
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  value = std::stoll(text);
  return true;
}

// Local time, not UTC, with zero-padded fields; used when neither the manifest nor the options
// give a build time.
std::string nowText() {
  const platform::LocalTime t = platform::localTimeNow();
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return buf;
}

// An address the program can download from: HTTP or FTP family, with a host.
bool checkAddress(const std::string& address, std::string& error) {
  // The login is split off a copy, so that the host is judged without user and password. The
  // callers store the address as it was given, login included.
  std::string plain = address, user, password;
  SplitURLLogin(plain, user, password);
  URLScheme scheme{};
  std::string host, path;
  uint16_t port = 0;
  if (!ParseURL(plain, scheme, host, path, port) || host.empty() ||
      (scheme != URLScheme::kHttp && scheme != URLScheme::kFtp)) {
    error = "not an http://, https:// or ftp:// address: " + address;
    return false;
  }
  return true;
}

// Two uppercase digits per byte, high half first: the byte 0x3F becomes "3F".
std::string hexDigest(const uint8_t* digest, size_t n) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

// Which digest of the whole file is wanted besides SHA-256. kNone covers both checking by pieces
// and checking by SHA-256 alone.
enum class WholeDigest { kNone, kSha1, kMd5 };

// What one read of a local copy gives: a SHA-1 per segment (the tail past the last whole
// segment belongs to no piece), the whole file's SHA-1 or MD5 when asked, and always its
// SHA-256.
struct Measured {
  // In file order, each cut to the number of hex digits asked for.
  std::vector<std::string> pieces;
  std::string digest;
  std::string sha256;
};

// The size is taken once, at opening, and the caller derives the segment size from it before
// calling measure. open must therefore succeed first; until then the size is -1.
class LocalCopy {
 public:
  bool open(const std::string& path, std::string& error) {
    if (!file_.Open(path, platform::File::Mode::Read) || (size_ = file_.Size()) < 0) {
      error = "cannot read the local copy " + path;
      return false;
    }
    return true;
  }
  int64_t size() const { return size_; }

  // One pass feeds all the hashes, so a large file is read only once. Pieces do not line up with
  // read blocks: with segments of 208333 bytes, the first read of 1048576 bytes completes five
  // pieces and puts 6911 bytes into the sixth, which takes its other 201422 from the next read.
  // The piece hash and pieceLeft therefore live outside the read loop.
  bool measure(int pieceCount, int64_t segmentSize, int digits, WholeDigest whole, Measured& out) {
    std::vector<uint8_t> buf(kReadBlock);
    CSHA1 piece, sha;
    CMD5 md;
    CSHA256 sha256;
    int pieceIndex = 0;
    int64_t pieceLeft = pieceCount > 0 ? segmentSize : 0;
    if (!file_.Seek(0)) return false;
    for (int64_t total = 0;;) {
      const int64_t got = file_.Read(buf.data(), buf.size());
      // A negative count is a read error, zero is the end of the file.
      if (got < 0) return false;
      if (got == 0) break;
      total += got;
      const uint8_t* p = buf.data();
      const size_t n = static_cast<size_t>(got);
      sha256.Update(p, n);
      if (whole == WholeDigest::kSha1) sha.Update(p, n);
      if (whole == WholeDigest::kMd5) md.Update(p, n);
      // Stops once all pieces are done, so the tail reaches only the whole-file hashes. With no
      // pieces wanted it does not run at all.
      for (size_t at = 0; at < n && pieceIndex < pieceCount;) {
        const size_t take = static_cast<size_t>(std::min<int64_t>(pieceLeft, int64_t(n - at)));
        piece.Update(p + at, take);
        at += take;
        // The piece is complete: its hash is finished, stored and reset before the next piece's
        // bytes arrive. Without the reset every later checksum would be wrong.
        if ((pieceLeft -= int64_t(take)) == 0) {
          piece.Final();
          // buildBlock admits 10 or 40 digits; 40 is a full SHA-1 in hex.
          out.pieces.push_back(piece.DigestHex().substr(0, static_cast<size_t>(digits)));
          piece.Reset();
          pieceLeft = segmentSize;
          ++pieceIndex;
        }
      }
    }
    if (pieceIndex != pieceCount) return false;  // the file shrank while it was read
    sha256.Final();
    out.sha256 = sha256.DigestHex();
    if (whole == WholeDigest::kSha1) {
      sha.Final();
      out.digest = hexDigest(sha.Digest(), CSHA1::kDigestSize);
    } else if (whole == WholeDigest::kMd5) {
      md.Final();
      out.digest = md.DigestHex();
    }
    return true;
  }

 private:
  platform::File file_;
  int64_t size_ = -1;
};

// Writes one file's section of the block. It keeps references to the manifest, the options and the
// block, so all three must outlive it; buildBlock makes a new one for each file.
class FileSectionBuilder {
 public:
  FileSectionBuilder(const Manifest& manifest, const BuildOptions& options, CIniData& block,
                     int slot, int connections)
      : manifest_(manifest),
        options_(options),
        block_(block),
        slot_(slot),
        connections_(connections) {
    // The block's section is named by slot, so slot 7 becomes "0007". The manifest's own section
    // name appears only in error messages.
    char name[16];
    std::snprintf(name, sizeof name, "%04d", slot);
    section_ = name;
  }

  // The file's size, -1 when unknown.
  bool build(const ManifestSection& in, int64_t& size, std::string& error) {
    // The copied keys go in first and the measured values after them. Both steps leave a bare
    // message in error, which gets the section and line put before it here.
    const std::string where = "[" + in.name + "] (line " + std::to_string(in.line) + "): ";
    if (!copyKeys(in, error) || !sizeAndChecks(in, size, error)) {
      error = where + error;
      return false;
    }
    return true;
  }

 private:
  bool copyKeys(const ManifestSection& in, std::string& error) {
    const std::string* url = in.find("URL");
    if (!url || url->empty()) {
      error = "every file needs a URL";
      return false;
    }
    bool hasAlternates = false;
    for (const auto& [key, value] : in.keys) {
      if (isToolKey(key)) continue;
      if (EqualsNoCase(key, "URL") || EqualsNoCase(key, "URLsav")) {
        if (!checkAddress(value, error)) return false;
        // The seed depends on the slot, so an encoded address belongs to its section number and
        // cannot simply be moved to another.
        block_.SetString(section_, key, items::encodeAddress(value, items::addressSeed(slot_)));
      } else if (StartsWithNoCase(key, "AltU") || StartsWithNoCase(key, "AltP")) {
        // These two prefixes must be tested before plain "Alt", which they also start with:
        // "AltU3" would otherwise be taken for an alternate numbered "U3" and refused.
        if (alternateNumber(key.substr(4)) < 0) return badAlternate(key, error);
        block_.SetString(section_, key,
                         StartsWithNoCase(key, "AltP") ? items::encodePassword(value) : value);
      } else if (StartsWithNoCase(key, "Alt")) {
        const int n = alternateNumber(key.substr(3));
        if (n < 0) return badAlternate(key, error);
        if (!checkAddress(value, error)) return false;
        block_.SetString(section_, key,
                         items::encodeAddress(value, items::alternateSeed(slot_, n)));
        // Set by an alternate address alone; an AltU or AltP key does not raise it.
        hasAlternates = true;
      } else if (EqualsNoCase(key, "SHA256")) {
        // Only the form is checked here. Whether the value fits the file is settled in
        // sizeAndChecks, once a local copy has been measured.
        if (!IsSha256Text(value)) {
          error = "SHA256 must be 64 hex digits: " + value;
          return false;
        }
        block_.SetString(section_, key, value);
      } else if (EqualsNoCase(key, "Pass") || EqualsNoCase(key, "ExtraFlags")) {
        block_.SetString(section_, key, items::encodePassword(value));
      } else {
        // Any other key passes through unchanged, Size among them; sizeAndChecks validates that
        // one afterwards.
        block_.SetString(section_, key, value);
      }
    }
    if (hasAlternates) block_.SetInt(section_, "HasAlts", 1);
    return true;
  }

  // Returns -1 for anything but one or two digits below the limit: "7" gives 7, while "16", "123"
  // and an empty text give -1.
  static int alternateNumber(std::string_view digits) {
    if (digits.empty() || digits.size() > 2 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos)
      return -1;
    const int n = std::stoi(std::string(digits));
    return n < kMaxAlternates ? n : -1;
  }

  // Returns false so that a caller can report and leave in one statement.
  static bool badAlternate(const std::string& key, std::string& error) {
    error = "alternate keys run from Alt0 to Alt15: " + key;
    return false;
  }

  bool sizeAndChecks(const ManifestSection& in, int64_t& size, std::string& error) {
    // Stays -1, meaning unknown, when the manifest gives neither Size nor Local.
    size = -1;
    if (const std::string* given = in.find("Size")) {
      if (!parseCount(*given, size)) {
        error = "Size must be a number of bytes: " + *given;
        return false;
      }
    }
    const std::string* local = in.find("Local");
    const std::string* digest = in.find("Digest");
    const std::string* segments = in.find("Segments");
    if (!local) {
      if (digest || segments) {
        error = "Digest and Segments need a Local copy to measure";
        return false;
      }
      return true;
    }
    // A relative path counts from the manifest's folder, not from the directory the tool is
    // started in.
    const std::string path = local->starts_with('/') ? *local : manifest_.folder + "/" + *local;
    LocalCopy copy;
    if (!copy.open(path, error)) return false;
    if (size >= 0 && size != copy.size()) {
      error = "Size " + std::to_string(size) + " differs from the local copy's " +
              std::to_string(copy.size());
      return false;
    }
    size = copy.size();
    block_.SetInt64(section_, "Size", size);

    // "pieces" is an internal default, not a value the manifest may write: a given Digest of that
    // name ends in the error below.
    const std::string kind = digest ? *digest : "pieces";
    if (EqualsNoCase(kind, "none")) return true;  // the publisher wants no check at all
    int64_t count = 0;
    WholeDigest whole = WholeDigest::kNone;
    if (EqualsNoCase(kind, "sha1")) {
      whole = WholeDigest::kSha1;
    } else if (EqualsNoCase(kind, "md5")) {
      whole = WholeDigest::kMd5;
    } else if (!digest) {
      // Segments is looked at only when no Digest is given, and replaces the count derived from
      // the size.
      count = defaultSegmentCount(size);
      if (segments && (!parseCount(*segments, count) || count < 1 || count > kMaxSegments)) {
        error = "Segments must be 1 to " + std::to_string(kMaxSegments) + ": " + *segments;
        return false;
      }
      // Too small to cut into pieces of at least one byte: check it whole instead.
      if (size < count) count = 0, whole = WholeDigest::kSha1;
    } else if (!EqualsNoCase(kind, "sha256")) {
      error = "Digest must be sha256, sha1, md5 or none: " + *digest;
      return false;
    }
    // Rounded down, so up to count - 1 bytes remain past the last segment: 2500000 bytes in 12
    // segments give 208333 each and a tail of 4. The SHA-256 of the whole file covers that tail.
    const int64_t segmentSize = count > 0 ? size / count : 0;
    Measured measured;
    if (!copy.measure(static_cast<int>(count), segmentSize, options_.pieceDigits, whole,
                      measured)) {
      error = "cannot read the local copy " + path;
      return false;
    }
    // Written for every measured file: the program checks it before all other digests. A
    // value the manifest gives must be this file's.
    if (const std::string* given = in.find("SHA256");
        given && !EqualsNoCase(*given, measured.sha256)) {
      error = "SHA256 differs from the local copy's " + measured.sha256;
      return false;
    }
    block_.SetString(section_, "SHA256", measured.sha256);
    // The MD5 key carries either kind of whole digest; the text's length tells them apart, 40
    // digits for SHA-1 and 32 for MD5.
    if (whole != WholeDigest::kNone) block_.SetString(section_, "MD5", measured.digest);
    if (count == 0) return true;
    block_.SetInt(section_, "Seg", 1);
    // The smaller of connections and segments, not the segment count: 2 connections and 12
    // segments give 2. The number of segments shows in the length of SegDone and in the CS keys.
    block_.SetInt64(section_, "SegNum", connections_ < count ? connections_ : count);
    // One letter per segment, each starting as 'n'.
    block_.SetString(section_, "SegDone", std::string(static_cast<size_t>(count), 'n'));
    block_.SetInt64(section_, "SegSize", segmentSize);
    for (int i = 0; i < count; ++i)
      block_.SetString(section_, "CS" + std::to_string(i), measured.pieces[size_t(i)]);
    return true;
  }

  const Manifest& manifest_;
  const BuildOptions& options_;
  CIniData& block_;
  int slot_;
  int connections_;
  std::string section_;
};

// The publisher's texts: each must replace a text the program has and take the same
// arguments, or the program would print garbage or crash where it formats it.
bool copyStrings(const ManifestSection& in, CIniData& block, std::string& error) {
  for (const auto& [key, value] : in.keys) {
    const std::string where = "[" + in.name + "] " + key + ": ";
    // At most six digits keeps stoi within int.
    if (key.empty() || key.size() > 6 || key.find_first_not_of("0123456789") != std::string::npos) {
      error = where + "keys of [Strings] are text numbers (see --list-strings)";
      return false;
    }
    const std::string original = resources::LoadString(std::stoi(key));
    if (original.empty()) {
      error = where + "the program has no text " + key + " (see --list-strings)";
      return false;
    }
    std::string why;
    // The comparison uses the unescaped text, while the block receives the value still escaped, as
    // the manifest wrote it.
    if (!resources::SameConversions(original, resources::UnescapeText(value), why)) {
      error = where + why;
      return false;
    }
    // Converting to a number and back drops leading zeros, so "007" is stored under "7".
    block.SetString("Strings", std::to_string(std::stoi(key)), value);
  }
  return true;
}

// A value holding a block marker would end the block early when the program reads it.
bool checkMarkers(const CIniData& block, std::string& error) {
  // Searching the serialised text covers section names and keys as well as values, in the form
  // that is really written. Both marker pairs are refused whichever format the block has.
  const std::string text = block.Serialize();
  for (const std::string& marker : {BuildDataMarkers::IniStart(), BuildDataMarkers::IniEnd(),
                                    BuildDataMarkers::XmlStart(), BuildDataMarkers::XmlEnd()}) {
    if (text.find(marker) != std::string::npos) {
      error = "a value holds the block marker " + marker;
      return false;
    }
  }
  return true;
}

}  // namespace

// About one segment per 200000 bytes, held between 10 and 499: 1000000 bytes give 10, 2500000 give
// 12, and 100000000 would give 500 but get 499.
int defaultSegmentCount(int64_t size) {
  const int64_t count = size / 200000;
  if (count < 10) return 10;
  return count >= 500 ? kMaxSegments : static_cast<int>(count);
}

bool buildBlock(const Manifest& manifest, const BuildOptions& options, CIniData& block,
                std::string& error) {
  if (options.pieceDigits != 10 && options.pieceDigits != 40) {
    error = "piece checksums have 10 or 40 hex digits";
    return false;
  }
  block.SetXml(options.xml);
  // A first pass over the general sections, so that Connections is known before any file section
  // is built, wherever the sections stand in the manifest.
  for (const ManifestSection& section : manifest.sections) {
    if (isStringsSection(section.name)) {
      if (!copyStrings(section, block, error)) return false;
      continue;
    }
    if (!isCopiedSection(section.name)) continue;
    for (const auto& [key, value] : section.keys)
      block.SetString(section.name, key, value);
  }
  int connections = block.GetInt("Parcel", "Connections", 2);
  // Keeps SegNum from falling below 1.
  if (connections < 1) connections = 1;

  int slot = 0;
  // Becomes -1 at the first file whose size is unknown or zero and stays so: sizes 100, unknown,
  // 50 run through 100, -1, -1. It is then written as 0.
  int64_t totalSize = 0;
  for (const ManifestSection& section : manifest.sections) {
    if (isCopiedSection(section.name) || isStringsSection(section.name)) continue;
    // Tested before building, so slots run from 0 to kMaxFiles - 1. Copied sections and [Strings]
    // use up no slot.
    if (slot == kMaxFiles) {
      error = "a build holds at most " + std::to_string(kMaxFiles) + " files";
      return false;
    }
    int64_t size = -1;
    FileSectionBuilder builder(manifest, options, block, slot, connections);
    if (!builder.build(section, size, error)) return false;
    // The run's total is only known when every file's size is.
    totalSize = (size <= 0 || totalSize < 0) ? -1 : totalSize + size;
    ++slot;
  }
  if (slot == 0) {
    error = "the manifest names no file to download";
    return false;
  }
  block.SetInt("Parcel", "TotalFiles", slot);
  block.SetInt64("Parcel", "TotalSize", totalSize < 0 ? 0 : totalSize);
  // A build time from the manifest wins over the option, and the option over the clock.
  if (block.GetString("Parcel", "Built", "").empty())
    block.SetString("Parcel", "Built", options.builtTime.empty() ? nowText() : options.builtTime);
  // Comes last because it has to see every value, the encoded addresses and the totals included.
  return checkMarkers(block, error);
}

// The two formats differ in markers and in blank lines. The content is not checked for markers
// here; buildBlock has done that.
std::string blockText(const CIniData& block) {
  if (block.IsXml())
    return "\r\n\r\n" + BuildDataMarkers::XmlStart() + "\r\n" + block.Serialize() +
           BuildDataMarkers::XmlEnd() + "\r\n";
  return "\r\n\r\n" + BuildDataMarkers::IniStart() + "\r\n\r\n" + block.Serialize() +
         BuildDataMarkers::IniEnd() + "\r\n\r\n";
}

}  // namespace build_tool

namespace build_tool {

bool scriptBlockText(const std::string& script, std::string& text, std::string& error) {
  if (script.find('\0') != std::string::npos) {
    error = "the script holds a NUL byte";
    return false;
  }
  // The data markers too: the program looks for the end of an XML block by the INI end marker
  // first, which a script after the block must not hold.
  for (const std::string& marker :
       {ScriptMarkers::Start(), ScriptMarkers::End(), BuildDataMarkers::IniStart(),
        BuildDataMarkers::IniEnd(), BuildDataMarkers::XmlStart(), BuildDataMarkers::XmlEnd()}) {
    // Any of these inside the script would be taken for a real block boundary. text is assigned
    // only after all of them have passed.
    if (script.find(marker) != std::string::npos) {
      error = "the script holds the block marker " + marker;
      return false;
    }
  }
  text = ScriptMarkers::Start() + "\r\n" + script + "\r\n" + ScriptMarkers::End() + "\r\n";
  return true;
}

bool brandProgram(const std::string& stubPath, const std::string& block,
                  const std::string& outputPath, std::string& error) {
  std::string image;
  // An empty stub is treated like an unreadable one.
  if (!platform::ReadWholeFile(stubPath, image) || image.empty()) {
    error = "cannot read the stub " + stubPath;
    return false;
  }
  // Only markers from the search offset on count as a brand; one earlier in the image is ignored.
  // In a stub shorter than the offset, find simply reports nothing.
  if (image.find(BuildDataMarkers::IniStart(), kBuildDataSearchFrom) != std::string::npos ||
      image.find(BuildDataMarkers::XmlStart(), kBuildDataSearchFrom) != std::string::npos) {
    error = "the stub is already branded: " + stubPath;
    return false;
  }
  // A short stub is padded with NUL bytes, so that the block begins no earlier than the offset
  // where the search for it starts.
  if (image.size() < static_cast<size_t>(kBuildDataSearchFrom))
    image.resize(static_cast<size_t>(kBuildDataSearchFrom), '\0');
  image += block;
  // A temporary beside the output, made executable, then renamed over it: a failure or a stop
  // never leaves a half-branded program under the output's name.
  const std::string temporary = outputPath + ".partial";
  // Clears a leftover of an interrupted run. The result is not looked at, since usually there is
  // nothing to remove.
  platform::RemoveFile(temporary);
  // The order matters: the rename comes last, so the output's name only ever gets a file that is
  // complete and executable. The first step to fail skips the rest.
  if (!platform::WriteFileAtomic(temporary, image.data(), image.size()) ||
      !platform::MakeExecutable(temporary) || !platform::RenameFile(temporary, outputPath)) {
    platform::RemoveFile(temporary);
    error = "cannot write " + outputPath;
    return false;
  }
  return true;
}

}  // namespace build_tool
