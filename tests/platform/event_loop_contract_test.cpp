// The event loop's promises that hold on every back-end, through the interfaces alone: waking
// a waiting loop from another thread, timers firing from a real wait, and the socket
// notification rules over loopback TCP (epoll here, window messages in the Windows build).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/event_loop.h"
#include "platform/net_socket.h"

namespace platform {
namespace {

// Any number above WM_USER would do, as long as it stays apart from the WM_USER + 1 and + 2 that
// the posting test uses.
constexpr uint32_t kSocketMsg = WM_USER + 50;
constexpr uint32_t kLoopback = 0x0100007f;  // 127.0.0.1 in network byte order

// Writes down each message as a short text in order of arrival, so that a test can compare whole
// sequences. The entry is logged before the handler runs, and a test sets a handler only when it
// must react.
class Recorder : public MessageTarget {
 public:
  std::function<void(uint32_t, uintptr_t, intptr_t)> handler;
  std::vector<std::string> log;

  intptr_t OnMessage(uint32_t msg, uintptr_t w, intptr_t l) override {
    if (msg == kSocketMsg) {
      // The low 16 bits of l hold the event and the bits above them the error. A connect without
      // error is logged as "connect", a failed one as "connect/" and the mapped error number.
      const long event = static_cast<long>(l & 0xffff);
      const int error = MapSocketError(static_cast<int>(l >> 16));
      log.push_back(eventName(event) + (error != 0 ? "/" + std::to_string(error) : ""));
    } else {
      log.push_back(std::to_string(msg - WM_USER));
    }
    if (handler) handler(msg, w, l);
    // The fixed result is what Send hands back to the worker thread in the first test.
    return 1;
  }

  static std::string eventName(long event) {
    switch (event) {
      case FD_READ:
        return "read";
      case FD_WRITE:
        return "write";
      case FD_ACCEPT:
        return "accept";
      case FD_CONNECT:
        return "connect";
      case FD_CLOSE:
        return "close";
      default:
        return "event" + std::to_string(event);
    }
  }

