// The public-suffix answers of the build's back-end (libpsl on Linux, the compiled table on
// Windows) and of the compiled table, on the list's kinds of rules; on Linux the table must
// agree with libpsl on every rule of the list.
#include "net/cookies/public_suffix.h"

#include <gtest/gtest.h>

#include <string>

#include "net/cookies/public_suffix_table.h"

namespace {

using cookies::CompiledPublicSuffixTables;
using cookies::IsPublicSuffix;
using cookies::TableIsPublicSuffix;

TEST(PublicSuffix, BackEndAndCompiledTableKnowTheListsRules) {
  struct Case {
    const char* domain;
    bool isPublic;
  };
  const Case cases[] = {
      {"com", true},
      {"example.com", false},
      {"co.uk", true},
      {"shop.co.uk", false},
      {"github.io", true},  // the list's private part counts too
      {"me.github.io", false},
      // "*.ck" with the exception "!www.ck".
      {"ck", true},
      {"anything.ck", true},
      {"www.ck", false},
      {"shop.anything.ck", false},
      // "*.kawasaki.jp" with "!city.kawasaki.jp"; the wildcard's own name counts too.
      {"kawasaki.jp", true},
      {"ward.kawasaki.jp", true},
      {"city.kawasaki.jp", false},
      // A single label the list does not know: the implicit "*" rule.
      {"test", true},
      {"example.test", false},
      // Case, and international names in both spellings.
      {"CO.UK", true},
      {"Shop.Co.Uk", false},
      {"\xE5\x85\xAC\xE5\x8F\xB8.cn", true},  // the UTF-8 spelling of the next one
      {"xn--55qx5d.cn", true},
      {"shop.xn--55qx5d.cn", false},
      // Not a name: never registrable.
      {"", true},
      {".com", true},
      {"example.com.", true},
      {"example..com", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.domain);
    EXPECT_EQ(IsPublicSuffix(c.domain), c.isPublic);
    EXPECT_EQ(TableIsPublicSuffix(CompiledPublicSuffixTables(), c.domain), c.isPublic);
  }
}

#ifndef _WIN32
// The table is what Windows builds carry: it must give libpsl's answer for every rule of the
// list, for the names just below each rule, and for the wildcards' and exceptions' neighbours.
TEST(PublicSuffix, CompiledTableAgreesWithLibpslOnTheWholeList) {
  const cookies::PublicSuffixTables& tables = CompiledPublicSuffixTables();
  ASSERT_GT(tables.names.size(), 1000u);
  int differences = 0;
  const auto compare = [&](const std::string& domain) {
    if (IsPublicSuffix(domain) == TableIsPublicSuffix(tables, domain)) return;
    if (++differences <= 10) ADD_FAILURE() << "the table and libpsl differ on " << domain;
  };
  for (const auto* table : {&tables.names, &tables.wildcards, &tables.exceptions}) {
    for (const std::string_view rule : *table) {
      compare(std::string(rule));
      compare("below." + std::string(rule));
      compare("two.below." + std::string(rule));
    }
  }
  EXPECT_EQ(differences, 0);
}
#endif

}  // namespace
