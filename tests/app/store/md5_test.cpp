/*
 * Checks CMD5 against the published RFC 1321 digests, feeding the input in two pieces.
 */
#include "app/store/md5.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Md5Test, Rfc1321VectorsInAnySplit) {
  struct Case {
    std::string input;
    const char* want;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) {
    // Runs from an empty first piece to an empty second one. The 80-byte input exceeds MD5's
    // 64-byte block, so its splits fall before, on and after the block's end.
    for (size_t split = 0; split <= c.input.size(); ++split) {
      SCOPED_TRACE(c.input + " split " + std::to_string(split));
      CMD5 md5;
      md5.Update(c.input.data(), split);
      md5.Update(c.input.data() + split, c.input.size() - split);
      md5.Final();
      EXPECT_EQ(md5.DigestHex(), c.want);
    }
  }
}

}  // namespace
