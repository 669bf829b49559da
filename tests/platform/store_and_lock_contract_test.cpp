// What the settings store and named locks promise through their interfaces alone, so that the
// same cases hold for every back-end: the on-disk tree here, the registry and named semaphores
// in the Windows build (run under Wine).
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/named_lock.h"
#include "platform/paths.h"
#include "platform/settings_store.h"

namespace {

namespace fs = std::filesystem;
using platform::NamedLock;
using platform::RegistryRoot;
using platform::RegistryValue;
using platform::SettingsStore;
using platform::ValueType;

// Checks the settings store and named locks through their public calls alone, each test in a fresh
// temporary folder. The store fixture points HAULMARK_REGISTRY_DIR at that folder before a test
// asks for a store, and restores the variable before deleting the folder. The lock fixture builds
// on it and sends XDG_RUNTIME_DIR to the same folder. Store tests write, then read back, list or
// delete; lock tests let several objects or threads compete for one name.
class StoreContractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "hm-contract-XXXXXX").string();
    // mkdtemp overwrites the X's in place, so it needs the string's writable buffer; afterwards
    // pattern holds the real path.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // Copied, because the change on the next line may invalidate getenv's pointer. An empty
    // optional means the variable was unset, which differs from set but empty.
    if (const char* old = std::getenv("HAULMARK_REGISTRY_DIR")) saved_ = old;
    ASSERT_TRUE(platform::SetEnvironment("HAULMARK_REGISTRY_DIR", dir_.c_str()));
  }
  void TearDown() override {
    platform::SetEnvironment("HAULMARK_REGISTRY_DIR", saved_ ? saved_->c_str() : nullptr);
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the tear-down.
    fs::remove_all(dir_, ec);
  }

  static SettingsStore user() { return SettingsStore::forRoot(RegistryRoot::CurrentUser); }

  std::string dir_;
  std::optional<std::string> saved_;
};

TEST_F(StoreContractTest, ValuesOfEveryKindComeBackAsWritten) {
  SettingsStore store = user();
  struct Case {
    const char* name;
    std::string text;
  };
  // WithNul passes its length, 4, because a plain literal would end at the first NUL and lose "b"
  // and the trailing NUL. The empty name addresses the key's default value, and Big sits exactly
  // on the size limit.
  const Case strings[] = {
      {"Plain", "proxy.example:3128"},
      {"Empty", ""},
      {"Utf8", "caf\xc3\xa9 \xe2\x82\xac"},
      {"NotUtf8", "\xff\xfe\x80 raw"},
      {"WithNul", std::string("a\0b\0", 4)},
      {"Lines", "one\r\ntwo\n"},
      {"", "the default value"},
      {"Big", std::string(SettingsStore::kMaxValueBytes, 'x')},
  };
  for (const Case& c : strings) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(store.writeString("Software\\Contract", c.name, c.text), 0);
    RegistryValue v;
    ASSERT_EQ(store.readValue("Software\\Contract", c.name, &v), 0);
    EXPECT_EQ(v.type, ValueType::String);
    EXPECT_EQ(v.text, c.text);
  }
  // The last two numbers exceed 2147483647, so a back-end that goes through a signed 32-bit number
  // would be caught.
  for (uint32_t n : {0u, 1u, 4000000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(n);
    ASSERT_EQ(store.writeDword("Software\\Contract", "Count", n), 0);
    RegistryValue v;
    ASSERT_EQ(store.readValue("Software\\Contract", "Count", &v), 0);
    EXPECT_EQ(v.type, ValueType::Dword);
    EXPECT_EQ(v.dword, n);
  }
  // One byte over the limit is refused outright: the read that follows must find no value, not a
  // truncated one.
  EXPECT_EQ(store.writeString("Software\\Contract", "TooBig",
                              std::string(SettingsStore::kMaxValueBytes + 1, 'x')),
            EFBIG);
  RegistryValue v;
  EXPECT_EQ(store.readValue("Software\\Contract", "TooBig", &v), ENOENT);
}

