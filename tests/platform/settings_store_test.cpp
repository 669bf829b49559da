/*
 * Runs SettingsStore against a real folder tree: the fixture gives each test a fresh temporary
 * folder and points HAULMARK_REGISTRY_DIR at it. Tests write and read back through the store and
 * compare error numbers. Some also inspect or plant files directly, so they depend on the layout
 * on disk: lower-case key folders, and value files whose names begin with '='. The last two tests
 * fork writers over the same folder, where payload() builds text that describes itself and
 * isWhole() detects a cut or mixed value.
 */
#include "platform/settings_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using platform::RegistryRoot;
using platform::RegistryValue;
using platform::SettingsStore;
using platform::ValueType;

// "<tag>|<n>|<n filler bytes>|end", the filler byte depending on the tag: a truncated value, or
// one mixing two writes, fails the check.
char fillerFor(const std::string& tag) {
  // Unsigned arithmetic wraps, so a long tag is harmless. The tag "w0" gives 119 * 31 + 48 = 3737,
  // and 3737 % 26 = 19 picks 't', while "w1" picks 'u'. The result is a lower-case letter and so
  // never the '|' that isWhole() searches for.
  unsigned h = 0;
  for (char c : tag)
    h = h * 31 + static_cast<unsigned char>(c);
  return static_cast<char>('a' + h % 26);
}

std::string payload(const std::string& tag, size_t n) {
  // payload("ab", 3) is "ab|3|lll|end". The tag must hold no '|' itself, because isWhole() takes
  // the first one as the tag's end.
  return tag + "|" + std::to_string(n) + "|" + std::string(n, fillerFor(tag)) + "|end";
}

// Recomputes from the tag and the count what payload() must have produced. The tag is handed out
// only on success; otherwise the caller's string keeps its old content.
bool isWhole(const std::string& s, std::string* tag = nullptr) {
  size_t bar1 = s.find('|');
  if (bar1 == std::string::npos) return false;
  size_t bar2 = s.find('|', bar1 + 1);
  if (bar2 == std::string::npos) return false;
  std::string t = s.substr(0, bar1);
  size_t n = std::strtoul(s.substr(bar1 + 1, bar2 - bar1 - 1).c_str(), nullptr, 10);
  // The total length must match exactly. For "ab|3|lll|end" the second bar is at 4, so 4 + 1 + 3 +
  // 4 = 12 characters are expected, with "|end" starting at 8.
  if (s.size() != bar2 + 1 + n + 4 || s.compare(bar2 + 1 + n, 4, "|end") != 0) return false;
  // The first character after the second bar that is not filler must be the closing bar, so a
  // single byte from another write is noticed. With n = 0 the closing bar follows at once.
  if (s.find_first_not_of(fillerFor(t), bar2 + 1) != bar2 + 1 + n) return false;
  if (tag) *tag = t;
  return true;
}

// Holds the temporary folder and the caller's environment value. The variable is process-wide, so
// it has to be put back after each test.
class SettingsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/hm-settings-store-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // Copied into a string before setenv, which may invalidate the pointer that getenv returned.
    if (const char* old = std::getenv("HAULMARK_REGISTRY_DIR")) saved_ = old;
    setenv("HAULMARK_REGISTRY_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    // The optional keeps "was not set" apart from "was set to an empty string"; the two are
    // restored differently.
    if (saved_) {
      setenv("HAULMARK_REGISTRY_DIR", saved_->c_str(), 1);
    } else {
      unsetenv("HAULMARK_REGISTRY_DIR");
    }
    // With an error code remove_all reports failure without throwing, so a folder that cannot be
    // cleaned up does not fail the test.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // The same folder the store derives for CurrentUser while the override is set, which
  // RootsFollowTheEnvironment checks.
  std::string root() const { return dir_ + "/HKCU"; }

  std::string dir_;
  std::optional<std::string> saved_;
};

