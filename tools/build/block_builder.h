#pragma once
// Turns a manifest into the build data block: per-file sections with encoded addresses,
// measured sizes, segment layouts and piece checksums, plus the copied [Branded], [Parcel] and
// [ParcelData] sections and the run totals.
#include <string>

#include "app/store/ini_data.h"
#include "tools/build/manifest.h"

namespace build_tool {

struct BuildOptions {
  bool xml = false;
  int pieceDigits = 10;   // 10 or 40 hex digits per piece checksum
  std::string builtTime;  // "YYYY/MM/DD HH:MM:SS"; now when empty
};

inline constexpr int kMaxFiles = 100;  // slots 0..99; slot 100 is the program's scratch slot

// Fills `block` (a store without a file). False with a one-line reason on any manifest error.
bool buildBlock(const Manifest& manifest, const BuildOptions& options, CIniData& block,
                std::string& error);

// The block as appended to the stub, markers included, in the store's form (INI or XML).
std::string blockText(const CIniData& block);

// The condition script as appended after the block: its start marker, the script, its end
// marker, each on lines of their own. False with a one-line reason when the script holds a NUL
// byte or a script or build data marker (the program would cut the script or the data short).
bool scriptBlockText(const std::string& script, std::string& text, std::string& error);

// Writes OUTPUT = the stub, zero bytes up to the block search offset when the stub is shorter,
// and the block; executable. Written whole or not at all.
bool brandProgram(const std::string& stubPath, const std::string& block,
                  const std::string& outputPath, std::string& error);

// Segments the program makes for a file of this size when the manifest names no count.
int defaultSegmentCount(int64_t size);

}  // namespace build_tool
