#pragma once
// The public suffix list as sorted tables, and the list's matching rule over them. The tables
// of the program are generated from Debian's list file when the program is built
// (make_public_suffix_table.py); tests give small tables of their own.
#include <span>
#include <string_view>

namespace cookies {

struct PublicSuffixTables {
  // Each sorted bytewise, lower case, without the rule's "*." or "!" mark.
  std::span<const std::string_view> names;       // "com", "co.uk", "github.io"
  std::span<const std::string_view> wildcards;   // "ck" for the rule "*.ck"
  std::span<const std::string_view> exceptions;  // "www.ck" for the rule "!www.ck"
};

// The list's rule: domain is a public suffix when an exception does not name it and a name
// does, or a wildcard names it or its parent, or it is a single label (the implicit "*").
// (A wildcard's own name counts as libpsl counts it: "*.kawasaki.jp" makes kawasaki.jp
// public although only "jp" names it plainly.) domain is
// lowered (ASCII letters) before the look-up; an empty domain or one with an empty label counts
// as public.
bool TableIsPublicSuffix(const PublicSuffixTables& tables, std::string_view domain);

// The tables compiled from the list file when the program was built.
const PublicSuffixTables& CompiledPublicSuffixTables();

}  // namespace cookies
