#include "app/build_strings.h"

#include <gtest/gtest.h>

#include "resources/strings.h"

namespace {

TEST(BuildStrings, ConversionsMustTakeTheSameArguments) {
  struct Case {
    const char* original;
    const char* text;
    bool same;
  };
  const Case cases[] = {
      {"Piece %i Done", "Stück %i fertig", true},
      {"Piece %i Done", "Stück %d fertig", true},   // %d takes what %i takes
      {"Piece %i Done", "Stück %5i fertig", true},  // widths and flags are free
      {"%s of %i", "%s von %-3i", true},
      {"100%% sure: %s", "%s, ganz sicher", true},   // %% takes nothing
      {"Piece %i Done", "Stück fertig", false},      // one fewer
      {"Piece %i Done", "Stück %i von %i", false},   // one more
      {"Piece %i Done", "Stück %s fertig", false},   // a text where a number comes
      {"%s of %i", "%i of %s", false},               // the order matters
      {"Piece %i Done", "Stück %li fertig", false},  // another width of number
      {"Piece %i Done", "Stück %*i fertig", false},  // '*' takes a number of its own
      {"Piece %i Done", "Stück %n%i", false},        // %n writes memory: never
      {"Done", "Fertig 100%", false},                // a lone '%' at the end
      {"Done", "100% sure", false},                  // "% s" is a conversion
      {"Done", "100%% sicher", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.original) + " -> " + c.text);
    std::string why;
    EXPECT_EQ(resources::SameConversions(c.original, c.text, why), c.same) << why;
    if (!c.same) {
      EXPECT_FALSE(why.empty());
    }
  }
}

// Every text of the program can be replaced by itself: none has a conversion the check
// cannot read, which would make it impossible to translate.
TEST(BuildStrings, EveryTextOfTheProgramPassesAgainstItself) {
  const auto all = resources::AllStrings();
  ASSERT_GT(all.size(), 50u);
  for (const auto& [id, text] : all) {
    std::string why;
    EXPECT_TRUE(resources::SameConversions(text, text, why)) << id << ": " << why;
    EXPECT_EQ(resources::UnescapeText(resources::EscapeText(text)), text) << id;
    EXPECT_EQ(resources::EscapeText(text).find_first_of("\r\n"), std::string::npos) << id;
  }
}

TEST(BuildStrings, TheBuildsTextsReplaceTheProgramsWhereTheyFit) {
  const std::string connecting = resources::LoadString(110);
  const std::string refused = resources::LoadString(121);
  CIniData store;
  store.SetString("Strings", "110", "Verbinde...");
  store.SetString("Strings", "121", "Fehler %s");  // takes a text where a number comes first
  store.SetString("Strings", "1298", "Der Server sagt:\\r\\n  %i = %s");  // no such text
  store.SetString("Strings", "abc", "x");
  EXPECT_EQ(ApplyBuildStrings(store), 1);
  EXPECT_EQ(resources::LoadString(110), "Verbinde...");
  EXPECT_EQ(resources::LoadString(121), refused);
  EXPECT_EQ(resources::LoadString(1298), "");

  CIniData escaped;
  escaped.SetString("Strings", "121", "Antwort des Servers:\\r\\n  %i = %s\\\\n");
  EXPECT_EQ(ApplyBuildStrings(escaped), 1);
  EXPECT_EQ(resources::LoadString(121), "Antwort des Servers:\r\n  %i = %s\\n");
  resources::ClearStringOverrides();
  EXPECT_EQ(resources::LoadString(110), connecting);
  EXPECT_EQ(resources::LoadString(121), refused);
}

}  // namespace
