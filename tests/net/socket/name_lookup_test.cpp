/*
 * Checks how a host name becomes an address: the cache of known names, the plan made before a
 * connect, and the lookup that runs on a worker thread. A lookup posts a message to the owner
 * whose handle it was given, and Take then collects the result under the id that Start returned.
 * RememberLookup puts a result into the shared cache, where PlanNameLookup finds it the next time.
 * The message arrives through the event loop, so waiting for it means pumping.
 */
#include "net/socket/name_lookup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/store/settings.h"
#include "tests/net/socket/socket_test_support.h"

namespace {

// DnsCache::Instance() outlives a single test, so it is emptied on both sides; a leftover entry
// would turn an expected kLookUp into kUseCached.
class NameLookupTest : public socket_test::SocketTestBase {
 protected:
  void SetUp() override {
    socket_test::SocketTestBase::SetUp();
    DnsCache::Instance().Clear();
  }
  void TearDown() override {
    DnsCache::Instance().Clear();
    socket_test::SocketTestBase::TearDown();
  }
};

TEST_F(NameLookupTest, CacheKeepsNamesSortedWithoutRegardToCase) {
  DnsCache cache;
  // The trailing dot is not stripped: "alpha.TEST." is a name of its own and sorts right after
  // "ALPHA.test" because it is one character longer.
  for (const char* host : {"mirror.Beta.test", "ALPHA.test", "gamma.test", "alpha.TEST.", "Zeta"}) {
    EXPECT_TRUE(cache.Insert(host, std::string("addr-") + host));
  }
  EXPECT_FALSE(cache.Insert("Alpha.Test", "other")) << "a name is cached once, in any case";
  EXPECT_EQ(cache.hosts(), (std::vector<std::string>{"ALPHA.test", "alpha.TEST.", "gamma.test",
                                                     "mirror.Beta.test", "Zeta"}));
  struct Case {
    const char* host;
    bool found;
    size_t index;
  };
  // For a missing name the index is the place where it would be inserted: "beta.test" falls behind
  // the two alpha names, giving 2, and "zz" behind all five, giving 5, which equals the size.
  for (const Case& c :
       {Case{"alpha.test", true, 0}, Case{"ZETA", true, 4}, Case{"GAMMA.TEST", true, 2},
        Case{"a", false, 0}, Case{"beta.test", false, 2}, Case{"zz", false, 5}}) {
    SCOPED_TRACE(c.host);
    // Starts as the opposite of the expected value, so a Find that leaves it unwritten fails.
    bool found = !c.found;
    EXPECT_EQ(cache.Find(c.host, &found), c.index);
    EXPECT_EQ(found, c.found);
  }
  EXPECT_EQ(cache.Lookup("MIRROR.beta.TEST"), "addr-mirror.Beta.test");
  cache.Remove("gamma.TEST");
  EXPECT_EQ(cache.Lookup("gamma.test"), "");
  EXPECT_EQ(cache.Lookup("zeta"), "addr-Zeta") << "both arrays lose the entry together";
  EXPECT_EQ(cache.size(), 4u);
}

TEST_F(NameLookupTest, PlanBeforeConnecting) {
  DnsCache::Instance().Insert("cached.test", "192.0.2.7");
  struct Case {
    const char* host;
    bool proxy;
    LookupPlan plan;
  };
  // A cached name wins even with the proxy flag set; an uncached one is then left to the proxy and
  // needs no lookup. "in." followed by numbers gives kNothing, while "in.addr.test" is looked up
  // like an ordinary name.
  for (const Case& c :
       {Case{"in.123", false, LookupPlan::kNothing}, Case{"IN.4.5", false, LookupPlan::kNothing},
        Case{"in.addr.test", false, LookupPlan::kLookUp},
        Case{"CACHED.test", false, LookupPlan::kUseCached},
        Case{"CACHED.test", true, LookupPlan::kUseCached},
        Case{"192.0.2.1", false, LookupPlan::kConnectNow},
        Case{"far.test", true, LookupPlan::kConnectNow},
        Case{"far.test", false, LookupPlan::kLookUp}}) {
    SCOPED_TRACE(c.host);
    std::string address;
    EXPECT_EQ(PlanNameLookup(c.host, c.proxy, &address), c.plan);
    EXPECT_EQ(address, c.plan == LookupPlan::kUseCached ? "192.0.2.7" : "");
  }
  // A SOCKS 5 proxy resolves names itself; SOCKS 4 needs the address from here, and a host in
  // the skip list is no business of the proxy.
  SetSetting(settings::kSharedConfig, "UseProxy", 1);
  SetSetting(settings::kSharedConfig, "ProxySOCKS", "127.0.0.1");
  SetSetting(settings::kSharedConfig, "ProxySkipServers", "near.test");
  for (const int type : {0, 1}) {
    SetSetting(settings::kSharedConfig, "ProxySOCKSType", type);
    EXPECT_EQ(PlanNameLookup("far.test", false, nullptr),
              type == 1 ? LookupPlan::kConnectNow : LookupPlan::kLookUp);
    EXPECT_EQ(PlanNameLookup("near.test", false, nullptr), LookupPlan::kLookUp);
  }
  SetSetting(settings::kSharedConfig, "UseProxy", 0);
}

TEST_F(NameLookupTest, LooksUpLocalhostOnAWorkerAndCachesIt) {
  NameLookup lookup;
  const uintptr_t id = lookup.Start("localhost", owner_.handle());
  ASSERT_NE(id, 0u);
  EXPECT_EQ(lookup.currentId(), id);
  ASSERT_TRUE(pumpUntil([&] { return owner_.count(kNameLookupDoneMsg) == 1; }));
  const socket_test::Posted done = *owner_.first(kNameLookupDoneMsg);
  EXPECT_EQ(done.wParam, id);
  EXPECT_TRUE(NameLookupSucceeded(done.lParam));
  std::string address;
  int error = -1;
  EXPECT_FALSE(lookup.Take(id + 1, &address, &error)) << "a stale id is ignored";
  // The refused call with the stale id must not use up the result, which is still there for the
  // right id.
  ASSERT_TRUE(lookup.Take(id, &address, &error));
  EXPECT_EQ(error, 0);
  EXPECT_EQ(address.rfind("127.", 0), 0u) << address;
  EXPECT_EQ(lookup.currentId(), 0u);

  SetSetting(settings::kSharedConfig, "HaulmarkCacheDNS", 0);
  RememberLookup("localhost", address);
  EXPECT_EQ(DnsCache::Instance().size(), 0u);
  SetSetting(settings::kSharedConfig, "HaulmarkCacheDNS", 1);
  RememberLookup("localhost", address);
  std::string cached;
  EXPECT_EQ(PlanNameLookup("LOCALHOST", false, &cached), LookupPlan::kUseCached);
  EXPECT_EQ(cached, address);
}

TEST_F(NameLookupTest, FailedAndAbandonedLookups) {
  NameLookup lookup;
  const uintptr_t id = lookup.Start("", owner_.handle());
  ASSERT_TRUE(pumpUntil([&] { return owner_.count(kNameLookupDoneMsg) == 1; }));
  const socket_test::Posted done = *owner_.first(kNameLookupDoneMsg);
  EXPECT_FALSE(NameLookupSucceeded(done.lParam));
  EXPECT_EQ(done.lParam >> 16, platform::kSockHostNotFound);
  std::string address = "x";
  int error = 0;
  ASSERT_TRUE(lookup.Take(id, &address, &error));
  EXPECT_EQ(address, "");
  EXPECT_EQ(error, platform::kSockHostNotFound);

  // A requester that is gone before its worker answers: the worker writes into its own share
  // and its message is dropped.
  {
    socket_test::Owner shortLived;
    shortLived.Register(*loop_);
    NameLookup abandoned;
    abandoned.Start("localhost", shortLived.handle());
  }
  NameLookup restarted;
  const uintptr_t first = restarted.Start("localhost", owner_.handle());
  const uintptr_t second = restarted.Start("localhost", owner_.handle());
  // Three messages: one from the failed lookup above, still in the owner's log, and one from each
  // of the two starts. A forgotten lookup still posts, but its id no longer opens a result.
  ASSERT_TRUE(pumpUntil([&] { return owner_.count(kNameLookupDoneMsg) == 3; }));
  EXPECT_FALSE(restarted.Take(first, &address, &error)) << "the first lookup was forgotten";
  EXPECT_TRUE(restarted.Take(second, &address, &error));
}

TEST_F(NameLookupTest, ResultWordsThatCountAsSuccess) {
  // The error sits above the low 16 bits, so 10035 is passed as 10035 << 16. The cast comes before
  // the shift because 0xFFFF << 16 does not fit a 32-bit signed int.
  for (int error : {0, 10035, 10036, 87, 0xFFFF, 10055, 10014}) {
    EXPECT_TRUE(NameLookupSucceeded(static_cast<intptr_t>(error) << 16)) << error;
  }
  EXPECT_TRUE(NameLookupSucceeded(0xFFFF));
  for (int error : {11001, 11002, 11004, 10060}) {
    EXPECT_FALSE(NameLookupSucceeded(static_cast<intptr_t>(error) << 16)) << error;
  }
}

}  // namespace
