// The public-suffix back-end of Linux builds: the system's libpsl, with the newest list it can
// find (the list file of the system's publicsuffix package, else the one built into libpsl).
#include <libpsl.h>

#include <string>

#include "net/cookies/public_suffix.h"

namespace cookies {
namespace {

const psl_ctx_t* context() {
  static const psl_ctx_t* const ctx = [] {
    const psl_ctx_t* latest = psl_latest(nullptr);
    return latest != nullptr ? latest : psl_builtin();
  }();
  return ctx;
}

}  // namespace

bool IsPublicSuffix(std::string_view domain) {
  const psl_ctx_t* ctx = context();
  // Without a list nothing can be shown to be registrable: refuse, never guess.
  if (ctx == nullptr) return true;
  std::string name(domain);
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (name.empty() || name.front() == '.' || name.back() == '.' ||
      name.find("..") != std::string::npos || name.find('\0') != std::string::npos)
    return true;
  return psl_is_public_suffix(ctx, name.c_str()) != 0;
}

}  // namespace cookies
