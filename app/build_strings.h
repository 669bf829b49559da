#pragma once
// The build's own texts: the [Strings] section of the build data replaces numbered texts
// ("123=text", escapes as resources::UnescapeText reads them), so a publisher can speak the
// users' language.
#include "app/store/ini_data.h"

// Installs every text of the store's [Strings] section that the program can take (a number it
// has, the same conversions as its own text); the others are skipped, as the build tool
// refuses them anyway. Returns how many were taken.
int ApplyBuildStrings(const CIniData& store);
