/*
 * Runs GLib's default context inside the host's own message loop. prepareAndHandOver() gives the
 * descriptors and timeout to a helper thread, which sleeps in poll() and then posts the pump
 * message; onPumpMessage() checks, dispatches and prepares the next wait. GLib is called on the
 * loop's thread alone, while mutex_ guards the job passed between the two.
 */
#include "ui/gtk/glib_pump.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace ui::gtk {

namespace {

// Sources dispatched back to back before the loop gets its turn again.
constexpr int kRoundsPerMessage = 8;

}  // namespace

GlibPump::GlibPump(const DesktopHost& host)
    : host_(host), context_(g_main_context_default()), fds_(16) {
  // The thread that prepares and dispatches must own the context, so construct, pump and destroy
  // on the same thread.
  g_main_context_acquire(context_);
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  thread_ = std::thread([this] { waitLoop(); });
  prepareAndHandOver();
}

GlibPump::~GlibPump() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  cv_.notify_one();
  const uint64_t one = 1;
  if (write(wakeFd_, &one, sizeof one) < 0) {
  }
  thread_.join();
  close(wakeFd_);
  g_main_context_release(context_);
}

void GlibPump::kick() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Nothing to wake without a handed-over job, and a running dispatch ends in a fresh prepare
  // anyway.
  if (!waiting_ || dispatching_) return;
  const uint64_t one = 1;
  if (write(wakeFd_, &one, sizeof one) < 0) {
  }
}

void GlibPump::onPumpMessage() {
  // A handler may pump the loop itself; a second dispatch must not start inside the first.
  if (dispatching_) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!waiting_ || jobReady_) return;  // not ours, or the thread is still waiting
    waiting_ = false;
    for (int i = 0; i < fdCount_; ++i)
      fds_[i].revents = jobFds_[i].revents;
  }
  dispatching_ = true;
  if (g_main_context_check(context_, maxPriority_, fds_.data(), fdCount_))
    g_main_context_dispatch(context_);
  dispatching_ = false;
  prepareAndHandOver();
}

// Prepares GLib's next wait. Sources ready at once are dispatched here, a few rounds at most;
// what is still ready then is handed over with a zero wait so that the loop's own messages
// run in between.
void GlibPump::prepareAndHandOver() {
  int timeout = -1;
  dispatching_ = true;
  for (int round = 0;; ++round) {
    const gboolean ready = g_main_context_prepare(context_, &maxPriority_);
    for (;;) {
      fdCount_ = g_main_context_query(context_, maxPriority_, &timeout, fds_.data(),
                                      static_cast<int>(fds_.size()));
      // With room for 16 and 20 needed, the query returns 20, the array grows and the query is
      // repeated.
      if (fdCount_ <= static_cast<int>(fds_.size())) break;
      fds_.resize(fdCount_);
    }
    if (ready) timeout = 0;
    if (timeout != 0 || round == kRoundsPerMessage) break;
    poll(reinterpret_cast<pollfd*>(fds_.data()), fdCount_, 0);
    if (g_main_context_check(context_, maxPriority_, fds_.data(), fdCount_))
      g_main_context_dispatch(context_);
  }
  dispatching_ = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobFds_.assign(fds_.begin(), fds_.begin() + fdCount_);
    timeoutMs_ = timeout;
    waiting_ = true;
    jobReady_ = true;
  }
  cv_.notify_one();
}

void GlibPump::waitLoop() {
  std::vector<pollfd> fds;
  for (;;) {
    int timeout;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      cv_.wait(lock, [this] { return jobReady_ || stop_; });
      if (stop_) return;
      fds.resize(jobFds_.size() + 1);
      for (size_t i = 0; i < jobFds_.size(); ++i)
        fds[i] = {jobFds_[i].fd, static_cast<short>(jobFds_[i].events), 0};
      timeout = timeoutMs_;
    }
    // Last, so that the other indices match jobFds_ when the results are copied back.
    fds.back() = {wakeFd_, POLLIN, 0};
    while (poll(fds.data(), fds.size(), timeout) < 0) {
    }
    uint64_t drained;
    // Reading resets the eventfd; otherwise the next poll() would return at once.
    if (fds.back().revents != 0 && read(wakeFd_, &drained, sizeof drained) < 0) {
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_) return;
      for (size_t i = 0; i < jobFds_.size(); ++i)
        jobFds_[i].revents = static_cast<gushort>(fds[i].revents);
      jobReady_ = false;
    }
    host_.post(host_.pumpTarget, host_.pumpMessage, 0, 0);
  }
}

}  // namespace ui::gtk
