// Discovery client against the test responder, each case in a process of its
// own inside a network namespace that the test makes (root only): the
// loopback carries multicast, and a veth pair into a second namespace stands
// for a remote host. The responder writes its datagrams by hand, so what the
// client accepts is checked against the wire format, not against its own
// encoder.
#include "VelorinClientConnection.h"
#include "VelorinDaemonInfo.h"
#include "VelorinDiscovery.h"
#include "VelorinMulticastClient.h"
#include "VelorinServerList.h"
#include "VelorinTypes.h"

#include "CoMutex.h"
#include "CoNetwork.h"
#include "CoThread.h"
#include "DiscoveryResponder.h"
#include "VelorinTestService.h"
#include "rcAttrStream.h"

#include "childProcess.h"
#include "threadTime.h"
#include "scratchDir.h"
#include "../../../../../common/src/base/osal/tests/LogCapture.h"
#include "../../../../../common/src/base/tcp/tests/netNamespace.h"
#include "isolatedNetwork.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

using VelorinTest::DiscoveryDescription;
using VelorinTest::DiscoveryResponder;

// Reaches the client's receive buffer.
struct VelorinMulticastClientTestPeer {
    static void setBufferSize(VelorinMulticastClient& client, size_t size)
    {
        Velorin::CoMutexGuard guard(client._interfacesLock);
        client._buffer.assign(size + 1, '\0');
    }
};

namespace {

using Clock = std::chrono::steady_clock;

bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    const auto deadline = Clock::now() + timeout;
    while (!pred()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// What observers were told.
class Recorder : public VelorinMulticastClient::Observer {
public:
    struct Notice {
        Event event;
        std::string storageId;
        std::string displayName;
    };

    void notify(Event event, const VelorinDaemonInfo& info) override
    {
        std::lock_guard<std::mutex> guard(mutex_);
        notices_.push_back({event, info.getStorageId(), info.getDisplayName()});
    }
    std::vector<Notice> notices() const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return notices_;
    }
    int count(Event event, const std::string& storageId) const
    {
        int n = 0;
        for (const Notice& notice : notices())
            n += notice.event == event && notice.storageId == storageId;
        return n;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Notice> notices_;
};

std::vector<VelorinDaemonInfo> servers()
{
    VelorinDaemonInfoList list;
    VelorinMulticastClient::getInstance()->getServers(&list, nullptr, nullptr, 0);
    return std::vector<VelorinDaemonInfo>(list.begin(), list.end());
}

bool known(const std::string& storageId, VelorinDaemonInfo* out = nullptr)
{
    for (const VelorinDaemonInfo& info : servers()) {
        if (storageId == info.getStorageId()) {
            if (out)
                *out = info;
            return true;
        }
    }
    return false;
}

std::vector<std::string> metadataIPs(const VelorinDaemonInfo& info)
{
    std::vector<std::string> ips;
    for (unsigned i = 0; i < VelorinDaemonInfo::MAX_IPS && *info.getMetadataIP(i); ++i)
        ips.push_back(info.getMetadataIP(i));
    return ips;
}

std::vector<std::string> dataIPs(const VelorinDaemonInfo& info)
{
    std::vector<std::string> ips;
    for (unsigned i = 0; i < VelorinDaemonInfo::MAX_IPS && *info.getDataIP(i); ++i)
        ips.push_back(info.getDataIP(i));
    return ips;
}

DiscoveryDescription description(const std::string& storageId, const std::string& displayName)
{
    DiscoveryDescription d;
    d.storageId = storageId;
    d.displayName = displayName;
    d.hostName = displayName;
    d.nodePort = 1;  // nobody listens there: a list fetch is refused at once
    return d;
}

// A server of this host whose nodes and lists the loopback test service
// serves.
DiscoveryDescription description(const VelorinTest::TestService& server, const std::string& storageId = "S-LOCAL",
                                 const std::string& displayName = "local")
{
    DiscoveryDescription d = description(storageId, displayName);
    d.metadataIPs = {"127.0.0.1"};
    d.nodePort = server.port();
    return d;
}

// A network configuration of the child's own.
void writeConfig(const std::string& text)
{
    // Removed when the child process exits.
    static VelorinTest::ScratchDir dir("velorin_mc");
    ASSERT_FALSE(dir.path().empty());
    const std::string path = dir / "network.cfg";
    std::ofstream(path) << text;
    ::setenv("KZ_NETWORK_CFG_FILE", path.c_str(), 1);
}

// The child's own namespace: loopback up, with multicast when asked.
void enterNamespace(bool loopbackMulticast)
{
    VelorinTest::enterOwnNetwork(loopbackMulticast, loopbackMulticast);
}

void runChild(const std::string& childCase, const VelorinTest::ChildEnv& env)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "network namespaces need root";
    const VelorinTest::ChildResult r = VelorinTest::runChild(childCase, env);
    EXPECT_TRUE(r.exitedWith(0)) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("[  PASSED  ] 1 test")) << r.output;
}

// Networking and the discovery client for one child case.
class Session {
public:
    Session()
    {
        Velorin::CoNetwork::init();
    }
    ~Session()
    {
        VelorinMulticastClient::stop();
        Velorin::CoNetwork::uninit();
    }
    VelorinMulticastClient& client() { return *VelorinMulticastClient::getInstance(); }
};

DiscoveryResponder::Options localOptions(bool unicast = false)
{
    DiscoveryResponder::Options o;
    o.interfaceAddress = "127.0.0.1";
    if (unicast)
        o.unicastAddress = "127.0.0.1";
    return o;
}

} // namespace

