#include "net/cookies/public_suffix_table.h"

#include <algorithm>
#include <string>

namespace cookies {
namespace {

bool listed(std::span<const std::string_view> table, std::string_view name) {
  return std::binary_search(table.begin(), table.end(), name);
}

}  // namespace

bool TableIsPublicSuffix(const PublicSuffixTables& tables, std::string_view domain) {
  std::string name(domain);
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (name.empty() || name.front() == '.' || name.back() == '.' ||
      name.find("..") != std::string::npos)
    return true;
  if (listed(tables.exceptions, name)) return false;
  // The parent of a wildcard counts too ("*.ck" makes "ck" public), as libpsl has it.
  if (listed(tables.names, name) || listed(tables.wildcards, name)) return true;
  const size_t dot = name.find('.');
  if (dot == std::string::npos) return true;
  return listed(tables.wildcards, std::string_view(name).substr(dot + 1));
}

}  // namespace cookies
