// A file already on disk at start-up (and every finished file): the SHA-256 decides alone
// where the build gives one, over the MD5 digest and the piece checksums.
#include "app/existing_files.h"

#include <gtest/gtest.h>

#include <string>

#include "app/store/md5.h"
#include "app/store/sha1.h"
#include "app/store/sha256.h"
#include "items/download_item.h"
#include "tests/support/temp_dir.h"

namespace {

template <typename Digest>
std::string hexOf(const std::string& bytes) {
  Digest d;
  d.Update(bytes.data(), bytes.size());
  d.Final();
  return d.DigestHex();
}

TEST(ExistingFiles, TheSha256DecidesOverTheOlderChecks) {
  testing_support::TempDir dir;
  std::string bytes(4000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(i * 7 + 3);
  const std::string path = dir.file("setup.bin");
  testing_support::WriteFile(path, bytes);
  const std::string sha256 = hexOf<CSHA256>(bytes);
  std::string wrongSha256 = sha256;
  wrongSha256[0] = wrongSha256[0] == 'A' ? 'B' : 'A';
  const std::string md5 = hexOf<CMD5>(bytes);
  const std::string wrongMd5(32, '0');

  struct Case {
    const char* name;
    std::string sha256, md5;
    bool pieces;  // the four pieces' right checksums
    bool verified;
  };
  const Case cases[] = {
      {"all right", sha256, "", true, true},
      {"pieces right, SHA-256 wrong", wrongSha256, "", true, false},
      {"MD5 right, SHA-256 wrong", wrongSha256, md5, false, false},
      {"MD5 wrong, SHA-256 right", sha256, wrongMd5, false, true},
      {"no SHA-256: the MD5 decides", "", md5, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    items::DownloadItem item;
    item.SetFile(path);
    item.SetSize(static_cast<int64_t>(bytes.size()));
    item.SetStart(static_cast<int64_t>(bytes.size()));
    if (c.pieces) {
      item.SetFromKey("Seg", "1");
      item.SetFromKey("SegSize", "1000");
      item.SetFromKey("SegDone", "nnnn");
      for (int n = 0; n < 4; ++n)
        item.SetPieceChecksum(n, hexOf<CSHA1>(bytes.substr(size_t(n) * 1000, 1000)).substr(0, 10));
    }
    item.SetSha256(c.sha256);
    item.SetDigest(c.md5);
    EXPECT_EQ(VerifyExistingFile(item, nullptr), c.verified);
    if (c.pieces) {
      // A file the SHA-256 refuses is fetched again whole, whatever its pieces said.
      EXPECT_EQ(item.GetSegmentMap(), c.verified ? "1111" : "nnnn");
    }
    if (!c.verified) {
      EXPECT_EQ(item.GetStart(), 0);
    }
  }
}

TEST(ExistingFiles, OnlyASha256TextIsTaken) {
  items::DownloadItem item;
  const std::string sha256(64, 'a');
  item.SetSha256(sha256);
  EXPECT_EQ(item.GetSha256(), sha256);
  for (const char* refused : {"abc", "0123456789", "md5=0123456789abcdef0123456789abcdef"}) {
    item.SetSha256(refused);
    EXPECT_EQ(item.GetSha256(), sha256) << refused;
  }
  // Base64 of the 32 bytes, as piece checksums may be given.
  item.SetSha256("!" + std::string(43, 'A') + "=");
  EXPECT_EQ(item.GetSha256(), std::string(64, '0'));
  item.SetSha256("");
  EXPECT_EQ(item.GetSha256(), "");
}

}  // namespace
