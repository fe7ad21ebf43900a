// Shared node-service connections against the loopback test service: the
// first call, sharing, the cache, the retry rules, the address walk and
// stopping a call.
#include "VelorinClientConnection.h"
#include "VelorinResolver.h"

#include "VelorinTestService.h"
#include "clientTestSupport.h"
#include "connectionTestSupport.h"

#include "../../../../../common/src/base/osal/tests/LogCapture.h"

#include "CoException.h"
#include "CoSocketCompat.h"
#include "rcAttrStream.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace clientTest;
using VelorinTest::TestService;

namespace {

::testing::Environment* const s_discoveryEnv = ::testing::AddGlobalTestEnvironment(new DiscoveryEnvironment);

// What the call-backs saw, in order: "D <id>" for a disconnect, "C" for a
// connect call-back.
std::mutex s_eventsLock;
std::vector<std::string> s_events;

void onDisconnect(const VelorinServerId& id)
{
    std::lock_guard<std::mutex> guard(s_eventsLock);
    s_events.push_back(std::string("D ") + VelorinServerId(id).getId());
}

std::vector<std::string> events()
{
    std::lock_guard<std::mutex> guard(s_eventsLock);
    return s_events;
}

struct RecordConnect : VelorinClientConnection::ConnectCallback {
    void operator()() override
    {
        std::lock_guard<std::mutex> guard(s_eventsLock);
        s_events.push_back("C");
    }
};

std::string callText(VelorinClientConnection& c, const char* method, unsigned timeoutMs = 5000)
{
    std::string reply;
    try {
        c.callMethod(method, "", true, reply, timeoutMs);
        return "ok " + reply;
    } catch (const Velorin::CoException& e) {
        return std::string("throw ") + e.what();
    }
}

class Connection : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(service.valid());
        discovery().clear();
        {
            std::lock_guard<std::mutex> guard(s_eventsLock);
            s_events.clear();
        }
        VelorinClientConnection::registerDisconnectCallBack(onDisconnect);
        VelorinClientConnection::Shared::init();
    }
    void TearDown() override
    {
        VelorinClientConnection::Shared::uninit();
        VelorinClientConnection::registerDisconnectCallBack(nullptr);
        discovery().clear();
    }

    VelorinServerId serviceId() const { return VelorinServerId(service.idText().c_str()); }

    NetworkScope network;
    TestService service;
};

TEST_F(Connection, FirstCallConnectsAndLogsInThenHandlesShareIt)
{
    VelorinClientConnection::Shared a(serviceId());
    ASSERT_NE(nullptr, a.get());
    // Nothing is connected before the first call; the seeded description
    // comes from the id.
    const VelorinDaemonInfo seeded = a->getDaemonInfo(true);
    EXPECT_STREQ("127.0.0.1", seeded.getMetadataIP(0));
    EXPECT_EQ(service.port(), seeded.getNodePort());
    EXPECT_EQ(0u, service.connectionsAccepted());
    EXPECT_FALSE(a->isConnected());

    const VelorinDaemonInfo info = a->getDaemonInfo(false);
    EXPECT_EQ(1, service.logins());
    EXPECT_EQ(std::vector<std::string>{"sync 0 GetDaemonInfo \"\"\n"}, service.lines("GetDaemonInfo"));
    EXPECT_STREQ(service.database().c_str(), info.getDatabase());
    EXPECT_STREQ(service.storageId().c_str(), info.getStorageId());
    EXPECT_EQ(service.framePort(), info.getFramePort());
    EXPECT_TRUE(a->isConnected());
    EXPECT_EQ(1u, discovery().connected().size());
    // Answered from the cache now.
    a->getDaemonInfo(false);
    EXPECT_EQ(1u, service.lines("GetDaemonInfo").size());

    // The same id, and the same server by database name: one connection.
    VelorinClientConnection::Shared b(serviceId());
    VelorinClientConnection::Shared c(VelorinServerId(service.database().c_str(), "127.0.0.1", 0));
    EXPECT_TRUE(b == a.get());
    EXPECT_TRUE(c == a.get());

    // Another server gets a connection of its own.
    TestService other;
    VelorinClientConnection::Shared d(VelorinServerId(other.idText().c_str()));
    EXPECT_FALSE(d == a.get());

    // A discovery event about the server marks the description for refresh.
    discovery().announce(VelorinDiscovery::Observer::UPDATED, info);
    a->getDaemonInfo(false);
    EXPECT_EQ(2u, service.lines("GetDaemonInfo").size());
    EXPECT_EQ(1u, service.connectionsAccepted());

    // Released handles hold nothing.
    b.reset(nullptr);
    EXPECT_EQ(nullptr, b.get());
}

