#include "net/socket/socks_handshake.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/store/no_case.h"
#include "app/store/safe_single_lock.h"
#include "app/store/settings.h"
#include "net/socket/address_list.h"
#include "net/socket/socks_reply.h"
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

  bool connect(const platform::NetAddress& address, uint16_t port) {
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

void appendAddress(std::vector<uint8_t>& out, const platform::NetAddress& address) {
  out.insert(out.end(), address.bytes,
             address.bytes + (address.family == platform::NetAddress::kIPv4 ? 4 : 16));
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

bool socks4(HandshakeChannel& channel, const platform::NetAddress& address, uint16_t port) {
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

// The destination goes as an address (IPv4 type 1, IPv6 type 4) when we have one, else as the
// name (type 3) for the proxy to resolve: a host the proxy can reach by a name we cannot
// resolve here, or by a family we lack, is reached all the same.
bool socks5(HandshakeChannel& channel, const platform::NetAddress& address, std::string_view name,
            uint16_t port, std::string_view user, std::string_view password) {
  const bool login = !user.empty() || !password.empty();
  if (!channel.send({0x05, 0x01, static_cast<uint8_t>(login ? 0x02 : 0x00)})) return false;
  bool loginChosen = false;
  if (!receiveAnswer(channel, [&](std::string_view bytes) {
        return socks::ReadSocks5Method(bytes, login, &loginChosen);
      }))
    return false;
  if (loginChosen && !socks5Login(channel, user, password)) return false;

  std::vector<uint8_t> request = {0x05, 0x01, 0x00};
  if (address.valid()) {
    request.push_back(address.family == platform::NetAddress::kIPv4 ? 0x01 : 0x04);
    appendAddress(request, address);
  } else {
    request.push_back(0x03);
    request.push_back(static_cast<uint8_t>(name.size()));
    request.insert(request.end(), name.begin(), name.end());
  }
  appendPort(request, port);
  if (!channel.send(request)) return false;
  // The bound address that ends the reply is read whole and dropped: what follows it is the
  // destination's.
  return receiveAnswer(channel, socks::ReadSocks5Reply);
}

// The first address of a host (a name, an address, or an address list), of the family when
// one is given.
bool resolveOrFail(std::string_view host, platform::NetAddress* address,
                   platform::NetAddress::Family family = platform::NetAddress::kNone) {
  std::vector<platform::NetAddress> found;
  if (const int error = AddressesFor(host, &found); error != 0) {
    platform::SetSocketLastError(error);
    return false;
  }
  for (const platform::NetAddress& a : found) {
    if (family == platform::NetAddress::kNone || a.family == family) {
      *address = a;
      return true;
    }
  }
  // SOCKS 4 carries IPv4 addresses only: an IPv6-only host cannot be asked for.
  platform::SetSocketLastError(platform::kSockFamilyNotSupported);
  return false;
}

// A fresh socket of the address's family for the handshake, made as every socket is.
bool makeSocket(const platform::NetAddress& address, SocketFd* fd) {
  CSafeSingleLock lock("HM_MakinSockets", true);
  const SocketFd made = platform::CreateTcpSocket(address.family);
  if (made == platform::kInvalidSocket) return false;
  if (!platform::SetStandardOptions(made) ||
      !platform::BindSocket(made, platform::NetAddress::Any(address.family), 0)) {
    const int error = platform::SocketLastError();
    platform::CloseSocket(made);
    platform::SetSocketLastError(error);
    return false;
  }
  *fd = made;
  return true;
}

// Connects a new socket (into *fd) to address:port on the channel's terms; false with the
// last error set, and *fd closed again.
bool connectNew(platform::EventLoop& loop, const platform::NetAddress& address, uint16_t port,
                uint64_t deadline, const std::function<bool()>& abandoned, SocketFd* fd,
                const std::function<bool(HandshakeChannel&)>& then) {
  if (!makeSocket(address, fd)) return false;
  bool ok;
  {
    HandshakeChannel channel(loop, *fd, deadline, abandoned);
    ok = channel.connect(address, port) && (!then || then(channel));
  }
  if (!ok) {
    const int error = platform::SocketLastError();
    platform::CloseSocket(*fd);
    *fd = platform::kInvalidSocket;
    platform::SetSocketLastError(error);
  }
  return ok;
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

bool SocksHandshake(std::string_view host, platform::SocketFd* fd, uint16_t port, URLScheme scheme,
                    const std::function<bool()>& abandoned) {
  *fd = platform::kInvalidSocket;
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
  const uint64_t deadline = loop->NowMs() + static_cast<uint64_t>(seconds) * 1000;

  platform::NetAddress address;
  const bool direct = shared("UseProxy", 0) == 0 ||
                      (scheme == URLScheme::kFtp && shared("ProxySOCKSFtp", 1) == 0) ||
                      (scheme == URLScheme::kHttp && shared("ProxySOCKSHttp", 1) == 0);
  if (direct)
    return resolveOrFail(host, &address) &&
           connectNew(*loop, address, port, deadline, abandoned, fd, nullptr);

  const bool socks4Type = shared("ProxySOCKSType", 0) == 0;
  // SOCKS 4 needs the destination's IPv4 address before anything else; SOCKS 5 takes an
  // address as it is and a name as a name.
  std::string name;
  if (socks4Type) {
    if (!resolveOrFail(host, &address, platform::NetAddress::kIPv4)) return false;
  } else if (std::vector<platform::NetAddress> literal; ParseAddressList(host, &literal)) {
    address = literal.front();
  } else {
    name = host;
    if (name.empty() || name.size() > 255 || name.front() == '[') {
      platform::SetSocketLastError(platform::kSockHostNotFound);
      return false;
    }
  }
  platform::NetAddress proxy;
  if (!resolveOrFail(sharedText("ProxySOCKS"), &proxy)) return false;
  return connectNew(*loop, proxy, SocksProxyPort(), deadline, abandoned, fd,
                    [&](HandshakeChannel& channel) {
                      if (socks4Type) return socks4(channel, address, port);
                      return socks5(channel, address, name, port, user, password);
                    });
}
