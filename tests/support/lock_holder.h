#pragma once
// Another process that takes a named lock and holds it until told to let go, or killed: the
// holder of the lock tests. The lock lives in the runtime folder of the environment the child
// inherits.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/named_lock.h"

namespace testing_support {

class HolderProcess {
 public:
  ~HolderProcess() { stop(); }

  // True once the child holds the lock.
  bool start(const std::string& name) {
    int toChild[2], toParent[2];
    if (pipe(toChild) != 0 || pipe(toParent) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      close(toChild[1]);
      close(toParent[0]);
      alarm(30);  // never outlive a broken test
      platform::NamedLock lock(name);
      char ok = lock.tryAcquire(0) ? '1' : '0';
      (void)!write(toParent[1], &ok, 1);
      char c;
      while (read(toChild[0], &c, 1) < 0 && errno == EINTR) {
      }
      _exit(0);
    }
    close(toChild[0]);
    close(toParent[1]);
    toChild_ = toChild[1];
    char ok = 0;
    bool got = read(toParent[0], &ok, 1) == 1;
    close(toParent[0]);
    return pid_ > 0 && got && ok == '1';
  }
  // Lets the child exit normally and waits for it.
  void stop() {
    if (toChild_ >= 0) close(toChild_);
    toChild_ = -1;
    reap();
  }
  void killHard() {
    if (pid_ > 0) kill(pid_, SIGKILL);
    stop();
  }

 private:
  void reap() {
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  pid_t pid_ = -1;
  int toChild_ = -1;
};

}  // namespace testing_support
