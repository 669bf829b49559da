// The list compiled into the program: public_suffix_list.inc is generated at build time from
// the list file that HM_PUBLIC_SUFFIX_LIST names (Debian's publicsuffix package).
#include <string_view>

#include "net/cookies/public_suffix_table.h"

namespace cookies {
namespace {

#include "public_suffix_list.inc"

}  // namespace

const PublicSuffixTables& CompiledPublicSuffixTables() {
  static const PublicSuffixTables tables{kSuffixNames, kSuffixWildcards, kSuffixExceptions};
  return tables;
}

}  // namespace cookies