TEST_F(Connection, ReleaseUnusedConnections)
{
    const VelorinServerId id = serviceId();
    {
        VelorinClientConnection::Shared a(id);
        a->getDaemonInfo(false);
        // Referenced: kept by both kinds of release.
        VelorinClientConnection::Shared::releaseUnusedConnections(true);
        VelorinClientConnection::Shared::releaseUnusedConnections(false);
        EXPECT_TRUE(a->isConnected());
    }
    {
        // Unreferenced but not idle yet: kept without all.
        VelorinClientConnection::Shared::releaseUnusedConnections(false);
        VelorinClientConnection::Shared a(id);
        EXPECT_TRUE(a->isConnected());
    }
    VelorinClientConnection::Shared::releaseUnusedConnections(true);
    VelorinClientConnection::Shared a(id);
    EXPECT_FALSE(a->isConnected());
    a->getDaemonInfo(false);
    EXPECT_EQ(2u, service.connectionsAccepted());

    // uninit takes referenced connections too; the handle then forgets.
    VelorinClientConnection::Shared::uninit();
    a.reset(nullptr);
    EXPECT_EQ(nullptr, a.get());
}

// What the library's stop relies on: a closed cache hands out nothing while
// the connections it holds stay usable until uninit; a retired connection
// still calls over its live link but never makes a new one.
TEST_F(Connection, ClosedCacheAndRetiredConnection)
{
    const char* const text = "stopped for the test";
    const VelorinServerId id = serviceId();
    VelorinClientConnection::Shared a(id);
    ASSERT_EQ("ok ", callText(*a.get(), "Ping"));
    VelorinClientConnection::Shared::close();
    VelorinClientConnection::Shared b;
    b.reset(&id);
    EXPECT_EQ(nullptr, b.get());
    ASSERT_NE(nullptr, a.get());

    a->retire(text);
    EXPECT_EQ("ok ", callText(*a.get(), "Ping"));
    a->disconnect();
    EXPECT_EQ(std::string("throw ") + text, callText(*a.get(), "Ping"));
    EXPECT_EQ(1u, service.connectionsAccepted());
    a.reset(nullptr);
}

// A look-up that races the cache's deletion never uses the deleted cache:
// it gets a connection of the cache it found, or nothing.
TEST_F(Connection, LookupsRacingTheStop)
{
    const VelorinServerId id = serviceId();
    std::atomic<bool> started{false};
    std::atomic<bool> stopping{true};
    std::thread user([&] {
        VelorinClientConnection::Shared s;
        for (int i = 0; i < 1000000 && stopping.load(); ++i) {
            s.reset(&id);
            s.reset(nullptr);
            started = true;
        }
    });
    while (!started.load())
        std::this_thread::yield();
    for (int i = 0; i < 20000; ++i) {
        VelorinClientConnection::Shared::uninit();
        VelorinClientConnection::Shared::init();
    }
    stopping = false;
    user.join();
}

TEST_F(Connection, RetryRules)
{
    VelorinClientConnection::Shared h(serviceId());
    VelorinClientConnection& c = *h.get();
    RecordConnect recorder;
    c.addConnectCallback(&recorder);
    const std::string id = VelorinServerId(c.getServerId()).getId();
    const std::string disconnected = "D " + id;

    // The first call connects, runs the connect call-backs, then calls.
    EXPECT_EQ("ok ", callText(c, "Ping"));
    EXPECT_EQ(std::vector<std::string>{"C"}, events());

    // An error reply on a live link: thrown, never repeated.
    service.setFault("Ping", TestService::FAULT_ERROR_REPLY, 1, "no ping today");
    EXPECT_EQ("throw no ping today", callText(c, "Ping"));
    EXPECT_EQ(2u, service.lines("Ping").size());
    EXPECT_TRUE(c.isConnected());

    // A time-out closes the link and tells the disconnect call-back; never
    // repeated.
    service.setFault("Ping", TestService::FAULT_NO_REPLY, 1);
    const std::string timedOut = callText(c, "Ping", 300);
    EXPECT_EQ(0u, timedOut.find("throw ")) << timedOut;
    EXPECT_EQ(3u, service.lines("Ping").size());
    EXPECT_FALSE(c.isConnected());
    EXPECT_EQ((std::vector<std::string>{"C", disconnected}), events());

    // A call on a closed link connects again first.
    EXPECT_EQ("ok ", callText(c, "Ping"));
    EXPECT_EQ(2u, service.connectionsAccepted());
    EXPECT_EQ((std::vector<std::string>{"C", disconnected, "C"}), events());

    // A dropped link: disconnect call-back, reconnection, connect
    // call-backs, and the call once more.
    service.setFault("Ping", TestService::FAULT_DROP, 1);
    EXPECT_EQ("ok ", callText(c, "Ping"));
    EXPECT_EQ(6u, service.lines("Ping").size());
    EXPECT_EQ(3u, service.connectionsAccepted());
    EXPECT_EQ((std::vector<std::string>{"C", disconnected, "C", disconnected, "C"}), events());

    // Dropped twice: reconnected twice, then thrown.
    service.setFault("Ping", TestService::FAULT_DROP, 2);
    EXPECT_EQ(0u, callText(c, "Ping").find("throw "));
    EXPECT_EQ(8u, service.lines("Ping").size());
    EXPECT_EQ(5u, service.connectionsAccepted());
    EXPECT_EQ(9u, events().size());

    // A link dropped while idle is found on the next call.
    EXPECT_TRUE(service.dropConnections());
    EXPECT_EQ("ok ", callText(c, "Ping"));
    EXPECT_EQ(6u, service.connectionsAccepted());
    EXPECT_EQ(9u, service.lines("Ping").size());
    c.removeConnectCallback(&recorder);
}

