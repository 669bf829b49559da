// Ping through the interface alone, for every back-end: loopback answers quickly wherever the
// system lets this user send echoes, and a name that cannot resolve is no reply.
#include <gtest/gtest.h>

#include "platform/ping.h"

namespace {

TEST(PingContractTest, LoopbackAnswersAndUnknownNamesDoNot) {
  const int32_t ms = platform::PingHost("127.0.0.1", 2000);
  if (ms == platform::kPingUnavailable) GTEST_SKIP() << "this system allows no echo here";
  EXPECT_GE(ms, 0);
  EXPECT_LT(ms, 1000);
  EXPECT_EQ(platform::PingHost("no-such-host.invalid", 300), platform::kPingNoReply);
}

}  // namespace
