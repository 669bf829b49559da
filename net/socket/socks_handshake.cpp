#include "net/socket/socks_handshake.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/store/no_case.h"
#include "net/socket/socks_reply.h"
#include "app/store/settings.h"
#include "platform/event_loop.h"

namespace {

using platform::SocketFd;

constexpr uint32_t kHandshakeMsg = WM_USER + 1;
constexpr uint16_t kDefaultSocksPort = 1080;
constexpr int32_t kDefaultConnectTimeoutSeconds = 60;

PasswordUnscrambler& unscrambler() {
  static PasswordUnscrambler hook;
  return hook;
}

ProxySkipMatcher& skipMatcher() {
  static ProxySkipMatcher hook;
  return hook;
}

bool defaultSkipMatch(std::string_view host, std::string_view list) {
  size_t i = 0;
  while (i < list.size()) {
    const size_t end = list.find_first_of("; ,\t", i);
    const std::string_view entry = list.substr(i, end == std::string_view::npos ? end : end - i);
    if (!entry.empty() && EqualsNoCase(entry, host)) return true;
    if (end == std::string_view::npos) break;
    i = end + 1;
  }
  return false;
}

int32_t shared(std::string_view name, int32_t def) {
  return GetSetting(settings::kSharedConfig, name, def);
}

std::string sharedText(std::string_view name) {
  return GetSetting(settings::kSharedConfig, name, "");
}

// Drives one socket through the handshake: its readiness comes here as messages while the
// caller waits in a nested pump, so the loop keeps running. Everything is bounded by one
// deadline on the loop's clock.
class HandshakeChannel : public platform::MessageTarget {
 public:
  HandshakeChannel(platform::EventLoop& loop, SocketFd fd, uint64_t deadline,
                   const std::function<bool()>& abandoned)
      : loop_(loop), fd_(fd), deadline_(deadline), abandoned_(abandoned) {
    Register(loop);
    selected_ = loop_.AsyncSelect(fd_, handle(), kHandshakeMsg, FD_CONNECT | FD_READ | FD_CLOSE);
  }
  ~HandshakeChannel() override { loop_.CancelSocket(fd_); }

  bool connect(uint32_t address, uint16_t port) {
    if (!selected_) return failWith(platform::kSockBadHandle);
    if (!platform::ConnectTo(fd_, address, port) &&
        platform::SocketLastError() != platform::kSockWouldBlock)
      return false;
    if (!wait([this] { return connected_ || connectError_ != 0; })) return false;
    return connectError_ == 0 ? true : failWith(connectError_);
  }

  bool send(const std::vector<uint8_t>& bytes) {
    const long n = platform::SendBytes(fd_, bytes.data(), bytes.size());
    if (n == static_cast<long>(bytes.size())) return true;
    return n < 0 ? false : failWith(platform::kSockReset);
  }

  // Reads exactly n bytes unless the peer closes or the time runs out; returns what came.
  std::vector<uint8_t> receive(size_t n) {
    want_ = n;
    got_.clear();
    readSome();
    const bool ended = wait([this] { return got_.size() >= want_ || closed_; });
    want_ = 0;
    if (ended && got_.size() < n) failWith(platform::kSockReset);
    return std::move(got_);
  }

  intptr_t OnMessage(uint32_t msg, uintptr_t, intptr_t lParam) override {
    if (msg != kHandshakeMsg) return 0;
    const long event = lParam & 0xFFFF;
    const int error = platform::MapSocketError(static_cast<int>(lParam >> 16));
    if (event == FD_CONNECT) {
      connected_ = error == 0;
      connectError_ = error;
    } else if (event == FD_READ) {
      readPending_ = true;
      if (got_.size() < want_) readSome();
    } else if (event == FD_CLOSE) {
      closed_ = true;
    }
    return 0;
  }

 private:
  bool failWith(int error) {
    platform::SetSocketLastError(error);
    return false;
  }

  void readSome() {
    while (got_.size() < want_) {
      uint8_t buffer[256];
      const size_t room = std::min(sizeof buffer, want_ - got_.size());
      const long n = platform::ReceiveBytes(fd_, buffer, room);
      if (n == 0) closed_ = true;
      if (n <= 0) break;
      got_.insert(got_.end(), buffer, buffer + n);
    }
    if (readPending_) {
      readPending_ = false;
      loop_.ReenableSocketEvent(fd_, FD_READ);
    }
  }

  bool wait(const std::function<bool()>& done) {
    if (done()) return true;
    const uint64_t now = loop_.NowMs();
    const auto doneOrAbandoned = [&] { return done() || (abandoned_ && abandoned_()); };
    if (now < deadline_) loop_.PumpUntil(doneOrAbandoned, static_cast<int64_t>(deadline_ - now));
    if (abandoned_ && abandoned_()) return failWith(platform::kSockInterrupted);
    return done() ? true : failWith(platform::kSockTimedOut);
  }