TEST_F(StoreContractTest, NamesAreCaseInsensitive) {
  SettingsStore store = user();
  ASSERT_EQ(store.writeDword("Software\\Orvane\\SharedConfig", "BusyPause", 15), 0);
  RegistryValue v;
  ASSERT_EQ(store.readValue("SOFTWARE\\orvane\\sharedCONFIG", "busypause", &v), 0);
  EXPECT_EQ(v.dword, 15u);
  // A third spelling must replace the 15, leaving one value of 60 rather than two side by side.
  ASSERT_EQ(store.writeDword("software\\ORVANE\\SharedConfig", "BUSYPAUSE", 60), 0);
  std::vector<RegistryValue> values;
  ASSERT_EQ(store.listValues("Software\\Orvane\\SharedConfig", &values), 0);
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].dword, 60u);
  std::vector<std::string> keys;
  ASSERT_EQ(store.listSubkeys("Software", &keys), 0);
  // Listed names come back in lower case, although the writes spelled this key "Orvane" and
  // "ORVANE".
  EXPECT_EQ(keys, std::vector<std::string>{"orvane"});
}

TEST_F(StoreContractTest, BadPathsAreRefusedAndTouchNothing) {
  SettingsStore store = user();
  // Covers "." and ".." as components, and the empty components made by a doubled, leading or
  // trailing backslash.
  const char* paths[] = {"..", "a\\..", "..\\x", "a\\\\b", "\\a", "a\\", ".", "a\\.\\b"};
  for (const char* p : paths) {
    SCOPED_TRACE(p);
    RegistryValue v;
    EXPECT_EQ(store.writeDword(p, "x", 1), EINVAL);
    EXPECT_EQ(store.readValue(p, "x", &v), EINVAL);
    EXPECT_EQ(store.deleteKeyTree(p), EINVAL);
    EXPECT_FALSE(store.keyExists(p));
  }
  // The empty path means the root itself, as in the listing below, and a root must not be deleted
  // whole.
  EXPECT_EQ(store.deleteKeyTree(""), EINVAL);
  std::vector<std::string> keys;
  store.listSubkeys("", &keys);
  EXPECT_TRUE(keys.empty());
}

TEST_F(StoreContractTest, KeyTreesAreRemovedWholeAndOnlyThemselves) {
  SettingsStore store = user();
  ASSERT_EQ(store.writeDword("Software\\Orvane\\HaulmarkParcel\\CustomizedApps", "One", 1), 0);
  ASSERT_EQ(store.writeString("Software\\Orvane\\HaulmarkParcel\\One\\Deep\\Deeper", "x", "y"), 0);
  ASSERT_EQ(store.writeString("Software\\Orvane\\Other", "Keep", "me"), 0);
  // This key has no values of its own; its subkeys alone make it non-empty.
  EXPECT_FALSE(store.isKeyEmpty("Software\\Orvane\\HaulmarkParcel"));
  // A missing key also counts as empty, so only keyExists can tell the two apart.
  EXPECT_TRUE(store.isKeyEmpty("Software\\Orvane\\HaulmarkParcel\\Missing"));
  EXPECT_EQ(store.deleteValue("Software\\Orvane\\HaulmarkParcel\\CustomizedApps", "One"), 0);
  EXPECT_TRUE(store.isKeyEmpty("Software\\Orvane\\HaulmarkParcel\\CustomizedApps"));
  EXPECT_TRUE(store.keyExists("Software\\Orvane\\HaulmarkParcel\\CustomizedApps"));

  EXPECT_EQ(store.deleteKeyTree("Software\\Orvane\\HaulmarkParcel"), 0);
  EXPECT_FALSE(store.keyExists("Software\\Orvane\\HaulmarkParcel"));
  EXPECT_EQ(store.deleteKeyTree("Software\\Orvane\\HaulmarkParcel"), ENOENT);
  RegistryValue v;
  ASSERT_EQ(store.readValue("Software\\Orvane\\Other", "Keep", &v), 0);
  EXPECT_EQ(v.text, "me");
  // Other roots are other trees.
  EXPECT_FALSE(
      SettingsStore::forRoot(RegistryRoot::LocalMachine).keyExists("Software\\Orvane\\Other"));
}