TEST_F(SettingsStoreTest, RootsFollowTheEnvironment) {
  EXPECT_EQ(SettingsStore::rootDirFor(RegistryRoot::CurrentUser), dir_ + "/HKCU");
  EXPECT_EQ(SettingsStore::rootDirFor(RegistryRoot::LocalMachine), dir_ + "/HKLM");
  EXPECT_EQ(SettingsStore::forRoot(RegistryRoot::ClassesRoot).rootDir(), dir_ + "/HKCR");
  // Without the override the user's root follows XDG_CONFIG_HOME, while the two machine-wide roots
  // stay below /etc.
  unsetenv("HAULMARK_REGISTRY_DIR");
  std::optional<std::string> config;
  if (const char* c = std::getenv("XDG_CONFIG_HOME")) config = c;
  setenv("XDG_CONFIG_HOME", "/some/config", 1);
  EXPECT_EQ(SettingsStore::rootDirFor(RegistryRoot::CurrentUser),
            "/some/config/haulmark/registry/HKCU");
  EXPECT_EQ(SettingsStore::rootDirFor(RegistryRoot::LocalMachine), "/etc/haulmark/registry/HKLM");
  EXPECT_EQ(SettingsStore::rootDirFor(RegistryRoot::ClassesRoot), "/etc/haulmark/registry/HKCR");
  config ? setenv("XDG_CONFIG_HOME", config->c_str(), 1) : unsetenv("XDG_CONFIG_HOME");
  setenv("HAULMARK_REGISTRY_DIR", dir_.c_str(), 1);
}

TEST_F(SettingsStoreTest, ValuesRoundTripWithTheirType) {
  SettingsStore store(root());
  // The explicit length of 20 keeps the text after the NUL, which would otherwise end the literal
  // at 15 characters. The "%41" would come back as "A" if a percent sign were decoded without
  // having been escaped.
  const std::string odd("line\nbreak %41 \0 nul", 20);
  // 4000000000 is above 2147483647, so a value that passed through a signed 32-bit number would
  // not survive.
  ASSERT_EQ(store.writeDword("Software\\Test", "Count", 4000000000u), 0);
  ASSERT_EQ(store.writeString("Software\\Test", "Text", odd), 0);
  // The empty name is a valid value name, the key's default value. It differs from the next case,
  // a named value whose text is empty.
  ASSERT_EQ(store.writeString("Software\\Test", "", "default"), 0);
  ASSERT_EQ(store.writeString("Software\\Test", "Empty", ""), 0);
  RegistryValue v;
  ASSERT_EQ(store.readValue("Software\\Test", "Count", &v), 0);
  EXPECT_EQ(v.type, ValueType::Dword);
  EXPECT_EQ(v.dword, 4000000000u);
  ASSERT_EQ(store.readValue("Software\\Test", "Text", &v), 0);
  EXPECT_EQ(v.type, ValueType::String);
  EXPECT_EQ(v.text, odd);
  ASSERT_EQ(store.readValue("Software\\Test", "", &v), 0);
  EXPECT_EQ(v.text, "default");
  ASSERT_EQ(store.readValue("Software\\Test", "Empty", &v), 0);
  EXPECT_EQ(v.text, "");
  // Rewriting a value may change its type.
  ASSERT_EQ(store.writeString("Software\\Test", "Count", "now text"), 0);
  ASSERT_EQ(store.readValue("Software\\Test", "Count", &v), 0);
  EXPECT_EQ(v.type, ValueType::String);
  // A missing value and a missing key give the same error, so a caller cannot tell them apart by
  // it.
  EXPECT_EQ(store.readValue("Software\\Test", "Missing", &v), ENOENT);
  EXPECT_EQ(store.readValue("Software\\Nowhere", "Count", &v), ENOENT);
  EXPECT_EQ(store.deleteValue("Software\\Test", "Text"), 0);
  EXPECT_EQ(store.readValue("Software\\Test", "Text", &v), ENOENT);
  EXPECT_EQ(store.deleteValue("Software\\Test", "Text"), ENOENT);
}

