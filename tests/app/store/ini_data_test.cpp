/*
 * Writes small INI or XML texts to a temporary directory, loads them into CIniData and checks the
 * values read back and the exact bytes saved. The fixture's load helper serves the tests that
 * start from a file, while others give an empty object a path and fill it with setters. Expected
 * values depend on names folding case, on sorted output and on the chunked reading of large files.
 * Saving also depends on a named lock and on the dirty flag, so the last tests hold that lock from
 * outside and let the destructor do the writing.
 */
#include "app/store/ini_data.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#include "app/store/safe_single_lock.h"
#include "tests/support/temp_dir.h"

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

class IniDataTest : public ::testing::Test {
 protected:
  // Must run before the test body takes a named lock, so that XDG_RUNTIME_DIR already points into
  // the test's own directory.
  void SetUp() override { setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1); }

  // Writes the text byte for byte, loads it and hands back the path, so a test can read the file
  // again after Save. It returns a value, so it uses EXPECT_TRUE: the ASSERT macros work only in
  // functions returning void.
  std::string load(const std::string& text, CIniData& ini, const std::string& name = "t.ini") {
    const std::string path = dir_.file(name);
    WriteFile(path, text);
    EXPECT_TRUE(ini.Load(path));
    return path;
  }

  // Outlives the CIniData objects local to a test body, so a save made by their destructors still
  // finds the directory.
  TempDir dir_;
};

TEST_F(IniDataTest, SavesSectionsAndKeysInSortedOrderWhateverTheInputOrder) {
  CIniData ini;
  const std::string path = load(
      "[Parcel]\r\nZeta=1\r\nalpha=2\r\n\r\n[0001]\r\nCS2=b\r\nCS10=a\r\nCS1=c\r\n[branded]\r\n"
      "AppName=X\r\n",
      ini);
  // Sorting ignores case, which puts "branded" before "Parcel"; by plain byte order the capital P
  // would come first. Digits compare character by character, so CS10 lands between CS1 and CS2.
  // The section "parcel" is found as the existing "Parcel", whose spelling stays.
  ini.SetString("Aardvark", "k", "v");
  ini.SetString("parcel", "Middle", "m");
  ini.Save();
  EXPECT_EQ(ReadFile(path),
            "[0001]\r\nCS1=c\r\nCS10=a\r\nCS2=b\r\n\r\n"
            "[Aardvark]\r\nk=v\r\n\r\n"
            "[branded]\r\nAppName=X\r\n\r\n"
            "[Parcel]\r\nalpha=2\r\nMiddle=m\r\nZeta=1\r\n\r\n");
  CIniData again;
  ASSERT_TRUE(again.Load(path));
  EXPECT_EQ(again.GetString("PARCEL", "zeta"), "1");
  // Loading by itself leaves the data unchanged, so nothing is due to be saved.
  EXPECT_FALSE(again.IsDirty());
}

TEST_F(IniDataTest, LineSyntax) {
  CIniData ini;
  // In "  key = value  " the blanks at both ends of the line go and those around '=' stay, giving
  // the key "key " and the value " value". The header "[x" loses its last character, here the x,
  // so "odd" falls into the section with the empty name.
  load(
      "loose=top\r\n[S]\r\n  key = value  \r\na=b=c\r\n=ignored\r\n;comment=kept\r\nno equals\r\n"
      "dup=1\r\nDUP=2\r\n[]\r\nempty=section\r\n[x\r\nodd=header\r\n",
      ini);
  struct Case {
    const char* section;
    const char* key;
    const char* want;
  } cases[] = {
      {"", "loose", "top"},       // lines before any header
      {"S", "key ", " value"},    // blanks around '=' stay
      {"S", "a", "b=c"},          // split at the first '='
      {"S", ";comment", "kept"},  // no comment syntax
      {"S", "dup", "2"},          // a later line replaces, names fold case
      {"", "empty", "section"},   // "[]" names the empty section
      {"", "odd", "header"},      // the last character of a header is dropped whatever it is
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    EXPECT_EQ(ini.GetString(c.section, c.key, "missing"), c.want);
  }
  // A line without a key and a line without '=' store nothing, so asking for them gives the
  // default.
  EXPECT_EQ(ini.GetString("S", "", "missing"), "missing");
  EXPECT_EQ(ini.GetString("S", "no equals", "missing"), "missing");
}

