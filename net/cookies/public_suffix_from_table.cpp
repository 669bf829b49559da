// The public-suffix back-end of builds without libpsl: the table compiled into the program.
#include "net/cookies/public_suffix.h"
#include "net/cookies/public_suffix_table.h"

namespace cookies {

bool IsPublicSuffix(std::string_view domain) {
  return TableIsPublicSuffix(CompiledPublicSuffixTables(), domain);
}

}  // namespace cookies