TEST_F(SettingsStoreTest, NamesAreCaseInsensitiveAndKeepTheirSpelling) {
  SettingsStore store(root());
  ASSERT_EQ(store.writeDword("Software\\Orvane\\SharedConfig", "BusyPause", 15), 0);
  RegistryValue v;
  ASSERT_EQ(store.readValue("SOFTWARE\\orvane\\sharedCONFIG", "busypause", &v), 0);
  EXPECT_EQ(v.dword, 15u);
  EXPECT_EQ(v.name, "BusyPause");
  // Writing under another spelling replaces the one value and takes over the new spelling; a
  // second entry would make the list below two long.
  ASSERT_EQ(store.writeDword("software\\ORVANE\\SharedConfig", "BUSYPAUSE", 60), 0);
  std::vector<RegistryValue> values;
  ASSERT_EQ(store.listValues("Software\\Orvane\\SharedConfig", &values), 0);
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].dword, 60u);
  EXPECT_EQ(values[0].name, "BUSYPAUSE");
  std::vector<std::string> keys;
  ASSERT_EQ(store.listSubkeys("Software", &keys), 0);
  // Unlike a value, a key is listed in lower case, not as it was first written.
  EXPECT_EQ(keys, std::vector<std::string>{"orvane"});
}

TEST_F(SettingsStoreTest, OddNamesStayInsideTheirKeyAndApart) {
  SettingsStore store(root());
  // "a/b" and "a%2Fb" would share one folder if the slash were escaped as %2F but the percent sign
  // left alone. "=x" resembles a value file, and the names with leading dots resemble hidden or
  // parent entries.
  const std::string keys[] = {"a/b", "a%2Fb", ".hidden", "=x", "..x", std::string("c\x01", 2)};
  // A backslash separates keys in a path but is an ordinary character in a value name, so
  // "..\\..\\evil" must be stored as a name and not followed.
  const std::string names[] = {"a/b", "a%2Fb", "..\\..\\evil", "=", ".", std::string("\n", 1)};
  for (const std::string& k : keys) {
    for (const std::string& n : names) {
      SCOPED_TRACE(k + " / " + n);
      ASSERT_EQ(store.writeString("Software\\" + k, n, k + "=" + n), 0);
    }
  }
  // Reading starts only after all 36 writes, so two names sharing a file would show up as one
  // having overwritten the other.
  for (const std::string& k : keys) {
    for (const std::string& n : names) {
      SCOPED_TRACE(k + " / " + n);
      RegistryValue v;
      ASSERT_EQ(store.readValue("Software\\" + k, n, &v), 0);
      EXPECT_EQ(v.text, k + "=" + n);
      EXPECT_EQ(v.name, n);
    }
  }
  std::vector<std::string> listed;
  ASSERT_EQ(store.listSubkeys("Software", &listed), 0);
  EXPECT_EQ(listed.size(), std::size(keys));
  // Nothing was written outside the root, and every file is a folder, a value or nothing.
  for (const auto& e : fs::directory_iterator(dir_))
    EXPECT_EQ(e.path().filename(), "HKCU");
  for (const auto& e : fs::recursive_directory_iterator(root())) {
    EXPECT_TRUE(e.is_directory() || e.path().filename().string()[0] == '=') << e.path();
  }
}

TEST_F(SettingsStoreTest, PathsThatCouldLeaveTheRootAreRejected) {
  // The store's root lies one level deeper than usual, so a ".." that got through would land in
  // root(), still inside the temporary folder and visible to the last check.
  SettingsStore store(root() + "/inner");
  const char* paths[] = {"..", "a\\..", "..\\x", "a\\\\b", "\\a", "a\\", ".", "a\\.\\b"};
  for (const char* p : paths) {
    SCOPED_TRACE(p);
    RegistryValue v;
    EXPECT_EQ(store.writeDword(p, "x", 1), EINVAL);
    EXPECT_EQ(store.readValue(p, "x", &v), EINVAL);
    EXPECT_EQ(store.deleteKeyTree(p), EINVAL);
    EXPECT_FALSE(store.keyExists(p));
  }
  // Rejected calls also leave no trace: not even the store's own root folder has been created.
  EXPECT_FALSE(fs::exists(root()));
}

