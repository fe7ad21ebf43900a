/*
 * Tests the listening TCP descriptor and its handler on a POSIX system: choice of port, address
 * families, survival when descriptors run out, and serving a connection in a forked child. In the
 * loop tests a handler is registered with an rcAppContext, whose I/O calls accept waiting clients
 * and pass them to handleConnection(). The clients run in the same thread: the kernel completes
 * their connections in the listen queue, so they can connect before the loop runs. The family
 * cases are disabled tests that the last test starts by name, with different environments.
 */
#include "CoIoTcpServerDescriptor.h"
#include "CoIoTcpServerHandler.h"

#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "childProcess.h"
#include "netNamespace.h"
#include "rcAppContext.h"
#include "testSupport.h"

using Velorin::CoIoTcpDescriptor;
using Velorin::CoIoTcpServerDescriptor;
using Velorin::CoIoTcpServerHandler;
using Velorin::rcAppContext;
using VelorinTest::NetNamespace;

namespace {

// The result stays -1 when getsockopt() fails, which matches neither the 0 nor the 1 expected of
// SO_REUSEADDR and IPV6_V6ONLY.
int sockOpt(int fd, int level, int name) {
    int value = -1;
    socklen_t len = sizeof value;
    getsockopt(fd, level, name, &value, &len);
    return value;
}

// Asks the kernel which family the socket is really bound with; -1 means that the call failed.
// sockaddr_storage has room for either family.
int boundFamily(int fd) {
    sockaddr_storage a;
    socklen_t len = sizeof a;
    return getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0 ? a.ss_family : -1;
}

// Keeps every accepted connection.
class Server : public CoIoTcpServerHandler {
public:
    explicit Server(int port) : CoIoTcpServerHandler(port, 0, 0) {}
    using CoIoTcpServerHandler::getPort;

    // Takes ownership of the descriptor. The order of acceptance is kept, so accepted[0] is the
    // first client, and the connections stay open until the server is destroyed.
    bool handleConnection(CoIoTcpDescriptor* d) override {
        accepted.emplace_back(d);
        return true;
    }
    std::vector<std::unique_ptr<CoIoTcpDescriptor>> accepted;
};

}  // namespace

TEST(CoIoTcpServerTest, PortModes) {
    NetNamespace ns;  // fixed ports without touching the machine's own
    VELORIN_NETNS_OR_SKIP(ns);
    ns.run([] {
        // Copied into a string because a later strerror() call may overwrite the buffer it
        // returns.
        const std::string inUse = strerror(EADDRINUSE);

        // Port -1 leaves the choice to the system, and getPort() then reports the number actually
        // bound. SO_REUSEADDR stays off in this mode, unlike for the fixed port below.
        CoIoTcpServerDescriptor system(-1, 0, 0);
        ASSERT_TRUE(system.isValid()) << system.lastError();
        EXPECT_EQ("", system.lastError());
        EXPECT_GT(system.getPort(), 0);
        EXPECT_EQ(0, sockOpt(system.id(), SOL_SOCKET, SO_REUSEADDR));
        CoIoTcpServerDescriptor systemRange(-1, -1, 0, 0);
        EXPECT_TRUE(systemRange.isValid());
        EXPECT_GT(systemRange.getPort(), 0);

        CoIoTcpServerDescriptor fixed(7549, 0, 0);
        ASSERT_TRUE(fixed.isValid()) << fixed.lastError();
        EXPECT_EQ(7549, fixed.getPort());
        EXPECT_EQ(1, sockOpt(fixed.id(), SOL_SOCKET, SO_REUSEADDR));
        EXPECT_NE(0, sockOpt(fixed.id(), IPPROTO_TCP, TCP_NODELAY));
        // A fixed port in use fails at once and keeps the port asked for.
        CoIoTcpServerDescriptor fixedBusy(7549, 0, 0);
        EXPECT_FALSE(fixedBusy.isValid());
        EXPECT_EQ(inUse, fixedBusy.lastError());
        EXPECT_EQ(7549, fixedBusy.getPort());

        // The next four descriptors depend on their order and on all staying open. With 7000 held,
        // the range 7000 to 7002 gives 7001, the search from 7000 (written -7000) gives 7002, and
        // the same range again finds nothing free.
        CoIoTcpServerDescriptor holder(7000, 0, 0);
        ASSERT_TRUE(holder.isValid());
        CoIoTcpServerDescriptor ranged(7000, 7002, 0, 0);
        ASSERT_TRUE(ranged.isValid()) << ranged.lastError();
        EXPECT_EQ(7001, ranged.getPort());
        EXPECT_EQ(0, sockOpt(ranged.id(), SOL_SOCKET, SO_REUSEADDR));
        CoIoTcpServerDescriptor searched(-7000, 0, 0);
        ASSERT_TRUE(searched.isValid()) << searched.lastError();
        EXPECT_EQ(7002, searched.getPort());
        CoIoTcpServerDescriptor full(7000, 7002, 0, 0);
        EXPECT_FALSE(full.isValid());
        EXPECT_EQ(inUse, full.lastError());
        // A failed range reports -1, since no single port was asked for; the busy fixed port above
        // still reports 7549.
        EXPECT_EQ(-1, full.getPort());

        // Port 0: nothing is opened and nothing is wrong.
        CoIoTcpServerDescriptor none(0, 0, 0);
        CoIoTcpServerDescriptor noneRange(0, 7010, 0, 0);
        for (CoIoTcpServerDescriptor* d : {&none, &noneRange}) {
            EXPECT_FALSE(d->isValid());
            EXPECT_EQ(-1, d->getPort());
            EXPECT_EQ("", d->lastError());
        }

        // A number that is no port is refused rather than cut to another.
        CoIoTcpServerDescriptor tooBig(70000, 0, 0);
        EXPECT_FALSE(tooBig.isValid());
        EXPECT_EQ(strerror(EINVAL), tooBig.lastError());
    });
}

