#include "CoMulticast.h"

#include <errno.h>
#include <string.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CoException.h"
#include "CoSocketCompat.h"
#ifndef _WIN32
#include "netNamespace.h"
using VelorinTest::NetNamespace;
#endif

using Velorin::CoException;
using Velorin::CoMulticast;

namespace {

const char* kGroup = "239.1.2.3";

std::string systemText(int err) {
#ifdef _WIN32
    return Velorin::coSocketErrorText(err) + ".";
#else
    return std::string(strerror(err)) + ".";
#endif
}

unsigned int boundPort(int socket) {
    sockaddr_storage a;
    socklen_t len = sizeof a;
    if (getsockname(static_cast<Velorin::CoSocket>(socket), reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return 0;
    std::string ip;
    unsigned int port = 0;
    CoMulticast::addrToIPAndPort(a, ip, port);
    return port;
}

// Waits up to `ms` for a datagram and receives it without blocking; an
// empty string when none came.
std::string receiveWithin(CoMulticast& mc, int ms, sockaddr_storage* from = nullptr, size_t room = 512) {
    pollfd p = Velorin::coPollEntry(mc.getSocket(), POLLIN);
    if (Velorin::coPoll(&p, 1, ms) != 1)
        return std::string();
    std::vector<char> buffer(room);
    size_t size = buffer.size();
    sockaddr_storage sender;
    mc.receive(buffer.data(), size, sender, false);
    if (from)
        *from = sender;
    return std::string(buffer.data(), size);
}

#ifndef _WIN32
// Drops what is queued (a bounded number of datagrams).
void drain(CoMulticast& mc) {
    for (int i = 0; i < 100 && !receiveWithin(mc, 0).empty(); ++i) {
    }
}
#endif

#ifndef _WIN32
// A plain UDP socket holding an IPv4 port.
struct PortHolder {
    int fd = -1;
    explicit PortHolder(unsigned int port) {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~PortHolder() {
        if (fd >= 0)
            close(fd);
    }
};
#endif

// Two sockets on the group port of a multicast-capable loopback, a sender,
// a reply, and silence after leaving the group.
void groupDatagramsOnLoopback() {
#ifdef _WIN32
    // The Windows stage runs every suite in one namespace, where the tools'
    // suite sends to the discovery port: a group port of this process's own.
    const unsigned int port = 40000 + static_cast<unsigned int>(::GetCurrentProcessId() % 9000);
#else
    const unsigned int port = 7555;
#endif
    // Two sockets on the group port (SO_REUSEADDR lets both bind).
    CoMulticast a(port, kGroup, "");
    CoMulticast b(port, kGroup, "");
    a.bind(false);
    b.bind(false);
    a.join();
    b.join();

    CoMulticast sender(port, kGroup, "");
    sender.bind(true);
    const unsigned int senderPort = boundPort(sender.getSocket());
    EXPECT_EQ(5, sender.send("hello", 5));

    sockaddr_storage from;
    EXPECT_EQ("hello", receiveWithin(a, 5000, &from));
    EXPECT_EQ("hello", receiveWithin(b, 5000));
    std::string ip;
    unsigned int fromPort = 0;
    CoMulticast::addrToIPAndPort(from, ip, fromPort);
    EXPECT_EQ(senderPort, fromPort);

    // A reply to the sender's address.
    EXPECT_EQ(5, a.send("reply", 5, from));
    EXPECT_EQ("reply", receiveWithin(sender, 5000));

    // After leaving the group nothing arrives.
    a.drop();
    b.drop();
    sender.send("gone", 4);
    EXPECT_EQ("", receiveWithin(a, 300));
    EXPECT_EQ("", receiveWithin(b, 10));
}

}  // namespace

TEST(CoMulticastTest, EmptyScopeIsRefusedAtConstruction) {
    for (const char* scope : {"", static_cast<const char*>(nullptr)}) {
        try {
            CoMulticast mc(7555, scope, nullptr);
            FAIL() << "no exception";
        } catch (const CoException& e) {
            EXPECT_EQ(systemText(Velorin::CO_EINVAL), e.what());
            EXPECT_STREQ("Empty scope", e.expertData());
        }
    }
}

TEST(CoMulticastTest, TimeToLiveAndLoopbackOptions) {
    CoMulticast mc(7555, kGroup, nullptr);
    EXPECT_STREQ(kGroup, mc.getScope());
    EXPECT_STREQ("", mc.getInterface());
    EXPECT_EQ(7555u, mc.getPort());
    EXPECT_GE(mc.getSocket(), 0);

    // Only the low byte of the time-to-live counts.
    const struct {
        int set;
        int got;
    } ttls[] = {{1, 1}, {5, 5}, {255, 255}, {257, 1}, {0, 0}};
    for (const auto& t : ttls) {
        mc.setTTL(t.set);
        EXPECT_EQ(t.got, mc.getTTL()) << t.set;
    }
    mc.setLoopback(false);
    EXPECT_FALSE(mc.willLoopback());
    mc.setLoopback(true);
    EXPECT_TRUE(mc.willLoopback());
}

TEST(CoMulticastTest, IdleAndTruncatedReceives) {
    CoMulticast receiver(0, kGroup, nullptr);
    receiver.bind(true);
    const unsigned int port = boundPort(receiver.getSocket());
    ASSERT_GE(port, 49152u);
    EXPECT_EQ(0u, receiver.getPort());  // the group port is kept

    char buffer[16];
    size_t size = sizeof buffer;
    sockaddr_storage from;
    receiver.receive(buffer, size, from, false);
    EXPECT_EQ(0u, size);

    CoMulticast sender(port, kGroup, nullptr);
    const std::string big(100, 'x');
    EXPECT_EQ(100, sender.send(big.data(), big.size(), "127.0.0.1", port));
    EXPECT_EQ(5, sender.send("small", 5, "127.0.0.1", 0));

    pollfd p = Velorin::coPollEntry(receiver.getSocket(), POLLIN);
    ASSERT_EQ(1, Velorin::coPoll(&p, 1, 5000));
    size = 10;
    try {
        receiver.receive(buffer, size, from, false);
        FAIL() << "a cut datagram was delivered as whole";
    } catch (const CoException& e) {
        EXPECT_EQ(systemText(Velorin::CO_EMSGSIZE), e.what());
        EXPECT_STREQ("Unable to receive 10 bytes", e.expertData());
    }
    EXPECT_EQ(0u, size);
    // The next datagram is unaffected.
    EXPECT_EQ("small", receiveWithin(receiver, 5000, nullptr, 10));
}

TEST(CoMulticastTest, SendFailureNamesDestination) {
    CoMulticast mc(7555, kGroup, nullptr);
    try {
        mc.send("abc", 3, "127.0.0.1", 70000);
        FAIL() << "no exception";
    } catch (const CoException& e) {
        EXPECT_EQ(systemText(Velorin::CO_EINVAL), e.what());
        EXPECT_STREQ("Unable to send 3 bytes to 127.0.0.1:70000", e.expertData());
    }
}

#ifdef _WIN32
// The Windows stage runs in a network namespace of its own whose loopback
// carries multicast; outside it the group could reach a real network.
TEST(CoMulticastTest, GroupDatagramsOnLoopback) {
    if (!std::getenv("VELORIN_PRIVATE_NETWORK"))
        GTEST_SKIP() << "not in a private network namespace";
    groupDatagramsOnLoopback();
}

namespace {

std::vector<Velorin::CoLocalAddress> s_addresses;
int s_queryError = 0;

int fakeQuery(std::vector<Velorin::CoLocalAddress>& out) {
    out = s_addresses;
    return s_queryError;
}

Velorin::CoLocalAddress localAddress(const char* text, bool up, bool loopback, unsigned int index) {
    Velorin::CoLocalAddress a;
    inet_pton(AF_INET6, text, &a.address);
    a.up = up;
    a.loopback = loopback;
    a.index = index;
    return a;
}

// The outgoing IPv6 interface that bind() chose for `iface`.
DWORD outgoingIndex(const char* iface) {
    CoMulticast mc(7555, "ff02::1:4455", iface);
    mc.bind(true);
    DWORD index = 12345;
    int len = sizeof index;
    if (getsockopt(static_cast<SOCKET>(mc.getSocket()), IPPROTO_IPV6, IPV6_MULTICAST_IF,
                   reinterpret_cast<char*>(&index), &len) != 0)
        return 12345;
    return index;
}

struct LocalAddressSeam {
    LocalAddressSeam() { Velorin::coSetLocalAddressQuery(fakeQuery); }
    ~LocalAddressSeam() {
        Velorin::coSetLocalAddressQuery(nullptr);
        s_addresses.clear();
        s_queryError = 0;
    }
};

}  // namespace

// Windows interfaces have no names to look an index up by: the IPv6
// interface comes from the adapter list, by address (synthetic records; the
// chosen index is the loopback's, 1, which the system accepts).
TEST(CoMulticastTest, Ipv6InterfaceChosenByAddress) {
    LocalAddressSeam seam;
    s_addresses = {localAddress("fd00::7", true, true, 5),    // loopback: never
                   localAddress("fd00::7", false, false, 6),  // down: never
                   localAddress("fd00::8", true, false, 4),   // another address
                   localAddress("fd00::7", true, false, 1)};
    EXPECT_EQ(1u, outgoingIndex("fd00::7"));
    // No usable record: the default interface.
    EXPECT_EQ(0u, outgoingIndex("fd00::9"));

    CoMulticast bad(7555, "ff02::1:4455", "not-an-address");
    try {
        bad.join();
        FAIL() << "no exception";
    } catch (const CoException& e) {
        EXPECT_STREQ("Invalid interface specified", e.what());
        EXPECT_STREQ("Invalid interface not-an-address", e.expertData());
    }

    s_queryError = ERROR_NOT_ENOUGH_MEMORY;
    try {
        bad.join();
        FAIL() << "no exception";
    } catch (const CoException& e) {
        EXPECT_EQ(systemText(ERROR_NOT_ENOUGH_MEMORY), e.what());
        EXPECT_STREQ("Unable to acquire network interface list", e.expertData());
    }
}

TEST(CoMulticastTest, SystemAdapterListIsRead) {
    // Wine's adapter list comes from a service of its own, which under load
    // may answer "not found" while it starts: a few tries.
    std::vector<Velorin::CoLocalAddress> list;
    int error = -1;
    for (int attempt = 0; attempt < 5 && error != 0; ++attempt) {
        if (attempt)
            ::Sleep(200);
        error = Velorin::coLocalIpv6Addresses(list);
    }
    EXPECT_EQ(0, error);
}
#else
// Linux only from here: each case makes network namespaces (and veth pairs)
// of its own, which wine's sockets (made by its wineserver) cannot enter.
TEST(CoMulticastNetns, GroupDatagramsOnLoopback) {
    NetNamespace ns;
    VELORIN_NETNS_OR_SKIP(ns);
    ASSERT_TRUE(ns.multicastOnLoopback());
    ns.run(groupDatagramsOnLoopback);
}

// Linux only: needs a namespace of its own (other tests' ephemeral ports may hold 49152-49154).
TEST(CoMulticastNetns, PortSearchSkipsPortsInUse) {
    NetNamespace ns;
    VELORIN_NETNS_OR_SKIP(ns);
    ns.run([] {
        PortHolder p1(49152), p2(49153);
        ASSERT_GE(p1.fd, 0);
        ASSERT_GE(p2.fd, 0);
        CoMulticast mc(7555, kGroup, "");
        mc.bind(true);
        EXPECT_EQ(49154u, boundPort(mc.getSocket()));
        EXPECT_EQ(7555u, mc.getPort());
    });
}

// Linux only: holds 16384 sockets in a namespace of its own.
TEST(CoMulticastNetns, PortSearchExhausted) {
    if (!VelorinTest::ensureDescriptorLimit(16384 + 256))
        GTEST_SKIP() << "descriptor limit too low";
    NetNamespace ns;
    VELORIN_NETNS_OR_SKIP(ns);
    ns.run([] {
        std::vector<std::unique_ptr<PortHolder>> holders;
        for (unsigned int port = 49152; port <= 65535; ++port) {
            holders.emplace_back(new PortHolder(port));
            ASSERT_GE(holders.back()->fd, 0) << port;
        }
        CoMulticast mc(7555, kGroup, "");
        try {
            mc.bind(true);
            FAIL() << "bound although every port is in use";
        } catch (const CoException& e) {
            EXPECT_EQ(systemText(EADDRINUSE), e.what());
            EXPECT_STREQ("Unable to bind to port 65535", e.expertData());
        }
    });
}

// Linux only: on Windows SO_REUSEADDR takes a port held without it (wine follows Linux).
TEST(CoMulticastNetns, FixedPortInUseWithoutReuse) {
    NetNamespace ns;
    VELORIN_NETNS_OR_SKIP(ns);
    ns.run([] {
        PortHolder holder(7555);  // bound without SO_REUSEADDR
        ASSERT_GE(holder.fd, 0);
        CoMulticast mc(7555, kGroup, "127.0.0.1");
        try {
            mc.bind(false);
            FAIL() << "no exception";
        } catch (const CoException& e) {
            EXPECT_EQ(systemText(EADDRINUSE), e.what());
            EXPECT_STREQ("Unable to bind to 127.0.0.1,7555", e.expertData());
        }
    });
}

// Linux only: needs a namespace without a multicast route.
TEST(CoMulticastNetns, NoRouteIsAnError) {
    NetNamespace ns;
    VELORIN_NETNS_OR_SKIP(ns);
    ns.run([] {
        CoMulticast mc(7555, kGroup, "");
        try {
            mc.join();
            FAIL() << "joined without a route";
        } catch (const CoException& e) {
            EXPECT_EQ(systemText(ENODEV), e.what());
            EXPECT_EQ(std::string("Unable to join multicast group ") + kGroup +
                          ".  Check the default/multicast/gateway route entry",
                      e.expertData());
        }
        try {
            mc.send("hello", 5);
            FAIL() << "sent without a route";
        } catch (const CoException& e) {
            EXPECT_EQ(systemText(ENETUNREACH), e.what());
            EXPECT_EQ(std::string("Unable to send 5 bytes to ") + kGroup + ":7555", e.expertData());
        }
    });
}

// Linux only: a veth pair between two namespaces.
TEST(CoMulticastNetns, AcrossVethPair) {
    NetNamespace a, b;
    VELORIN_NETNS_OR_SKIP(a);
    VELORIN_NETNS_OR_SKIP(b);
    ASSERT_TRUE(a.ip("link add va type veth peer name vb netns " + b.name()));
    ASSERT_TRUE(a.ip("addr add 10.201.0.1/24 dev va"));
    ASSERT_TRUE(b.ip("addr add 10.201.0.2/24 dev vb"));
    ASSERT_TRUE(a.ip("link set va up"));
    ASSERT_TRUE(b.ip("link set vb up"));
    ASSERT_TRUE(a.ip("route add 224.0.0.0/4 dev va"));
    ASSERT_TRUE(b.ip("route add 224.0.0.0/4 dev vb"));

    const unsigned int port = 7555;
    std::unique_ptr<CoMulticast> listener, sender, local;
    b.run([&] {
        listener.reset(new CoMulticast(port, kGroup, ""));
        listener->bind(false);
        listener->join();
    });
    a.run([&] {
        // One socket per interface: bound to its address, sending through it.
        sender.reset(new CoMulticast(port, kGroup, "10.201.0.1"));
        sender->bind(true);
        sender->setTTL(1);
        // A listener on the sending host itself.
        local.reset(new CoMulticast(port, kGroup, ""));
        local->bind(false);
        local->join();
    });

    // The link may need a moment to come up: send until the datagram arrives
    // (a bounded number of tries).
    sockaddr_storage from;
    std::string got;
    for (int attempt = 0; attempt < 50 && got.empty(); ++attempt) {
        try {
            sender->send("announce", 8);
        } catch (const CoException&) {
            // The link's routes are not there yet.
        }
        got = receiveWithin(*listener, 100, &from);
    }
    ASSERT_EQ("announce", got);
    std::string ip;
    unsigned int fromPort = 0;
    CoMulticast::addrToIPAndPort(from, ip, fromPort);
    EXPECT_EQ("10.201.0.1", ip);
    EXPECT_EQ(boundPort(sender->getSocket()), fromPort);

    listener->send("answer", 6, from);
    EXPECT_EQ("answer", receiveWithin(*sender, 5000));

    // The sending host hears its own datagrams only with loopback on.
    drain(*local);
    drain(*listener);
    sender->setLoopback(false);
    sender->send("quiet", 5);
    EXPECT_EQ("quiet", receiveWithin(*listener, 5000));
    EXPECT_EQ("", receiveWithin(*local, 300));
    sender->setLoopback(true);
    sender->send("loud", 4);
    EXPECT_EQ("loud", receiveWithin(*listener, 5000));
    EXPECT_EQ("loud", receiveWithin(*local, 5000));
    listener->drop();
    local->drop();
}

// Linux only: a veth pair between two namespaces.
TEST(CoMulticastNetns, Ipv6GroupAcrossVethPair) {
    NetNamespace a, b;
    VELORIN_NETNS_OR_SKIP(a);
    VELORIN_NETNS_OR_SKIP(b);
    ASSERT_TRUE(a.ip("link add va type veth peer name vb netns " + b.name()));
    ASSERT_TRUE(a.ip("addr add fd00:201::1/64 dev va nodad"));
    ASSERT_TRUE(b.ip("addr add fd00:201::2/64 dev vb nodad"));
    ASSERT_TRUE(a.ip("link set va up"));
    ASSERT_TRUE(b.ip("link set vb up"));

    const char* group = "ff02::1:4455";
    const unsigned int port = 7555;
    std::unique_ptr<CoMulticast> listener, sender;
    b.run([&] {
        listener.reset(new CoMulticast(port, group, "fd00:201::2"));
        listener->bind(false);
        listener->join();
    });
    a.run([&] {
        sender.reset(new CoMulticast(port, group, "fd00:201::1"));
        sender->bind(true);
        sender->setTTL(3);
        EXPECT_EQ(3, sender->getTTL());
        sender->setLoopback(false);
        EXPECT_FALSE(sender->willLoopback());
    });

    sockaddr_storage from;
    std::string got;
    for (int attempt = 0; attempt < 50 && got.empty(); ++attempt) {
        try {
            sender->send("announce6", 9);
        } catch (const CoException&) {
            // The link's routes are not there yet.
        }
        got = receiveWithin(*listener, 100, &from);
    }
    ASSERT_EQ("announce6", got);
    std::string ip;
    unsigned int fromPort = 0;
    CoMulticast::addrToIPAndPort(from, ip, fromPort);
    EXPECT_EQ(AF_INET6, from.ss_family);
    EXPECT_EQ(boundPort(sender->getSocket()), fromPort);
    b.run([&] { listener->drop(); });

    a.run([&] {
        CoMulticast bad(port, group, "not-an-address");
        try {
            bad.join();
            FAIL() << "no exception";
        } catch (const CoException& e) {
            EXPECT_STREQ("Invalid interface specified", e.what());
            EXPECT_STREQ("Invalid interface not-an-address", e.expertData());
        }
    });
}
#endif
