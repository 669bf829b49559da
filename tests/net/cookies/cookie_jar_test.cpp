/*
 * Exercises a cookie jar from outside: headers go in with SetCookieFromHeader or single cookies
 * with StoreCookie, and the result is read back by index, through CookieHeader or, after
 * SaveCookies, from the settings. The fixture points the settings store and the lock folder at one
 * temporary directory and gives its jars a clock that the tests move by hand. Jars made within one
 * test therefore share saved slots, and what one saves another can load. The rule that decides
 * which domain a host may name is a plain function and is tested without the fixture.
 */
#include "net/cookies/cookie_jar.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/store/safe_single_lock.h"
#include "app/store/settings.h"
#include "tests/support/temp_dir.h"

namespace {

using cookies::CCookieData;
using cookies::CookieJar;

// Every test gets its own settings store and lock folder.
class CookieJarTest : public ::testing::Test {
 protected:
  // This must run before a test makes a jar or touches a setting. The old values are kept in list
  // order, with nullopt for a variable that was not set, so that unset and empty stay distinct.
  void SetUp() override {
    for (const char* name : {"HAULMARK_REGISTRY_DIR", "XDG_RUNTIME_DIR"}) {
      const char* old = std::getenv(name);
      // The text is copied before setenv runs, because setenv may invalidate the pointer that
      // getenv returned.
      saved_.push_back(old ? std::optional<std::string>(old) : std::nullopt);
      setenv(name, dir_.path().c_str(), 1);
    }
  }
  // Old values are matched to names by index, so this list must keep the order used in SetUp. It
  // runs before dir_ is destroyed, so the environment stops naming the folder first.
  void TearDown() override {
    const char* names[] = {"HAULMARK_REGISTRY_DIR", "XDG_RUNTIME_DIR"};
    for (size_t i = 0; i < saved_.size(); ++i)
      saved_[i] ? setenv(names[i], saved_[i]->c_str(), 1) : unsetenv(names[i]);
  }

  // The clock reads now_ through the fixture at each call, so moving now_ also affects jars that
  // already exist. A jar must not outlive the fixture.
  CookieJar makeJar() {
    return CookieJar([this] { return now_; });
  }

  testing_support::TempDir dir_;
  std::vector<std::optional<std::string>> saved_;
  // Fixed start time, so that an entry's time stamp can be compared exactly; tests add to it to
  // tell old entries from new ones.
  int64_t now_ = 1'600'000'000;
};

// The text fields of one entry, leaving out its time stamp, which is checked separately where it
// matters. The tables fill it by position and the fields are all strings, so reordering them would
// still compile and silently change what each row means.
struct Stored {
  std::string domain, path, expire, name, value;
};

// Copies the entries in jar order, so a comparison checks their order as well as their text.
std::vector<Stored> contents(const CookieJar& jar) {
  std::vector<Stored> out;
  for (size_t i = 0; i < jar.size(); ++i) {
    const CCookieData& c = jar.at(i);
    out.push_back({c.domain, c.path, c.expire, c.name, c.value});
  }
  return out;
}

void expectContents(const CookieJar& jar, const std::vector<Stored>& want) {
  const std::vector<Stored> got = contents(jar);
  // Guards the indexing below. A failed ASSERT leaves only this helper, so the calling test goes
  // on after it.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].domain, want[i].domain);
    EXPECT_EQ(got[i].path, want[i].path);
    EXPECT_EQ(got[i].expire, want[i].expire);
    EXPECT_EQ(got[i].name, want[i].name);
    EXPECT_EQ(got[i].value, want[i].value);
  }
}