TEST_F(IniDataTest, ShortFileAndShortLastLineRules) {
  struct Case {
    const char* text;
    const char* key;
    const char* want;
  } cases[] = {
      {"[a]\r\nb=1\r\n", "b", "missing"},        // 10 bytes: loads as empty
      {"[a]\r\nb=12\r\n", "b", "12"},            // 11 bytes
      {"[a]\r\nx=1\r\nbc=22", "bc", "missing"},  // unterminated last line of 5 bytes
      {"[a]\r\nx=1\r\nbc=223", "bc", "223"},     // of 6 bytes
      {"[a]\r\nx=1\r\nbc=22\n", "bc", "22"},     // terminated
  };
  // The first text is 5 bytes of header and 5 bytes of "b=1" with its CR LF, 10 in all, and one
  // more digit makes it readable. The limit on the last line matters only when its line end is
  // missing: "bc=22" is lost, but the same line with an LF is kept.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CIniData ini;
    load(c.text, ini);
    EXPECT_EQ(ini.GetString("a", c.key, "missing"), c.want);
    // True for the 10-byte file as well: being too short to yield a value is not a failed load.
    EXPECT_TRUE(ini.IsLoaded());
  }
}

TEST_F(IniDataTest, ChunksEndOnLineEnds) {
  // One line ends exactly on the chunk size, one straddles the next chunk's end, and one is
  // longer than a chunk (split where the chunk ends, as nothing can hold it whole).
  std::string text = "[s]\r\n";
  std::map<std::string, size_t> want;  // key -> value length
  auto line = [&](size_t width) {
    const std::string key = "k" + std::to_string(want.size());
    const size_t valueLength = width - key.size() - 3;  // '=' and CR LF
    text += key + "=" + std::string(valueLength, 'v') + "\r\n";
    want[key] = valueLength;
  };
  // Stops with more than 100 and at most 200 bytes left in the chunk, enough for the next line to
  // fill it exactly with room for its key.
  while (text.size() + 200 < CIniData::kChunkSize)
    line(100);
  line(CIniData::kChunkSize - text.size());  // the chunk's last byte is this line's LF
  ASSERT_EQ(text.size(), CIniData::kChunkSize);
  // Leaves between 1 and 100 bytes before the second chunk size, so the 150-byte line that follows
  // must cross it.
  while (text.size() + 100 < 2 * CIniData::kChunkSize)
    line(100);
  line(150);
  line(30);
  CIniData ini;
  load(text, ini);
  for (const auto& [key, length] : want) {
    SCOPED_TRACE(key);
    EXPECT_EQ(ini.GetString("s", key).size(), length);
  }
  EXPECT_EQ(ini.Sections().size(), 1u);
  // A line cut at a chunk end would leave a shortened value or a stray key; the lengths above
  // catch the first and this count the second.
  EXPECT_EQ(ini.Sections()[0].keys.size(), want.size());
}

TEST_F(IniDataTest, LineLongerThanAChunkIsTakenInPieces) {
  std::string text = "[s]\r\nlong=" + std::string(CIniData::kChunkSize, 'x') + "\r\nafter=1\r\n";
  CIniData ini;
  load(text, ini);
  // The header line is taken first, then a full chunk starting at "long=". Those 5 bytes count
  // towards the chunk, which leaves kChunkSize - 5 for the value. The 5 x's left over form a line
  // without '=' and are ignored.
  EXPECT_EQ(ini.GetString("s", "long").size(), CIniData::kChunkSize - 5);
  EXPECT_EQ(ini.GetString("s", "after"), "1");
}

TEST_F(IniDataTest, NulEndsAChunkAndLoadingStillFinishes) {
  std::string text = "[s]\r\na=1\r\n";
  // The explicit length of 16 keeps both NULs in the string; without it the text would stop after
  // "b=2".
  text += std::string("b=2\0junk\r\nc=3\r\n\0", 16);  // two NULs
  text += "d=44\r\n";
  CIniData ini;
  load(text, ini);
  for (const char* key : {"a", "b", "c", "d"})
    EXPECT_FALSE(ini.GetString("s", key).empty()) << key;
  // The rest of the line after the NUL does not join the value, yet c and d further on are still
  // found.
  EXPECT_EQ(ini.GetString("s", "b"), "2");
}

