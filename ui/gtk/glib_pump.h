#pragma once
// Runs GLib's sources (GTK's display connection, WebKit's channels, GLib timers and idles) from
// the program's event loop, which owns the UI thread. A helper thread only waits: it polls the
// descriptors GLib asked for, up to GLib's time-out, and then posts one message to the loop;
// the UI thread checks and dispatches the sources and hands the thread the next wait. Nothing
// polls in a busy loop, and every GTK call stays on the UI thread.
#include <glib.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "ui/gtk/desktop_module.h"

namespace ui::gtk {

class GlibPump {
 public:
  explicit GlibPump(const DesktopHost& host);
  ~GlibPump();
  GlibPump(const GlibPump&) = delete;
  GlibPump& operator=(const GlibPump&) = delete;

  // UI thread: the wait ended (the pump message arrived); dispatch what is ready, wait again.
  void onPumpMessage();
  // UI thread: GTK was called outside a dispatch (a window changed); GLib may have new work,
  // so the current wait ends early and is prepared again.
  void kick();

 private:
  void prepareAndHandOver();
  void waitLoop();

  const DesktopHost& host_;
  GMainContext* context_;
  std::vector<GPollFD> fds_;
  int fdCount_ = 0;
  int maxPriority_ = 0;
  int wakeFd_ = -1;
  bool dispatching_ = false;

  std::mutex mutex_;
  std::condition_variable cv_;
  std::thread thread_;
  // Shared with the thread, under mutex_.
  bool waiting_ = false;  // a wait was handed over and its end not yet dispatched
  bool jobReady_ = false;
  bool stop_ = false;
  int timeoutMs_ = -1;
  std::vector<GPollFD> jobFds_;
};

}  // namespace ui::gtk
