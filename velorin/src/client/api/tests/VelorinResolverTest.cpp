// The address resolver and the process-wide cache of unreachable addresses:
// skipping, snapshots, renewal, forgetting through discovery and through a
// new interface, and the cache's size and time-out (short settings run in
// children).
#include "VelorinResolver.h"

#include "VelorinDaemonInfo.h"
#include "clientTestSupport.h"
#include "connectionTestSupport.h"

#ifndef _WIN32
#include "../../../../../common/src/base/network/tests/netTestUtil.h"
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

using namespace clientTest;

namespace {

::testing::Environment* const s_discoveryEnv = ::testing::AddGlobalTestEnvironment(new DiscoveryEnvironment);

// A description with these metadata addresses (and data addresses 10.x).
VelorinDaemonInfo describe(std::initializer_list<const char*> ips)
{
    VelorinDaemonInfo d;
    unsigned i = 0;
    for (const char* ip : ips)
        d.setMetadataIP(i++, ip);
    d.setDataIP(0, "198.51.100.200");
    d.setStorageId("resolver-test");
    return d;
}

std::vector<std::string> usable(const VelorinDaemonInfo& d, VelorinResolver::Type type = VelorinResolver::METADATA)
{
    VelorinResolver r(d);
    std::vector<std::string> out;
    for (unsigned i = 0; *r.getIP(type, i); ++i)
        out.push_back(r.getIP(type, i));
    return out;
}

class Resolver : public ::testing::Test {
protected:
    NetworkScope network;
};

TEST_F(Resolver, SkipsFlaggedAddressesInASnapshot)
{
    const VelorinDaemonInfo d = describe({"192.0.2.1", "192.0.2.2", "192.0.2.3"});
    VelorinResolver::flagInaccesibleIP("192.0.2.2");
    VelorinResolver r(d);
    EXPECT_STREQ("192.0.2.1", r.getIP(VelorinResolver::METADATA, 0));
    EXPECT_STREQ("192.0.2.3", r.getIP(VelorinResolver::METADATA, 1));
    EXPECT_STREQ("", r.getIP(VelorinResolver::METADATA, 2));
    EXPECT_STREQ("", r.getIP(VelorinResolver::METADATA, 100));
    EXPECT_STREQ("198.51.100.200", r.getIP(VelorinResolver::DATA, 0));

    // Flagged after the list was taken: this resolver is unchanged, a new
    // one leaves the address out.
    VelorinResolver::flagInaccesibleIP("192.0.2.3");
    EXPECT_STREQ("192.0.2.3", r.getIP(VelorinResolver::METADATA, 1));
    EXPECT_EQ(std::vector<std::string>{"192.0.2.1"}, usable(d));

    // The list stops at the first empty slot.
    VelorinDaemonInfo gap = describe({"192.0.2.1"});
    gap.setMetadataIP(2, "192.0.2.9");
    EXPECT_EQ(std::vector<std::string>{"192.0.2.1"}, usable(gap));
}

TEST_F(Resolver, DiscoveryNewsAboutAServerForgetsItsAddresses)
{
    const VelorinDaemonInfo d = describe({"192.0.2.21", "192.0.2.22"});
    VelorinResolver::flagInaccesibleIP("192.0.2.22");
    VelorinResolver::flagInaccesibleIP("198.51.100.200");
    EXPECT_EQ(std::vector<std::string>{"192.0.2.21"}, usable(d));
    EXPECT_TRUE(usable(d, VelorinResolver::DATA).empty());
    discovery().announce(VelorinDiscovery::Observer::ADDED, d);
    EXPECT_EQ((std::vector<std::string>{"192.0.2.21", "192.0.2.22"}), usable(d));
    EXPECT_EQ(std::vector<std::string>{"198.51.100.200"}, usable(d, VelorinResolver::DATA));
}

// The short-settings children watch the cache age alone: a new interface
// makes every address usable again, so (as root) they run in a network
// namespace of their own, where no interface of the machine comes or goes.
class ResolverChild : public ::testing::Test {
protected:
    void SetUp() override
    {
#ifndef _WIN32
        if (::geteuid() == 0)
            netTest::enterNewNetworkNamespace();
#endif
        network_.reset(new NetworkScope);
    }
    void TearDown() override { network_.reset(); }

private:
    std::unique_ptr<NetworkScope> network_;
};

// Run by ShortSettings in a child with a one-second time-out.
TEST_F(ResolverChild, DISABLED_TimeOutAndRenewalInChild)
{
    ASSERT_TRUE(settingIs("VELORIN_INACTIVE_IPS_CACHE_TIMEOUT_SEC", "1"));
    const VelorinDaemonInfo once = describe({"192.0.2.31"});
    const VelorinDaemonInfo kept = describe({"192.0.2.32"});
    VelorinResolver::flagInaccesibleIP("192.0.2.31");
    VelorinResolver::flagInaccesibleIP("192.0.2.32");
    // Skipping an address renews it.
    for (int i = 0; i < 4; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        EXPECT_TRUE(usable(kept).empty()) << i;
    }
    // The one not looked up since it was flagged is tried again.
    EXPECT_EQ(std::vector<std::string>{"192.0.2.31"}, usable(once));
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(std::vector<std::string>{"192.0.2.32"}, usable(kept));
}

// Run by ShortSettings in a child with room for four addresses.
TEST_F(ResolverChild, DISABLED_FullCacheForgetsTheOldestInChild)
{
    ASSERT_TRUE(settingIs("VELORIN_INACTIVE_IPS_CACHE_SIZE", "4"));
    const char* ips[] = {"192.0.2.41", "192.0.2.42", "192.0.2.43", "192.0.2.44", "192.0.2.45"};
    for (const char* ip : ips) {
        VelorinResolver::flagInaccesibleIP(ip);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(std::vector<std::string>{"192.0.2.41"},
              usable(describe({"192.0.2.41", "192.0.2.42", "192.0.2.43", "192.0.2.44", "192.0.2.45"})));
}

TEST(ShortSettings, InactiveAddressCache)
{
    runChildWithSetting("ResolverChild.DISABLED_TimeOutAndRenewalInChild", "VELORIN_INACTIVE_IPS_CACHE_TIMEOUT_SEC=1");
    runChildWithSetting("ResolverChild.DISABLED_FullCacheForgetsTheOldestInChild", "VELORIN_INACTIVE_IPS_CACHE_SIZE=4");
}

// A new local interface makes every address usable again. Linux only: a
// veth link in a network namespace of the case's own.
#ifndef _WIN32
NETNS_TEST(ResolverInterfaces, NewInterfaceForgetsEveryAddress)
{
    NetworkScope network;
    const VelorinDaemonInfo d = describe({"192.0.2.51", "192.0.2.52"});
    VelorinResolver::flagInaccesibleIP("192.0.2.51");
    VelorinResolver::flagInaccesibleIP("192.0.2.52");
    ASSERT_TRUE(usable(d).empty());
    // The links come up first, so that the address appears on a live one.
    ASSERT_TRUE(netTest::sh("ip link add rv0 type veth peer name rv1"));
    ASSERT_TRUE(netTest::sh("ip link set rv1 up"));
    ASSERT_TRUE(netTest::sh("ip link set rv0 up"));
    ASSERT_TRUE(netTest::sh("ip addr add 10.77.0.1/24 dev rv0"));
    EXPECT_TRUE(netTest::waitUntil([&] { return usable(d).size() == 2; }));
}
#endif

} // namespace
