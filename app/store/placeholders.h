#pragma once
// The product names in texts. Messages, resource texts, page texts and item fields carry the
// placeholders XHaulmarkParcelX, XHaulmarkX, xhaulmarkx and XFriendlyNameX instead of a fixed
// name; start-up sets the build's names once and every text shown passes through here.
#include <string>
#include <string_view>

// appName: [Branded] AppName; friendlyName: [Parcel] Name. Safe from any thread.
void SetPlaceholderNames(std::string_view appName, std::string_view friendlyName);
std::string ApplyNamePlaceholders(std::string_view text);
