/*
 * Checks locks that are identified by name and backed by files, with contention from other objects
 * in one thread, from other threads and from child processes. Each test runs against its own
 * runtime folder, which the fixture sets through the environment before the body and removes
 * afterwards, so lock files never carry over between tests. Competing processes are played by
 * HolderProcess, whose start() reports whether the child obtained the lock. A zero timeout serves
 * throughout as an immediate probe of whether a lock is free.
 */
#include "platform/named_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

#include "tests/support/lock_holder.h"

using testing_support::HolderProcess;

namespace {

using Clock = std::chrono::steady_clock;
using platform::NamedLock;

// Rounds down to whole milliseconds, so a result of at least n means that n full milliseconds have
// passed.
int64_t msSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Points the runtime folder at a fresh temporary folder for each test.
class NamedLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X's in place.
    char tmpl[] = "/tmp/hm-named-lock-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // Copied before setenv, which may invalidate the pointer from getenv. The optional keeps "was
    // unset" apart from "was empty", so TearDown can restore either state.
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) saved_ = old;
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_) {
      setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
    std::filesystem::remove_all(dir_);
  }

  std::string dir_;
  std::optional<std::string> saved_;
};

// Escapes are a percent sign and two hex digits: "/" is byte 0x2F and gives "%2F". The percent
// sign is escaped too, so "50%" gives "50%25". Only a leading dot is escaped, hence "%2E." for
// "..". The empty name gets a lone "%", which no escaped name can equal. The string holding a NUL
// needs its explicit length of 7, or it would end early.
TEST_F(NamedLockTest, FileNamesAreEscapedAndReadable) {
  struct Case {
    std::string name;
    std::string file;
  } cases[] = {
      {"HM_Write", "HM_Write"},
      {"INI-list.ini", "INI-list.ini"},
      {"HMVerify-3-12", "HMVerify-3-12"},
      {"a/b", "a%2Fb"},
      {"a\\b", "a%5Cb"},
      {"50%", "50%25"},
      {"..", "%2E."},
      {".hidden", "%2Ehidden"},
      {"mid.dot", "mid.dot"},
      {std::string("nl\nnul\0", 7), "nl%0Anul%00"},
      {"\x7f", "%7F"},
      {"", "%"},
      {"Umlaut-\xc3\xa4", "Umlaut-\xc3\xa4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NamedLock::fileNameFor(c.name), c.file);
  }
}

TEST_F(NamedLockTest, LongNamesAreShortenedAndStayDistinct) {
  // The two names differ only in their last character, far beyond the 200 allowed, so a plain cut
  // would make them equal.
  std::string a(400, 'x'), b(400, 'x');
  b.back() = 'y';
  std::string fa = NamedLock::fileNameFor(a), fb = NamedLock::fileNameFor(b);
  EXPECT_LE(fa.size(), 200u);
  EXPECT_EQ(fa.substr(0, 100), a.substr(0, 100));
  EXPECT_NE(fa, fb);
  // An escape is never cut in half.
  std::string slashes(300, '/');
  std::string fs = NamedLock::fileNameFor(slashes);
  // Each slash becomes three characters, so the shortening mark must start at a multiple of 3; a
  // split escape would shift it by one or two.
  EXPECT_EQ(fs.find("%~") % 3, 0u);
  // Long distinct names still exclude only themselves.
  NamedLock la(a), lb(b);
  EXPECT_TRUE(la.tryAcquire(0));
  EXPECT_TRUE(lb.tryAcquire(0));
}

TEST_F(NamedLockTest, LockFilesLiveInAPrivateFolder) {
  NamedLock lock("HM_Cookies");
  ASSERT_EQ(lock.openError(), 0);
  EXPECT_EQ(NamedLock::lockFolder(), dir_ + "/haulmark-locks");
  struct stat st;
  ASSERT_EQ(stat(NamedLock::lockFolder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The file is there although nothing has acquired the lock: constructing the object creates it.
  ASSERT_EQ(stat((NamedLock::lockFolder() + "/HM_Cookies").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);
}

TEST_F(NamedLockTest, TwoObjectsInOneThreadExcludeEachOther) {
  NamedLock first("HM_Updating");
  NamedLock second("HM_Updating");
  ASSERT_TRUE(first.tryAcquire(0));
  EXPECT_TRUE(first.tryAcquire(0)) << "re-acquiring through the same object holds already";
  EXPECT_FALSE(second.tryAcquire(0));
  // One release undoes both acquisitions above, since they are not counted.
  first.release();
  EXPECT_FALSE(first.isHeld());
  EXPECT_TRUE(second.tryAcquire(0));
  {
    NamedLock third("HM_Updating");
    EXPECT_FALSE(third.tryAcquire(0));
  }
  second.release();
  {
    NamedLock scoped("HM_Updating");
    ASSERT_TRUE(scoped.tryAcquire(0));
  }  // destruction releases
  EXPECT_TRUE(first.tryAcquire(0));
}

TEST_F(NamedLockTest, NamesThatEscapeAlikeStayDifferentLocks) {
  const char* names[] = {"a/b", "a%2Fb", "A/B", ".x", "%2Ex", ""};
  // Keeps every lock held until the test ends, so each new name is tried against all earlier ones.
  std::vector<std::unique_ptr<NamedLock>> held;
  for (const char* n : names) {
    SCOPED_TRACE(n);
    held.push_back(std::make_unique<NamedLock>(n));
    EXPECT_TRUE(held.back()->tryAcquire(0));
  }
}

TEST_F(NamedLockTest, TimedAttemptGivesUpAfterItsTimeout) {
  NamedLock holder("HM_Write");
  ASSERT_TRUE(holder.tryAcquire(0));
  for (int64_t ms : {0, 40, 250}) {
    SCOPED_TRACE(ms);
    NamedLock waiter("HM_Write");
    auto start = Clock::now();
    EXPECT_FALSE(waiter.tryAcquire(ms));
    int64_t took = msSince(start);
    EXPECT_GE(took, ms);
    // The 500 ms of slack allows for a busy machine.
    EXPECT_LT(took, ms + 500);
  }
}

TEST_F(NamedLockTest, InfiniteAndTimedWaitsEndWhenTheHolderReleases) {
  for (int64_t timeout : {NamedLock::kInfinite, int64_t{5000}}) {
    SCOPED_TRACE(timeout);
    NamedLock holder("HM_FinishingOne");
    ASSERT_TRUE(holder.tryAcquire(0));
    std::thread releaser([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      holder.release();
    });
    NamedLock waiter("HM_FinishingOne");
    auto start = Clock::now();
    EXPECT_TRUE(waiter.tryAcquire(timeout));
    int64_t took = msSince(start);
    releaser.join();
    // The clock starts after the releaser thread does, so slightly less than its 300 ms may be
    // measured. The upper bound lies below the 5000 ms timeout, which shows that the release ended
    // the wait.
    EXPECT_GE(took, 250);
    EXPECT_LT(took, 3000);
  }
}

TEST_F(NamedLockTest, ThreadsExcludeEachOther) {
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> entries{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        NamedLock lock("HM_MakinSockets");
        // Half the threads block, half poll with a time-out.
        bool got = lock.tryAcquire(t % 2 ? NamedLock::kInfinite : 10000);
        if (!got) continue;
        // A previous count other than 0 means another thread is inside. The count drops again
        // before the lock is destroyed at the end of the iteration, so a correct handover is not
        // taken for an overlap.
        if (inside.fetch_add(1) != 0) overlaps++;
        entries++;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        inside.fetch_sub(1);
      }
    });
  }
  for (auto& th : threads)
    th.join();
  EXPECT_EQ(overlaps.load(), 0);
  // 4 threads times 40 rounds; an attempt that timed out would be missing here.
  EXPECT_EQ(entries.load(), 160);
}

TEST_F(NamedLockTest, LockHeldByAnotherProcessExcludesUntilReleased) {
  HolderProcess holder;
  ASSERT_TRUE(holder.start("HM_GErrMsg"));
  NamedLock lock("HM_GErrMsg");
  EXPECT_FALSE(lock.tryAcquire(150));
  holder.stop();
  // With no time to wait, this needs the lock to be free by the time stop() returns.
  EXPECT_TRUE(lock.tryAcquire(0));
  // And the other way round: the child cannot take what we hold.
  HolderProcess second;
  EXPECT_FALSE(second.start("HM_GErrMsg"));
}

// An ended object's file stays open for the next object of its name. That handle must never
// stand in for the lock: not in a child made by fork() (which would share it with its parent),
// and not once its file is gone from the folder (another process would lock a new file).
TEST_F(NamedLockTest, AKeptHandleIsNeverSharedWithAChildNorUsedOnceItsFileIsGone) {
  {
    NamedLock earlier("HM_Tracker");
    ASSERT_TRUE(earlier.tryAcquire(0));
  }
  HolderProcess child;
  ASSERT_TRUE(child.start("HM_Tracker"));
  {
    NamedLock parent("HM_Tracker");
    EXPECT_FALSE(parent.tryAcquire(0)) << "the child took the parent's kept handle";
  }
  child.stop();

  // Removes the file behind the kept handle, so the next child has to create a new one.
  std::filesystem::remove_all(NamedLock::lockFolder());
  HolderProcess other;
  ASSERT_TRUE(other.start("HM_Tracker"));  // a new file of the same name
  NamedLock after("HM_Tracker");
  EXPECT_FALSE(after.tryAcquire(0)) << "the handle of the removed file was used";
  other.stop();
  EXPECT_TRUE(after.tryAcquire(0));
}

TEST_F(NamedLockTest, LockOfAKilledHolderIsFreeAtOnce) {
  HolderProcess holder;
  ASSERT_TRUE(holder.start("HM_FlushingList"));
  NamedLock lock("HM_FlushingList");
  // Proves that the child really holds the lock; otherwise the success after the kill would show
  // nothing.
  ASSERT_FALSE(lock.tryAcquire(0));
  holder.killHard();
  auto start = Clock::now();
  EXPECT_TRUE(lock.tryAcquire(0));
  EXPECT_LT(msSince(start), 100);
}

}  // namespace