  platform::EventLoop& loop_;
  const SocketFd fd_;
  const uint64_t deadline_;
  const std::function<bool()>& abandoned_;
  bool selected_ = false;
  bool connected_ = false;
  int connectError_ = 0;
  bool closed_ = false;
  bool readPending_ = false;
  size_t want_ = 0;
  std::vector<uint8_t> got_;
};

void appendAddress(std::vector<uint8_t>& out, uint32_t address) {
  uint8_t bytes[4];
  std::memcpy(bytes, &address, 4);  // network order already
  out.insert(out.end(), bytes, bytes + 4);
}

void appendPort(std::vector<uint8_t>& out, uint16_t port) {
  out.push_back(static_cast<uint8_t>(port >> 8));
  out.push_back(static_cast<uint8_t>(port & 0xFF));
}

bool refused() {
  platform::SetSocketLastError(platform::kSockRefused);
  return false;
}

// Receives one answer of the proxy, as many bytes as the reader asks for, until it has a verdict.
// True when granted; else false with 10061 (refused or no answer this client can take) or
// 10054 (closed or answered short).
template <typename Reader>
bool receiveAnswer(HandshakeChannel& channel, Reader read) {
  std::string got;
  for (;;) {
    const socks::Answer answer = read(std::string_view(got));
    if (answer.verdict == socks::Verdict::kGranted) return true;
    if (answer.verdict != socks::Verdict::kIncomplete) return refused();
    const size_t wanted = answer.length - got.size();
    const std::vector<uint8_t> more = channel.receive(wanted);
    got.append(more.begin(), more.end());
    if (more.size() != wanted) return false;
  }
}

bool socks4(HandshakeChannel& channel, uint32_t address, uint16_t port) {
  std::vector<uint8_t> request = {0x04, 0x01};
  appendPort(request, port);
  appendAddress(request, address);
  request.push_back(0x00);  // empty user id
  if (!channel.send(request)) return false;
  return receiveAnswer(channel, socks::ReadSocks4Reply);
}

bool socks5Login(HandshakeChannel& channel, std::string_view user, std::string_view password) {
  user = user.substr(0, 255);
  password = password.substr(0, 255);
  std::vector<uint8_t> request = {0x01, static_cast<uint8_t>(user.size())};
  request.insert(request.end(), user.begin(), user.end());
  request.push_back(static_cast<uint8_t>(password.size()));
  request.insert(request.end(), password.begin(), password.end());
  if (!channel.send(request)) return false;
  return receiveAnswer(channel, socks::ReadSocks5LoginReply);
}

bool socks5(HandshakeChannel& channel, uint32_t address, uint16_t port, std::string_view user,
            std::string_view password) {
  const bool login = !user.empty() || !password.empty();
  if (!channel.send({0x05, 0x01, static_cast<uint8_t>(login ? 0x02 : 0x00)})) return false;
  bool loginChosen = false;
  if (!receiveAnswer(channel, [&](std::string_view bytes) {
        return socks::ReadSocks5Method(bytes, login, &loginChosen);
      }))
    return false;
  if (loginChosen && !socks5Login(channel, user, password)) return false;

  std::vector<uint8_t> request = {0x05, 0x01, 0x00, 0x01};
  appendAddress(request, address);
  appendPort(request, port);
  if (!channel.send(request)) return false;
  // The bound address that ends the reply is read whole and dropped: what follows it is the
  // destination's.
  return receiveAnswer(channel, socks::ReadSocks5Reply);
}

bool resolveOrFail(std::string_view host, uint32_t* address) {
  *address = AddressToLong(host);
  if (*address != 0) return true;
  platform::SetSocketLastError(platform::kSockHostNotFound);
  return false;
}

}  // namespace

void SetSocksPasswordUnscrambler(PasswordUnscrambler unscramble) {
  unscrambler() = std::move(unscramble);
}

void SetProxySkipMatcher(ProxySkipMatcher matcher) {
  skipMatcher() = std::move(matcher);
}

bool SocksWanted(std::string_view host) {
  if (shared("UseProxy", 0) == 0 || sharedText("ProxySOCKS").empty()) return false;
  const std::string skipList = sharedText("ProxySkipServers");
  if (skipList.empty()) return true;
  const ProxySkipMatcher& matcher = skipMatcher();
  return !(matcher ? matcher(host, skipList) : defaultSkipMatch(host, skipList));
}

uint16_t SocksProxyPort() {
  const int32_t port = shared("ProxySOCKSPort", 0);
  return port > 0 && port <= 0xFFFF ? static_cast<uint16_t>(port) : kDefaultSocksPort;
}

bool SocksHandshake(std::string_view host, platform::SocketFd fd, uint16_t port, URLScheme scheme,
                    const std::function<bool()>& abandoned) {
  platform::EventLoop* loop = platform::EventLoop::Current();
  if (!loop) {
    platform::SetSocketLastError(10093);  // not initialised
    return false;
  }
  std::string user, password;
  if (shared("ProxySOCKSLogin", 0) != 0) {
    user = sharedText("ProxySOCKSUser");
    password = sharedText("ProxySOCKSPass");
    if (const PasswordUnscrambler& hook = unscrambler()) password = hook(password);
  }
  int32_t seconds = shared("ConnectTimeout", kDefaultConnectTimeoutSeconds);
  if (seconds <= 0) seconds = kDefaultConnectTimeoutSeconds;
  HandshakeChannel channel(*loop, fd, loop->NowMs() + static_cast<uint64_t>(seconds) * 1000,
                           abandoned);

  uint32_t address = 0;
  const bool direct = shared("UseProxy", 0) == 0 ||
                      (scheme == URLScheme::kFtp && shared("ProxySOCKSFtp", 1) == 0) ||
                      (scheme == URLScheme::kHttp && shared("ProxySOCKSHttp", 1) == 0);
  if (direct) return resolveOrFail(host, &address) && channel.connect(address, port);

  uint32_t proxy = 0;
  if (!resolveOrFail(host, &address) || !resolveOrFail(sharedText("ProxySOCKS"), &proxy))
    return false;
  if (!channel.connect(proxy, SocksProxyPort())) return false;
  if (shared("ProxySOCKSType", 0) == 0) return socks4(channel, address, port);
  return socks5(channel, address, port, user, password);
}
