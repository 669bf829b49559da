/*
 * Checks the typed settings kept under the family key, reads by registry path, deletion of key
 * trees and the clean-up after a finished program. The fixture redirects the registry to a
 * temporary directory through an environment variable, so what one test stores is gone in the
 * next. Values are written through SetSetting or directly through SettingsStore and read back
 * through the other, which ties the short section names to full paths. The last two tests follow
 * the clean-up from the list of programs through the family key and the folder callback to the
 * maker key.
 */
#include "app/store/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/settings_store.h"

namespace {

namespace fs = std::filesystem;
using platform::RegistryRoot;
using platform::SettingsStore;

// A std::string copy, so that paths can be joined with + below.
const std::string kFamily(settings::kFamilyKey);

class SettingsTest : public ::testing::Test {
 protected:
  // The variable must be set before the test touches a setting, so that reads and writes land in
  // the temporary directory. The old value is copied first, as setenv may invalidate the pointer
  // from getenv.
  void SetUp() override {
    char tmpl[] = "/tmp/hm-settings-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    if (const char* old = std::getenv("HAULMARK_REGISTRY_DIR")) saved_ = old;
    setenv("HAULMARK_REGISTRY_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    // Puts the old value back, or removes the variable if there was none; the two cases differ, as
    // an empty value is not the same as an unset one.
    saved_ ? setenv("HAULMARK_REGISTRY_DIR", saved_->c_str(), 1)
           : unsetenv("HAULMARK_REGISTRY_DIR");
    fs::remove_all(dir_);
  }

  static SettingsStore user() { return SettingsStore::forRoot(RegistryRoot::CurrentUser); }

  // Lists files and directories below a root, or the whole tree for an empty name, and nothing if
  // the directory does not exist. Sorted because directory iteration has no fixed order, which
  // lets two listings be compared.
  std::vector<std::string> filesUnder(const std::string& sub) const {
    std::vector<std::string> out;
    if (!fs::exists(dir_ + "/" + sub)) return out;
    for (const auto& e : fs::recursive_directory_iterator(dir_ + "/" + sub))
      out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  std::string dir_;
  std::optional<std::string> saved_;
};

TEST_F(SettingsTest, MissingSettingsReadAsTheDefault) {
  // The type of the default selects the form of the read: 60 asks for a number, "none" for text.
  EXPECT_EQ(GetSetting(settings::kSharedConfig, "BusyPause", 60), 60);
  EXPECT_EQ(GetSetting(settings::kSharedConfig, "Proxy", "none"), "none");
  EXPECT_EQ(GetSetting("NoSuchSection", "X", -3), -3);
  DeleteSetting(settings::kSharedConfig, "BusyPause");  // missing: nothing to report
  EXPECT_EQ(GetSetting(settings::kSharedConfig, "BusyPause", 60), 60);
}

TEST_F(SettingsTest, SettingsLiveUnderTheFamilyKeyOfTheCurrentUser) {
  SetSetting(settings::kSharedConfig, "BusyPause", 15);
  SetSetting(settings::kSharedConfig, "Proxy", "proxy.example:3128");
  // An empty section puts the value directly in the family key, as the path read of Cookie0 below
  // confirms.
  SetSetting("", "Cookie0", "slot zero");
  EXPECT_EQ(GetSetting(settings::kSharedConfig, "BusyPause", 60), 15);
  EXPECT_EQ(GetSetting(settings::kSharedConfig, "Proxy", ""), "proxy.example:3128");
  EXPECT_EQ(GetSetting("", "Cookie0", ""), "slot zero");
  EXPECT_EQ(ReadRegistryDword("HKCU\\" + kFamily + "\\SharedConfig\\BusyPause"), 15u);
  EXPECT_EQ(ReadRegistryString("HKCU\\" + kFamily + "\\Cookie0"), "slot zero");
  // Names are case-insensitive, as in the registry.
  EXPECT_EQ(GetSetting("SHAREDCONFIG", "busypause", 60), 15);
  // Overwrites the value stored as "BusyPause" instead of adding a second one, so the usual
  // spelling then reads 20.
  SetSetting("sharedconfig", "BUSYPAUSE", 20);
  EXPECT_EQ(GetSetting(settings::kSharedConfig, "BusyPause", 60), 20);
  DeleteSetting("SharedConfig", "busyPause");
  EXPECT_EQ(GetSetting(settings::kSharedConfig, "BusyPause", 60), 60);
  // None of the writes or deletions above left anything under the machine root.
  EXPECT_TRUE(filesUnder("HKLM").empty());
}

TEST_F(SettingsTest, ReadingTheOtherTypeFollowsTheProfileConvention) {
  struct Case {
    const char* stored;
    int32_t asInt;
  } cases[] = {
      {"42", 42},
      {"42abc", 42},
      {"  -7", -7},
      {"+5", 5},
      {"abc", 0},
      {"", 0},
      {"99999999999", INT32_MAX},
      {"-99999999999", INT32_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    SetSetting(settings::kSharedConfig, "Value", c.stored);
    // Leading blanks and a sign are accepted, digits count up to the first other character, and
    // numbers out of range stop at the 32-bit limits. Text without digits gives 0; 1234 would
    // appear only if the value were missing.
    EXPECT_EQ(GetSetting(settings::kSharedConfig, "Value", 1234), c.asInt);
  }
  SetSetting(settings::kSharedConfig, "Dword", 42);
  EXPECT_EQ(GetSetting(settings::kSharedConfig, "Dword", "x"), "42");
  SetSetting(settings::kSharedConfig, "Dword", -1);
  EXPECT_EQ(GetSetting(settings::kSharedConfig, "Dword", 0), -1);
  // The stored 32 bits of -1 turn into text as an unsigned number, 2^32 - 1, while the numeric
  // read above gives -1 again.
  EXPECT_EQ(GetSetting(settings::kSharedConfig, "Dword", "x"), "4294967295");
}

TEST_F(SettingsTest, RegistryPathReads) {
  SettingsStore hkcu = user();
  // An empty value name is the key's default value. The same key and name get different text under
  // three roots, so a result tells which root was read.
  ASSERT_EQ(hkcu.writeString("Software\\Test", "", "default text"), 0);
  ASSERT_EQ(hkcu.writeString("Software\\Test", "Name", "user value"), 0);
  ASSERT_EQ(hkcu.writeDword("Software\\Test", "Count", 7), 0);
  ASSERT_EQ(hkcu.writeString("Software\\Test", "Numeric", "123x"), 0);
  ASSERT_EQ(hkcu.writeString("", "TopLevel", "at the root"), 0);
  ASSERT_EQ(SettingsStore::forRoot(RegistryRoot::LocalMachine)
                .writeString("Software\\Test", "Name", "machine value"),
            0);
  ASSERT_EQ(SettingsStore::forRoot(RegistryRoot::ClassesRoot)
                .writeString("Software\\Test", "Name", "classes value"),
            0);
  // The last backslash separates the key from the value name, so a path ending in one reads the
  // default value. A value at the root itself needs two backslashes, one after the root and one
  // after the empty key. Text that is no number reads as 0, and so do missing values, long root
  // names and paths with "..".
  struct Case {
    const char* path;
    const char* text;
    uint32_t dword;
  } cases[] = {
      {"HKCU\\Software\\Test\\", "default text", 0},
      {"HKCU\\Software\\Test\\Name", "user value", 0},
      {"hkcu\\SOFTWARE\\test\\NAME", "user value", 0},
      {"HKLM\\Software\\Test\\Name", "machine value", 0},
      {"HKCU\\Software\\Test\\Count", "7", 7},
      {"HKCU\\Software\\Test\\Numeric", "123x", 123},
      {"HKCU\\\\TopLevel", "at the root", 0},
      {"HKCR\\Software\\Test\\Name", "", 0},
      {"HKEY_USERS\\Software\\Test\\Name", "", 0},
      {"HKEY_CURRENT_USER\\Software\\Test\\Name", "", 0},
      {"HKCU\\Software\\Test\\Missing", "", 0},
      {"HKCU\\Software\\Missing\\", "", 0},
      {"HKCU\\Software\\..\\Software\\Test\\Name", "", 0},
      {"HKCU\\TopLevel", "", 0},  // no backslash after the root
      {"HKCU\\", "", 0},
      {"HKCU", "", 0},
      {"", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ReadRegistryString(c.path), c.text);
    EXPECT_EQ(ReadRegistryDword(c.path), c.dword);
  }
  // The path form above gives nothing for HKCR; naming the root directly does reach its values.
  EXPECT_EQ(ReadRegistryValue(settings::Root::ClassesRoot, "Software\\Test", "Name"),
            "classes value");
  EXPECT_EQ(ReadRegistryValue(settings::Root::CurrentUser, "Software\\Test", ""), "default text");
}

TEST_F(SettingsTest, RegistryReadsOfValuesTooLongForTheBufferAreEmpty) {
  SettingsStore hkcu = user();
  // 511 characters and a terminator make 512, the longest text that is returned. One more
  // character gives an empty result, not a shortened one.
  ASSERT_EQ(hkcu.writeString("Software\\Test", "Fits", std::string(511, 'a')), 0);
  ASSERT_EQ(hkcu.writeString("Software\\Test", "TooLong", std::string(512, 'b')), 0);
  EXPECT_EQ(ReadRegistryString("HKCU\\Software\\Test\\Fits"), std::string(511, 'a'));
  EXPECT_EQ(ReadRegistryString("HKCU\\Software\\Test\\TooLong"), "");
  EXPECT_EQ(ReadRegistryValue(settings::Root::CurrentUser, "Software\\Test", "TooLong"), "");
}

TEST_F(SettingsTest, DeleteKeyTreeActsOnItsRootAndRefusesAnEmptyPath) {
  SetSetting(settings::kSharedConfig, "BusyPause", 15);
  ASSERT_EQ(SettingsStore::forRoot(RegistryRoot::LocalMachine)
                .writeDword(std::string(settings::kFamilyKey) + "\\SharedConfig", "BusyPause", 1),
            0);
  std::vector<std::string> before = filesUnder("");
  // An empty path would mean the whole root, so it is refused with a nonzero code, and the listing
  // taken before proves that nothing went.
  EXPECT_NE(DeleteKeyTree(settings::Root::CurrentUser, ""), 0);
  EXPECT_EQ(filesUnder(""), before);

  EXPECT_EQ(DeleteKeyTree(settings::Root::LocalMachine, settings::kFamilyKey), 0);
  // The same key under the current user survives the deletion under the machine root.
  EXPECT_EQ(GetSetting(settings::kSharedConfig, "BusyPause", 60), 15);
  // The key went with the first call, so deleting it again reports an error.
  EXPECT_NE(DeleteKeyTree(settings::Root::LocalMachine, settings::kFamilyKey), 0);
}

TEST_F(SettingsTest, IsKeyEmpty) {
  const std::string apps = kFamily + "\\CustomizedApps";
  // A key that does not exist counts as empty, so a caller need not check for it first.
  EXPECT_TRUE(IsKeyEmpty(apps));
  SetSetting(settings::kCustomizedApps, "ProgA", 1);
  EXPECT_FALSE(IsKeyEmpty(apps));
  // One subkey is enough to make a key not empty.
  EXPECT_FALSE(IsKeyEmpty(kFamily));  // a subkey, no values
  DeleteSetting(settings::kCustomizedApps, "ProgA");
  EXPECT_TRUE(IsKeyEmpty(apps));
}

// Two branded programs of the family, A and B, both with unfinished downloads; B finishes first.
TEST_F(SettingsTest, OnlyTheLastFinishedProgramRemovesTheFamily) {
  SettingsStore hkcu = user();
  // The values under CustomizedApps list the programs that are not finished; the clean-up removes
  // its own entry and then looks at what is left.
  SetSetting(settings::kCustomizedApps, "ProgA", 1);
  SetSetting(settings::kCustomizedApps, "ProgB", 1);
  SetSetting(settings::kSharedConfig, "BusyPause", 15);
  // Gives ProgB a nested key, so its removal has to take a whole tree and not just one level.
  ASSERT_EQ(hkcu.writeDword(kFamily + "\\ProgB\\Sub", "X", 1), 0);
  ASSERT_EQ(hkcu.writeDword(kFamily + "\\ProgA", "X", 1), 0);
  // Lies outside the maker key and must still be there at the end.
  ASSERT_EQ(hkcu.writeDword("Software\\Other", "Keep", 1), 0);
  int folderRemovals = 0;
  // Runs in the middle of the clean-up, so its checks fix the order: family key, then folder, then
  // maker key.
  auto removeFolder = [&] {
    ++folderRemovals;
    // The family key is gone already; the maker key is checked only afterwards.
    EXPECT_FALSE(hkcu.keyExists(kFamily));
    EXPECT_TRUE(hkcu.keyExists(settings::kMakerKey));
  };

  CleanUpFinishedProgram("ProgB", removeFolder);
  // ProgA is still listed, so the shared settings and the folder stay and just ProgB's own entry
  // and key go.
  EXPECT_EQ(folderRemovals, 0);
  EXPECT_EQ(GetSetting(settings::kCustomizedApps, "ProgA", 0), 1);
  EXPECT_EQ(GetSetting(settings::kCustomizedApps, "ProgB", 0), 0);
  EXPECT_FALSE(hkcu.keyExists(kFamily + "\\ProgB"));
  EXPECT_TRUE(hkcu.keyExists(kFamily + "\\ProgA"));
  EXPECT_EQ(GetSetting(settings::kSharedConfig, "BusyPause", 60), 15);

  // Names that are not a single key name clean nothing up.
  for (const char* bad : {"", "ProgA\\..", "SharedConfig\\x"}) {
    SCOPED_TRACE(bad);
    CleanUpFinishedProgram(bad, removeFolder);
    EXPECT_EQ(GetSetting(settings::kCustomizedApps, "ProgA", 0), 1);
    EXPECT_TRUE(hkcu.keyExists(kFamily));
  }

  // Finds "ProgA" in spite of the spelling. It was the last entry, so the family is removed now.
  CleanUpFinishedProgram("proga", removeFolder);
  // Still 1 after the refused names in the loop as well, so none of them reached the callback.
  EXPECT_EQ(folderRemovals, 1);
  EXPECT_FALSE(hkcu.keyExists(kFamily));
  EXPECT_FALSE(hkcu.keyExists(settings::kMakerKey));
  EXPECT_TRUE(hkcu.keyExists("Software\\Other"));
}

TEST_F(SettingsTest, TheMakerKeyStaysWhileItHoldsAnotherProduct) {
  SettingsStore hkcu = user();
  SetSetting(settings::kCustomizedApps, "ProgA", 1);
  // A second key under the maker key keeps that one from being empty when the family has gone.
  ASSERT_EQ(hkcu.writeDword(std::string(settings::kMakerKey) + "\\OtherProduct", "X", 1), 0);
  int folderRemovals = 0;
  CleanUpFinishedProgram("ProgA", [&] { ++folderRemovals; });
  // The folder goes with the family key; whether the maker key can be removed has no bearing on
  // it.
  EXPECT_EQ(folderRemovals, 1);
  EXPECT_FALSE(hkcu.keyExists(kFamily));
  EXPECT_TRUE(hkcu.keyExists(std::string(settings::kMakerKey) + "\\OtherProduct"));
}

}  // namespace
