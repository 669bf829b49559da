#include "net/auth/basic.h"

#include <gtest/gtest.h>

namespace net::auth {
namespace {

TEST(BasicCredentialsTest, EncodesUserColonPassword) {
  struct Case {
    const char* user;
    const char* password;
    const char* expected;
  };
  const Case cases[] = {
      {"Aladdin", "open sesame", "QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
      {"user", "", "dXNlcjo="},  // an empty password still gets its colon
      {"", "", "Og=="},
      {"a:b", "c", "YTpiOmM="},            // a colon in the user is passed through as is
      {"\xE9t\xE9", "p\xFF", "6XTpOnD/"},  // 8-bit bytes are taken as unsigned octets
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(BasicCredentials(c.user, c.password), c.expected);
  }
  EXPECT_EQ(basicHeaderValue("user", ""), "Basic dXNlcjo=");
}

}  // namespace
}  // namespace net::auth
