// The Windows back-end of the event loop: a hidden message-only window of the loop's thread
// receives socket readiness from WSAAsyncSelect and wake-up posts from other threads; waiting
// is MsgWaitForMultipleObjectsEx on the thread's message queue. Winsock itself keeps the rules
// of socket notifications (one FD_READ until the next recv, FD_WRITE after a would-block send,
// FD_CONNECT before FD_WRITE), so re-enabling is the socket calls' own business. Messages for
// other windows of the thread are dispatched as they come.
#include <unordered_map>

#include "platform/event_poller.h"
#include "platform/win32/system.h"
#include "platform/win32/winsock.h"

namespace platform {
namespace {

constexpr UINT kSocketMessage = WM_APP + 1;
constexpr UINT kWakeMessage = WM_APP + 2;
constexpr wchar_t kClassName[] = L"HaulmarkEventPoller";

struct Sock {
  uint64_t serial = 0;
  TargetHandle owner = kNoTarget;
  uint32_t msg = 0;
  long events = 0;
};

bool registerClass() {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kClassName;
    return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  return registered;
}

class WindowPoller final : public EventPoller {
 public:
  explicit WindowPoller(HWND window) : window_(window) {}
  ~WindowPoller() override {
    for (const auto& [fd, s] : socks_)
      WSAAsyncSelect(static_cast<SOCKET>(fd), window_, 0, 0);
    DestroyWindow(window_);
  }

  void wait(int timeoutMs, std::vector<SocketNote>& out) override {
    if (!takeMessages(out) && out.empty()) {
      const DWORD wait = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
      MsgWaitForMultipleObjectsEx(0, nullptr, wait, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
      takeMessages(out);
    }
  }

  void wake() override { PostMessageW(window_, kWakeMessage, 0, 0); }

  bool select(int fd, TargetHandle owner, uint32_t msg, long events) override {
    Sock& s = socks_[fd];
    s = {++serials_, owner, msg, events};
    // A socket connected already gets its FD_CONNECT at once, ahead of the FD_WRITE that
    // selecting it brings, as the loop promises on every system.
    sockaddr_in peer{};
    int size = sizeof peer;
    if ((events & FD_CONNECT) != 0 &&
        getpeername(static_cast<SOCKET>(fd), reinterpret_cast<sockaddr*>(&peer), &size) == 0)
      PostMessageW(window_, kSocketMessage, static_cast<WPARAM>(fd),
                   WSAMAKESELECTREPLY(FD_CONNECT, 0));
    if (WSAAsyncSelect(static_cast<SOCKET>(fd), window_, kSocketMessage, events) != 0) {
      socks_.erase(fd);
      return false;
    }
    return true;
  }

  bool reenable(int fd, long /*events*/) override { return socks_.count(fd) != 0; }

  void cancel(int fd) override {
    if (socks_.erase(fd) != 0) WSAAsyncSelect(static_cast<SOCKET>(fd), window_, 0, 0);
  }

  bool isCurrent(int fd, uint64_t serial) const override {
    auto it = socks_.find(fd);
    return it != socks_.end() && it->second.serial == serial;
  }

 private:
  // Empties the thread's queue; true when anything was there.
  bool takeMessages(std::vector<SocketNote>& out) {
    bool any = false;
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      any = true;
      if (m.hwnd == window_ && m.message == kSocketMessage) {
        const int fd = static_cast<int>(m.wParam);
        auto it = socks_.find(fd);
        // A notification already queued for a socket since cancelled or selected anew is
        // dropped (the loop also checks the serial before delivering).
        if (it == socks_.end()) continue;
        const Sock& s = it->second;
        const long event = WSAGETSELECTEVENT(m.lParam);
        if ((s.events & event) == 0) continue;
        out.push_back({fd, s.serial, s.owner, s.msg, event, WSAGETSELECTERROR(m.lParam)});
      } else if (m.hwnd == window_ && m.message == kWakeMessage) {
        // Only there to end the wait.
      } else if (m.message == WM_QUIT) {
        // Not ours to act on: keep it for whoever runs the thread's outer loop.
        PostQuitMessage(static_cast<int>(m.wParam));
        break;
      } else {
        TranslateMessage(&m);
        DispatchMessageW(&m);
      }
    }
    return any;
  }

  HWND window_;
  std::unordered_map<int, Sock> socks_;
  uint64_t serials_ = 0;
};

}  // namespace

std::unique_ptr<EventPoller> EventPoller::create() {
  if (!win32::StartWinsock() || !registerClass()) return nullptr;
  HWND window = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr) return nullptr;
  return std::make_unique<WindowPoller>(window);
}

}  // namespace platform