TEST(CoIoTcpServerTest, DualStackAcceptsBothFamiliesInTheLoop) {
    rcAppContext ctx;
    Server server(-1);
    ASSERT_TRUE(server.descriptor()->isValid()) << server.descriptor()->lastError();
    // The one IPv6 socket serves both families, which is why the IPv4 client below shows up with
    // the mapped address ::ffff:127.0.0.1.
    ASSERT_EQ(AF_INET6, boundFamily(server.descriptor()->id()));
    ctx.registerIOHandler(&server);

    int v4 = VelorinTest::connectTo("127.0.0.1", server.getPort());
    ASSERT_GE(v4, 0);
    ASSERT_TRUE(VelorinTest::runUntil(ctx, [&] { return server.accepted.size() == 1; }));
    std::string peer;
    server.accepted[0]->getPeerIP(peer);
    EXPECT_EQ("::ffff:127.0.0.1", peer);

    int v6 = VelorinTest::connectTo("::1", server.getPort());
    // A machine without IPv6 loopback can't make this connection, so the second half is skipped
    // there and not failed.
    if (v6 >= 0) {
        ASSERT_TRUE(VelorinTest::runUntil(ctx, [&] { return server.accepted.size() == 2; }));
        server.accepted[1]->getPeerIP(peer);
        EXPECT_EQ("::1", peer);
        close(v6);
    }

    EXPECT_TRUE(server.accepted[0]->writeStr("hello"));
    EXPECT_EQ("hello", VelorinTest::readWithin(v4, 5, 5000));
    close(v4);
    // Only the listener is registered; the accepted connections are held by the server and add no
    // handlers to the loop.
    EXPECT_EQ(1, ctx.getNbHandlers());
}