// A case whose body runs in a child process, in a network namespace of its
// own, with these environment variables.
#define DISCOVERY_TEST(name, ...)                                                        \
    static void name##_body();                                                           \
    TEST(MulticastClient, name)                                                          \
    {                                                                                    \
        runChild("MulticastClientChild.DISABLED_" #name, VelorinTest::ChildEnv{__VA_ARGS__}); \
    }                                                                                    \
    TEST(MulticastClientChild, DISABLED_##name) { name##_body(); }                       \
    static void name##_body()

DISCOVERY_TEST(AnnouncementsAddUpdateAndRemove)
{
    enterNamespace(true);
    writeConfig("");
    Session session;
    Recorder recorder;
    VelorinMulticastClient::addObserver(&recorder);

    DiscoveryDescription d = description("S-ONE", "one");
    d.metadataIPs = {"127.0.0.1"};
    DiscoveryResponder responder(d, localOptions());
    ASSERT_TRUE(responder.ok()) << responder.error();

    ASSERT_TRUE(responder.announce(VelorinTest::DISCOVER_SERVERS));
    ASSERT_TRUE(waitUntil([] { return known("S-ONE"); }));
    EXPECT_EQ(1, recorder.count(VelorinMulticastClient::Observer::ADDED, "S-ONE"));

    // The same description again: no notice.
    ASSERT_TRUE(responder.announce(VelorinTest::DISCOVER_SERVERS));
    ASSERT_TRUE(responder.announce(VelorinTest::DISCOVER_SERVERS));
    // A marker server announced after them shows they were handled.
    DiscoveryResponder marker(description("S-MARK", "mark"), localOptions());
    ASSERT_TRUE(marker.announce(VelorinTest::DISCOVER_SERVERS));
    ASSERT_TRUE(waitUntil([] { return known("S-MARK"); }));
    EXPECT_EQ(0, recorder.count(VelorinMulticastClient::Observer::UPDATED, "S-ONE"));

    // A changed description: one UPDATED with the new display name.
    d.displayName = "one renamed";
    responder.setDescription(d);
    ASSERT_TRUE(responder.announce(VelorinTest::DISCOVER_SERVERS));
    ASSERT_TRUE(waitUntil([&] { return recorder.count(VelorinMulticastClient::Observer::UPDATED, "S-ONE") == 1; }));
    VelorinDaemonInfo info;
    ASSERT_TRUE(known("S-ONE", &info));
    EXPECT_STREQ("one renamed", info.getDisplayName());

    // A removal: REMOVED, and the server is gone.
    ASSERT_TRUE(responder.announce(VelorinTest::REMOVE_SERVER));
    ASSERT_TRUE(waitUntil([&] { return recorder.count(VelorinMulticastClient::Observer::REMOVED, "S-ONE") == 1; }));
    EXPECT_FALSE(known("S-ONE"));
    EXPECT_TRUE(known("S-MARK"));

    // A removal of a server nobody knows changes nothing.
    DiscoveryResponder stranger(description("S-NOBODY", "nobody"), localOptions());
    ASSERT_TRUE(stranger.announce(VelorinTest::REMOVE_SERVER));
    ASSERT_TRUE(marker.announce(VelorinTest::REMOVE_SERVER));
    ASSERT_TRUE(waitUntil([] { return !known("S-MARK"); }));
    EXPECT_EQ(0, recorder.count(VelorinMulticastClient::Observer::REMOVED, "S-NOBODY"));
    VelorinMulticastClient::removeObserver(&recorder);
}

// Loop-back addresses of received descriptions: dropped from a remote
// server's, kept in a local one's unless VELORIN_NO_LOOPBACK is set.
static void checkLoopbackAddresses(bool noLoopback)
{
    enterNamespace(true);
    writeConfig("");
    Session session;
    session.client();

    DiscoveryDescription local = description("S-LOCAL", "local");
    local.metadataIPs = {"127.0.0.1"};
    local.dataIPs = {"127.0.0.1"};
    DiscoveryDescription remote = description("S-REMOTE", "remote");
    remote.metadataIPs = {"10.9.9.9", "127.0.0.1", "10.9.9.8"};
    remote.dataIPs = {"127.0.0.1", "10.9.9.9"};
    DiscoveryResponder a(local, localOptions()), b(remote, localOptions());
    ASSERT_TRUE(a.announce(VelorinTest::DISCOVER_SERVERS));
    ASSERT_TRUE(b.announce(VelorinTest::DISCOVER_SERVERS));
    VelorinDaemonInfo localInfo, remoteInfo;
    ASSERT_TRUE(waitUntil([&] { return known("S-LOCAL", &localInfo) && known("S-REMOTE", &remoteInfo); }));

    // A reply that gives no address, port nor database gets the sender's
    // address, the default node port and "QUARN".
    using VelorinTest::attribute;
    ASSERT_TRUE(a.sendRaw(VelorinTest::discoveryDatagram(
        VelorinTest::DISCOVER_SERVERS_REPLY, attribute("VersionMajor", "2020") + attribute("StorageId", "S-BARE"))));
    VelorinDaemonInfo bare;
    ASSERT_TRUE(waitUntil([&] { return known("S-BARE", &bare); }));
    EXPECT_EQ(noLoopback ? std::vector<std::string>{} : std::vector<std::string>{"127.0.0.1"}, metadataIPs(bare));
    EXPECT_EQ(7549, bare.getNodePort());
    EXPECT_STREQ("QUARN", bare.getDatabase());

    EXPECT_EQ((std::vector<std::string>{"10.9.9.9", "10.9.9.8"}), metadataIPs(remoteInfo));
    EXPECT_EQ((std::vector<std::string>{"10.9.9.9"}), dataIPs(remoteInfo));
    if (noLoopback) {
        EXPECT_TRUE(metadataIPs(localInfo).empty());
        EXPECT_TRUE(dataIPs(localInfo).empty());
    } else {
        EXPECT_EQ((std::vector<std::string>{"127.0.0.1"}), metadataIPs(localInfo));
        EXPECT_EQ((std::vector<std::string>{"127.0.0.1"}), dataIPs(localInfo));
    }
}

DISCOVERY_TEST(LoopbackAddressesOfRemoteServersAreDropped)
{
    checkLoopbackAddresses(false);
}

DISCOVERY_TEST(NoLoopbackDropsThemAlways, {"VELORIN_NO_LOOPBACK", ""})
{
    checkLoopbackAddresses(true);
}

// A remote host on a veth link: its reply to the start-up find is added with
// its address appended; a host on the link but outside the interface's
// network is not heard (unless the configured time-to-live asks for routed
// discovery); a removal from a host of the network works.
static void checkRemoteHosts(bool routed)
{
    enterNamespace(false);
    writeConfig(routed ? "[SelfDiscovery]\nTTL=2\n" : "");
    VelorinTest::NetNamespace far;
    ASSERT_TRUE(far.ok());
    ASSERT_TRUE(VelorinTest::sh("ip link add va type veth peer name vb netns " + far.name()));
    ASSERT_TRUE(VelorinTest::sh("ip addr add 10.211.0.1/24 dev va"));
    ASSERT_TRUE(VelorinTest::sh("ip link set va up"));
    ASSERT_TRUE(VelorinTest::sh("ip route add 224.0.0.0/4 dev va"));
    // A route back, so that the kernel itself lets the outsider's datagrams in.
    ASSERT_TRUE(VelorinTest::sh("ip route add 10.212.0.0/24 dev va"));
    ASSERT_TRUE(far.ip("addr add 10.211.0.2/24 dev vb"));
    ASSERT_TRUE(far.ip("addr add 10.211.0.3/24 dev vb"));
    ASSERT_TRUE(far.ip("addr add 10.212.0.2/24 dev vb"));
    ASSERT_TRUE(far.ip("link set vb up"));
    ASSERT_TRUE(far.ip("route add 224.0.0.0/4 dev vb"));

    DiscoveryDescription near = description("S-NEAR", "near");
    near.metadataIPs = {"10.211.0.3"};
    DiscoveryDescription outsider = description("S-OUTSIDE", "outside");
    outsider.metadataIPs = {"10.212.0.2"};
    std::unique_ptr<DiscoveryResponder> nearResponder, outsideResponder;
    far.run([&] {
        DiscoveryResponder::Options o;
        o.interfaceAddress = "10.211.0.2";
        nearResponder.reset(new DiscoveryResponder(near, o));
        o.interfaceAddress = "10.212.0.2";
        o.answerFinds = false;
        outsideResponder.reset(new DiscoveryResponder(outsider, o));
    });
    ASSERT_TRUE(nearResponder->ok()) << nearResponder->error();
    ASSERT_TRUE(outsideResponder->ok()) << outsideResponder->error();
    ASSERT_TRUE(waitUntil([] { return VelorinTest::sh("ip link show va | grep -q 'state UP'"); }));

    VelorinTest::LogCapture log;
    Session session;
    Recorder recorder;
    VelorinMulticastClient::addObserver(&recorder);

    // The start-up query found the near server; its reply came from
    // 10.211.0.2, which was appended to the addresses it gave.
    VelorinDaemonInfo info;
    int polls = 0;
    ASSERT_TRUE(waitUntil([&] {
        // Should the link have lost the start-up finds, ask again now and then.
        if (++polls % 200 == 0)
            session.client().refresh(nullptr);
        return known("S-NEAR", &info);
    }));
    EXPECT_EQ((std::vector<std::string>{"10.211.0.3", "10.211.0.2"}), metadataIPs(info));
    EXPECT_EQ(1, info.getNodePort());
    ASSERT_TRUE(nearResponder->waitFor([](const DiscoveryResponder::Datagram& d) {
        return d.type == VelorinTest::FIND_SERVERS && d.sender == "10.211.0.1" && d.bytes == VelorinTest::discoveryDatagram(74, "");
    })) << "no plain find from this host";

    ASSERT_TRUE(outsideResponder->announce(VelorinTest::DISCOVER_SERVERS));
    if (routed) {
        ASSERT_TRUE(waitUntil([&] { return known("S-OUTSIDE", &info); }));
        EXPECT_EQ((std::vector<std::string>{"10.212.0.2"}), metadataIPs(info));
    } else {
        ASSERT_TRUE(waitUntil([&] { return log.contains("ignored a datagram from '10.212.0.2:7555'"); }))
            << "the outsider's datagram never reached the client";
        EXPECT_FALSE(known("S-OUTSIDE"));
        EXPECT_EQ(0, recorder.count(VelorinMulticastClient::Observer::ADDED, "S-OUTSIDE"));
    }

    // A removal announced by a host of the network (as the tools do).
    ASSERT_TRUE(nearResponder->announce(VelorinTest::REMOVE_SERVER));
    ASSERT_TRUE(waitUntil([&] { return !known("S-NEAR"); }));
    EXPECT_EQ(1, recorder.count(VelorinMulticastClient::Observer::REMOVED, "S-NEAR"));
    VelorinMulticastClient::removeObserver(&recorder);
    VelorinMulticastClient::stop();
    nearResponder.reset();
    outsideResponder.reset();
}

DISCOVERY_TEST(RemoteHostsAndForeignNetworks)
{
    checkRemoteHosts(false);
}

DISCOVERY_TEST(RoutedDiscoveryHearsEveryNetwork)
{
    checkRemoteHosts(true);
}

// Servers not heard of for twice the period are dropped without a notice; a
// server that keeps announcing the same description stays, and so does one
// that connections keep reaching.
DISCOVERY_TEST(AgeingDropsQuietServersOnly, {"VELORIN_MULTICAST_RESYNC_TIME", "1"})
{
    enterNamespace(true);
    writeConfig("");
    Session session;
    Recorder recorder;
    VelorinMulticastClient::addObserver(&recorder);

    DiscoveryResponder chatty(description("S-CHATTY", "chatty"), localOptions());
    DiscoveryResponder quiet(description("S-QUIET", "quiet"), localOptions());
    // Heard once, then only connected to: each connection report renews it.
    DiscoveryResponder reached(description("S-REACHED", "reached"), localOptions());
    ASSERT_TRUE(quiet.announce(VelorinTest::DISCOVER_SERVERS));
    ASSERT_TRUE(reached.announce(VelorinTest::DISCOVER_SERVERS));
    ASSERT_TRUE(waitUntil([] { return known("S-QUIET") && known("S-REACHED"); }));
    VelorinServerId reachedId;
    reachedId.setStorageId("S-REACHED");

    bool quietDropped = false;
    const auto start = Clock::now();
    // Announces every 300 ms for up to 6 s (threshold 2 s, a pass every second).
    while (Clock::now() - start < std::chrono::seconds(6)) {
        ASSERT_TRUE(chatty.announce(VelorinTest::DISCOVER_SERVERS));
        session.client().connectedTo(reachedId);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (!known("S-QUIET")) {
            quietDropped = true;
            if (Clock::now() - start > std::chrono::seconds(4))
                break;
        }
    }
    EXPECT_TRUE(quietDropped);
    EXPECT_TRUE(known("S-CHATTY"));
    EXPECT_TRUE(known("S-REACHED"));
    EXPECT_EQ(1, recorder.count(VelorinMulticastClient::Observer::ADDED, "S-CHATTY"));
    EXPECT_EQ(1, recorder.count(VelorinMulticastClient::Observer::ADDED, "S-REACHED"));
    for (const Recorder::Notice& notice : recorder.notices()) {
        EXPECT_NE(VelorinMulticastClient::Observer::REMOVED, notice.event) << notice.storageId;
        EXPECT_NE(VelorinMulticastClient::Observer::UPDATED, notice.event) << notice.storageId;
    }
    VelorinMulticastClient::removeObserver(&recorder);
}

// An interface that appears gets a private socket (its find leaves from the
// first private port); once it goes down, the socket is closed, so the same
// address gets the same port again when it comes back. stop() returns promptly while the
// thread waits.
DISCOVERY_TEST(InterfacesComeAndGoAndStopIsPrompt)
{
    enterNamespace(true);
    writeConfig("");
    VelorinTest::NetNamespace far;
    ASSERT_TRUE(far.ok());
    ASSERT_TRUE(VelorinTest::sh("ip link add va type veth peer name vb netns " + far.name()));
    ASSERT_TRUE(far.ip("addr add 10.213.0.2/24 dev vb"));
    ASSERT_TRUE(far.ip("link set vb up"));
    ASSERT_TRUE(far.ip("route add 224.0.0.0/4 dev vb"));
    std::unique_ptr<DiscoveryResponder> responder;
    far.run([&] {
        DiscoveryResponder::Options o;
        o.interfaceAddress = "10.213.0.2";
        o.answerFinds = false;
        responder.reset(new DiscoveryResponder(description("S-FAR", "far"), o));
    });
    ASSERT_TRUE(responder->ok()) << responder->error();

    Session session;
    session.client();
    ASSERT_TRUE(VelorinTest::sh("ip link set va up"));
    auto findFromNewInterface = [](const DiscoveryResponder::Datagram& d) {
        return d.type == VelorinTest::FIND_SERVERS && d.sender == "10.213.0.1" && d.port == 49152;
    };

    ASSERT_TRUE(VelorinTest::sh("ip addr add 10.213.0.1/24 dev va"));
    ASSERT_TRUE(responder->waitFor(findFromNewInterface, std::chrono::seconds(15)));

    // The link goes down (the network monitor reports link changes, not an
    // address removed alone), then comes back with its address.
    ASSERT_TRUE(VelorinTest::sh("ip link set va down"));
#if defined(VELORIN_PLATFORM_MACOSX) || defined(VELORIN_PLATFORM_MACSTUB)
    // The macOS monitor calls 2 s after the first change of a burst: a link
    // back up within that time is one burst, seen as no change at all.
    std::this_thread::sleep_for(std::chrono::seconds(3));
#else
    std::this_thread::sleep_for(std::chrono::seconds(1));
#endif
    responder->clearReceived();
    ASSERT_TRUE(VelorinTest::sh("ip link set va up"));
    ASSERT_TRUE(responder->waitFor(findFromNewInterface, std::chrono::seconds(15)))
        << "the dropped interface's socket kept its port";

    // The thread is waiting on its sockets now.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto start = Clock::now();
    VelorinMulticastClient::stop();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(nullptr, Velorin::CoThreadMgr::getInstance().find("Velorin Multicast"));
    responder.reset();
}

// A datagram longer than the receive buffer is dropped whole, never parsed
// cut; a long description arrives whole with the default buffer. Junk and
// half descriptions leave the thread alive and the list as it was, and
// their warnings are few.
DISCOVERY_TEST(TruncatedAndJunkDatagrams)
{
    enterNamespace(true);
    writeConfig("");
    VelorinTest::LogCapture log;
    Session session;
    Recorder recorder;
    VelorinMulticastClient::addObserver(&recorder);

    DiscoveryDescription big = description("S-BIG", std::string(1500, 'b'));
    big.hostUUID = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
    DiscoveryResponder responder(big, localOptions());
    ASSERT_GT(responder.descriptionText().size(), 1100u);

    VelorinMulticastClientTestPeer::setBufferSize(session.client(), 1024);
    ASSERT_TRUE(responder.announce(VelorinTest::DISCOVER_SERVERS));
    ASSERT_TRUE(waitUntil([&] { return log.contains("dropped a datagram from '127.0.0.1:7555' longer than 1024 bytes"); }));
    EXPECT_TRUE(servers().empty());

    VelorinMulticastClientTestPeer::setBufferSize(session.client(), 65536);
    ASSERT_TRUE(responder.announce(VelorinTest::DISCOVER_SERVERS));
    VelorinDaemonInfo info;
    ASSERT_TRUE(waitUntil([&] { return known("S-BIG", &info); }));
    EXPECT_STREQ("1b4e28ba-2fa1-11d2-883f-0016d3cca427", info.getHostUUID());
    EXPECT_EQ(std::string(1500, 'b'), info.getDisplayName());

    const std::vector<VelorinDaemonInfo> before = servers();
    const size_t noticesBefore = recorder.notices().size();
    const size_t logBefore = log.count();
    const auto junkStart = Clock::now();
    std::mt19937 random(18);
    using VelorinTest::attribute;
    using VelorinTest::discoveryDatagram;
    const std::string whole = responder.descriptionText();
    const std::vector<std::string> malformed = {
        // Half descriptions: cut, without what every description has, or
        // garbled; a cut removal naming the known server removes nothing.
        discoveryDatagram(VelorinTest::DISCOVER_SERVERS, whole.substr(0, whole.size() / 2)),
        discoveryDatagram(VelorinTest::DISCOVER_SERVERS_REPLY, attribute("VersionMajor", "2020") + "StorageId 10 sid-"),
        discoveryDatagram(VelorinTest::DISCOVER_SERVERS, ""),
        discoveryDatagram(VelorinTest::DISCOVER_SERVERS, "hello"),
        discoveryDatagram(VelorinTest::DISCOVER_SERVERS, whole + attribute("NodePort", "x")),
        discoveryDatagram(VelorinTest::REMOVE_SERVER, attribute("VersionMajor", "2020") +
                                                          attribute("StorageId", "S-BIG") + "HostUUID 36 1b4e"),
        discoveryDatagram(VelorinTest::DISCOVER_SERVERS, whole).substr(0, 40 + whole.size() / 2),
        "Version 1 1Type 2 99Data 0 ",
        "Version 0 0Type 2 71Data 0 ",
        "Version 99999999999999999999 1Type 2 71Data 3 abc",
        "Version 1 1Type 99999999999 7",
        "Version 1 1Type -5 72",
        "Type 2 72Data 4 IP0 ",
        "Version 1 1Type 2 74Data 4000000000 Count 2147483647",
        "Version 1 1Type 2 70Data 0 ",
        "Version 1 1Type 2 75Data 0 ",
        std::string("Version 1 1\0Type 2 71Data 0 ", 29),
        "Version 1 1Type 2 7",
    };
    for (int i = 0; i < 10000; ++i) {
        std::string junk;
        if (i % 2 == 0) {
            junk = malformed[static_cast<size_t>(i / 2) % malformed.size()];
        } else {
            junk.resize(1 + random() % 1400);
            for (char& c : junk)
                c = static_cast<char>(random());
        }
        responder.sendRaw(junk);
        if (i % 200 == 199)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // A server announced afterwards is still heard: the thread lives on.
    DiscoveryResponder after(description("S-AFTER", "after"), localOptions());
    ASSERT_TRUE(waitUntil(
        [&] {
            after.announce(VelorinTest::DISCOVER_SERVERS);
            return known("S-AFTER");
        },
        std::chrono::seconds(30)));
    EXPECT_NE(nullptr, Velorin::CoThreadMgr::getInstance().find("Velorin Multicast"));
    std::vector<VelorinDaemonInfo> now = servers();
    ASSERT_EQ(before.size() + 1, now.size());
    // 10000 dropped datagrams: a handful of warnings (at most ten a minute,
    // and one that counts the others), nothing from the parsers.
    const size_t minutes =
        static_cast<size_t>(std::chrono::duration_cast<std::chrono::minutes>(Clock::now() - junkStart).count()) + 1;
    size_t warnings = 0;
    size_t bytes = 0;
    const std::vector<VelorinTest::LogCapture::Record> records = log.records();
    for (size_t i = logBefore; i < records.size(); ++i) {
        if (records[i].level <= Velorin::CoMsg::LEVEL_WARN) {
            ++warnings;
            bytes += records[i].text.size();
        }
    }
    EXPECT_GE(warnings, 1u);
    EXPECT_LE(warnings, 11 * minutes);
    EXPECT_LE(bytes, 11 * minutes * 2048);
    for (const VelorinDaemonInfo& server : before)
        EXPECT_TRUE(known(server.getStorageId()));
    const std::vector<Recorder::Notice> notices = recorder.notices();
    ASSERT_EQ(noticesBefore + 1, notices.size());
    EXPECT_EQ("S-AFTER", notices.back().storageId);
    // Peer text is logged with its control characters escaped.
    for (const VelorinTest::LogCapture::Record& r : log.records())
        for (char c : r.text)
            ASSERT_FALSE(static_cast<unsigned char>(c) < 0x20 && c != '\n') << r.text;
    VelorinMulticastClient::removeObserver(&recorder);
}

// Start-up: the local server answers the unicast find, so the group is not
// asked, and the servers of its "GetDaemonList" reply (from the loopback test
// service) join the list.
DISCOVERY_TEST(StartSequenceFetchesTheFirstServersList)
{
    enterNamespace(true);
    writeConfig("");
    Velorin::CoNetwork::init();
    VelorinTest::TestService server;
    ASSERT_TRUE(server.valid());

    DiscoveryDescription local = description(server);
    DiscoveryDescription other1 = description("S-LISTED-1", "listed one");
    other1.metadataIPs = {"10.9.0.1"};
    other1.database = "OTHER";
    DiscoveryDescription other2 = description("S-LISTED-2", "listed two");
    other2.metadataIPs = {"10.9.0.2", "127.0.0.1"};
    other2.nodePort = 0;
    using VelorinTest::attribute;
    server.setReply("GetDaemonList",
                    attribute("Count", "3") + attribute("Node0", other1.text()) + attribute("Node2", other2.text()));

    DiscoveryResponder responder(local, localOptions(true));
    ASSERT_TRUE(responder.ok()) << responder.error();

    Session session;
    session.client();
    VelorinDaemonInfo info;
    EXPECT_TRUE(known("S-LOCAL", &info));
    EXPECT_EQ((std::vector<std::string>{"127.0.0.1"}), metadataIPs(info));
    // Over a connection of its own, logged in first.
    EXPECT_EQ((std::vector<std::string>{"sync 0 GetDaemonList \n"}), server.lines("GetDaemonList"));
    EXPECT_EQ(1, server.logins());
    EXPECT_TRUE(known("S-LISTED-1", &info));
    EXPECT_STREQ("OTHER", info.getDatabase());
    ASSERT_TRUE(known("S-LISTED-2", &info));
    EXPECT_EQ((std::vector<std::string>{"10.9.0.2"}), metadataIPs(info));
    EXPECT_EQ(7549, info.getNodePort());

    // One plain find by unicast to this host, on the wire as written here.
    int unicastFinds = 0;
    for (const DiscoveryResponder::Datagram& d : responder.received()) {
        if (d.unicastSocket) {
            ++unicastFinds;
            EXPECT_EQ(VelorinTest::discoveryDatagram(74, ""), d.bytes);
        }
    }
    EXPECT_EQ(1, unicastFinds);
    EXPECT_EQ(3, VelorinMulticastClient::getInstance()->getServers(nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(1, VelorinMulticastClient::getInstance()->getServers(nullptr, "OTHER", nullptr, 0));
    Velorin::CoNetwork::uninit();
}

// Start-up with a servers list of 1 MiB: every listed server joins the
// list, sorted, in about the time the list takes to read (adding them one
// by one, each time searching and sorting the whole list, took minutes).
DISCOVERY_TEST(StartSequenceTakesALargeServersList)
{
    enterNamespace(true);
    writeConfig("");
    Velorin::CoNetwork::init();
    VelorinTest::TestService server;
    ASSERT_TRUE(server.valid());

    DiscoveryDescription local = description(server);
    using VelorinTest::attribute;
    // Short descriptions, so that the list names many servers: version,
    // storage id, display name (some shared) and one address each.
    std::string entries;
    int count = 0;
    for (; entries.size() < (1u << 20); ++count) {
        const std::string n = std::to_string(count);
        const std::string description =
            attribute("VersionMajor", "2020") + attribute("StorageId", "S-" + n) +
            attribute("DisplayName", "listed " + std::to_string(count % 997)) +
            attribute("IP0", "10." + std::to_string(count / 60000) + "." + std::to_string(count / 250 % 240) +
                                 "." + std::to_string(count % 250 + 1));
        entries += attribute("Node" + n, description);
    }
    server.setReply("GetDaemonList", attribute("Count", std::to_string(count)) + entries);

    DiscoveryResponder responder(local, localOptions(true));
    ASSERT_TRUE(responder.ok()) << responder.error();

    // The start-up fetches the list and adds its servers on this thread: its
    // processor time, which waiting for a processor on a busy machine does
    // not add to, tells the two apart.
    const auto start = VelorinTest::threadProcessorTime();
    Session session;
    session.client();
    const std::vector<VelorinDaemonInfo> list = servers();
    EXPECT_LT(VelorinTest::threadProcessorTime() - start, std::chrono::seconds(20));
    ASSERT_EQ(static_cast<size_t>(count) + 1, list.size());
    for (size_t i = 1; i < list.size(); ++i)
        ASSERT_FALSE(list[i] < list[i - 1]) << i;
    VelorinDaemonInfo info;
    ASSERT_TRUE(known("S-" + std::to_string(count - 1), &info));
    EXPECT_STREQ(("listed " + std::to_string((count - 1) % 997)).c_str(), info.getDisplayName());
    EXPECT_EQ(7549, info.getNodePort());
    Velorin::CoNetwork::uninit();
}

// Without any server the start-up asks this host, then the group, and gives
// up after about a second each; the list stays empty.
DISCOVERY_TEST(StartSequenceWithoutServers)
{
    enterNamespace(true);
    writeConfig("");
    DiscoveryResponder listener(description("S-SILENT", "silent"), [] {
        DiscoveryResponder::Options o = localOptions(true);
        o.answerFinds = false;
        return o;
    }());
    ASSERT_TRUE(listener.ok()) << listener.error();
    const auto start = Clock::now();
    Session session;
    session.client();
    const auto took = Clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(1900));
    EXPECT_TRUE(servers().empty());
    int unicast = 0, group = 0;
    for (const DiscoveryResponder::Datagram& d : listener.received()) {
        if (d.type == VelorinTest::FIND_SERVERS)
            ++(d.unicastSocket ? unicast : group);
    }
    EXPECT_EQ(1, unicast);
    // One find when the loopback interface was reported, one from the query.
    EXPECT_GE(group, 2);
}

// find() and connectedTo() on the wire.
DISCOVERY_TEST(FindRequestsCarryTheAskedIdentity)
{
    enterNamespace(true);
    writeConfig("");
    Session session;
    DiscoveryResponder::Options o = localOptions(true);
    o.answerFinds = false;
    DiscoveryResponder listener(description("S-SILENT", "silent"), o);
    session.client();
    listener.clearReceived();

    session.client().find("S-WANTED");
    ASSERT_TRUE(listener.waitFor([](const DiscoveryResponder::Datagram& d) {
        std::string storageId, database;
        return d.type == VelorinTest::FIND_SERVERS && !d.unicastSocket &&
               VelorinTest::findAttribute(d.data, "StorageId", storageId) && storageId == "S-WANTED" &&
               VelorinTest::findAttribute(d.data, "Database", database) && database.empty();
    }));

    VelorinServerId id("QUARN", "127.0.0.1", 0);
    id.setStorageId("S-REACHED");
    session.client().connectedTo(id);
    ASSERT_TRUE(listener.waitFor([](const DiscoveryResponder::Datagram& d) {
        std::string storageId, database;
        return d.type == VelorinTest::FIND_SERVERS && d.unicastSocket &&
               VelorinTest::findAttribute(d.data, "StorageId", storageId) && storageId == "S-REACHED" &&
               VelorinTest::findAttribute(d.data, "Database", database) && database == "QUARN";
    }));
}

namespace {

VelorinDaemonInfo record(const char* displayName, const char* database, const char* storageId, const char* ip)
{
    VelorinDaemonInfo info;
    info.setDisplayName(displayName);
    info.setDatabase(database);
    info.setStorageId(storageId);
    info.setMetadataIP(0, ip);
    return info;
}

std::string nodeStorageId(VelorinServerList& list, int index)
{
    VelorinServerInfo info;
    return list.getNode(index, info) ? info.getStorageId() : "<" + std::string(list.lastError()) + ">";
}

} // namespace

// The public list: snapshots sorted by display name then database, exact
// database filters, bounds texts, copies that start empty, and resolving.
DISCOVERY_TEST(ServerListBoundsFiltersAndCopies)
{
    enterNamespace(true);
    writeConfig("");
    Session session;
    session.client();

    VelorinServerList all;
    VelorinServerInfo info;
    EXPECT_FALSE(all.getNode(0, info));
    EXPECT_STREQ("Index 0 is out of the bounds 0,0.", all.lastError());
    EXPECT_STREQ("", all.getGatewayIpAddr());
    EXPECT_EQ(0, all.getGatewayPort());

    VelorinDaemonInfoList records;
    records.push_back(record("beta", "QUARN", "S-B", "10.0.0.2"));
    records.push_back(record("alpha", "ZZ", "S-C", "10.0.0.3"));
    records.push_back(record("alpha", "QUARN", "S-A", "10.0.0.1"));
    records.push_back(record("gamma", "QUARNX", "S-D", "10.0.0.4"));
    session.client().setServers(records);

    // dump() prints the list as it stands (setServers keeps the given order).
    {
        std::fflush(stdout);
        VelorinTest::ScratchDir dir("velorin_dump");
        const std::string path = dir / "dump.txt";
        const int saved = ::dup(STDOUT_FILENO);
        FILE* out = std::fopen(path.c_str(), "w");
        ASSERT_NE(nullptr, out);
        ::dup2(::fileno(out), STDOUT_FILENO);
        VelorinMulticastClient::dump();
        std::fflush(stdout);
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
        std::fclose(out);
        // The discovery thread may log to standard output meanwhile: keep
        // only the dump's own lines (tab-separated records).
        std::ifstream in(path);
        std::string text, line;
        while (std::getline(in, line)) {
            if (line.find('\t') != std::string::npos) text += line + "\n";
        }
        EXPECT_EQ("beta\tQUARN\tS-B\t10.0.0.2\nalpha\tZZ\tS-C\t10.0.0.3\n"
                  "alpha\tQUARN\tS-A\t10.0.0.1\ngamma\tQUARNX\tS-D\t10.0.0.4\n",
                  text);
    }

    int count = -1;
    ASSERT_TRUE(all.getNumNodes(count));
    ASSERT_EQ(4, count);
    EXPECT_EQ("S-A", nodeStorageId(all, 0));
    EXPECT_EQ("S-C", nodeStorageId(all, 1));
    EXPECT_EQ("S-B", nodeStorageId(all, 2));
    EXPECT_EQ("S-D", nodeStorageId(all, 3));
    EXPECT_EQ("<Index 4 is out of the bounds 0,4.>", nodeStorageId(all, 4));
    EXPECT_EQ("<Index -1 is out of the bounds 0,4.>", nodeStorageId(all, -1));

    VelorinServerList quarn("QUARN", nullptr, 0);
    ASSERT_TRUE(quarn.getNumNodes(count));
    EXPECT_EQ(2, count);
    EXPECT_EQ("S-A", nodeStorageId(quarn, 0));
    EXPECT_EQ("S-B", nodeStorageId(quarn, 1));

    // Copies keep the filter and gateway, not the snapshot nor the error.
    VelorinServerList copy(all);
    EXPECT_STREQ("", copy.lastError());
    EXPECT_EQ("<Index 0 is out of the bounds 0,0.>", nodeStorageId(copy, 0));
    VelorinServerList assigned(nullptr, "10.1.1.1", 7549);
    EXPECT_STREQ("10.1.1.1", assigned.getGatewayIpAddr());
    EXPECT_EQ(7549, assigned.getGatewayPort());
    assigned = quarn;
    EXPECT_STREQ("", assigned.getGatewayIpAddr());
    EXPECT_EQ(0, assigned.getGatewayPort());
    EXPECT_EQ("<Index 0 is out of the bounds 0,0.>", nodeStorageId(assigned, 0));
    ASSERT_TRUE(assigned.getNumNodes(count));
    EXPECT_EQ(2, count);
    VelorinServerList& self = assigned;
    assigned = self;
    EXPECT_EQ("S-B", nodeStorageId(assigned, 1));

    // Resolving goes to discovery, not to the snapshot.
    VelorinServerId id;
    ASSERT_TRUE(copy.resolveStorageId("S-B", id));
    EXPECT_STREQ("S-B", id.getStorageId());
    EXPECT_STREQ("10.0.0.2", id.getIPAddr());
    EXPECT_STREQ("QUARN", id.getDB());
    ASSERT_TRUE(copy.resolve(VelorinServerId("ZZ", "10.0.0.3", 0), info));
    EXPECT_STREQ("S-C", info.getStorageId());

    const VelorinServerId before = id;
    EXPECT_FALSE(copy.resolveStorageId("S-NONE", id));
    VelorinServerId onlyStorage;
    onlyStorage.setStorageId("S-NONE");
    EXPECT_EQ(std::string("Server not found: ") + onlyStorage.getId(), copy.lastError());
    EXPECT_TRUE(id == before);
    EXPECT_FALSE(copy.resolve(VelorinServerId("QUARN", "10.0.0.9", 0), info));
    EXPECT_STREQ("Server not found: 10.0.0.9:QUARN", copy.lastError());

    EXPECT_TRUE(all.refresh());
}

// Connections reach the discovery client (the default discovery): an id
// that carries only a storage id is resolved into the announced server.
DISCOVERY_TEST(ConnectionsResolveThroughMulticastDiscovery)
{
    enterNamespace(true);
    writeConfig("");
    VelorinDiscovery* const previous = VelorinDiscovery::install(nullptr);
    Velorin::CoNetwork::init();
    VelorinTest::TestService service;
    ASSERT_TRUE(service.valid());
    DiscoveryDescription d = description(service, service.storageId(), "service");
    d.database = service.database();
    {
        Session session;
        DiscoveryResponder responder(d, localOptions());
        ASSERT_TRUE(responder.announce(VelorinTest::DISCOVER_SERVERS));
        ASSERT_TRUE(waitUntil([&] { return known(service.storageId()); }));

        VelorinServerId id;
        id.setStorageId(service.storageId().c_str());
        {
            VelorinClientConnection connection(id);
            std::string reply;
            EXPECT_NO_THROW(connection.callMethod("Ping", "", true, reply, 5000));
        }
        EXPECT_EQ(1u, service.lines("Ping").size());
    }
    VelorinDiscovery::install(previous);
    Velorin::CoNetwork::uninit();
}

// A host without any multicast interface: the client is made all the same,
// says why it cannot ask anybody, and knows no server.
DISCOVERY_TEST(HostWithoutMulticastInterfaces)
{
    enterNamespace(false);
    writeConfig("");
    VelorinTest::LogCapture log;
    Session session;
    session.client();
    EXPECT_TRUE(servers().empty());
    EXPECT_TRUE(log.has(Velorin::CoMsg::LEVEL_WARN, "No local multicast interface found."));
    EXPECT_TRUE(log.contains("Could not unicast FIND_SERVERS request to 127.0.0.1: "));
    EXPECT_NE(nullptr, Velorin::CoThreadMgr::getInstance().find("Velorin Multicast"));
}

// Removing an observer never makes a client.
TEST(MulticastClient, RemovingAnObserverMakesNoClient)
{
    Recorder recorder;
    VelorinMulticastClient::removeObserver(&recorder);
    EXPECT_EQ(nullptr, Velorin::CoThreadMgr::getInstance().find("Velorin Multicast"));
}
