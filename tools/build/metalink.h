#pragma once
// Metalink files (version 4, RFC 5854, and version 3) read into the files of a manifest: the
// mirror lists and hashes publishers already keep, turned into download items.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/build/manifest.h"

namespace build_tool {

struct MetalinkUrl {
  std::string address;
  int64_t rank = 0;  // lower is tried first (version 3 preferences are turned round)
};

struct MetalinkFile {
  std::string name;  // a relative path without ".." segments
  int64_t size = -1;
  std::vector<MetalinkUrl> urls;  // http, https and ftp only, in the order given
  std::string sha256, sha1, md5;  // hex, lower case; empty when not given
  int64_t pieceLength = 0;        // SHA-1 pieces only; 0 when none
  std::vector<std::string> pieces;
  std::string identity;  // the product the file belongs to, when named
};

inline constexpr size_t kMaxMetalinkBytes = 16 << 20;

// Parses a Metalink document. False with a one-line reason for anything that is not
// well-formed XML, not a Metalink of version 3 or 4, holds a document type declaration (no
// entities, so no entity expansion), a file without a usable name or address, a size or hash
// that is not what its type says, or more than 100 files.
bool parseMetalink(std::string_view text, std::vector<MetalinkFile>& files, std::string& error);

// The files of a Metalink as manifest file sections (URL, Alt0.., Size, SHA256, MD5, and
// the piece checksums when their length gives a segment layout the program uses, else Local
// when a copy with the file's name lies beside the Metalink). The manifest's folder is the
// Metalink's.
bool readMetalink(const std::string& path, int pieceDigits, Manifest& manifest, std::string& error);

}  // namespace build_tool