TEST_F(Connection, StopInterruptsABlockedCall)
{
    VelorinClientConnection::Shared h(serviceId());
    VelorinClientConnection& c = *h.get();
    ASSERT_EQ("ok ", callText(c, "Ping"));
    service.setFault("QueryVersion", TestService::FAULT_NO_REPLY);
    std::thread stopper([&] {
        EXPECT_TRUE(service.waitForLines("QueryVersion", 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        c.stop("stopped by the test");
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ("throw stopped by the test", callText(c, "QueryVersion", 100000000));
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // Not repeated, not reconnected.
    EXPECT_EQ(1u, service.lines("QueryVersion").size());
    EXPECT_EQ(1u, service.connectionsAccepted());
}

TEST_F(Connection, LoginTimeOutOrStopEndsTheAttempt)
{
    // Two addresses; the login on the first never gets an answer.
    VelorinDaemonInfo d{Velorin::rcAttrStream(service.descriptionText())};
    d.setMetadataIP(1, "127.0.0.9");
    discovery().resolveTo(d);
    VelorinClientConnection::Shared h(serviceId());
    service.setFault("_login", TestService::FAULT_NO_REPLY, 1);
    const std::string r = callText(*h.get(), "Ping", 300);
    EXPECT_EQ(0u, r.find("throw ")) << r;
    // Neither the second address nor the id's own address was tried, and
    // nothing was flagged or removed.
    EXPECT_EQ(1u, service.connectionsAccepted());
    EXPECT_TRUE(discovery().removed().empty());
    VelorinResolver resolver(d);
    EXPECT_STREQ("127.0.0.1", resolver.getIP(VelorinResolver::METADATA, 0));

    // A stop during the login ends the attempt the same way.
    service.setFault("_login", TestService::FAULT_NO_REPLY, 1);
    std::thread stopper([&] {
        EXPECT_TRUE(service.waitForLines("_login", 2));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        h->stop("login stopped");
    });
    const std::string s = callText(*h.get(), "Ping", 100000000);
    stopper.join();
    EXPECT_EQ(0u, s.find("throw ")) << s;
    EXPECT_EQ(2u, service.connectionsAccepted());
    EXPECT_TRUE(discovery().removed().empty());

    // The next call logs in.
    EXPECT_EQ("ok ", callText(*h.get(), "Ping"));
}

TEST_F(Connection, AddressWalkSkipsUnreachableAddresses)
{
    // The server's three addresses refuse (nobody listens on that port);
    // the id's own address and port answer.
    VelorinDaemonInfo d{Velorin::rcAttrStream(service.descriptionText())};
    d.setMetadataIP(0, "127.0.0.2");
    d.setMetadataIP(1, "127.0.0.3");
    d.setMetadataIP(2, "127.0.0.4");
    d.setNodePort(deadPort());
    discovery().resolveTo(d);

    VelorinTest::LogCapture log;
    VelorinClientConnection::Shared h(serviceId());
    EXPECT_EQ("ok ", callText(*h.get(), "Ping"));
    for (const char* ip : {"127.0.0.2", "127.0.0.3", "127.0.0.4"})
        EXPECT_TRUE(log.contains(std::string("Could not connect to server '") + d.getDisplayName() + "' / '" +
                                 d.getStorageId() + "' using '" + ip))
            << ip;
    EXPECT_EQ(std::vector<std::string>{VelorinServerId(d.getServerId()).getId()}, discovery().removed());
    EXPECT_EQ(std::vector<std::string>{service.storageId()}, discovery().finds());
    EXPECT_EQ(std::vector<std::string>{service.idText()}, discovery().connected());
    VelorinResolver resolver(d);
    EXPECT_STREQ("", resolver.getIP(VelorinResolver::METADATA, 0));

    // The next attempt skips the flagged addresses.
    VelorinTest::LogCapture again;
    h->disconnect();
    EXPECT_EQ("ok ", callText(*h.get(), "Ping"));
    EXPECT_FALSE(again.contains("using '127.0.0."));
    EXPECT_EQ(2u, discovery().removed().size());
    EXPECT_EQ(2u, service.connectionsAccepted());
}

TEST_F(Connection, NoAddressNoPortIsRefused)
{
    VelorinServerId id;
    id.setDB("NOWHERE");
    VelorinClientConnection::Shared h(id);
#ifdef _WIN32
    // Winsock's text for a refused connection.
    EXPECT_EQ("throw " + Velorin::coSocketErrorText(WSAECONNREFUSED), callText(*h.get(), "Ping"));
#else
    EXPECT_EQ("throw " + std::string(strerror(ECONNREFUSED)), callText(*h.get(), "Ping"));
#endif
    EXPECT_EQ(1, discovery().resolves());
}

// Run by SmallCache in children with the setting.
TEST_F(Connection, DISABLED_SmallCacheInChild)
{
    ASSERT_TRUE(settingIs("VELORIN_SHARED_CONNECTIONS", "1"));
    // One slot, one idle second.
    TestService other;
    VelorinClientConnection::Shared a(serviceId());
    // Every slot holds a referenced connection: the cache grows.
    VelorinClientConnection::Shared b(VelorinServerId(other.idText().c_str()));
    ASSERT_NE(nullptr, b.get());
    EXPECT_FALSE(b == a.get());
    a->getDaemonInfo(false);
    b.reset(nullptr);
    a.reset(nullptr);
    VelorinClientConnection::Shared::releaseUnusedConnections(false);
    const VelorinServerId id = serviceId();
    a.reset(&id);
    EXPECT_TRUE(a->isConnected());
    a.reset(nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    VelorinClientConnection::Shared::releaseUnusedConnections(false);
    a.reset(&id);
    EXPECT_FALSE(a->isConnected());
}

TEST_F(Connection, DISABLED_NoIdleTimeInChild)
{
    ASSERT_TRUE(settingIs("VELORIN_SHARED_CONNECTIONS", "0"));
    VelorinServerId id = serviceId();
    VelorinClientConnection::Shared a(id);
    a->getDaemonInfo(false);
    a.reset(nullptr);
    // Idle at once.
    VelorinClientConnection::Shared::releaseUnusedConnections(false);
    a.reset(&id);
    EXPECT_FALSE(a->isConnected());
}

// Run by Tracing in a child with the trace on and both latencies.
TEST_F(Connection, DISABLED_TraceAndLatencyInChild)
{
    ASSERT_TRUE(settingIs("KZ_VELORIN_CALL_EXTRA_LATENCY_MSEC", "150"));
    ASSERT_TRUE(settingIs("KZ_VELORIN_CONNECT_EXTRA_LATENCY_MSEC", "100"));
    // A resolved address: the connect latency applies to it.
    discovery().resolveTo(VelorinDaemonInfo{Velorin::rcAttrStream(service.descriptionText())});
    VelorinTest::LogCapture log;
    VelorinClientConnection::Shared h(serviceId());
    const auto start = std::chrono::steady_clock::now();
    // The first call sleeps after each of its two passes, and before it
    // tries the address.
    EXPECT_EQ("ok ", callText(*h.get(), "Ping"));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
    EXPECT_TRUE(log.has(Velorin::CoMsg::LEVEL_DEBUG, "Calling Ping()"));
    EXPECT_TRUE(log.has(Velorin::CoMsg::LEVEL_DEBUG, "Finished Ping() -> ''"));
    EXPECT_TRUE(log.has(Velorin::CoMsg::LEVEL_DEBUG, "Simulating extra latency of 150 ms"));
    EXPECT_TRUE(log.has(Velorin::CoMsg::LEVEL_DEBUG, "Simulating extra latency of 100 ms"));
}

TEST(Tracing, TraceAndLatencySettings)
{
    runChildWithSetting("Connection.DISABLED_TraceAndLatencyInChild",
                        {"KZ_VELORIN_TRACE=1", "KZ_VELORIN_CALL_EXTRA_LATENCY_MSEC=150",
                         "KZ_VELORIN_CONNECT_EXTRA_LATENCY_MSEC=100"});
}

TEST(SmallCache, SharedConnectionsSetting)
{
    runChildWithSetting("Connection.DISABLED_SmallCacheInChild", "VELORIN_SHARED_CONNECTIONS=1");
    runChildWithSetting("Connection.DISABLED_NoIdleTimeInChild", "VELORIN_SHARED_CONNECTIONS=0");
}

} // namespace
