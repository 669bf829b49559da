// The system TLS client (Schannel) on its own, against tests/peers/tls_sink_peer.py, which
// scripts/windows.sh starts with the test CA's server certificate and names in
// HM_TLS_SINK_PORT. Windows only.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/store/sha1.h"
#include "platform/net_socket.h"
#include "platform/system_tls.h"

namespace {

using platform::TlsStep;
using Clock = std::chrono::steady_clock;

int sinkPort() {
  const char* port = std::getenv("HM_TLS_SINK_PORT");
  return port != nullptr ? std::atoi(port) : 0;
}

platform::SocketFd connectTo(int port) {
  uint32_t loopback = 0;
  platform::ParseDotted("127.0.0.1", &loopback);
  const platform::SocketFd fd = platform::CreateTcpSocket();
  if (fd == platform::kInvalidSocket) return fd;
  if (!platform::ConnectTo(fd, loopback, static_cast<uint16_t>(port)) ||
      !platform::SetNonBlocking(fd, true)) {
    platform::CloseSocket(fd);
    return platform::kInvalidSocket;
  }
  return fd;
}

// Runs step until it is no longer want-read or want-write, or 20 s have gone.
template <typename Step>
TlsStep untilDone(Step step) {
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  for (;;) {
    const TlsStep result = step();
    if (result != TlsStep::kWantRead && result != TlsStep::kWantWrite) return result;
    if (Clock::now() > deadline) return result;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::string stepName(TlsStep step) {
  switch (step) {
    case TlsStep::kOk:
      return "ok";
    case TlsStep::kWantRead:
      return "want-read";
    case TlsStep::kWantWrite:
      return "want-write";
    case TlsStep::kClosed:
      return "closed";
    case TlsStep::kFailed:
      return "failed";
  }
  return "?";
}

// Sends more than the sockets hold while the peer does not read: writes block half-way
// through records and the same bytes are offered again (from another buffer); every byte must
// arrive once, in order. The peer's close_notify must then end the reads and be answered.
TEST(SystemTls, BlockedWritesSendEveryByteOnceAndTheServersCloseIsAnswered) {
  const int port = sinkPort();
  ASSERT_NE(port, 0) << "HM_TLS_SINK_PORT is not set (scripts/windows.sh starts the peer)";
  // Made before connecting: the peer's pause starts with the handshake.
  std::string payload(24 << 20, '\0');
  for (size_t i = 0; i < payload.size(); ++i)
    payload[i] = static_cast<char>((i * 7 + i / 65536) & 0xFF);
  char length[16];
  std::snprintf(length, sizeof length, "%010zu", payload.size());
  const std::string message = length + payload;
  CSHA1 sha;
  sha.Update(payload.data(), payload.size());
  sha.Final();
  const platform::SocketFd fd = connectTo(port);
  ASSERT_NE(fd, platform::kInvalidSocket);
  std::string error;
  auto tls = platform::SystemTlsClient::Make(fd, "127.0.0.1", &error, nullptr);
  ASSERT_TRUE(tls) << error;
  ASSERT_EQ(stepName(untilDone([&] { return tls->Handshake(); })), "ok") << tls->error();
  EXPECT_TRUE(tls->protocolVersion() == "TLSv1.2" || tls->protocolVersion() == "TLSv1.3")
      << tls->protocolVersion();

  size_t offset = 0;
  int blocked = 0;
  std::vector<char> again;  // a re-offer comes from another buffer
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (offset < message.size() && Clock::now() < deadline) {
    const size_t size = std::min<size_t>(message.size() - offset, 100000);
    const char* from = message.data() + offset;
    if (blocked % 2 == 1) {
      again.assign(from, from + size);
      from = again.data();
    }
    size_t sent = 0;
    const TlsStep step = tls->Write(from, size, &sent);
    if (step == TlsStep::kWantWrite) {
      ++blocked;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    ASSERT_EQ(stepName(step), "ok") << tls->error();
    ASSERT_GT(sent, 0u);
    ASSERT_LE(sent, size);
    offset += sent;
  }
  ASSERT_EQ(offset, message.size());
  EXPECT_GT(blocked, 0) << "the writes never blocked: the case was not exercised";

  std::string answer;
  char buffer[256];
  TlsStep last = untilDone([&] {
    size_t got = 0;
    const TlsStep step = tls->Read(buffer, sizeof buffer, &got);
    answer.append(buffer, got);
    return step == TlsStep::kOk ? TlsStep::kWantRead : step;  // on to the close
  });
  EXPECT_EQ(stepName(last), "closed") << tls->error();
  EXPECT_EQ(answer, sha.DigestHex());

  // The peer says in clear whether our close_notify came.
  std::string verdict;
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (verdict.empty() && Clock::now() < until) {
    char c = 0;
    const long n = platform::ReceiveBytes(fd, &c, 1);
    if (n == 1) verdict = c;
    if (n == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(verdict, "A") << "the server's close_notify was not answered";
  tls.reset();
  platform::CloseSocket(fd);
}

}  // namespace