TEST(CoIoTcpServerTest, ListenerSurvivesAbortsAndDescriptorExhaustion) {
    rcAppContext ctx;
    Server server(-1);
    ASSERT_TRUE(server.descriptor()->isValid());
    ctx.registerIOHandler(&server);

    // Nothing pending: the accept finds nothing and the handler stays.
    EXPECT_TRUE(server.handleRead());

    // One ordinary connection first (it also lets the sanitizers' type
    // checks of the dispatch path run while descriptors are plenty).
    int first = VelorinTest::connectTo("127.0.0.1", server.getPort());
    ASSERT_GE(first, 0);
    ASSERT_TRUE(VelorinTest::runUntil(ctx, [&] { return server.accepted.size() == 1; }));
    close(first);

    // A connection reset before it is accepted.
    int aborted = VelorinTest::connectTo("127.0.0.1", server.getPort());
    ASSERT_GE(aborted, 0);
    // Lingering switched on with a time of zero makes close() send a reset instead of the normal
    // end of stream.
    linger hard = {1, 0};
    ASSERT_EQ(0, setsockopt(aborted, SOL_SOCKET, SO_LINGER, &hard, sizeof hard));
    close(aborted);

    // A burst of connections while the process has no descriptor to spare.
    const int kClients = 8;
    // The clients are opened before the limit drops, because each one needs a descriptor in this
    // same process.
    std::vector<int> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(VelorinTest::connectTo("127.0.0.1", server.getPort()));
        ASSERT_GE(clients.back(), 0);
    }
    rlimit saved;
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &saved));
    // dup() returns the lowest free number, so the probe shows where the next descriptor would go.
    int probe = dup(0);
    ASSERT_GE(probe, 0);
    close(probe);
    rlimit low = saved;
    // The limit is one above the highest number allowed. If probe is 20, the limit is 24 and at
    // most 20 to 23 can still be opened; the fillers then use these up, so accept() has none left.
    low.rlim_cur = static_cast<rlim_t>(probe) + 4;
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &low));
    std::vector<int> fillers;
    for (int i = 0; i < 64; ++i) {
        int fd = dup(0);
        if (fd < 0)
            break;
        fillers.push_back(fd);
    }
    timeval tv = {2, 0};
    // The result is only stored here. The checks wait until the fillers are closed and the limit
    // is restored, so that reporting a failure has descriptors to work with.
    int ready = ctx.callIOHandlers(&tv);
    for (int fd : fillers)
        close(fd);
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &saved));
    EXPECT_EQ(1, ready);
    // The one accepted connection is the ordinary client from before; nobody from the burst got
    // in. The handler count shows that the failed accept did not remove the listener.
    EXPECT_EQ(1u, server.accepted.size());
    EXPECT_EQ(1, ctx.getNbHandlers()) << "the listener was dropped";

    // Once descriptors are free again every waiting connection is taken
    // (the reset one too, or not: that is the system's choice).
    size_t greeted = 1;
    auto allServed = [&] {
        for (; greeted < server.accepted.size(); ++greeted)
            server.accepted[greeted]->nonBlockingWrite("k", 1);
        // A client counts as served when its greeting can be read. The poll doesn't wait, so
        // control returns to the loop, which has to accept the rest.
        for (int c : clients) {
            pollfd p = {c, POLLIN, 0};
            if (poll(&p, 1, 0) != 1)
                return false;
        }
        return true;
    };
    EXPECT_TRUE(VelorinTest::runUntil(ctx, allServed));
    for (int c : clients) {
        // No waiting time is needed, since the condition above has already seen data on every
        // client.
        EXPECT_EQ("k", VelorinTest::readWithin(c, 1, 0));
        close(c);
    }
    EXPECT_EQ(1, ctx.getNbHandlers());
}

namespace {

class ForkingServer : public Server {
public:
    ForkingServer() : Server(-1) {}
    bool forkOnConnection() override { return true; }
    void preForkOnConnection() override { ++preForks; }
    // Runs on both sides of the fork. Only the parent's calls are counted, as the child would
    // change its own copy of the counter, which the test never sees.
    void postForkOnConnection(bool isChild) override {
        if (!isChild)
            ++parentPosts;
    }
    // Exit code 0 needs both a successful write and a listening descriptor that is no longer valid
    // in the child; otherwise the code is 3.
    bool handleConnection(CoIoTcpDescriptor* d) override {
        // Only the child process gets here: it serves and leaves.
        bool ok = d->writeStr("served by child\n") && !descriptor()->isValid();
        delete d;
        // _exit() ends the child on the spot. Returning would let a second copy of the test
        // program carry on with the remaining tests.
        _exit(ok ? 0 : 3);
    }
    int preForks = 0;
    int parentPosts = 0;
};

}  // namespace

