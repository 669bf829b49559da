#pragma once
// The skip list: hosts reached without the HTTP or FTP proxy (and without SOCKS).
//
// The list is words separated by blanks, line breaks, tabs or ';'. A word matches a host, with
// no regard to case, when it is "*"; when it starts with "*" and the host ends with the rest;
// or position by position where '#' stands for one digit, '?' for any one character and '*'
// for whatever follows. A host longer than the word does not match; a shorter one only when
// the word goes on with '?' or '*'. The first matching word decides.
#include <string>
#include <string_view>
#include <vector>

namespace proxy {

bool HostInSkipList(std::string_view list, std::string_view host);

// The words of a list, in order, as HostInSkipList sees them (case kept).
std::vector<std::string> SkipListEntries(std::string_view list);

}  // namespace proxy
