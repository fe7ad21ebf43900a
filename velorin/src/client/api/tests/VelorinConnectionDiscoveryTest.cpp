// Shared connections with the real discovery client, each case in a child
// process inside a network namespace of its own whose loopback carries
// multicast (root only): the test service answers the node service, the
// test responder answers discovery. Ids are resolved through discovery, an
// unreachable server is dropped and searched for with a find, and handles,
// calls and announcements from several threads at once finish.
#include "VelorinClientConnection.h"
#include "VelorinMulticastClient.h"

#include "DiscoveryResponder.h"
#include "VelorinTestService.h"
#include "childProcess.h"
#include "clientTestSupport.h"

#include "../../../../../common/src/base/tcp/tests/netNamespace.h"
#include "isolatedNetwork.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

using clientTest::deadPort;
using VelorinTest::DiscoveryDescription;
using VelorinTest::DiscoveryResponder;
using VelorinTest::TestService;

namespace {

void enterNamespace()
{
    VelorinTest::enterOwnNetwork();
}

void runIsolated(const std::string& childCase)
{
    VelorinTest::runIsolatedCase(childCase);
}

// The service's description as its discovery side announces it.
DiscoveryDescription describe(const TestService& service)
{
    DiscoveryDescription d;
    d.metadataIPs = {"127.0.0.1"};
    d.dataIPs = {"127.0.0.1"};
    d.displayName = "service";
    d.database = service.database();
    d.nodePort = service.port();
    d.framePort = service.framePort();
    d.storageId = service.storageId();
    return d;
}

DiscoveryResponder::Options loopback(bool answerFinds = true)
{
    DiscoveryResponder::Options o;
    o.interfaceAddress = "127.0.0.1";
    o.answerFinds = answerFinds;
    return o;
}

struct Session {
    Session() { VelorinClientConnection::Shared::init(); }
    ~Session()
    {
        VelorinClientConnection::Shared::uninit();
        VelorinMulticastClient::stop();
    }
    clientTest::NetworkScope network;
};

#define ISOLATED_TEST(name)                                                                 \
    static void name##_body();                                                              \
    TEST(ConnectionDiscovery, name) { runIsolated("ConnectionDiscoveryChild.DISABLED_" #name); } \
    TEST(ConnectionDiscoveryChild, DISABLED_##name)                                         \
    {                                                                                       \
        enterNamespace();                                                                   \
        if (::testing::Test::HasFatalFailure())                                             \
            return;                                                                         \
        name##_body();                                                                      \
    }                                                                                       \
    static void name##_body()

ISOLATED_TEST(IdsResolveThroughDiscoveryFromManyThreads)
{
    TestService service;
    ASSERT_TRUE(service.valid());
    DiscoveryDescription d = describe(service);
    DiscoveryResponder responder(d, loopback());
    ASSERT_TRUE(responder.ok()) << responder.error();
    Session session;

    // An id by address and database has no port: only discovery can say
    // where the node service listens.
    const VelorinServerId id(service.database().c_str(), "127.0.0.1", 0);
    {
        VelorinClientConnection::Shared h(id);
        const VelorinDaemonInfo info = h->getDaemonInfo(false);
        EXPECT_STREQ(service.storageId().c_str(), info.getStorageId());
        // Discovery fetched the server's list on a connection of its own.
        EXPECT_EQ(1u, service.lines("GetDaemonList").size());
        EXPECT_EQ(1u, service.lines("GetDaemonInfo").size());
        EXPECT_TRUE(h->isConnected());
    }

    // Handles, calls and releases on four threads while the server keeps
    // announcing changed descriptions: everything finishes.
    std::atomic<bool> failed{false};
    auto worker = [&] {
        for (int i = 0; i < 40; ++i) {
            VelorinClientConnection::Shared h(id);
            try {
                std::string reply;
                h->callMethod("Ping", "", true, reply, 5000);
                h->getDaemonInfo(false);
            } catch (const std::exception&) {
                failed = true;
            }
        }
    };
    auto all = std::async(std::launch::async, [&] {
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back(worker);
        for (int i = 0; i < 40; ++i) {
            d.displayName = "service " + std::to_string(i);
            responder.setDescription(d);
            responder.announce(VelorinTest::DISCOVER_SERVERS);
            VelorinClientConnection::Shared::releaseUnusedConnections(i % 2 == 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        for (auto& t : threads)
            t.join();
    });
    if (all.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "handles, calls and announcements did not finish";
        _exit(1);
    }
    EXPECT_FALSE(failed);
}

ISOLATED_TEST(UnreachableServerIsDroppedAndSearchedFor)
{
    TestService service;
    ASSERT_TRUE(service.valid());
    // Discovery knows the server only at an address that refuses; it does
    // not answer finds, so it stays unknown once dropped.
    DiscoveryDescription ghost = describe(service);
    ghost.metadataIPs = {"127.0.0.2"};
    ghost.nodePort = deadPort();
    DiscoveryResponder responder(ghost, loopback(false));
    ASSERT_TRUE(responder.ok()) << responder.error();
    Session session;
    VelorinMulticastClient* discovery = VelorinMulticastClient::getInstance();
    ASSERT_TRUE(responder.announce(VelorinTest::DISCOVER_SERVERS));
    VelorinServerId byStorage;
    byStorage.setStorageId(service.storageId().c_str());
    VelorinDaemonInfo found;
    for (int i = 0; i < 200 && !discovery->resolve(byStorage, found); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_STREQ("127.0.0.2", found.getMetadataIP(0));

    // The id also names the service's own address and port, tried last.
    VelorinServerId id(service.database().c_str(), "127.0.0.1", service.port());
    id.setStorageId(service.storageId().c_str());
    VelorinClientConnection::Shared h(id);
    std::string reply;
    h->callMethod("Ping", "", true, reply, 5000);
    EXPECT_EQ(1, service.logins());
    EXPECT_FALSE(discovery->resolve(byStorage, found));
    const std::string storageId = service.storageId();
    // The find multicast when every address failed names the storage id
    // only (a find for a server reached but unknown names its database too).
    EXPECT_TRUE(responder.waitFor([&](const DiscoveryResponder::Datagram& g) {
        std::string sid, database;
        return g.type == VelorinTest::FIND_SERVERS && VelorinTest::findAttribute(g.data, "StorageId", sid) &&
               sid == storageId && VelorinTest::findAttribute(g.data, "Database", database) && database.empty();
    }));
}

} // namespace
