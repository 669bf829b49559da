// A test that hangs is killed by CTest with nothing said about where it stood. Linked into
// every test binary: when one test runs longer than its limit (HAULMARK_TEST_HANG_SECONDS,
// 270 by default, under CTest's 300), every thread's stack is printed through gdb before the
// binary aborts, so a hang seen once on a loaded machine can be read off its log.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#if defined(__linux__)
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

class HangWatchdog : public testing::EmptyTestEventListener {
 public:
  explicit HangWatchdog(std::chrono::seconds limit) : limit_(limit) {
    thread_ = std::thread([this] { watch(); });
  }
  ~HangWatchdog() override {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      ending_ = true;
      changed_.notify_all();
    }
    thread_.join();
  }

 private:
  void OnTestStart(const testing::TestInfo& info) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    name_ = std::string(info.test_suite_name()) + "." + info.name();
    deadline_ = std::chrono::steady_clock::now() + limit_;
    running_ = true;
    changed_.notify_all();
  }
  void OnTestEnd(const testing::TestInfo&) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
    changed_.notify_all();
  }

  void watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!ending_) {
      if (!running_) {
        changed_.wait(lock);
        continue;
      }
      const auto deadline = deadline_;
      if (changed_.wait_until(lock, deadline) == std::cv_status::no_timeout) continue;
      if (ending_ || !running_ || deadline_ != deadline) continue;
      std::fprintf(stderr, "\n*** %s still runs after %lld seconds: it hangs. Its threads:\n",
                   name_.c_str(), static_cast<long long>(limit_.count()));
      std::fflush(stderr);
      printStacks();
      std::abort();
    }
  }

  static void printStacks() {
#if defined(__linux__)
    // Where the kernel only lets a parent trace, the child gdb must be allowed in.
    ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    const std::string pid = std::to_string(::getpid());
    const pid_t child = ::fork();
    if (child == 0) {
      ::dup2(STDERR_FILENO, STDOUT_FILENO);
      ::execlp("gdb", "gdb", "-p", pid.c_str(), "-batch", "-nx", "-ex", "thread apply all bt",
               static_cast<char*>(nullptr));
      std::fprintf(stderr, "(gdb could not be started: no stacks)\n");
      ::_exit(127);
    }
    if (child > 0) ::waitpid(child, nullptr, 0);
#else
    std::fprintf(stderr, "(stacks are printed on Linux only)\n");
#endif
    std::fflush(stderr);
  }

  const std::chrono::seconds limit_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string name_;
  std::chrono::steady_clock::time_point deadline_;
  bool running_ = false;
  bool ending_ = false;
  std::thread thread_;
};

std::chrono::seconds HangLimit() {
  const char* text = std::getenv("HAULMARK_TEST_HANG_SECONDS");
  const long seconds = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
  return std::chrono::seconds(seconds > 0 ? seconds : 270);
}

// gtest owns the listener once appended.
const bool kInstalled = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new HangWatchdog(HangLimit()));
  return true;
}();

}  // namespace
