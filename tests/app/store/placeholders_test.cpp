/*
 * Sets the program's names and checks the text that results: an empty app name falls back to
 * HaulmarkParcel, an empty friendly name to the app name, and the lower-case placeholder gives the
 * name in lower case.
 */
#include "app/store/placeholders.h"

#include <gtest/gtest.h>

namespace {

TEST(PlaceholdersTest, NamesReplaceTheirPlaceholdersInOrder) {
  struct Case {
    const char* app;
    const char* friendly;
    const char* text;
    const char* want;
  } cases[] = {
      {"", "", "XHaulmarkParcelX and XHaulmarkX, xhaulmarkx",
       "HaulmarkParcel and HaulmarkParcel, haulmarkparcel"},
      {"Demo App", "", "Get XFriendlyNameX with XHaulmarkX", "Get Demo App with Demo App"},
      {"Demo App", "The Game", "Get XFriendlyNameX (xhaulmarkx)", "Get The Game (demo app)"},
      {"", "Tools", "XFriendlyNameX by XHaulmarkParcelX", "Tools by HaulmarkParcel"},
      {"A", "B", "xhaulmarkX XHAULMARKX", "xhaulmarkX XHAULMARKX"},  // case-sensitive
      // A name that itself holds a placeholder is not expanded again.
      {"XHaulmarkX", "", "XHaulmarkX", "XHaulmarkX"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SetPlaceholderNames(c.app, c.friendly);
    EXPECT_EQ(ApplyNamePlaceholders(c.text), c.want);
  }
  // The names outlive the call that sets them, so they are cleared for whatever runs next.
  SetPlaceholderNames("", "");
}

}  // namespace
