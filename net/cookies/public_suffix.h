#pragma once
// Public suffixes: the names under which anyone may register a name of their own (com, co.uk,
// github.io, every name under *.ck but www.ck...). A cookie set for one of them would reach
// every site registered below it, so the jar refuses such domains.
//
// The answer comes from the public suffix list. Linux builds ask the system's libpsl; builds
// without it (Windows) carry the list compiled into a table when the program was built
// (public_suffix_table.h). Both give the same answers.
#include <string_view>

namespace cookies {

// domain: a host name without leading or trailing dot, any case, labels in ASCII (punycode
// "xn--" form) or UTF-8. A single label that the list does not know counts as a public suffix
// (the list's implicit "*" rule), and so does anything when no list could be loaded.
bool IsPublicSuffix(std::string_view domain);

}  // namespace cookies
