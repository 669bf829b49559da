/*
 * Checks how CSafeSingleLock waits, gives up and releases when another process, thread or object
 * holds the same name. The fixture gives the tests a runtime directory of their own, and
 * HolderProcess plays the other process. Two ways of taking the lock are covered: the constructor
 * with wait set, which tries for a limited time, and Lock with a timeout. Most checks are on
 * elapsed time, so the bounds leave room for a slow machine.
 */
#include "app/store/safe_single_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/lock_holder.h"

using testing_support::HolderProcess;

namespace {

using Clock = std::chrono::steady_clock;

// Rounds down to whole milliseconds. The steady clock does not jump when the system time is
// changed.
int64_t msSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class SafeSingleLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be a writable array, as mkdtemp puts the real name in place of the X's.
    char tmpl[] = "/tmp/hm-safe-lock-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // Copied before setenv, which may invalidate the pointer from getenv. An empty saved_ means
    // the variable was not set, and TearDown then unsets it.
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) saved_ = old;
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    saved_ ? setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1) : unsetenv("XDG_RUNTIME_DIR");
    std::filesystem::remove_all(dir_);
  }

  std::string dir_;
  std::optional<std::string> saved_;
};

TEST_F(SafeSingleLockTest, WaitingLockGivesUpAfterSevenAttemptsAndCarriesOn) {
  HolderProcess holder;
  ASSERT_TRUE(holder.start("INI-haulmark.ini"));
  auto start = Clock::now();
  CSafeSingleLock lock("INI-haulmark.ini", true);
  int64_t took = msSince(start);
  // The constructor returns without the lock and reports no error, so a caller has to ask IsLocked
  // before relying on it.
  EXPECT_FALSE(lock.IsLocked());
  EXPECT_GE(took, 1300);
  EXPECT_LE(took, 3000);
  std::printf("waiting lock gave up after %lld ms\n", static_cast<long long>(took));
}

TEST_F(SafeSingleLockTest, WaitingLockTakesALockWhoseHolderWasKilled) {
  HolderProcess holder;
  ASSERT_TRUE(holder.start("HM_Write"));
  holder.killHard();
  auto start = Clock::now();
  CSafeSingleLock lock("HM_Write", true);
  EXPECT_TRUE(lock.IsLocked());
  // Far below the 1300 ms of giving up: a killed holder leaves nothing that has to be waited out.
  EXPECT_LT(msSince(start), 150);
}

TEST_F(SafeSingleLockTest, WaitingLockGetsInWhenTheHolderLetsGoInTime) {
  HolderProcess holder;
  ASSERT_TRUE(holder.start("HM1"));
  std::thread releaser([&] {
    // Lets go at 500 ms, well inside the time the constructor keeps trying.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    holder.stop();
  });
  auto start = Clock::now();
  CSafeSingleLock lock("HM1", true);
  int64_t took = msSince(start);
  releaser.join();
  EXPECT_TRUE(lock.IsLocked());
  // The releasing thread starts its sleep before the clock is read, so slightly less than 500 ms
  // may be measured.
  EXPECT_GE(took, 450);
  EXPECT_LT(took, 1300);
}

TEST_F(SafeSingleLockTest, SingleAttemptFailsAfterItsTimeoutWhenHeld) {
  CSafeSingleLock holder("HM_FlushingList", true);
  ASSERT_TRUE(holder.IsLocked());
  CSafeSingleLock waiter("HM_FlushingList", false);
  EXPECT_FALSE(waiter.IsLocked());
  for (int64_t ms : {25, 300}) {
    SCOPED_TRACE(ms);
    auto start = Clock::now();
    // The holder is another object in this same thread, so owning the name in the thread does not
    // let a second object in.
    EXPECT_FALSE(waiter.Lock(ms));
    int64_t took = msSince(start);
    EXPECT_GE(took, ms);
    EXPECT_LT(took, ms + 500);
  }
  holder.Unlock();
  EXPECT_TRUE(waiter.Lock(0));
  EXPECT_TRUE(waiter.IsLocked());
}

TEST_F(SafeSingleLockTest, InfiniteAttemptWaitsUntilTheHolderReleases) {
  HolderProcess holder;
  ASSERT_TRUE(holder.start("HM_Write"));
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    holder.stop();
  });
  CSafeSingleLock lock("HM_Write", false);
  auto start = Clock::now();
  // Returns true once the holder is gone; the 350 ms bound shows it waited, with the same
  // allowance for the earlier thread start.
  EXPECT_TRUE(lock.Lock(CSafeSingleLock::kInfinite));
  int64_t took = msSince(start);
  releaser.join();
  EXPECT_GE(took, 350);
  EXPECT_LT(took, 3000);
}

TEST_F(SafeSingleLockTest, ReleasedOnDestructionAndOnUnlock) {
  {
    CSafeSingleLock first("HM_Cookies", true);
    ASSERT_TRUE(first.IsLocked());
    CSafeSingleLock second("HM_Cookies", false);
    // The first lock is still alive here and is released at the end of this block by its
    // destructor, without an Unlock.
    EXPECT_FALSE(second.Lock(0));
  }
  CSafeSingleLock third("HM_Cookies", false);
  EXPECT_FALSE(third.IsLocked()) << "without wait nothing is taken by the constructor";
  ASSERT_TRUE(third.Lock(0));
  third.Unlock();
  EXPECT_FALSE(third.IsLocked());
  CSafeSingleLock fourth("HM_Cookies", false);
  EXPECT_TRUE(fourth.Lock(0));
}

TEST_F(SafeSingleLockTest, ThreadsExcludeEachOther) {
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  int counter = 0;  // guarded by the named lock alone
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 30; ++i) {
        // Thread 0 takes the lock through the waiting constructor, the other two through an
        // endless Lock, so both kinds compete for one name.
        bool wait = t == 0;
        CSafeSingleLock lock("HM_OtherHMI7", wait);
        if (!wait) {
          ASSERT_TRUE(lock.Lock(CSafeSingleLock::kInfinite));
        }
        if (!lock.IsLocked()) continue;  // the waiting kind may give up under heavy load
        // The value before the addition is not 0 when another thread is already inside.
        if (inside.fetch_add(1) != 0) overlaps++;
        // Reading, sleeping and writing back would lose a step if two threads were inside
        // together.
        int seen = counter;
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        counter = seen + 1;
        inside.fetch_sub(1);
      }
    });
  }
  for (auto& th : threads)
    th.join();
  EXPECT_EQ(overlaps.load(), 0);
  // The two endless threads make 2 * 30 = 60 passes, so more than 60 means the waiting kind got in
  // at least once.
  EXPECT_GT(counter, 60);
}

}  // namespace
