/*
 * Tests how Metalink documents become manifests. The first group gives XML text to parseMetalink
 * and looks at the MetalinkFile records: order of addresses, digests, pieces and reasons for
 * refusal. The second group writes the document to disk, has readMetalink turn it into manifest
 * sections, and in places passes those to buildBlock to see that a usable build results. Local
 * copies matter only in the second group, where a file lying beside the document under the
 * published name is picked up.
 */
#include "tools/build/metalink.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_dir.h"
#include "tools/build/block_builder.h"

using testing_support::TempDir;
using testing_support::WriteFile;

namespace build_tool {
namespace {

const std::string kSha256(64, 'a');
const std::string kSha1 = "a9993e364706816aba3e25717850c26c9cd0d89d";
// Differs from kSha1, so pieces stored in the wrong order would be noticed.
const std::string kPiece2 = "84983e441c3bd26ebaae4aa1f95129e5e54670f1";

std::string v4(const std::string& fileBody, const std::string& name = "pkg.tar") {
  return "<?xml version=\"1.0\"?>\n<metalink xmlns=\"urn:ietf:params:xml:ns:metalink\">\n"
         "<file name=\"" +
         name + "\">" + fileBody + "</file>\n</metalink>\n";
}

// In version 4 a lower priority number is better, and an address without one comes last. Here that
// gives 10, 20 and then the unranked one. The rsync address is left out although its 5 would beat
// them all. 150 bytes in pieces of 100 need two piece hashes, the second for the last 50 bytes.
TEST(Metalink, Version4FileWithMirrorsByPriorityHashesAndPieces) {
  std::vector<MetalinkFile> files;
  std::string error;
  ASSERT_TRUE(parseMetalink(
      v4("<identity>Pkg 1.0</identity><size>150</size>"
         "<hash type=\"sha-256\">" +
         std::string(64, 'A') +
         "</hash>"
         "<hash type=\"sha-1\">" +
         kSha1 + "</hash><hash type=\"md5\">" + std::string(32, 'b') +
         "</hash><hash type=\"sha-512\">ignored</hash>"
         "<pieces length=\"100\" type=\"sha-1\"><hash>" +
         kSha1 + "</hash><hash>" + kPiece2 +
         "</hash></pieces>"
         "<url priority=\"20\">http://second.test/pkg.tar</url>"
         "<url>http://unranked.test/pkg.tar</url>"
         "<url priority=\"10\">  ftp://first.test/pkg.tar\n</url>"
         "<url priority=\"5\">rsync://other.test/pkg.tar</url>"
         "<metaurl mediatype=\"torrent\" priority=\"1\">http://t.test/pkg.torrent</metaurl>"),
      files, error))
      << error;
  ASSERT_EQ(files.size(), 1u);
  const MetalinkFile& f = files[0];
  EXPECT_EQ(f.name, "pkg.tar");
  EXPECT_EQ(f.identity, "Pkg 1.0");
  EXPECT_EQ(f.size, 150);
  EXPECT_EQ(f.sha256, kSha256);  // lower case
  EXPECT_EQ(f.sha1, kSha1);
  EXPECT_EQ(f.md5, std::string(32, 'b'));
  EXPECT_EQ(f.pieceLength, 100);
  EXPECT_EQ(f.pieces, (std::vector<std::string>{kSha1, kPiece2}));
  ASSERT_EQ(f.urls.size(), 3u);  // rsync and the torrent are not ours
  // The blanks and the line break around the address in the document are trimmed.
  EXPECT_EQ(f.urls[0].address, "ftp://first.test/pkg.tar");
  EXPECT_EQ(f.urls[1].address, "http://second.test/pkg.tar");
  EXPECT_EQ(f.urls[2].address, "http://unranked.test/pkg.tar");
}

// In version 3 a higher preference is better, so 90 comes before 50. The torrent is dropped in
// spite of its 100. The hash type is spelled "sha1" here and "sha-1" in version 4, and both fill
// the same field.
TEST(Metalink, Version3PreferencesCountTheOtherWayRound) {
  std::vector<MetalinkFile> files;
  std::string error;
  ASSERT_TRUE(parseMetalink(
      "<metalink version=\"3.0\" xmlns=\"http://www.metalinker.org/\"><files>"
      "<file name=\"setup.exe\"><size>1000</size><verification>"
      "<hash type=\"sha1\">" +
          kSha1 +
          "</hash></verification><resources>"
          "<url type=\"http\" preference=\"50\">http://low.test/setup.exe</url>"
          "<url type=\"bittorrent\" preference=\"100\">http://t.test/setup.torrent</url>"
          "<url type=\"ftp\" preference=\"90\">ftp://high.test/setup.exe</url>"
          "</resources></file></files></metalink>",
      files, error))
      << error;
  ASSERT_EQ(files.size(), 1u);
  ASSERT_EQ(files[0].urls.size(), 2u);
  EXPECT_EQ(files[0].urls[0].address, "ftp://high.test/setup.exe");
  EXPECT_EQ(files[0].urls[1].address, "http://low.test/setup.exe");
  EXPECT_EQ(files[0].sha1, kSha1);
}

TEST(Metalink, BadDocumentsAreRefusedWithAReason) {
  const std::string url = "<url>http://a.test/x</url>";
  // The cases that add something to url have a usable address already, so the refusal must come
  // from the added part and not from a missing address.
  const struct {
    std::string text;
    const char* reason;
  } cases[] = {
      {"", "not well-formed"},
      {"<metalink xmlns=\"urn:ietf:params:xml:ns:metalink\"><file name=\"x\">", "not well-formed"},
      {"<metadata xmlns=\"urn:ietf:params:xml:ns:metalink\"/>", "root is not <metalink>"},
      {"<metalink xmlns=\"urn:example:other\"/>", "version 3 or 4"},
      {"<metalink xmlns=\"urn:ietf:params:xml:ns:metalink\"/>", "names no file"},
      {"<?xml version=\"1.0\"?><!DOCTYPE m [<!ENTITY a \"aaaaaaaa\">]><metalink "
       "xmlns=\"urn:ietf:params:xml:ns:metalink\"/>",
       "document type declaration"},
      {v4(url, "../escape"), "plain relative name"},
      {v4(url, "/etc/passwd"), "plain relative name"},
      {v4(url, "a//b"), "plain relative name"},
      {v4(url, ""), "plain relative name"},
      {v4("<url>mailto:x@a.test</url>"), "no http, https or ftp address"},
      {v4(url + "<size>12k</size>"), "size must be a number"},
      {v4(url + "<hash type=\"sha-256\">abc</hash>"), "sha256 hash must be 64 hex digits"},
      {v4(url + "<pieces length=\"0\" type=\"sha-1\"/>"), "pieces need a length"},
      {v4(url + "<pieces length=\"9\" type=\"sha-1\"><hash>xyz</hash></pieces>"),
       "piece hash must be 40"},
      {v4("<url priority=\"high\">http://a.test/x</url>"), "priority must be a number"},
      {v4("<url>http://a.test/x y</url>"), "blank or control"},
      {v4(url + "<file name=\"y\"/>"), "inside a <file>"},
      {std::string(kMaxMetalinkBytes + 1, ' '), "larger than"},
  };
  for (const auto& c : cases) {
    // Shortened because the last case is more than kMaxMetalinkBytes long and would flood the
    // output of a failure.
    SCOPED_TRACE(c.text.substr(0, 160));
    std::vector<MetalinkFile> files;
    std::string error;
    EXPECT_FALSE(parseMetalink(c.text, files, error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    // A refused document leaves no files behind, not even when it had a good address before the
    // faulty part.
    EXPECT_TRUE(files.empty());
  }
}

class MetalinkManifestTest : public testing::Test {
 protected:
  // Saves the document and reads it back as a manifest. digits is how many hex digits of each
  // piece hash are kept; the default of 10 matches the substr(0, 10) in the tests.
  bool read(const std::string& text, Manifest& manifest, std::string& error, int digits = 10) {
    WriteFile(dir_.file("pkg.meta4"), text);
    return readMetalink(dir_.file("pkg.meta4"), digits, manifest, error);
  }
  TempDir dir_;
};

TEST_F(MetalinkManifestTest, FirstAddressIsTheUrlAndSixteenMoreAreAlternates) {
  std::string urls;
  // Priorities run from 1 to 20, so m0 is the best address. It becomes URL, m1 to m16 fill Alt0 to
  // Alt15, and m17 to m19 find no place.
  for (int i = 0; i < 20; ++i)
    urls += "<url priority=\"" + std::to_string(i + 1) + "\">http://m" + std::to_string(i) +
            ".test/pkg.tar</url>";
  Manifest manifest;
  std::string error;
  ASSERT_TRUE(
      read(v4("<identity>Pkg</identity><size>201</size><hash type=\"sha-256\">" + kSha256 +
              "</hash><hash type=\"md5\">" + std::string(32, 'c') +
              "</hash><pieces length=\"100\" type=\"sha-1\"><hash>" + kSha1 + "</hash><hash>" +
              kPiece2 + "</hash><hash>" + kSha1 + "</hash></pieces>" + urls),
           manifest, error))
      << error;
  ASSERT_EQ(manifest.sections.size(), 2u);
  // The <identity> becomes the Name of a Parcel section put in front of the file, which is why the
  // file is the second section here.
  EXPECT_EQ(manifest.sections[0].name, "Parcel");
  EXPECT_EQ(*manifest.sections[0].find("Name"), "Pkg");
  const ManifestSection& file = manifest.sections[1];
  EXPECT_EQ(*file.find("URL"), "http://m0.test/pkg.tar");
  EXPECT_EQ(*file.find("Alt0"), "http://m1.test/pkg.tar");
  EXPECT_EQ(*file.find("Alt15"), "http://m16.test/pkg.tar");
  EXPECT_EQ(file.find("Alt16"), nullptr);
  EXPECT_EQ(*file.find("Size"), "201");
  EXPECT_EQ(*file.find("SHA256"), kSha256);
  EXPECT_EQ(*file.find("MD5"), std::string(32, 'c'));
  // 201 bytes in pieces of 100: the program's two segments of 201 / 2 bytes; the byte left
  // over is left to the SHA-256.
  EXPECT_EQ(*file.find("SegSize"), "100");
  EXPECT_EQ(*file.find("SegDone"), "nn");
  EXPECT_EQ(*file.find("CS0"), kSha1.substr(0, 10));
  EXPECT_EQ(*file.find("CS1"), kPiece2.substr(0, 10));
  // The third published hash covers only the one byte left over, and no segment corresponds to it.
  EXPECT_EQ(file.find("CS2"), nullptr);

  // The same sections make a build the program reads.
  CIniData block;
  ASSERT_TRUE(buildBlock(manifest, BuildOptions{}, block, error)) << error;
  EXPECT_EQ(block.GetString("0000", "SHA256"), kSha256);
  EXPECT_EQ(block.GetString("0000", "CS1"), kPiece2.substr(0, 10));
  EXPECT_EQ(block.GetInt("0000", "HasAlts", 0), 1);
}

TEST_F(MetalinkManifestTest, PiecesOfAnotherLayoutGiveWayToALocalCopyOrToNone) {
  // Length and count are independent, so the list can contradict the file's size on purpose.
  const auto pieces = [](int length, int count) {
    std::string h = "<pieces length=\"" + std::to_string(length) + "\" type=\"sha-1\">";
    for (int i = 0; i < count; ++i)
      h += "<hash>" + kSha1 + "</hash>";
    return h + "</pieces>";
  };
  const std::string url = "<url>http://a.test/pkg.tar</url>";
  Manifest manifest;
  std::string error;
  // Published pieces are used only if they fit the program's own equal segments. For 300-byte
  // pieces, 1000 / 300 gives 3 whole segments, but 1000 / 3 is 333 and not 300, so the hashes
  // would cover other bytes. With 500-byte pieces two hashes are needed and one is given.
  const struct {
    const char* why;
    std::string body;
  } others[] = {
      {"1000 segments: too many", "<size>1000</size>" + pieces(1, 1000) + url},
      {"1000 / 3 is not 300", "<size>1000</size>" + pieces(300, 4) + url},
      {"a piece missing", "<size>1000</size>" + pieces(500, 1) + url},
      {"no size", pieces(500, 2) + url},
      {"MD5 pieces", "<size>1000</size><pieces length=\"500\" type=\"md5\"><hash>" +
                         std::string(32, 'a') + "</hash><hash>" + std::string(32, 'a') +
                         "</hash></pieces>" + url},
  };
  for (const auto& c : others) {
    SCOPED_TRACE(c.why);
    // Unsuitable pieces are no error: the document is still accepted, only without piece
    // checksums. There is no <identity> in these bodies, so the file is section 0.
    ASSERT_TRUE(read(v4(c.body), manifest, error)) << error;
    EXPECT_EQ(manifest.sections[0].find("CS0"), nullptr);
    EXPECT_EQ(manifest.sections[0].find("Local"), nullptr);
  }
  const std::string body = "<size>1000</size>" + pieces(1, 1000) + url;

  // Written only after the loop, because a copy beside the document would have given the earlier
  // cases a Local entry.
  WriteFile(dir_.file("pkg.tar"), std::string(1000, 'x'));
  ASSERT_TRUE(read(v4(body), manifest, error)) << error;
  EXPECT_EQ(*manifest.sections[0].find("Local"), "pkg.tar");
  CIniData block;
  ASSERT_TRUE(buildBlock(manifest, BuildOptions{}, block, error)) << error;
  EXPECT_EQ(block.GetString("0000", "SegDone"), std::string(10, 'n'));  // the program's own
}

// Reading succeeds, since the copy is only named at that stage; the mismatch appears when
// buildBlock hashes it. The copy is found by the file's published name, pkg.tar, although the
// address ends in /p.
TEST_F(MetalinkManifestTest, ALocalCopyThatIsNotThePublishedFileIsRefused) {
  WriteFile(dir_.file("pkg.tar"), "not the file");
  Manifest manifest;
  std::string error;
  ASSERT_TRUE(read(v4("<hash type=\"sha-256\">" + kSha256 + "</hash><url>http://a.test/p</url>"),
                   manifest, error))
      << error;
  CIniData block;
  EXPECT_FALSE(buildBlock(manifest, BuildOptions{}, block, error));
  EXPECT_NE(error.find("SHA256 differs"), std::string::npos) << error;
}

}  // namespace
}  // namespace build_tool
