#pragma once
// A program started as a child process that a test can signal, type into and wait for with a
// time limit: standard output and error go to a file, standard input is /dev/null or, for a
// program that reads keys only from a terminal, a pseudo-terminal the test writes to.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

extern char** environ;

namespace testing_support {

// Polls cond every 10 ms until it holds or timeoutMs pass; whether it held.
inline bool WaitUntil(const std::function<bool()>& cond, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (cond()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

class ChildProcess {
 public:
  static constexpr int kKilled = -1;   // wait(): ended by a signal
  static constexpr int kRunning = -2;  // wait(): still running when the time was up

  // Starts argv[0] (a path) with the environment of this process. Output goes to outputPath.
  ChildProcess(const std::vector<std::string>& argv, std::string outputPath,
               bool terminalInput = false)
      : outputPath_(std::move(outputPath)) {
    std::string input = "/dev/null";
    if (terminalInput && !openTerminal(input)) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDWR | O_NOCTTY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outputPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (master_ >= 0) posix_spawn_file_actions_addclose(&actions, master_);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group: a Ctrl-C typed at the test's terminal is not the child's.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    std::vector<char*> args;
    for (const std::string& a : argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &actions, &attr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  ~ChildProcess() {
    if (running()) {
      ::kill(pid_, SIGKILL);
      wait(10000);
    }
    if (master_ >= 0) ::close(master_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  bool running() const { return pid_ > 0 && !reaped_; }
  pid_t pid() const { return pid_; }

  bool signal(int sig) const { return running() && ::kill(pid_, sig) == 0; }

  // Types text on the child's terminal (started with terminalInput).
  bool type(const std::string& text) const {
    return master_ >= 0 &&
           ::write(master_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }

  // The exit status once the child ended, kKilled when a signal ended it, kRunning when it is
  // still running after timeoutMs.
  int wait(int timeoutMs) {
    if (pid_ <= 0) return kKilled;
    if (!reaped_) {
      WaitUntil(
          [this] {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
            reaped_ = true;
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : kKilled;
            return true;
          },
          timeoutMs);
      if (!reaped_) return kRunning;
    }
    return status_;
  }

  std::string output() const { return ReadFile(outputPath_); }

 private:
  bool openTerminal(std::string& slavePath) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return false;
    const char* name = ::ptsname(master_);
    if (name == nullptr) return false;
    slavePath = name;
    // No echo: nobody reads the master side, and typed lines must not pile up there.
    const int slave = ::open(name, O_RDWR | O_NOCTTY);
    if (slave < 0) return false;
    termios mode{};
    if (::tcgetattr(slave, &mode) == 0) {
      mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      ::tcsetattr(slave, TCSANOW, &mode);
    }
    ::close(slave);
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    return true;
  }

  std::string outputPath_;
  pid_t pid_ = -1;
  int master_ = -1;
  bool reaped_ = false;
  int status_ = kKilled;
};

}  // namespace testing_support