TEST_F(SettingsStoreTest, FoldersAndFilesAreReadableByTheUserAlone) {
  // With an empty umask the system strips no permission bits, so the tight modes must come from
  // the store itself. The old mask is put back before the first assertion, which could leave the
  // test early.
  mode_t old = umask(0);
  SettingsStore store(root());
  int err = store.writeString("Software\\Orvane\\SharedConfig", "ProxyPassword", "secret");
  umask(old);
  ASSERT_EQ(err, 0);
  // Starts at dir_ and not at root(), so the HKCU folder itself is checked too.
  for (const auto& e : fs::recursive_directory_iterator(dir_)) {
    struct stat st;
    ASSERT_EQ(stat(e.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, e.is_directory() ? 0700u : 0600u) << e.path();
  }
}

TEST_F(SettingsStoreTest, IsKeyEmptyIgnoresLeftoverTemporaryFiles) {
  SettingsStore store(root());
  // A key that does not exist counts as empty.
  EXPECT_TRUE(store.isKeyEmpty("Software\\Apps"));
  ASSERT_EQ(store.writeDword("Software\\Apps", "One", 1), 0);
  EXPECT_FALSE(store.isKeyEmpty("Software\\Apps"));
  EXPECT_FALSE(store.isKeyEmpty("Software"));  // a subkey only
  ASSERT_EQ(store.deleteValue("Software\\Apps", "One"), 0);
  std::ofstream(root() + "/software/apps/.tmp.999999.0") << "half a write";
  EXPECT_TRUE(store.isKeyEmpty("Software\\Apps"));
  // Deleting the last value leaves the key in place; empty and absent are different states.
  EXPECT_TRUE(store.keyExists("Software\\Apps"));
}

TEST_F(SettingsStoreTest, DeleteKeyTreeRemovesEverythingBelowTheKeyOnly) {
  SettingsStore store(root());
  ASSERT_EQ(store.writeDword("Software\\Orvane\\HaulmarkParcel\\SharedConfig", "A", 1), 0);
  ASSERT_EQ(store.writeDword("Software\\Orvane\\HaulmarkParcel\\App\\Deep\\Deeper", "B", 2), 0);
  ASSERT_EQ(store.writeDword("Software\\Orvane\\HaulmarkParcel", "", 3), 0);
  ASSERT_EQ(store.writeDword("Software\\Orvane\\Sibling", "C", 4), 0);
  // A folder that still holds a file cannot be removed, so the deletion below can succeed only if
  // such leftovers go as well.
  std::ofstream(root() + "/software/orvane/haulmarkparcel/.tmp.1.2") << "left by a kill";

  // The empty path names the root itself. Deleting that would take every key with it, so it is
  // refused.
  EXPECT_EQ(store.deleteKeyTree(""), EINVAL);
  EXPECT_TRUE(store.keyExists("Software\\Orvane\\HaulmarkParcel\\App\\Deep\\Deeper"));

  EXPECT_EQ(store.deleteKeyTree("software\\orvane\\HAULMARKPARCEL"), 0);
  EXPECT_FALSE(store.keyExists("Software\\Orvane\\HaulmarkParcel"));
  EXPECT_TRUE(store.keyExists("Software\\Orvane\\Sibling"));
  EXPECT_EQ(store.deleteKeyTree("Software\\Orvane\\HaulmarkParcel"), ENOENT);
}

// Makes a folder's entries undeletable: read-only for a normal user, immutable for root.
bool makeUndeletable(const std::string& dir, bool on) {
  // Taking away write permission stops a normal user from removing entries, but root passes over
  // permission bits and needs the immutable flag below.
  if (geteuid() != 0) return chmod(dir.c_str(), on ? 0500 : 0700) == 0;
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  int flags = 0;
  // The flags are read first so that only the one bit changes. A file system without such flags
  // fails here, and the caller then skips its test.
  bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  close(fd);
  return ok;
}

TEST_F(SettingsStoreTest, DeleteKeyTreeStopsAtTheFirstFailure) {
  SettingsStore store(root());
  ASSERT_EQ(store.writeDword("Software\\T\\Stuck", "Inner", 1), 0);
  ASSERT_EQ(store.writeDword("Software\\T", "Own", 2), 0);
  const std::string stuck = root() + "/software/t/stuck";
  if (!makeUndeletable(stuck, true)) GTEST_SKIP() << "cannot make a folder undeletable here";
  int err = store.deleteKeyTree("Software\\T");
  // Undone before any check, since otherwise the fixture could not remove the temporary folder
  // either.
  makeUndeletable(stuck, false);
  // A normal user gets EACCES from the missing write permission, root gets EPERM from the
  // immutable flag.
  EXPECT_TRUE(err == EACCES || err == EPERM) << err;
  // The key's own values are removed after its subkeys, so they are still there.
  RegistryValue v;
  EXPECT_EQ(store.readValue("Software\\T", "Own", &v), 0);
  EXPECT_EQ(store.readValue("Software\\T\\Stuck", "Inner", &v), 0);
  // After a failed deletion the same call can simply be repeated once the obstacle is gone.
  EXPECT_EQ(store.deleteKeyTree("Software\\T"), 0);
}

// Runs fn in a child process; the child exits with 0 when fn returns true.
pid_t runChild(const std::function<bool()>& fn) {
  // In the parent this returns the child's id, or -1 when fork fails, which is why callers assert
  // a positive id. The parent must also reap the child.
  pid_t pid = fork();
  if (pid == 0) {
    // The alarm's signal ends the child after a minute, so a writer that loops or hangs does not
    // outlive a parent that gave up.
    alarm(60);
    // _exit skips the exit handlers and the output buffers copied from the parent, which would
    // otherwise run or be printed twice.
    _exit(fn() ? 0 : 1);
  }
  return pid;
}

TEST_F(SettingsStoreTest, TwoProcessesWritingAtOnceLoseNothingAndNeverTear) {
  constexpr int kValues = 80;
  const std::string key = "Software\\Orvane\\HaulmarkParcel\\SharedConfig";
  SettingsStore store(root());
  pid_t writers[2];
  for (int w = 0; w < 2; ++w) {
    writers[w] = runChild([&, w] {
      SettingsStore mine(root());
      for (int i = 0; i < kValues; ++i) {
        std::string name = "w" + std::to_string(w) + "-" + std::to_string(i);
        std::string same = "same-" + name;
        // Both writers fight over "Same", while the other names belong to one writer each. The
        // lengths change from write to write, so the tail of a longer old value would be noticed.
        if (mine.writeString(key, name, payload(name, 1000 + 37 * i)) != 0 ||
            mine.writeString(key, "Same", payload(same, 2000 + 91 * (i % 11))) != 0 ||
            mine.writeDword(key, "Progress" + std::to_string(w), i) != 0)
          return false;
      }
      return true;
    });
    ASSERT_GT(writers[w], 0);
  }
  // Read while they write: a value is missing or whole, never empty or partial.
  int running = 2, reads = 0, torn = 0;
  // -1 marks a writer not yet reaped: waitpid with WNOHANG leaves the status alone while the child
  // runs, and a reaped child is not waited for again.
  int status[2] = {-1, -1};
  while (running > 0) {
    RegistryValue v;
    for (const char* name : {"Same", "w0-3", "w1-5"}) {
      int err = store.readValue(key, name, &v);
      if (err == 0) {
        ++reads;
        if (!isWhole(v.text)) ++torn;
      } else if (err != ENOENT) {
        ++torn;
      }
    }
    for (int w = 0; w < 2; ++w) {
      if (status[w] == -1 && waitpid(writers[w], &status[w], WNOHANG) == writers[w]) --running;
    }
  }
  for (int w = 0; w < 2; ++w) {
    ASSERT_TRUE(WIFEXITED(status[w]) && WEXITSTATUS(status[w]) == 0) << w;
  }
  EXPECT_EQ(torn, 0);
  // Without at least one successful read, the zero count of torn values would prove nothing.
  EXPECT_GT(reads, 0);
  for (int w = 0; w < 2; ++w) {
    for (int i = 0; i < kValues; ++i) {
      std::string name = "w" + std::to_string(w) + "-" + std::to_string(i);
      SCOPED_TRACE(name);
      RegistryValue v;
      std::string tag;
      ASSERT_EQ(store.readValue(key, name, &v), 0);
      EXPECT_TRUE(isWhole(v.text, &tag));
      EXPECT_EQ(tag, name);
    }
  }
  RegistryValue same;
  std::string tag;
  ASSERT_EQ(store.readValue(key, "Same", &same), 0);
  ASSERT_TRUE(isWhole(same.text, &tag));
  // Each writer's last text for "Same" carries number 79, so whichever process finished last, an
  // earlier number would mean a lost write.
  EXPECT_TRUE(tag == "same-w0-" + std::to_string(kValues - 1) ||
              tag == "same-w1-" + std::to_string(kValues - 1))
      << tag;
  std::vector<RegistryValue> all;
  ASSERT_EQ(store.listValues(key, &all), 0);
  // 2 * 80 own values plus "Same", "Progress0" and "Progress1" make 163.
  EXPECT_EQ(all.size(), 2u * kValues + 3);
}

TEST_F(SettingsStoreTest, AKillInTheMiddleOfWritingLeavesEveryValueWhole) {
  constexpr int kNames = 8;
  SettingsStore store(root());
  // Different delays let the kill land at different points of a round, each under its own key.
  for (int delayMs : {2, 5, 9, 14, 23, 37}) {
    SCOPED_TRACE(delayMs);
    const std::string key = "Software\\Kill" + std::to_string(delayMs);
    pid_t writer = runChild([&] {
      SettingsStore mine(root());
      for (uint32_t round = 0;; ++round) {
        for (int k = 0; k < kNames; ++k) {
          std::string tag = "r" + std::to_string(round) + "-v" + std::to_string(k);
          // No text is shorter than 150000 bytes, so much of the time goes into writing and the
          // kill has a good chance of interrupting one.
          mine.writeString(key, "v" + std::to_string(k),
                           payload(tag, 150000 + 10000 * (round % 9)));
        }
        // Written after the eight values, so once a reader sees "Rounds", each of them has been
        // written at least once. The parent waits for exactly this.
        mine.writeDword(key, "Rounds", round + 1);
      }
      return true;
    });
    ASSERT_GT(writer, 0);
    RegistryValue v;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (store.readValue(key, "Rounds", &v) != 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    kill(writer, SIGKILL);
    // Waits until the writer is really gone, so the values read below can no longer change.
    waitpid(writer, nullptr, 0);
    for (int k = 0; k < kNames; ++k) {
      SCOPED_TRACE(k);
      std::string tag;
      ASSERT_EQ(store.readValue(key, "v" + std::to_string(k), &v), 0);
      EXPECT_TRUE(isWhole(v.text, &tag));
      // A tag such as "r3-v5" is compared from the dash on: the kill may leave values from
      // different rounds side by side, but each must sit under its own name.
      EXPECT_EQ(tag.substr(tag.find('-')), "-v" + std::to_string(k));
    }
    ASSERT_EQ(store.readValue(key, "Rounds", &v), 0);
    EXPECT_EQ(v.type, ValueType::Dword);
    // Whatever the kill left behind, the key can still be removed.
    EXPECT_EQ(store.deleteKeyTree(key), 0);
  }
}

}  // namespace
