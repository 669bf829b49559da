// haulmark-build: brands a copy of the stub with a build data block made from a manifest.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/paths.h"
#include "platform/terminal.h"
#include "resources/strings.h"
#include "tools/build/block_builder.h"
#include "tools/build/manifest.h"
#if defined(HM_HAS_METALINK)
#include "tools/build/metalink.h"
#endif

namespace {

constexpr const char* kHelp =
    R"(usage: haulmark-build [--stub STUB] (--manifest MANIFEST | --metalink FILE) -o OUTPUT
                      [--xml] [--piece-digits 10|40] [--script SCRIPT]
       haulmark-build --list-strings

Writes OUTPUT, a copy of STUB with the build data of MANIFEST appended, ready to hand out.
OUTPUT is written whole or not at all. Without --stub, the stub installed with the tool is
used (beside it, or ../lib/haulmark/haulmark).

MANIFEST is an INI file. [Branded], [Parcel] and [ParcelData] go into the build as they stand,
[Strings] holds the publisher's own texts (below). Every other section is one file to download, in the order written (slots [0000], [0001], ...).
Its keys are the download item's keys (URL, Desc, RunWhenDone, Size, MD5, Alt0..Alt15,
Condition, ...), addresses written plainly (the tool encodes them), plus:
  Local=PATH        a local copy of the file, relative to the manifest: the tool takes Size from
                    it, cuts it into segments and writes one piece checksum per segment, and
                    the file's SHA-256 (SHA256), which the program checks before anything else
  Digest=sha256|sha1|md5|none
                    instead of piece checksums, a whole-file digest of Local: the SHA-256
                    alone, or also SHA-1 or MD5 (in MD5, for older programs); none: no check
  Segments=N        the number of segments, 1 to 499 (default: size / 200,000, 10 to 499)
  SHA256=HEX        the file's SHA-256 (64 hex digits) when there is no Local copy; with one
                    it must be the copy's
A [Strings] section replaces the program's numbered texts: N=text, with \n, \r, \t and \\
for a line feed, carriage return, tab and backslash. A text must keep the %-conversions of the
one it replaces (%s, %i, ...), in their order; one that does not is refused.
Lines starting with ';' or '#' are comments.

  --metalink FILE   make the files from a Metalink (.meta4, version 4, or .metalink, version
                    3) instead of a manifest: each file's first address by priority is its
                    URL, the next 16 its alternates (http, https and ftp only), with its size,
                    SHA-256 (SHA256), SHA-1 or MD5 (MD5), and its SHA-1 pieces when they are
                    the program's own segments (size / count bytes each, 1 to 499 of them);
                    else a file of the same name beside FILE is measured as a Local copy
                    (its size and SHA-256 must be the Metalink's)
  --xml             write the block in the XML form
  --piece-digits N  hex digits per piece checksum: 10 (default) or 40
  --list-strings    print every numbered text as a [Strings] section, for translators
  --script SCRIPT   a condition script the program runs on its first run, to adapt the file
                    list to the machine (ask questions, test files and registry values, add
                    files); see docs/condition-script.md. It may not hold a NUL byte or a
                    block marker.

Example manifest:
  [Branded]
  AppName=Acme Installer
  [Parcel]
  Name=Acme Suite 5
  Accelerate=1
  Connections=4
  [setup]
  URL=https://downloads.example.com/acme/setup-5.0.exe
  Alt0=ftp://mirror.example.net/pub/acme/setup-5.0.exe
  Desc=Acme Suite 5 setup
  RunWhenDone=1
  Local=dist/setup-5.0.exe

  haulmark-build --stub haulmark --manifest acme.ini -o acme-setup
)";

int listStrings() {
  std::fputs(
      "; The program's numbered texts. Copy the ones to change into the manifest's [Strings]\n"
      "; section. Keep every %-conversion (%s, %i, ...) in its order and write a percent sign\n"
      "; as %%. XHaulmarkParcelX, XHaulmarkX and XFriendlyNameX stand for the program's names.\n"
      "[Strings]\n",
      stdout);
  for (const auto& [id, text] : resources::AllStrings())
    std::printf("%d=%s\n", id, resources::EscapeText(text).c_str());
  return 0;
}

// The stub that came with the tool: beside it in a build folder, in ../lib/haulmark/ when
// installed (the package puts the tool in /usr/bin and the stub in /usr/lib/haulmark).
std::string installedStub() {
  const std::string self = platform::ProgramPath();
  const size_t slash = self.find_last_of('/');
  if (slash == std::string::npos) return {};
  const std::string folder = self.substr(0, slash);
  for (const std::string& candidate : {folder + "/haulmark", folder + "/../lib/haulmark/haulmark"})
    if (platform::FileExists(candidate)) return candidate;
  return {};
}

int usage(const char* reason) {
  std::fprintf(stderr, "haulmark-build: %s (see --help)\n", reason);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string stub, manifestPath, metalinkPath, output, scriptPath;
  build_tool::BuildOptions options;
  const std::vector<std::string> args = platform::ProgramArguments(argc, argv);
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool hasValue = i + 1 < args.size();
    if (arg == "--help" || arg == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    } else if (arg == "--list-strings") {
      return listStrings();
    } else if (arg == "--xml") {
      options.xml = true;
    } else if (arg == "--stub" && hasValue) {
      stub = platform::FromSystemPath(args[++i]);
    } else if (arg == "--manifest" && hasValue) {
      manifestPath = platform::FromSystemPath(args[++i]);
    } else if (arg == "--metalink" && hasValue) {
      metalinkPath = platform::FromSystemPath(args[++i]);
    } else if (arg == "--script" && hasValue) {
      scriptPath = platform::FromSystemPath(args[++i]);
    } else if ((arg == "-o" || arg == "--output") && hasValue) {
      output = platform::FromSystemPath(args[++i]);
    } else if (arg == "--piece-digits" && hasValue) {
      const std::string& digits = args[++i];
      if (digits != "10" && digits != "40") return usage("--piece-digits takes 10 or 40");
      options.pieceDigits = std::stoi(digits);
    } else {
      return usage(("unknown or incomplete option " + arg).c_str());
    }
  }
  if (manifestPath.empty() == metalinkPath.empty() || output.empty())
    return usage("-o and one of --manifest and --metalink are required");
  if (stub.empty() && (stub = installedStub()).empty())
    return usage("--stub is required: no stub is installed beside the tool");
#if !defined(HM_HAS_METALINK)
  if (!metalinkPath.empty()) return usage("this build of the tool reads no Metalink files");
#endif

  std::string error;
  std::string scriptBlock;
  if (!scriptPath.empty()) {
    std::string script;
    if (!platform::ReadWholeFile(scriptPath, script)) {
      error = "cannot read the script " + scriptPath;
    } else if (!build_tool::scriptBlockText(script, scriptBlock, error)) {
      error += " (" + scriptPath + ")";
    }
  }
  build_tool::Manifest manifest;
  CIniData block;
  const auto readFiles = [&] {
#if defined(HM_HAS_METALINK)
    if (!metalinkPath.empty())
      return build_tool::readMetalink(metalinkPath, options.pieceDigits, manifest, error);
#endif
    return build_tool::readManifest(manifestPath, manifest, error);
  };
  if (!error.empty() || !readFiles() || !build_tool::buildBlock(manifest, options, block, error) ||
      !build_tool::brandProgram(stub, build_tool::blockText(block) + scriptBlock, output, error)) {
    std::fprintf(stderr, "haulmark-build: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
