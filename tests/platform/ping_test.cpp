// One echo to loopback comes back; an echo whose answer never arrives gives the no-reply value
// after the time-out; a system that lets us open no ICMP socket at all gives the unavailable
// value. The failures are injected through the socket opener, the machine is left as it is.
#include "platform/ping.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

uint32_t loopback() {
  return htonl(INADDR_LOOPBACK);
}

int refuse(int) {
  return -1;
}

int datagramOnly(int type) {
  return type == SOCK_DGRAM ? ::socket(AF_INET, SOCK_DGRAM, IPPROTO_ICMP) : -1;
}

int rawOnly(int type) {
  return type == SOCK_RAW ? ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP) : -1;
}

// A real ICMP socket whose receive side drops every packet: the echo goes out, no answer in.
int deaf(int type) {
  const int fd = ::socket(AF_INET, type, IPPROTO_ICMP);
  if (fd < 0) return -1;
  sock_filter dropAll[] = {{BPF_RET | BPF_K, 0, 0, 0}};
  sock_fprog program{1, dropAll};
  if (::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether this machine lets us open an ICMP socket of the type at all.
bool canOpen(int type) {
  const int fd = ::socket(AF_INET, type, IPPROTO_ICMP);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

TEST(PingAddress, LoopbackAnswersOverWhicheverSocketTheSystemAllows) {
  struct Case {
    const char* name;
    platform::PingSocketOpener open;
    bool available;
  };
  const std::vector<Case> cases = {
      {"the default order", nullptr, canOpen(SOCK_DGRAM) || canOpen(SOCK_RAW)},
      {"datagram socket", datagramOnly, canOpen(SOCK_DGRAM)},
      {"raw socket", rawOnly, canOpen(SOCK_RAW)},
  };
  bool anyMeasured = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t ms = platform::PingAddress(loopback(), 2000, c.open);
    if (!c.available) {
      EXPECT_EQ(ms, platform::kPingUnavailable);
      continue;
    }
    anyMeasured = true;
    EXPECT_GE(ms, 0);
    EXPECT_LT(ms, 1000);  // loopback: well under a second even on a loaded machine
  }
  if (!anyMeasured) GTEST_SKIP() << "this system allows no ICMP socket to this user";
}

TEST(PingAddress, NoSocketMeansUnavailableAndNoAnswerMeansNoReply) {
  EXPECT_EQ(platform::PingAddress(loopback(), 2000, refuse), platform::kPingUnavailable);
  if (!canOpen(SOCK_DGRAM) && !canOpen(SOCK_RAW)) GTEST_SKIP() << "no ICMP socket here";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(platform::PingAddress(loopback(), 300, deaf), platform::kPingNoReply);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(300));  // it waited out the time-out
  EXPECT_LT(waited, std::chrono::milliseconds(2000));
}

int datagram6Only(int type) {
  return type == SOCK_DGRAM ? ::socket(AF_INET6, SOCK_DGRAM, IPPROTO_ICMPV6) : -1;
}

int raw6Only(int type) {
  return type == SOCK_RAW ? ::socket(AF_INET6, SOCK_RAW, IPPROTO_ICMPV6) : -1;
}

bool canOpen6(int type) {
  const int fd = ::socket(AF_INET6, type, IPPROTO_ICMPV6);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// An IPv6 host is measured over ICMPv6, through either kind of socket.
TEST(PingNetAddress, IPv6LoopbackAnswersOverICMPv6) {
  platform::NetAddress v6;
  ASSERT_TRUE(platform::ParseAddress("::1", &v6));
  EXPECT_EQ(platform::PingNetAddress(v6, 2000, refuse), platform::kPingUnavailable);
  struct Case {
    const char* name;
    platform::PingSocketOpener open;
    bool available;
  };
  const std::vector<Case> cases = {
      {"datagram socket", datagram6Only, canOpen6(SOCK_DGRAM)},
      {"raw socket", raw6Only, canOpen6(SOCK_RAW)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t ms = platform::PingNetAddress(v6, 2000, c.open);
    if (!c.available) {
      EXPECT_EQ(ms, platform::kPingUnavailable);
      continue;
    }
    EXPECT_GE(ms, 0);
    EXPECT_LT(ms, 1000);
  }
  if (canOpen6(SOCK_DGRAM) || canOpen6(SOCK_RAW)) {
    EXPECT_LT(platform::PingHost("[::1]"), 1000);
    EXPECT_LT(platform::PingHost("::1"), 1000);
  }
}

TEST(PingHost, ResolvesTheNameFirst) {
  if (!canOpen(SOCK_DGRAM) && !canOpen(SOCK_RAW)) GTEST_SKIP() << "no ICMP socket here";
  EXPECT_LT(platform::PingHost("127.0.0.1"), 1000);
  EXPECT_EQ(platform::PingHost("mirror.invalid"), platform::kPingNoReply);
}

}  // namespace