// Locks are per user; the tests keep theirs apart from the user's own where the system allows.
class LockContractTest : public StoreContractTest {
 protected:
  void SetUp() override {
    // The base goes first because it creates dir_, which the redirect below needs.
    StoreContractTest::SetUp();
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) savedRuntime_ = old;
    platform::SetEnvironment("XDG_RUNTIME_DIR", dir_.c_str());
  }
  void TearDown() override {
    platform::SetEnvironment("XDG_RUNTIME_DIR", savedRuntime_ ? savedRuntime_->c_str() : nullptr);
    StoreContractTest::TearDown();
  }

  std::optional<std::string> savedRuntime_;
};

TEST_F(LockContractTest, TwoObjectsExcludeEachOtherEvenInOneThread) {
  NamedLock a("same"), b("same");
  ASSERT_EQ(a.openError(), 0);
  ASSERT_TRUE(a.tryAcquire(0));
  EXPECT_TRUE(a.tryAcquire(0));  // held already
  EXPECT_FALSE(b.tryAcquire(0));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(b.tryAcquire(120));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  // One release is enough although a was acquired twice: repeated acquires are not counted, or b
  // would fail next.
  a.release();
  EXPECT_TRUE(b.tryAcquire(0));
  b.release();
  {
    NamedLock c("same");
    ASSERT_TRUE(c.tryAcquire(0));
  }  // released by its destructor
  EXPECT_TRUE(a.tryAcquire(0));
}

TEST_F(LockContractTest, NamesThatLookAlikeAreDifferentLocks) {
  // Any scheme that maps names to files must keep these apart: "a/b" and "a%2Fb" would meet if "%"
  // were not escaped too, and the two 400-character names differ only in their last character, so
  // cutting them short would merge them.
  const std::string names[] = {"a/b",
                               "a%2Fb",
                               "a\\b",
                               ".x",
                               "%2Ex",
                               "caf\xc3\xa9",
                               "caf%C3%A9",
                               "",
                               "%",
                               std::string(400, 'n'),
                               std::string(399, 'n') + "m"};
  // Keeps every lock held to the end, so two names that collide would make the later tryAcquire
  // fail.
  std::vector<std::unique_ptr<NamedLock>> held;
  for (const std::string& n : names) {
    SCOPED_TRACE(n.substr(0, 20));
    held.push_back(std::make_unique<NamedLock>(n));
    ASSERT_EQ(held.back()->openError(), 0);
    EXPECT_TRUE(held.back()->tryAcquire(0));
  }
  // A genuine repeat must fail, which shows that the earlier locks are still held.
  NamedLock again("a/b");
  EXPECT_FALSE(again.tryAcquire(0));
}

TEST_F(LockContractTest, WaitersGetInWhenTheHolderLetsGo) {
  NamedLock holder("handover");
  ASSERT_TRUE(holder.tryAcquire(0));
  // The waiters add 1 and 10, so the sum tells who got in: 11 is both, 10 only the timed one.
  std::atomic<int> got{0};
  std::thread infinite([&] {
    NamedLock l("handover");
    if (l.tryAcquire(NamedLock::kInfinite)) got += 1;
  });
  std::thread timed([&] {
    NamedLock l("handover");
    if (l.tryAcquire(5000)) got += 10;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(got.load(), 0);
  // One release serves both waiters: the first to get in frees the lock when its l is destroyed at
  // the end of its thread.
  holder.release();
  infinite.join();
  timed.join();
  EXPECT_EQ(got.load(), 11);
}

TEST_F(LockContractTest, ThreadsNeverHoldTheLockTogether) {
  std::atomic<int> inside{0}, overlaps{0}, entries{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // One object per thread, since exclusion works between objects and a holder's own repeat
      // succeeds.
      NamedLock lock("threads");
      for (int i = 0; i < 50; ++i) {
        if (!lock.tryAcquire(NamedLock::kInfinite)) continue;
        // fetch_add returns the earlier count: 0 when alone, 1 or more when another thread is
        // inside.
        if (inside.fetch_add(1) != 0) overlaps++;
        entries++;
        std::this_thread::yield();
        // Must come before the release, or the next holder could still see 1 and count a false
        // overlap.
        inside.fetch_sub(1);
        lock.release();
      }
    });
  }
  for (std::thread& t : threads)
    t.join();
  // 4 threads times 50 rounds; a failed acquire skips its round and would leave the total short.
  EXPECT_EQ(entries.load(), 200);
  EXPECT_EQ(overlaps.load(), 0);
}

}  // namespace
