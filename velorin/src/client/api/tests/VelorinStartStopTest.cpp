// The library started and stopped twenty times in one process, each time
// with the discovery client and an event subscription: each stop wakes the
// discovery and event-monitor threads and waits for them, so every thread
// the library started is gone afterwards (from the thread manager and from
// the process), nothing aborts and nothing is posted as an error.
#include "VelorinBaseClientAPI.h"
#include "VelorinClientAPI.h"
#include "VelorinClientConnection.h"
#include "VelorinEventMonitor.h"
#include "VelorinMulticastClient.h"

#include "DiscoveryResponder.h"
#include "VelorinTestService.h"
#include "clientTestSupport.h"

#include "../../../../../common/src/base/osal/tests/LogCapture.h"

#include "CoThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using VelorinTest::TestService;

namespace {

const char* const LIBRARY_THREADS[] = {"CoNetworkMonitor (Velorin)", "Velorin Event Monitor",
                                       "CoFileMonitor (Velorin)", "Velorin Multicast"};

// The library threads still registered with the thread manager.
std::string libraryThreadsLeft()
{
    std::string left;
    for (const char* name : LIBRARY_THREADS)
        if (Velorin::CoThreadMgr::getInstance().find(name))
            left += std::string(" '") + name + "'";
    if (VelorinEventMonitor::getInstance().isRunning())
        left += " (event monitor running)";
    return left;
}

struct Handler : VelorinNodeEvent::Handler {
    int calls = 0;
    void operator()(const VelorinNodeEvent&) override { ++calls; }
};

TEST(LibraryStartStop, TwentyTimesWithDiscoveryAndAnEventSubscription)
{
    // Discovery multicasts: only inside the test stage's own network
    // namespace.
    if (!std::getenv("VELORIN_PRIVATE_NETWORK"))
        GTEST_SKIP() << "VELORIN_PRIVATE_NETWORK is not set (no network namespace of the tests' own)";
    TestService service;
    ASSERT_TRUE(service.valid());
    clientTest::Scratch dir("velorin_startstop");
    const std::string config = dir / "network.cfg";
    // Discovery on a port and group of this test's own: other tests of the
    // stage use the default port in the same namespace.
    clientTest::writeFile(config, std::string("[Local]\nUUID=") + clientTest::localUUID() +
                                      "\n[SelfDiscovery]\nPort=7565\nScope=239.255.75.65\n");
    clientTest::setVariable("KZ_NETWORK_CFG_FILE", config.c_str());
    const VelorinServerId serviceId(service.idText().c_str());

    VelorinTest::LogCapture log;
    int before = -1;
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(VelorinClientInit());
        // The discovery client starts with its first user, the event
        // monitor with the library.
        ASSERT_NE(nullptr, VelorinMulticastClient::getInstance());
        ASSERT_NE(nullptr, Velorin::CoThreadMgr::getInstance().find("Velorin Multicast"));
        ASSERT_TRUE(VelorinEventMonitor::getInstance().isRunning());
        {
            VelorinClientConnection::Shared shared(serviceId);
            VelorinBaseClientAPI base(*shared.get());
            VelorinEventMonitor::Connection events(base);
            Handler handler;
            ASSERT_TRUE(events.registerEventHandler("/n", &handler, nullptr, nullptr));
            std::vector<TestService::EventReply> replies;
            ASSERT_TRUE(TestService::sendNodeEvents(
                static_cast<unsigned>(VelorinEventMonitor::getInstance().getPort()), events.getId(),
                {TestService::nodeEventStream("/n", "modified", "")}, replies));
            ASSERT_EQ(1u, replies.size());
            EXPECT_TRUE(replies[0].ok) << replies[0].value;
            EXPECT_EQ(1, handler.calls);
        }
        ASSERT_TRUE(VelorinClientUninit());
        EXPECT_EQ("", libraryThreadsLeft());
        // The first round may leave threads of the system's own (the
        // socket layer's); from then on the count stays.
        if (i == 0)
            before = clientTest::osThreads();
        else
            EXPECT_EQ(before, clientTest::osThreads());
    }
    for (const VelorinTest::LogCapture::Record& r : log.records())
        EXPECT_NE(Velorin::CoMsg::LEVEL_ERROR, r.level) << r.text;
    clientTest::setVariable("KZ_NETWORK_CFG_FILE", nullptr);
}

// The discovery client's receive path: a server announced on the group is
// added, changed, then removed (datagrams written by the responder, key by
// key).
TEST(LibraryStartStop, DiscoveryHearsAnnouncementsAndRemovals)
{
    if (!std::getenv("VELORIN_PRIVATE_NETWORK"))
        GTEST_SKIP() << "VELORIN_PRIVATE_NETWORK is not set (no network namespace of the tests' own)";
    clientTest::Scratch dir("velorin_announce");
    const std::string config = dir / "network.cfg";
    // A port and group of this case's own.
    clientTest::writeFile(config, std::string("[Local]\nUUID=") + clientTest::localUUID() +
                                      "\n[SelfDiscovery]\nPort=7566\nScope=239.255.75.66\n");
    clientTest::setVariable("KZ_NETWORK_CFG_FILE", config.c_str());

    VelorinTest::DiscoveryDescription description;
    description.metadataIPs = {"127.0.0.1"};
    description.dataIPs = {"127.0.0.1"};
    description.displayName = "Announced";
    description.database = "ANNOUNCED";
    description.storageId = "announced-storage";
    description.nodePort = 1;  // nobody listens there: no list is fetched from it
    VelorinTest::DiscoveryResponder::Options options;
    options.port = 7566;
    options.group = "239.255.75.66";
    options.interfaceAddress = "127.0.0.1";
    options.answerFinds = false;
    VelorinTest::DiscoveryResponder responder(description, options);
    ASSERT_TRUE(responder.ok()) << responder.error();

    ASSERT_TRUE(VelorinClientInit());
    VelorinMulticastClient* client = VelorinMulticastClient::getInstance();
    ASSERT_NE(nullptr, client);
    // Bounded waits for what the discovery thread hears.
    auto known = [&](const char* displayName) {
        VelorinDaemonInfoList list;
        client->getServers(&list, "ANNOUNCED", nullptr, 0);
        for (const VelorinDaemonInfo& info : list)
            if (displayName ? std::string(info.getDisplayName()) == displayName : true)
                return true;
        return false;
    };
    auto waitFor = [&](bool wanted, const char* displayName) {
        for (int i = 0; i < 100; ++i) {
            if (known(displayName) == wanted)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    };
    ASSERT_TRUE(responder.announce(VelorinTest::DISCOVER_SERVERS));
    EXPECT_TRUE(waitFor(true, "Announced"));
    description.displayName = "Renamed";
    responder.setDescription(description);
    ASSERT_TRUE(responder.announce(VelorinTest::DISCOVER_SERVERS));
    EXPECT_TRUE(waitFor(true, "Renamed"));
    ASSERT_TRUE(responder.announce(VelorinTest::REMOVE_SERVER));
    EXPECT_TRUE(waitFor(false, nullptr));

    ASSERT_TRUE(VelorinClientUninit());
    EXPECT_EQ("", libraryThreadsLeft());
    clientTest::setVariable("KZ_NETWORK_CFG_FILE", nullptr);
}

} // namespace