TEST(CoIoTcpServerTest, ForkOnConnection) {
    rcAppContext ctx;
    ForkingServer server;
    ASSERT_TRUE(server.descriptor()->isValid());
    ctx.registerIOHandler(&server);
    int c = VelorinTest::connectTo("127.0.0.1", server.getPort());
    ASSERT_GE(c, 0);
    ASSERT_TRUE(VelorinTest::runUntil(ctx, [&] { return server.parentPosts == 1; }));
    EXPECT_EQ(1, server.preForks);

    // The parent closed its copy: the stream ends when the child is done.
    EXPECT_EQ("served by child\n", VelorinTest::readWithin(c, 100, 5000));
    close(c);
    int status = 0;
    pid_t child = -1;
    // Collects the child without blocking: up to 100 tries 50 ms apart, about five seconds, so a
    // hanging child fails the test instead of stalling it.
    for (int i = 0; i < 100 && child <= 0; ++i) {
        child = waitpid(-1, &status, WNOHANG);
        if (child == 0)
            usleep(50000);
    }
    ASSERT_GT(child, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The child gave up its listener, but the parent's must still be open and registered for the
    // next client.
    EXPECT_TRUE(server.descriptor()->isValid());
    EXPECT_EQ(1, ctx.getNbHandlers());
}

// The families are read once at load: each case runs in a child process.
TEST(DISABLED_TcpFamilyChild, Default) {
    // The capture has to exist before the descriptor, because the constructor logs the line that
    // is checked below.
    VelorinTest::LogCapture log;
    CoIoTcpServerDescriptor d(-1, 0, 0);
    ASSERT_TRUE(d.isValid());
    EXPECT_EQ(AF_INET6, boundFamily(d.id()));
    // With this option off, the IPv6 socket also accepts IPv4 clients, as the logged text says.
    EXPECT_EQ(0, sockOpt(d.id(), IPPROTO_IPV6, IPV6_V6ONLY));
    EXPECT_TRUE(log.contains("Listening for IPv4/IPv6 traffic on " + std::to_string(d.getPort())));
}

TEST(DISABLED_TcpFamilyChild, Ipv4Only) {
    VelorinTest::LogCapture log;
    CoIoTcpServerDescriptor d(-1, 0, 0);
    ASSERT_TRUE(d.isValid());
    EXPECT_EQ(AF_INET, boundFamily(d.id()));
    EXPECT_TRUE(log.contains("Listening for IPv4 traffic on " + std::to_string(d.getPort())));
}

TEST(DISABLED_TcpFamilyChild, Ipv6Only) {
    VelorinTest::LogCapture log;
    CoIoTcpServerDescriptor d(-1, 0, 0);
    ASSERT_TRUE(d.isValid());
    EXPECT_EQ(AF_INET6, boundFamily(d.id()));
    // IPv4 switched off means no IPv4 traffic, whatever the system default.
    EXPECT_EQ(1, sockOpt(d.id(), IPPROTO_IPV6, IPV6_V6ONLY));
    EXPECT_TRUE(log.contains("Listening for IPv6 traffic on " + std::to_string(d.getPort())));
    // The option is also tested in practice: an IPv4 client must fail to connect to the port.
    EXPECT_EQ(-1, VelorinTest::connectTo("127.0.0.1", d.getPort()));
}

TEST(DISABLED_TcpFamilyChild, NoFamily) {
    CoIoTcpServerDescriptor d(-1, 0, 0);
    EXPECT_FALSE(d.isValid());
    // With both families off no system call supplies the error, so the descriptor gives a text of
    // its own.
    EXPECT_EQ("No protocol available", d.lastError());
}

TEST(CoIoTcpServerTest, FamiliesFromTheEnvironment) {
    const struct {
        const char* child;
        VelorinTest::ChildEnv env;
    } cases[] = {
        {"Default", {}},
        {"Ipv4Only", {{"KZ_TCP_DISABLE_IPV6", ""}}},
        {"Ipv6Only", {{"KZ_TCP_DISABLE_IPV4", "1"}}},
        {"NoFamily", {{"KZ_TCP_DISABLE_IPV4", "1"}, {"KZ_TCP_DISABLE_IPV6", "1"}}},
    };
    for (const auto& c : cases) {
        VelorinTest::ChildResult r = VelorinTest::runChild(std::string("DISABLED_TcpFamilyChild.") + c.child, c.env,
                                                           {"KZ_TCP_DISABLE_IPV4", "KZ_TCP_DISABLE_IPV6"});
        EXPECT_TRUE(r.exitedWith(0)) << c.child << "\n" << r.output;
        // The exit code isn't enough: by default a test program whose filter matches nothing also
        // exits with 0. This line shows that the named case really ran, so a misspelled name is
        // noticed.
        EXPECT_NE(std::string::npos, r.output.find("[  PASSED  ] 1 test")) << c.child << "\n" << r.output;
    }
}