TEST_F(IniDataTest, Integers) {
  CIniData ini;
  ini.SetString("s", "comma", "1,024");
  ini.SetString("s", "letters", "abc");
  ini.SetString("s", "lead", "  -42xyz");
  ini.SetString("s", "big", "9,876,543,210");
  ini.SetInt64("s", "neg64", -5000000000LL);
  ini.SetInt("s", "zero", 0);
  // Commas are skipped, so "1,024" reads as 1024, and reading stops at the first character that
  // does not fit, so "  -42xyz" gives -42. Text without a number gives 0, not the default, which
  // is kept for missing keys.
  EXPECT_EQ(ini.GetInt("s", "comma", 7), 1024);
  EXPECT_EQ(ini.GetInt("s", "letters", 7), 0);
  EXPECT_EQ(ini.GetInt("s", "lead", 7), -42);
  EXPECT_EQ(ini.GetInt("s", "missing", 7), 7);
  EXPECT_EQ(ini.GetInt64("s", "big"), 9876543210LL);
  EXPECT_EQ(ini.GetInt64("s", "neg64"), -5000000000LL);
  EXPECT_EQ(ini.GetString("s", "neg64"), "-5000000000");
  EXPECT_EQ(ini.GetString("s", "zero"), "0");
  // Without a default argument a missing key reads as -1.
  EXPECT_EQ(ini.GetInt64("s", "missing"), -1);
  EXPECT_EQ(ini.GetInt64("s", "missing", 5), 5);
  EXPECT_EQ(ini.GetIntNoLock("s", "comma", 0), 1024);
}

TEST_F(IniDataTest, EmptyValuesTempSectionAndEmptyKeys) {
  const std::string path = dir_.file("e.ini");
  CIniData ini;
  ini.SetPath(path);
  EXPECT_FALSE(ini.SetString("s", "", "v"));
  ini.SetString("s", "empty", "");
  ini.SetString("s", "Size", "1");
  // Replaces the value stored under "Size" and keeps the first spelling, as the saved file shows.
  ini.SetString("s", "size", "2");
  ini.SetString(CIniData::kTempSection, "scratch", "x");
  EXPECT_EQ(ini.GetString("s", "empty", "default"), "");
  EXPECT_EQ(ini.GetString("--temp--", "scratch"), "x");
  ini.Save();
  // The empty value and the temporary section can be read from memory but are not written.
  EXPECT_EQ(ReadFile(path), "[s]\r\nSize=2\r\n\r\n");
  ini.SetWriteEmpty(true);
  // Switching the option changes no value, so the data is marked as changed before the second
  // save.
  ini.SetDirty();
  ini.Save();
  EXPECT_EQ(ReadFile(path), "[s]\r\nempty=\r\nSize=2\r\n\r\n");
}