// Each row feeds one header, with the host and path of the request it answers, to a new jar.
// Domain, path and expiry words hold for the whole header, wherever they stand: in the first row a
// and b come before path and domain, yet both get them. A path is cut at its last slash, so /x/y
// is stored as /x.
TEST_F(CookieJarTest, HeaderParsing) {
  struct Case {
    const char* header;
    const char* host;
    const char* path;
    // Expected entries in jar order; an empty list means the header must store nothing.
    std::vector<Stored> stored;
  } cases[] = {
      // A new entry goes to the position of an equal domain, so within one domain the jar
      // holds the latest first.
      {"a=1; b=2; path=/x/y; domain=.abc.test",
       "dl.abc.test",
       "/",
       {{".abc.test", "/x", "", "b", "2"}, {".abc.test", "/x", "", "a", "1"}}},
      // The host's own domain needs two dots.
      {"a=1; b=2; path=/x/y", "abc.test", "/", {}},
      {"a=1", "dl.abc.test", "/docs/get.cgi?id=1", {{"dl.abc.test", "/docs", "", "a", "1"}}},
      {"a=1", "10.0.0.1", "/", {}},
      {"a=1; domain=1.2.3", "10.1.2.3", "/", {}},
      {"a=1; domain=.other.test", "dl.abc.test", "/", {}},
      {"a=1; domain=www.dl.abc.test", "dl.abc.test", "/", {}},
      // On a label boundary only, never a public suffix; the host's trailing dot is dropped.
      {"a=1; domain=shop.abc.test", "evilshop.abc.test", "/", {}},
      {"a=1; domain=.co.uk", "www.shop.co.uk", "/", {}},
      {"a=1; domain=.shop.co.uk", "www.shop.co.uk.", "/", {{".shop.co.uk", "/", "", "a", "1"}}},
      {"a=1", "www.shop.co.uk.", "/", {{"www.shop.co.uk", "/", "", "a", "1"}}},
      // Case-blind suffix test; the domain keeps its spelling.
      {"a=1; DOMAIN=.ABC.test", "dl.abc.TEST", "/", {{".ABC.test", "/", "", "a", "1"}}},
      // A later word of the same kind wins.
      {"a=1; domain=.x.test; domain=.abc.test",
       "dl.abc.test",
       "/",
       {{".abc.test", "/", "", "a", "1"}}},
      {"id=7; expires=3600; path=/", "a.b.test", "/", {{"a.b.test", "/", "3600", "id", "7"}}},
      {"id=7; expires=Wed, 09 Jun 2021 10:18:14 GMT; path=/",
       "a.b.test",
       "/",
       {{"a.b.test", "/", "", "id", "7"}}},
      {"id=7; expires=0;", "a.b.test", "/", {{"a.b.test", "/", "", "id", "7"}}},
      {"id=7; expires=1,000%;", "a.b.test", "/", {{"a.b.test", "/", "1000", "id", "7"}}},
      {"id=7; expires=-5x;", "a.b.test", "/", {{"a.b.test", "/", "-5x", "id", "7"}}},
      // Flags and words without "=" after their first character store nothing.
      {"sid=9; secure; HttpOnly; =v; Secure=1",
       "a.b.test",
       "/",
       {{"a.b.test", "/", "", "sid", "9"}}},
      // Two spaces in a row end the header.
      {"a=1;  b=2", "a.b.test", "/", {{"a.b.test", "/", "", "a", "1"}}},
      {"", "a.b.test", "/", {}},
      {" a=1", "a.b.test", "/", {}},
      // No quoting: quotes stay in the value, a space inside quotes splits the word.
      {"q=\"abc\"; r=\"x y\"",
       "a.b.test",
       "/",
       {{"a.b.test", "/", "", "r", "\"x"}, {"a.b.test", "/", "", "q", "\"abc\""}}},
      {"t=a=b", "a.b.test", "/", {{"a.b.test", "/", "", "t", "a=b"}}},
      {"e=", "a.b.test", "/", {{"a.b.test", "/", "", "e", ""}}},
      // Paths: root, empty request path, no leading slash, query text.
      {"a=1", "a.b.test", "", {{"a.b.test", "/", "", "a", "1"}}},
      {"a=1; path=/", "a.b.test", "/deep/x", {{"a.b.test", "/", "", "a", "1"}}},
      {"a=1; path=docs", "a.b.test", "/", {{"a.b.test", "/docs", "", "a", "1"}}},
      {"a=1; path=/p/q?r/s", "a.b.test", "/", {{"a.b.test", "/p", "", "a", "1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.header) + " from " + c.host + c.path);
    // The rows share one settings store, so a new jar per row keeps them apart only because
    // parsing a header saves nothing there. If it did, the next row's jar would load the entries
    // of this one.
    CookieJar jar = makeJar();
    jar.SetCookieFromHeader(c.header, c.host, c.path);
    expectContents(jar, c.stored);
  }
}

TEST(CookieDomain, HostMustBeTheDomainOrBelowItAndTheDomainNoPublicSuffix) {
  struct Case {
    const char* domain;
    const char* host;
    bool accepted;
  };
  const Case cases[] = {
      {".example.test", "www.example.test", true},
      {".example.test", "example.test", true},  // a leading dot still names the host itself
      {"www.example.test", "www.example.test", true},
      {".example.test", "a.b.example.test", true},
      // Label boundary: a name that merely ends with the domain's text is another site.
      {".example.com", "evilexample.com", false},
      {"shop.example.test", "evilshop.example.test", false},
      {".example.test", "example.test.evil.test", false},
      {"www.example.test", "example.test", false},  // the domain lies below the host
      // Public suffixes, the list's wildcard and exception rules included.
      {".co.uk", "www.shop.co.uk", false},
      {".shop.co.uk", "www.shop.co.uk", true},
      {".github.io", "me.github.io", false},
      {"me.github.io", "me.github.io", true},
      {"github.io", "github.io", false},
      {".me.github.io", "www.me.github.io", true},
      {".foo.ck", "www.foo.ck", false},
      {".www.ck", "a.www.ck", true},
      {".ward.kawasaki.jp", "a.ward.kawasaki.jp", false},
      {".city.kawasaki.jp", "www.city.kawasaki.jp", true},
      // Addresses have no parent domain.
      {"10.0.0.1", "10.0.0.1", false},
      {".0.0.1", "10.0.0.1", false},
      {"::ffff:10.0.0.1", "::ffff:10.0.0.1", false},
      {"[fe80::abc.de]", "[fe80::abc.de]", false},
      // Trailing dots: the host's is ignored, a domain's is refused.
      {".example.test", "www.example.test.", true},
      {".example.test.", "www.example.test", false},
      {".example.test.", "www.example.test.", false},
      // Case never matters, for the match or the public-suffix look-up.
      {".EXAMPLE.Test", "WWW.example.TEST", true},
      {".CO.UK", "www.shop.co.uk", false},
      // Not host names.
      {"..example.test", "www.example.test", false},
      {".exam ple.test", "www.exam ple.test", false},
      {".example.test", "", false},
      {".example.test", "www.example.test..", false},
      {".example.test", "www..example.test", false},
      {"example.test", ".example.test", false},
      {"", "www.example.test", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.domain) + " from " + c.host);
    EXPECT_EQ(cookies::CookieDomainAccepted(c.domain, c.host), c.accepted);
  }
}

// An entry is identified by domain, path and name together. A match replaces the value, expiry and
// time stamp but keeps the position, and leaves its neighbours alone.
TEST_F(CookieJarTest, SameDomainPathAndNameUpdatesInPlace) {
  CookieJar jar = makeJar();
  // The expiry also reaches b, which follows it in the header, and /d/f is cut to /d.
  jar.SetCookieFromHeader("a=1; expires=100; b=2", "x.abc.test", "/d/f");
  ASSERT_EQ(jar.size(), 2u);
  EXPECT_EQ(jar.at(0).added, now_);
  now_ += 50;
  // /d/g also gives /d, so this finds the stored a. The header has no expiry, and the old 100 is
  // cleared, not kept.
  jar.SetCookieFromHeader("a=9", "x.abc.test", "/d/g");
  ASSERT_EQ(jar.size(), 2u);
  expectContents(jar, {{"x.abc.test", "/d", "100", "b", "2"}, {"x.abc.test", "/d", "", "a", "9"}});
  EXPECT_EQ(jar.at(0).added, now_ - 50);
  EXPECT_EQ(jar.at(1).added, now_);
  // Names, paths and domains compare exactly: these are new entries.
  jar.SetCookieFromHeader("A=3", "x.abc.test", "/d/g");
  // /e/g gives the path /e. In the next call X.abc.test sorts equal to x.abc.test but is not the
  // same domain here, so each of the three calls adds one entry: 2 + 3 = 5.
  jar.SetCookieFromHeader("a=4", "x.abc.test", "/e/g");
  jar.SetCookieFromHeader("a=5", "X.abc.test", "/d/g");
  EXPECT_EQ(jar.size(), 5u);
}

TEST_F(CookieJarTest, LongWordsAreCut) {
  CookieJar jar = makeJar();
  // The word is 5000 bytes long and is cut to 4000 with its name and equals sign counted, which
  // leaves 4000 - 2 = 3998 bytes of value.
  const std::string word = "n=" + std::string(4998, 'v');
  jar.SetCookieFromHeader(word, "a.b.test", "/");
  ASSERT_EQ(jar.size(), 1u);
  EXPECT_EQ(jar.at(0).name, "n");
  EXPECT_EQ(jar.at(0).value, std::string(3998, 'v'));

  // Unlike a long value, a domain or path over its limit is not shortened: the cookie is dropped
  // and the size stays at 1. The host lies below the long domain, so the two names do match.
  const std::string longDomain(CookieJar::kMaxDomainBytes, 'd');
  jar.SetCookieFromHeader("a=1; domain=." + longDomain + ".b.test", "x." + longDomain + ".b.test",
                          "/");
  // Cutting /x at the last slash leaves a slash and kMaxPathBytes letters, one byte more than
  // kMaxPathBytes.
  jar.SetCookieFromHeader("a=1; path=/" + std::string(CookieJar::kMaxPathBytes, 'p') + "/x",
                          "a.b.test", "/");
  EXPECT_EQ(jar.size(), 1u);
}

TEST_F(CookieJarTest, JarStopsGrowingAtItsCapButStillUpdates) {
  CookieJar jar = makeJar();
  // The last 20 names find the jar full and are dropped.
  for (size_t i = 0; i < CookieJar::kMaxEntries + 20; ++i)
    jar.SetCookieFromHeader("c" + std::to_string(i) + "=1", "a.b.test", "/");
  ASSERT_EQ(jar.size(), CookieJar::kMaxEntries);
  // Updating c0 needs no room and must work in a full jar. The name new would need a slot; it is
  // refused, and no older entry makes way for it.
  jar.SetCookieFromHeader("c0=changed", "a.b.test", "/");
  jar.SetCookieFromHeader("new=1", "a.b.test", "/");
  EXPECT_EQ(jar.size(), CookieJar::kMaxEntries);
  EXPECT_EQ(jar.CookieHeader("a.b.test", "/").find("new="), std::string::npos);
  EXPECT_NE(jar.CookieHeader("a.b.test", "/").find("c0=changed"), std::string::npos);
}

// A plain byte comparison would put B and Y ahead of a, since capitals come before small letters
// in ASCII.
TEST_F(CookieJarTest, EntriesStayInCaseBlindDomainOrder) {
  CookieJar jar = makeJar();
  EXPECT_EQ(jar.CookieInsertPosition("m.test.x"), 0u);
  for (const char* host : {"m.test.x", "B.test.x", "z.test.x", "a.test.x", "Y.test.x", "c.test.x"})
    jar.StoreCookie(host, "/", "", "k=v");
  std::vector<std::string> domains;
  for (size_t i = 0; i < jar.size(); ++i)
    domains.push_back(jar.at(i).domain);
  EXPECT_EQ(domains, (std::vector<std::string>{"a.test.x", "B.test.x", "c.test.x", "m.test.x",
                                               "Y.test.x", "z.test.x"}));
  // The position is the index of the first domain that does not sort below the given one. With a,
  // B, c, m, Y, z stored, b finds B at 1, bb falls between B and c at 2, and zz gets 6, the jar's
  // size, which means append.
  struct Case {
    const char* domain;
    size_t position;
  } cases[] = {{"0.test.x", 0}, {"A.TEST.X", 0}, {"b.test.x", 1}, {"bb.test.x", 2},
               {"n.test.x", 4}, {"Z.test.x", 5}, {"zz.test.x", 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.domain);
    EXPECT_EQ(jar.CookieInsertPosition(c.domain), c.position);
  }
}

TEST_F(CookieJarTest, CookieHeaderForARequest) {
  CookieJar jar = makeJar();
  jar.StoreCookie(".abc.test", "/", "", "site=1");
  jar.StoreCookie("dl.abc.test", "/files", "", "files=2");
  jar.StoreCookie("dl.abc.test", "/files/deep", "", "deep=3");
  jar.StoreCookie("other.test.x", "/", "", "other=4");
  struct Case {
    const char* host;
    const char* path;
    const char* header;
  } cases[] = {
      {"dl.abc.test", "/files/deep/x.zip", "deep=3; files=2; site=1"},
      {"DL.ABC.TEST", "/files/a.zip?x=/files/deep/", "files=2; site=1"},
      {"dl.abc.test", "/filesystem", "site=1"},
      {"dl.abc.test", "/files", "files=2; site=1"},
      {"dl.abc.test", "/files?q=1", "files=2; site=1"},
      {"dl.abc.test", "/files/deep?", "deep=3; files=2; site=1"},
      {"abc.test", "/files/x", "site=1"},
      {"www.abc.test", "", "site=1"},
      {"xabc.test", "/", ""},
      {"x.dl.abc.test", "/files/", "files=2; site=1"},
      {"other.test.x", "/any", "other=4"},
      {"nothing.test", "/", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + c.path);
    EXPECT_EQ(jar.CookieHeader(c.host, c.path), c.header);
  }
}

TEST_F(CookieJarTest, SavedSlotsRoundTrip) {
  {
    // The inner scope ends this jar before the next one is made, so the entries can come back only
    // through the settings.
    CookieJar jar = makeJar();
    for (int i = 0; i < 8; ++i)
      jar.StoreCookie("h" + std::to_string(i) + ".abc.test", "/p", i % 2 ? "60" : "",
                      "n" + std::to_string(i) + "=v" + std::to_string(i));
    jar.SaveCookies();
  }
  // Eight entries were stored, but only the first five in jar order are saved, in slots 0 to 4.
  // The entries for h5 to h7 are lost.
  EXPECT_EQ(GetSetting("", "Cookie-4-Name", ""), "n4");
  EXPECT_EQ(GetSetting("", "Cookie-5-Domain", "none"), "none");

  // Moving the clock makes a stamp that was loaded differ from one set by the new jar.
  now_ += 1000;
  CookieJar next = makeJar();
  // Making a jar reads nothing; the first store does.
  EXPECT_FALSE(next.loaded());
  // y ends up behind x although it was stored later, so a new entry goes before some entry of its
  // domain, not always the first one. Do not rely on the order within one domain.
  next.SetCookieFromHeader("x=1; y=2; n3=new", "h3.abc.test", "/p/q");  // reads the slots once
  EXPECT_TRUE(next.loaded());
  // Saved entries come back once each, in slot order; the new ones are placed by domain, and
  // n3 updated the saved entry in place.
  expectContents(next, {{"h0.abc.test", "/p", "", "n0", "v0"},
                        {"h1.abc.test", "/p", "60", "n1", "v1"},
                        {"h2.abc.test", "/p", "", "n2", "v2"},
                        {"h3.abc.test", "/p", "", "x", "1"},
                        {"h3.abc.test", "/p", "", "y", "2"},
                        {"h3.abc.test", "/p", "", "n3", "new"},
                        {"h4.abc.test", "/p", "", "n4", "v4"}});
  // Loading keeps the stamp that was saved, while the update of n3 at index 5 sets a new one.
  EXPECT_EQ(next.at(0).added, now_ - 1000);
  EXPECT_EQ(next.at(5).added, now_);
}

// Fills the slots by hand with just a domain and a name, which is enough for an entry to load. The
// names differ, so the five slots give five entries despite their common domain.
TEST_F(CookieJarTest, SavingFewerEntriesLeavesHigherSlotsAlone) {
  for (int slot = 0; slot < 5; ++slot) {
    SetSetting("", "Cookie-" + std::to_string(slot) + "-Domain", "old.abc.test");
    SetSetting("", "Cookie-" + std::to_string(slot) + "-Name", "old" + std::to_string(slot));
  }
  CookieJar jar = makeJar();
  jar.LoadCookies();
  ASSERT_EQ(jar.size(), 5u);
  CookieJar fresh = makeJar();  // a jar that never loaded: only its own two entries
  fresh.StoreCookie("a.abc.test", "/", "", "a=1");
  ASSERT_EQ(fresh.size(), 6u);  // StoreCookie read the five saved ones first

  // Slot 1 is now a gap. The count of 4 shows that loading skips it and goes on; stopping there
  // would give 1. The sixth entry of the jar above is not counted, as it was never saved.
  SetSetting("", "Cookie-1-Domain", "");  // an empty domain marks an unused slot
  CookieJar two = makeJar();
  two.LoadCookies();
  EXPECT_EQ(two.size(), 4u);
}

TEST_F(CookieJarTest, TwoEntriesOverwriteOnlySlotsZeroAndOne) {
  for (int slot = 0; slot < 5; ++slot)
    SetSetting("", "Cookie-" + std::to_string(slot) + "-Value", "kept" + std::to_string(slot));
  CookieJar jar = makeJar();  // every saved slot lacks a domain: nothing is read
  jar.StoreCookie("a.abc.test", "/x", "5", "a=1");
  jar.StoreCookie("b.abc.test", "/", "", "b=2");
  ASSERT_EQ(jar.size(), 2u);
  // Writes only as many slots as there are entries. The leftover values in slots 2 to 4 stay, but
  // with no domain there a later load still passes over them.
  jar.SaveCookies();
  struct Case {
    const char* name;
    const char* value;
  } cases[] = {{"Cookie-0-Domain", "a.abc.test"},
               {"Cookie-0-Path", "/x"},
               {"Cookie-0-Expire", "5"},
               {"Cookie-0-Name", "a"},
               {"Cookie-0-Value", "1"},
               {"Cookie-1-Value", "2"},
               {"Cookie-2-Value", "kept2"},
               {"Cookie-4-Value", "kept4"},
               {"Cookie-2-Domain", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GetSetting("", c.name, ""), c.value);
  }
  EXPECT_EQ(GetSetting("", "Cookie-0-Added", 0), now_);
#ifndef _WIN32  // the registry keeps Windows settings, under the user's own key
  // Cookie values are credentials: nobody but the user may read the stored files.
  size_t files = 0;
  // Both environment variables name this folder, so every regular file that the store or the lock
  // leaves here is checked.
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.path())) {
    if (!e.is_regular_file()) continue;
    ++files;
    SCOPED_TRACE(e.path().string());
    const auto perms = e.status().permissions();
    EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none);
  }
  // Without this the loop would pass on an empty folder and prove nothing.
  EXPECT_GT(files, 0u);
#endif
}

// A second holder of the same named lock stands in for another process; StoreCookie must wait
// until it lets go and then finish its work.
TEST_F(CookieJarTest, StoringWaitsForTheSharedLock) {
  CookieJar jar = makeJar();
  std::atomic<bool> done{false};
  CSafeSingleLock peer(CookieJar::kLockName, false);
  // Taken before the thread starts, so the store is sure to meet a held lock, and a failed ASSERT
  // cannot leave a running thread behind.
  ASSERT_TRUE(peer.Lock(1000));
  std::thread store([&] {
    jar.StoreCookie("a.abc.test", "/", "", "a=1");
    done = true;
  });
  // Well inside the lock's give-up time (7 x 200 ms), even on a loaded machine.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // This must not be an ASSERT: returning here would destroy a thread that was not joined, which
  // ends the program. If the thread has not started yet the check still holds, so a slow machine
  // cannot fail it.
  EXPECT_FALSE(done);
  peer.Unlock();
  // The jar is not read until the thread has ended, so the two never use it at the same time.
  store.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(jar.size(), 1u);
}

}  // namespace
