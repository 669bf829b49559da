/*
 * Swaps the name placeholders in a text for names kept under a mutex, which is held just while
 * they are set or copied.
 */
#include "app/store/placeholders.h"
#include "app/store/no_case.h"

#include <mutex>

namespace {

constexpr std::string_view kDefaultName = "HaulmarkParcel";

std::mutex gMutex;
std::string gAppName;
std::string gFriendlyName;

// The search resumes behind the inserted text, so a replacement that contains the pattern cannot
// loop forever.
void replaceAll(std::string& text, std::string_view find, std::string_view with) {
  for (size_t at = text.find(find); at != std::string::npos; at = text.find(find, at + with.size()))
    text.replace(at, find.size(), with);
}

}  // namespace

void SetPlaceholderNames(std::string_view appName, std::string_view friendlyName) {
  std::lock_guard lock(gMutex);
  gAppName = appName;
  gFriendlyName = friendlyName;
}

std::string ApplyNamePlaceholders(std::string_view text) {
  std::string out(text);
  if (out.find('X') == std::string::npos && out.find('x') == std::string::npos) return out;
  std::string app, friendly;
  {
    std::lock_guard lock(gMutex);
    app = gAppName.empty() ? std::string(kDefaultName) : gAppName;
    friendly = gFriendlyName;
  }
  // This must come first: without a friendly name it inserts another placeholder, which the next
  // replacement resolves.
  replaceAll(out, "XFriendlyNameX",
             friendly.empty() ? std::string_view("XHaulmarkParcelX") : friendly);
  replaceAll(out, "XHaulmarkParcelX", app);
  replaceAll(out, "XHaulmarkX", app);
  replaceAll(out, "xhaulmarkx", LowerAscii(app));
  return out;
}