TEST_F(IniDataTest, XmlFormLoadsAndSavesBackAsXml) {
  CIniData ini;
  // Nested elements become sections whose names join the path with '-', such as
  // "application-Parcel-Deep". The attributes of the application element go to the section with
  // the empty name. Names fold case, so the second "alt" would replace "Alt" and is stored as
  // "Alt1" instead.
  const std::string path = load(
      "<?XmL version=\"1.0\"?>\r\n<!-- START DATA -->\r\n"
      "<application name=\"Demo App\" version='2'>\r\n"
      "<Parcel>\r\n  <Name>My  Parcel</Name>\r\n  <Alt>a</Alt>\r\n  <alt>b</alt>\r\n"
      "  <Empty></Empty>\r\n  <Opt value=\"7\"/>\r\n  "
      "<Deep><Inner>x</Inner></Deep>\r\n</Parcel>\r\n"
      "</application>\r\n<!-- END DATA -->\r\n",
      ini);
  EXPECT_TRUE(ini.IsXml());
  // The value ends at the blank in "Demo App", so its opening quote has no partner and stays; the
  // quotes around '2' are removed.
  EXPECT_EQ(ini.GetString("", "name"), "\"Demo");  // attribute values cannot hold blanks
  EXPECT_EQ(ini.GetString("", "version"), "2");
  EXPECT_EQ(ini.GetString("application-Parcel", "Name"), "My  Parcel");
  EXPECT_EQ(ini.GetString("application-Parcel", "Alt"), "a");
  EXPECT_EQ(ini.GetString("application-Parcel", "Alt1"), "b");
  EXPECT_EQ(ini.GetString("application-Parcel", "Empty", "missing"), "");
  EXPECT_EQ(ini.GetString("application-Parcel", "Opt"), "7");
  EXPECT_EQ(ini.GetString("application-Parcel-Deep", "Inner"), "x");

  // Has no "application-" prefix, so this is a new section beside "application-Parcel" and keeps
  // its own name after saving and loading.
  ini.SetString("Parcel", "Added", "1");
  ini.Save();
  const std::string saved = ReadFile(path);
  EXPECT_TRUE(saved.starts_with("<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\r\n")) << saved;
  EXPECT_NE(saved.find("<Parcel>\r\n<Added>1</Added>\r\n</Parcel>\r\n"), std::string::npos);
  CIniData again;
  ASSERT_TRUE(again.Load(path));
  EXPECT_TRUE(again.IsXml());
  EXPECT_EQ(again.GetString("application-Parcel", "Alt1"), "b");
  EXPECT_EQ(again.GetString("Parcel", "Added"), "1");
  EXPECT_EQ(again.GetString("", "version"), "2");
}

TEST_F(IniDataTest, ApplicationSectionKeepsItsAttributesInXml) {
  const std::string path = dir_.file("a.xml");
  CIniData ini;
  ini.SetPath(path);
  ini.SetXml(true);
  ini.SetString("application", "k", "v");
  ini.Save();
  // The section named "application" gets name and version attributes in its tag, where the section
  // in the test above is written as a bare <Parcel>.
  EXPECT_NE(
      ReadFile(path).find("<application name=\"RIVeverezuRuve\" version=\"1.0\">\r\n<k>v</k>"),
      std::string::npos);
}

TEST_F(IniDataTest, SaveSkipsWhileAnotherHolderHasTheLockAndWritesLater) {
  const std::string path = dir_.file("busy.ini");
  CIniData ini;
  ini.SetPath(path);
  ini.SetString("s", "k", "v");
  {
    CSafeSingleLock other(ini.LockName(), false);
    ASSERT_TRUE(other.Lock(0));
    // With the lock taken, Save returns 0, writes nothing and leaves the data dirty, so a later
    // call can still write it. The lock goes at the end of this block, and the next Save returns a
    // positive value.
    std::thread saver([&] { EXPECT_EQ(ini.Save(), 0); });
    saver.join();
    EXPECT_TRUE(ini.IsDirty());
    EXPECT_FALSE(testing_support::ReadFile(path).size());
  }
  EXPECT_GT(ini.Save(), 0);
  EXPECT_FALSE(ini.IsDirty());
  EXPECT_EQ(ReadFile(path), "[s]\r\nk=v\r\n\r\n");
  // Built from the file name without its directory.
  EXPECT_EQ(ini.LockName(), "INI-busy.ini");
}

TEST_F(IniDataTest, MissingOrEmptyFilesLoadEmptyAndAnEmptyPathFails) {
  CIniData missing;
  // A file that does not exist counts as a successful load with no sections, like an empty one; an
  // empty path is what makes Load fail.
  EXPECT_TRUE(missing.Load(dir_.file("nope.ini")));
  EXPECT_TRUE(missing.Sections().empty());
  CIniData empty;
  load("", empty);
  EXPECT_TRUE(empty.Sections().empty());
  CIniData none;
  EXPECT_FALSE(none.Load(""));
}

TEST_F(IniDataTest, DestructorSavesWhenDirty) {
  const std::string path = dir_.file("d.ini");
  {
    // The inner block ends the object's life before the file is read; no Save is called here, so
    // the destructor must have written it.
    CIniData ini;
    ini.SetPath(path);
    ini.SetInt("s", "n", 5);
  }
  EXPECT_EQ(ReadFile(path), "[s]\r\nn=5\r\n\r\n");
}

}  // namespace