  bool saw(const std::string& entry) const {
    for (const std::string& e : log)
      if (e == entry) return true;
    return false;
  }
  // A missing entry gives log.size(), which is past every real index, so a check that it comes
  // before some logged entry fails.
  size_t indexOf(const std::string& entry) const {
    for (size_t i = 0; i < log.size(); ++i)
      if (log[i] == entry) return i;
    return log.size();
  }
};

TEST(EventLoopContractTest, OtherThreadsWakeAWaitingLoop) {
  auto loop = EventLoop::Create();
  ASSERT_TRUE(loop);
  Recorder target;
  const TargetHandle handle = target.Register();
  std::atomic<intptr_t> answer{0};
  std::thread worker([&] {
    // The pause gives the loop time to be waiting already when the post arrives, which is the case
    // under test.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Post(handle, WM_USER + 1);
    answer = Send(handle, WM_USER + 2);  // blocks until the loop thread has handled it
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(loop->PumpUntil([&] { return target.log.size() == 2; }, 10000));
  // The log can hold two entries before Send has returned in the worker, so answer is read only
  // after the join.
  worker.join();
  EXPECT_EQ(answer.load(), 1);
  // Sends from other threads may overtake posts; both arrive, once.
  EXPECT_EQ(target.log.size(), 2u);
  EXPECT_TRUE(target.saw("1") && target.saw("2"));
  // Well below the 10 second limit of the pump: a loop that noticed the messages only when its
  // wait ran out would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(EventLoopContractTest, TimersFireFromARealWait) {
  auto loop = EventLoop::Create();
  ASSERT_TRUE(loop);
  Recorder target;
  target.Register();
  int ticks = 0;
  target.handler = [&](uint32_t msg, uintptr_t id, intptr_t) {
    // The && chain counts a tick only for timer 7, and the third one kills the timer from inside
    // its own handler.
    if (msg == WM_TIMER && id == 7 && ++ticks == 3) loop->KillTimer(target.handle(), 7);
  };
  ASSERT_TRUE(loop->SetTimer(target.handle(), 7, 30));
  const auto start = std::chrono::steady_clock::now();
  // The condition never holds, so the pump runs for its 400 ms. At 30 ms a tick that is room for
  // about 13, so a count of exactly 3 shows that the kill took effect.
  loop->PumpUntil([] { return false; }, 400);
  EXPECT_EQ(ticks, 3);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(80));
}

// A listening loopback socket on a port the system picks. Port 0 marks a failure at any step, so
// tests check the port before they go on.
struct Listener {
  SocketFd fd = kInvalidSocket;
  uint16_t port = 0;
  Listener() {
    fd = CreateTcpSocket();
    if (fd == kInvalidSocket || !BindSocket(fd, kLoopback, 0) || !ListenOn(fd, 8) ||
        !LocalAddress(fd, nullptr, &port))
      port = 0;
  }
  ~Listener() { CloseSocket(fd); }
};

TEST(EventLoopContractTest, LoopbackConnectionFollowsTheNotificationRules) {
  auto loop = EventLoop::Create();
  ASSERT_TRUE(loop);
  Listener listener;
  ASSERT_NE(listener.port, 0);
  Recorder server, client;
  server.Register();
  client.Register();
  SocketFd accepted = kInvalidSocket;
  // Runs on the loop thread within PumpUntil, so accepted and the logs need no lock.
  server.handler = [&](uint32_t msg, uintptr_t, intptr_t l) {
    if (msg != kSocketMsg || (l & 0xffff) != FD_ACCEPT) return;
    accepted = AcceptFrom(listener.fd);
    // Re-enabled after the accept; the read handler below keeps the same order, taking first and
    // re-enabling second.
    loop->ReenableSocketEvent(listener.fd, FD_ACCEPT);
    // The accepted socket is blocking and selected for nothing: answer and hang up.
    SendBytes(accepted, "hello", 5);
    CloseSocket(accepted);
  };
  ASSERT_TRUE(loop->AsyncSelect(listener.fd, server.handle(), kSocketMsg, FD_ACCEPT));

  const SocketFd fd = CreateTcpSocket();
  ASSERT_NE(fd, kInvalidSocket);
  std::string received;
  client.handler = [&](uint32_t msg, uintptr_t, intptr_t l) {
    if (msg != kSocketMsg || (l & 0xffff) != FD_READ) return;
    char buffer[64];
    const long n = ReceiveBytes(fd, buffer, sizeof buffer);
    // Appended, as the five bytes may come in more than one read.
    if (n > 0) received.append(buffer, static_cast<size_t>(n));
    loop->ReenableSocketEvent(fd, FD_READ);
  };
  // Selected before ConnectTo, so that the outcome of the connect has a target to go to from the
  // start.
  ASSERT_TRUE(loop->AsyncSelect(fd, client.handle(), kSocketMsg,
                                FD_CONNECT | FD_READ | FD_WRITE | FD_CLOSE));
  // The connect may finish at once or be under way; a would-block error is the second case and not
  // a failure.
  if (!ConnectTo(fd, kLoopback, listener.port)) {
    ASSERT_EQ(SocketLastError(), kSockWouldBlock);
  }

  EXPECT_TRUE(loop->PumpUntil([&] { return client.saw("close"); }, 10000));
  // Both sockets are taken out of the loop before they are closed, as a closed descriptor number
  // can be given out again.
  loop->CancelSocket(fd);
  loop->CancelSocket(listener.fd);
  CloseSocket(fd);
  EXPECT_EQ(received, "hello");
  // Exactly one entry: a second accept notice for the same connection would fail here.
  EXPECT_EQ(server.log, std::vector<std::string>{"accept"});
  // Connected first, then free to write; every byte read before the close is told.
  ASSERT_TRUE(client.saw("connect")) << ::testing::PrintToString(client.log);
  EXPECT_EQ(client.indexOf("connect"), 0u) << ::testing::PrintToString(client.log);
  EXPECT_LT(client.indexOf("connect"), client.indexOf("write"));
  EXPECT_LT(client.indexOf("read"), client.indexOf("close"));
  EXPECT_EQ(client.log.back(), "close");
}

TEST(EventLoopContractTest, RefusedConnectIsToldWithItsError) {
  auto loop = EventLoop::Create();
  ASSERT_TRUE(loop);
  uint16_t port = 0;
  {
    Listener closed;  // a port that was just free: nobody listens there any more
    // The number outlives the listener, whose destructor closes the socket at the end of this
    // block.
    port = closed.port;
  }
  ASSERT_NE(port, 0);
  Recorder client;
  client.Register();
  const SocketFd fd = CreateTcpSocket();
  ASSERT_NE(fd, kInvalidSocket);
  ASSERT_TRUE(loop->AsyncSelect(fd, client.handle(), kSocketMsg, FD_CONNECT | FD_CLOSE));
  if (!ConnectTo(fd, kLoopback, port)) {
    ASSERT_EQ(SocketLastError(), kSockWouldBlock);
  }
  // Any first entry ends the wait, so a wrong one, such as a plain "connect" or a "close", shows
  // up in the comparison below instead of as a timeout.
  EXPECT_TRUE(loop->PumpUntil([&] { return !client.log.empty(); }, 10000));
  loop->CancelSocket(fd);
  CloseSocket(fd);
  ASSERT_FALSE(client.log.empty());
  EXPECT_EQ(client.log[0], "connect/" + std::to_string(kSockRefused));
}

}  // namespace
}  // namespace platform
