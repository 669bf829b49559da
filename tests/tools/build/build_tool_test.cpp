/*
 * Tests the tool that turns a manifest into a block of build data and joins that block, with an
 * optional script, to a stub program. Most tests go through the fixture's build(), which writes
 * the manifest text to a temporary directory and calls readManifest and then buildBlock in this
 * process. The others start the real tool with run(), then start the branded program or read its
 * script back, so that writer and reader are checked against each other. Local copies must be
 * written before the build that names them, because sizes and digests are taken from their bytes.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "app/script.h"
#include "app/store/ini_data.h"
#include "app/store/md5.h"
#include "app/store/sha1.h"
#include "app/store/sha256.h"
#include "items/address_encoding.h"
#include "items/download_list.h"
#include "tests/support/temp_dir.h"
#include "tools/build/block_builder.h"
#include "tools/build/manifest.h"

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// Hashes in one go. Final() has to come between the last Update() and DigestHex(), since it pads
// and closes the digest. The result is 40 hex digits, which callers shorten when they compare
// piece checksums.
std::string sha1Hex(std::string_view bytes) {
  CSHA1 sha;
  sha.Update(bytes.data(), bytes.size());
  sha.Final();
  return sha.DigestHex();
}

std::string sha256Hex(std::string_view bytes) {
  CSHA256 sha;
  sha.Update(bytes.data(), bytes.size());
  sha.Final();
  return sha.DigestHex();
}

// The standard fixes the output of mt19937 for a given seed, so the same n and seed give the same
// bytes on every run and a failure can be repeated. The cast keeps the low byte of each 32-bit
// number.
std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (char& c : out)
    c = static_cast<char>(gen());
  return out;
}

// Gives each test its own temporary directory, which holds the manifest, the local copies and the
// branded programs. Tests that need the real executables call run(); the rest stay in this process
// through build().
class BuildToolTest : public ::testing::Test {
 protected:
  // The last argument replaces a value that is already set. Programs started by run() inherit the
  // variable, so they see the temporary directory too.
  void SetUp() override { setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1); }

  // Returns true only if both stages succeed. When readManifest fails, the && keeps buildBlock
  // from running on a half-read manifest, and error holds the reason from the stage that stopped.
  // The manifest lies in the same directory as the local copies, which is why the tests name those
  // without a path.
  bool build(const std::string& manifestText, CIniData& block, std::string& error,
             build_tool::BuildOptions options = {}) {
    WriteFile(dir_.file("m.ini"), manifestText);
    build_tool::Manifest manifest;
    return build_tool::readManifest(dir_.file("m.ini"), manifest, error) &&
           build_tool::buildBlock(manifest, options, block, error);
  }

  // Runs a command line; its exit status.
  static int run(const std::string& command) {
    // std::system returns a wait status, not an exit code, so the code has to be unpacked. A shell
    // that was ended by a signal or never started gives -1, which matches none of the statuses the
    // tests expect.
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  TempDir dir_;
};

TEST_F(BuildToolTest, PiecesMatchTheSegmentsOfTheLocalCopy) {
  const std::string data = randomBytes(2'345'678, 1);
  WriteFile(dir_.file("big.bin"), data);
  CIniData block;
  std::string error;
  ASSERT_TRUE(
      build("[Parcel]\nConnections=4\n[big]\nURL=http://example.test/dl/big.bin\nLocal=big.bin\n"
            "Desc=Big file\n",
            block, error))
      << error;
  EXPECT_EQ(block.GetInt64("0000", "Size"), 2345678);
  const std::string map = block.GetString("0000", "SegDone");
  ASSERT_EQ(map, std::string(11, 'n'));  // 2,345,678 / 200,000
  // The size is divided by the segment count and rounded down: 2,345,678 / 11 = 213,243. Eleven
  // such segments cover 2,345,673 bytes, so the last 5 bytes lie outside the pieces compared
  // below.
  const int64_t segmentSize = block.GetInt64("0000", "SegSize");
  EXPECT_EQ(segmentSize, 2345678 / 11);
  EXPECT_EQ(block.GetInt("0000", "Seg", 0), 1);
  EXPECT_EQ(block.GetInt("0000", "SegNum", 0), 4);
  for (int i = 0; i < 11; ++i) {
    SCOPED_TRACE(i);
    const std::string piece = data.substr(size_t(i * segmentSize), size_t(segmentSize));
    // With default options a piece checksum is only the first 10 of the 40 SHA-1 digits.
    EXPECT_EQ(block.GetString("0000", "CS" + std::to_string(i)), sha1Hex(piece).substr(0, 10));
  }
  EXPECT_EQ(block.GetInt("Parcel", "TotalFiles", 0), 1);
  EXPECT_EQ(block.GetInt64("Parcel", "TotalSize"), 2345678);
  // GetString hands back its last argument when the key is missing, so this shows that the path of
  // the local copy does not reach the block.
  EXPECT_EQ(block.GetString("0000", "Local", "absent"), "absent");
}

// Sections that describe files are numbered in manifest order, so [one] becomes 0000 and [two]
// becomes 0001. [Branded] keeps its name and takes no number.
TEST_F(BuildToolTest, AddressesAndPasswordsAreEncodedPerSlot) {
  CIniData block;
  std::string error;
  ASSERT_TRUE(
      build("[Branded]\nAppName=Demo\n[one]\nURL=http://a.test/1.zip\nSize=10\n"
            "[two]\nURL=ftp://user:pw@b.test/2.zip\nAlt0=http://m1.test/2.zip\nAlt15=http://"
            "m2.test/2.zip\n"
            "AltU0=joe\nAltP0=secret\nPass=hunter2\n",
            block, error))
      << error;
  EXPECT_EQ(block.GetString("Branded", "AppName"), "Demo");
  const std::string url0 = block.GetString("0000", "URL");
  ASSERT_TRUE(url0.starts_with("CR:")) << url0;
  // The seed depends on the slot number, so an address must be decoded with the seed of the slot
  // it is stored in. Alternates have a seed made from both the slot and the alternate's own
  // number, as in alternateSeed(1, 15) for Alt15 of slot 1.
  EXPECT_EQ(items::decodeAddress(url0, items::addressSeed(0)), "http://a.test/1.zip");
  EXPECT_EQ(items::decodeAddress(block.GetString("0001", "URL"), items::addressSeed(1)),
            "ftp://user:pw@b.test/2.zip");
  EXPECT_EQ(items::decodeAddress(block.GetString("0001", "Alt0"), items::alternateSeed(1, 0)),
            "http://m1.test/2.zip");
  EXPECT_EQ(items::decodeAddress(block.GetString("0001", "Alt15"), items::alternateSeed(1, 15)),
            "http://m2.test/2.zip");
  EXPECT_EQ(block.GetString("0001", "AltU0"), "joe");
  EXPECT_EQ(items::decodePassword(block.GetString("0001", "AltP0")), "secret");
  EXPECT_EQ(items::decodePassword(block.GetString("0001", "Pass")), "hunter2");
  // Decoding alone would not prove that the stored text differs from what the manifest said.
  EXPECT_NE(block.GetString("0001", "Pass"), "hunter2");
  EXPECT_EQ(block.GetInt("0001", "HasAlts", 0), 1);
  EXPECT_EQ(block.GetInt("Parcel", "TotalFiles", 0), 2);
  // One unknown size makes the whole total 0; the 10 bytes known for the first file are not
  // reported as a partial sum.
  EXPECT_EQ(block.GetInt64("Parcel", "TotalSize"), 0);  // the second file's size is unknown
  EXPECT_EQ(block.GetString("Parcel", "Built").size(), 19u);
}

TEST_F(BuildToolTest, WholeFileDigestsAndPieceWidths) {
  const std::string data = randomBytes(5000, 2);
  WriteFile(dir_.file("f.bin"), data);
  CMD5 md5;
  md5.Update(data.data(), data.size());
  md5.Final();
  CIniData block;
  std::string error;
  build_tool::BuildOptions wide;
  // Keeps all 40 digits of each piece's SHA-1 instead of the default 10, so CS1 below is compared
  // without shortening.
  wide.pieceDigits = 40;
  ASSERT_TRUE(build(
      "[a]\nURL=http://x.test/a\nLocal=f.bin\nDigest=md5\n[b]\nURL=http://x.test/b\nLocal=f.bin\n"
      "Digest=SHA1\n[c]\nURL=http://x.test/c\nLocal=f.bin\nSegments=2\n[d]\nURL=http://x.test/d\n"
      "Local=f.bin\nDigest=none\n[e]\nURL=http://x.test/e\nLocal=f.bin\nDigest=sha256\n"
      "SHA256=" +
          sha256Hex(data) + "\n",
      block, error, wide))
      << error;
  EXPECT_EQ(block.GetString("0000", "MD5"), md5.DigestHex());
  // The MD5 key also carries a SHA-1 when the manifest asks for one. The value then has 40 digits
  // instead of 32, so the key's name does not tell which digest it holds. The upper-case SHA1 in
  // the manifest is accepted as well.
  EXPECT_EQ(block.GetString("0001", "MD5"), sha1Hex(data));
  // Segments=2 overrides the usual division: 5000 / 2 = 2500, so CS1 covers bytes 2500 to 4999.
  EXPECT_EQ(block.GetString("0002", "CS1"), sha1Hex(data.substr(2500, 2500)));
  EXPECT_EQ(block.GetString("0003", "MD5", "none"), "none");
  EXPECT_EQ(block.GetInt64("0003", "Size"), 5000);
  // Every measured file carries its SHA-256 beside what older programs read; "none" asks for no
  // check at all, "sha256" for that one alone.
  for (const char* slot : {"0000", "0001", "0002", "0004"})
    EXPECT_EQ(block.GetString(slot, "SHA256"), sha256Hex(data)) << slot;
  EXPECT_EQ(block.GetString("0003", "SHA256", "none"), "none");
  EXPECT_EQ(block.GetString("0004", "MD5", "none"), "none");
  EXPECT_EQ(block.GetString("0004", "CS0", "none"), "none");
  // All five entries name the same 5000-byte file, and the one with Digest=none is still measured:
  // 5 * 5000 = 25000.
  EXPECT_EQ(block.GetInt64("Parcel", "TotalSize"), 25000);
}

TEST_F(BuildToolTest, ManifestErrorsAreReportedWithTheirPlace) {
  // Five bytes, so that Size=6 contradicts the local copy and Segments=500 asks for more segments
  // than there are bytes.
  WriteFile(dir_.file("f.bin"), "12345");
  // A manifest with one mistake, and a part of the message that mistake must produce. The pair [a]
  // and [A] counts as a duplicate, so section names are compared without regard to case.
  struct Case {
    std::string manifest;
    const char* reason;
  } cases[] = {
      {"[a]\nDesc=no address\n", "needs a URL"},
      {"[a]\nURL=gopher://x.test/a\n", "not an http"},
      {"[a]\nURL=not an address\n", "not an http"},
      {"[a]\nURL=http://x.test/a\nAlt0=mailto://x\n", "not an http"},
      {"[a]\nURL=http://x.test/a\nAlt16=http://x.test/b\n", "Alt0 to Alt15"},
      {"[a]\nURL=http://x.test/a\nLocal=missing.bin\n", "cannot read the local copy"},
      {"[a]\nURL=http://x.test/a\nLocal=f.bin\nDigest=crc32\n", "sha1, md5 or none"},
      {"[a]\nURL=http://x.test/a\nLocal=f.bin\nSegments=500\n", "Segments must be"},
      {"[a]\nURL=http://x.test/a\nLocal=f.bin\nSize=6\n", "differs from the local copy"},
      {"[a]\nURL=http://x.test/a\nSize=ten\n", "Size must be"},
      {"[a]\nURL=http://x.test/a\nSHA256=12345\n", "64 hex digits"},
      {"[a]\nURL=http://x.test/a\nLocal=f.bin\nSHA256=" + std::string(64, 'a') + "\n",
       "SHA256 differs from the local copy"},
      {"[a]\nURL=http://x.test/a\nSegments=4\n", "need a Local copy"},
      {"[Parcel]\nName=Nothing\n", "names no file"},
      {"URL=http://x.test/a\n", "outside any section"},
      {"[a]\nURL=http://x.test/a\n[A]\nURL=http://x.test/b\n", "appears twice"},
      {"[a]\njunk line\n", "expected key=value"},
  };
  // The block and the error are new for each case, so a message left by an earlier one cannot
  // satisfy the search.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.manifest);
    CIniData block;
    std::string error;
    EXPECT_FALSE(build(c.manifest, block, error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

TEST_F(BuildToolTest, OwnTextsGoIntoTheBuildOnlyWhenTheyTakeTheSameArguments) {
  const std::string file = "[a]\nURL=http://x.test/a\n";
  CIniData block;
  std::string error;
  ASSERT_TRUE(
      build("[Strings]\n110=Verbinde...\n121=Fehler:\\r\\n  %i = %s\n" + file, block, error))
      << error;
  EXPECT_EQ(block.GetString("Strings", "110"), "Verbinde...");
  EXPECT_EQ(block.GetString("Strings", "121"), "Fehler:\\r\\n  %i = %s");  // as written
  EXPECT_EQ(block.GetInt("Parcel", "TotalFiles", 0), 1);                   // not a file of its own

  // Replacement texts are used as printf formats, so their conversions must match the original's
  // in type and order. In "100% fertig" the characters "% f" form a valid conversion, a space flag
  // followed by f, which is why the message speaks of a double.
  const struct {
    std::string strings;
    const char* reason;
  } refused[] = {
      {"121=Fehler %s = %i", "takes string, int where the program passes int, string"},
      {"121=Fehler", "takes none"},
      {"110=100% fertig", "takes double"},
      {"999999=x", "no text 999999"},
      {"Title=x", "text numbers"},
      {"110=" + std::string("----") + "END-DATA----", "block marker"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.strings);
    CIniData other;
    EXPECT_FALSE(build("[Strings]\n" + c.strings + "\n" + file, other, error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

// Checks the round trip: what the tool prints must be usable as input without editing.
TEST_F(BuildToolTest, ListStringsPrintsASectionTheToolTakesBack) {
  const std::string listed = dir_.file("strings.ini");
  ASSERT_EQ(run(std::string(HM_BUILD_TOOL_PATH) + " --list-strings > " + listed), 0);
  const std::string text = ReadFile(listed);
  EXPECT_NE(text.find("\n[Strings]\n"), std::string::npos);
  EXPECT_NE(text.find("\n110=Connecting...\n"), std::string::npos);
  // Line breaks inside a text are printed as a backslash and an n, which keeps every entry on a
  // single line of the section.
  EXPECT_NE(text.find("\n121=The server returned an error response:\\n  %i = %s\\n\\nAborting.\n"),
            std::string::npos);
  // The whole list, as printed, is a [Strings] section the tool accepts.
  CIniData block;
  std::string error;
  // The [a] section is added because a manifest that names no file is refused, whatever its
  // strings are.
  EXPECT_TRUE(build(text + "[a]\nURL=http://x.test/a\n", block, error)) << error;
}

TEST_F(BuildToolTest, AtMostOneHundredFiles) {
  std::string manifest;
  // The <= makes one section more than kMaxFiles, the smallest manifest that must be refused.
  for (int i = 0; i <= build_tool::kMaxFiles; ++i)
    manifest += "[f" + std::to_string(i) + "]\nURL=http://x.test/" + std::to_string(i) + "\n";
  CIniData block;
  std::string error;
  EXPECT_FALSE(build(manifest, block, error));
  EXPECT_NE(error.find("at most 100"), std::string::npos) << error;
}

// The real tool brands the real stub, and the branded copy finds what the manifest said.
TEST_F(BuildToolTest, BrandedStubExtractsTheManifestsBuild) {
  const std::string data = randomBytes(3'000'000, 3);
  WriteFile(dir_.file("setup.bin"), data);
  WriteFile(dir_.file("m.ini"),
            "[Branded]\nAppName=Demo\n[Parcel]\nName=Demo Parcel\n"
            "[setup]\nURL=http://127.0.0.1:8080/setup.bin\nLocal=setup.bin\nDesc=Setup\n");
  for (const char* form : {"", " --xml"}) {
    SCOPED_TRACE(form);
    const std::string out = dir_.file("branded");
    // Removes the result of the previous form, so that the second round cannot pass by loading a
    // file the first one extracted.
    std::remove(dir_.file("data0").c_str());
    ASSERT_EQ(run(std::string(HM_BUILD_TOOL_PATH) + " --stub " HM_STUB_PATH " --manifest " +
                  dir_.file("m.ini") + " -o " + out + form),
              0);
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    // The output is started as a program in the next step, so the tool has to set the execute bit
    // for its owner.
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    ASSERT_EQ(run(out + " --extract-to " + dir_.file("data0") + " >/dev/null"), 0);
    CIniData store;
    store.Load(dir_.file("data0"));
    EXPECT_EQ(store.IsXml(), std::string(form) == " --xml");
    EXPECT_EQ(items::decodeAddress(store.GetString("0000", "URL"), items::addressSeed(0)),
              "http://127.0.0.1:8080/setup.bin");
    EXPECT_EQ(store.GetString("Parcel", "Name"), "Demo Parcel");
    const int64_t segmentSize = store.GetInt64("0000", "SegSize");
    // 3,000,000 bytes divide evenly into 15 segments of 200,000, so here the pieces checked below
    // cover the file to its last byte.
    ASSERT_EQ(segmentSize, 200000);
    for (int i = 0; i < 15; ++i)
      EXPECT_EQ(store.GetString("0000", "CS" + std::to_string(i)),
                sha1Hex(data.substr(size_t(i * segmentSize), size_t(segmentSize))).substr(0, 10));
  }
}

// A build that fails exits with 1 and leaves neither the output nor its .partial companion behind,
// while an unknown option exits with 2.
TEST_F(BuildToolTest, AFailedBuildWritesNothing) {
  WriteFile(dir_.file("m.ini"), "[a]\nURL=http://x.test/a\nLocal=missing\n");
  const std::string out = dir_.file("branded");
  EXPECT_EQ(run(std::string(HM_BUILD_TOOL_PATH) + " --stub " HM_STUB_PATH " --manifest " +
                dir_.file("m.ini") + " -o " + out + " 2>/dev/null"),
            1);
  EXPECT_FALSE(std::ifstream(out).good());
  EXPECT_FALSE(std::ifstream(out + ".partial").good());
  EXPECT_EQ(run(std::string(HM_BUILD_TOOL_PATH) + " --bogus 2>/dev/null"), 2);
  // A branded program is not a stub.
  WriteFile(dir_.file("m.ini"), "[a]\nURL=http://x.test/a\n");
  // The manifest now has no Local entry, so this build succeeds and gives the branded program that
  // the next command offers as a stub.
  ASSERT_EQ(run(std::string(HM_BUILD_TOOL_PATH) + " --stub " HM_STUB_PATH " --manifest " +
                dir_.file("m.ini") + " -o " + out),
            0);
  EXPECT_EQ(run(std::string(HM_BUILD_TOOL_PATH) + " --stub " + out + " --manifest " +
                dir_.file("m.ini") + " -o " + dir_.file("twice") + " 2>/dev/null"),
            1);
}

// The script given with --script is what the branded program reads back; a program branded
// without one, like the bare stub, has an empty script.
TEST_F(BuildToolTest, BrandedScriptIsReadBackByTheProgram) {
  WriteFile(dir_.file("m.ini"), "[a]\nURL=http://x.test/a.zip\n");
  WriteFile(dir_.file("s.txt"),
            "// adapt the list\r\nif registry dword HKLM\\Software\\X\\Level >= 3\r\n"
            "  add http://x.test/b.zip \"Extra tools\" run 100\r\nendif\r\n");
  const std::string tool = std::string(HM_BUILD_TOOL_PATH) +
                           " --stub " HM_STUB_PATH " --manifest " + dir_.file("m.ini") + " -o ";
  for (const char* form : {"", " --xml"}) {
    SCOPED_TRACE(form);
    ASSERT_EQ(run(tool + dir_.file("scripted") + form + " --script " + dir_.file("s.txt")), 0);
    items::DownloadList list(dir_.file("list.data"));
    CHMScript script(list);
    ASSERT_TRUE(script.LoadFromProgram(dir_.file("scripted")));
    // Four lines go in and three come out: the comment line is dropped, and the indentation and
    // the carriage returns are stripped.
    EXPECT_EQ(script.Lines(), (std::vector<std::string>{
                                  "if registry dword HKLM\\Software\\X\\Level >= 3",
                                  "add http://x.test/b.zip \"Extra tools\" run 100", "endif"}));
    // The script does not disturb the build data in front of it.
    std::remove(dir_.file("data0").c_str());
    ASSERT_EQ(run(dir_.file("scripted") + " --extract-to " + dir_.file("data0") + " >/dev/null"),
              0);
    CIniData store;
    store.Load(dir_.file("data0"));
    EXPECT_EQ(items::decodeAddress(store.GetString("0000", "URL"), items::addressSeed(0)),
              "http://x.test/a.zip");
    // If the reader ran past the end of the build data, script lines could turn up as keys of the
    // last section; "endif" stands for them here.
    EXPECT_EQ(store.GetString("0000", "endif", "none"), "none");
  }

  ASSERT_EQ(run(tool + dir_.file("plain")), 0);
  items::DownloadList list(dir_.file("list.data"));
  for (const std::string& program : {dir_.file("plain"), std::string(HM_STUB_PATH)}) {
    SCOPED_TRACE(program);
    CHMScript script(list);
    // Puts a line into the script first, so that the empty result below proves LoadFromProgram
    // clears old lines even when it finds no script and returns false.
    script.Load("message left over");
    EXPECT_FALSE(script.LoadFromProgram(program));
    EXPECT_TRUE(script.Lines().empty());
  }
}

TEST_F(BuildToolTest, ScriptsThatWouldBeReadShortAreRefused) {
  WriteFile(dir_.file("m.ini"), "[a]\nURL=http://x.test/a.zip\n");
  const std::string out = dir_.file("branded");
  struct Case {
    std::string script;
    const char* reason;
  } cases[] = {
      {std::string("message a\0b\n", 12), "NUL byte"},
      {"message ----END-"
       "SCRIPT----\n",
       "block marker"},
      {"// ----START-"
       "SCRIPT----\n",
       "block marker"},
      {"message ----END-"
       "DATA----\n",
       "block marker"},
  };
  // Each script is refused twice, once by scriptBlockText called directly and once by the tool,
  // whose stderr is captured to look for the same reason. All cases share one output path, so a
  // file written by any of them would show up.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    std::string error, text;
    EXPECT_FALSE(build_tool::scriptBlockText(c.script, text, error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    WriteFile(dir_.file("s.txt"), c.script);
    EXPECT_EQ(run(std::string(HM_BUILD_TOOL_PATH) + " --stub " HM_STUB_PATH " --manifest " +
                  dir_.file("m.ini") + " -o " + out + " --script " + dir_.file("s.txt") + " 2>" +
                  dir_.file("err")),
              1);
    EXPECT_NE(ReadFile(dir_.file("err")).find(c.reason), std::string::npos);
    EXPECT_FALSE(std::ifstream(out).good());
  }
}

}  // namespace
