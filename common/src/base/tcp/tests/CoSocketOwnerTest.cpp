// The owners of sockets of this host as the kernel's socket table gives
// them: the far end of a connection (IPv4, IPv6 and IPv4 through an IPv6
// listener), sockets of another user (a child that switched user), a peer
// in another network namespace, and the listeners of a port.
#include "CoSocketOwner.h"
#include "netNamespace.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace Velorin;
using namespace VelorinTest;

namespace {

// Checks the lookups against real sockets: a listener on a port the kernel picks, a client
// connected to it, and the accepted end, whose far owner is then asked for. listenOn runs first,
// since connectTo needs the port it reports. Fd keeps the sockets open during the lookups and
// closes them even when an ASSERT leaves a test early. Switching users and making namespaces need
// root, so those two tests skip without it.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// A listener on the address (any port); its port in `port`.
int listenOn(int family, const char* address, unsigned& port)
{
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // Zeroed, so the port is 0 and bind() picks a free one.
    sockaddr_storage a{};
    socklen_t length;
    if (family == AF_INET) {
        auto& in = reinterpret_cast<sockaddr_in&>(a);
        in.sin_family = AF_INET;
        inet_pton(AF_INET, address, &in.sin_addr);
        length = sizeof in;
    } else {
        auto& in6 = reinterpret_cast<sockaddr_in6&>(a);
        in6.sin6_family = AF_INET6;
        inet_pton(AF_INET6, address, &in6.sin6_addr);
        length = sizeof in6;
    }
    // getsockname() writes the bound address back over a, which is where the chosen port comes
    // from.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), length) != 0 || ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in&>(a).sin_port
                                   : reinterpret_cast<sockaddr_in6&>(a).sin6_port);
    return fd;
}

int connectTo(int family, const char* address, unsigned port)
{
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage a{};
    socklen_t length;
    if (family == AF_INET) {
        auto& in = reinterpret_cast<sockaddr_in&>(a);
        in.sin_family = AF_INET;
        in.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, address, &in.sin_addr);
        length = sizeof in;
    } else {
        auto& in6 = reinterpret_cast<sockaddr_in6&>(a);
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET6, address, &in6.sin6_addr);
        length = sizeof in6;
    }
    // A blocking connect() succeeds once the kernel has queued the connection, before accept(), so
    // one thread can do both in turn.
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), length) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST(CoSocketOwner, TheFarEndOfALocalConnectionAndTheListenersOfAPort)
{
    ASSERT_TRUE(CoSocketOwner::supported());
    // In the third case the two ends differ in family: the client is an AF_INET socket, while the
    // accepted one is AF_INET6 and sees its peer as ::ffff:127.0.0.1.
    struct Case {
        const char* name;
        int listenFamily;
        const char* listenAddress;
        int connectFamily;
        const char* connectAddress;
    } cases[] = {
        {"IPv4", AF_INET, "127.0.0.1", AF_INET, "127.0.0.1"},
        {"IPv6", AF_INET6, "::1", AF_INET6, "::1"},
        {"IPv4 through an IPv6 listener", AF_INET6, "::", AF_INET, "127.0.0.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned port = 0;
        Fd listener(listenOn(c.listenFamily, c.listenAddress, port));
        if (listener.fd < 0 && c.listenFamily == AF_INET6)
            continue;  // no IPv6 here
        ASSERT_GE(listener.fd, 0);
        Fd client(connectTo(c.connectFamily, c.connectAddress, port));
        ASSERT_GE(client.fd, 0);
        Fd accepted(::accept(listener.fd, nullptr, nullptr));
        ASSERT_GE(accepted.fd, 0);

        // Not 0, so that a lookup that leaves uid untouched is noticed when the test runs as root.
        uint32_t uid = 12345;
        std::string error;
        EXPECT_EQ(CoSocketOwner::FOUND, CoSocketOwner::peerOwner(accepted.fd, uid, &error)) << error;
        EXPECT_EQ(geteuid(), uid);
        // The other way round too: the accepted socket is the client's far end.
        EXPECT_EQ(CoSocketOwner::FOUND, CoSocketOwner::peerOwner(client.fd, uid, &error)) << error;

        std::vector<uint32_t> uids;
        EXPECT_EQ(CoSocketOwner::FOUND, CoSocketOwner::listenerOwners(port, uids, &error)) << error;
        EXPECT_EQ(std::vector<uint32_t>{geteuid()}, uids);
        ::close(listener.fd);
        listener.fd = -1;
        // client and accepted still use this port, so this shows that connected sockets do not
        // count as listeners, and that the uid left in uids by the call before is cleared.
        EXPECT_EQ(CoSocketOwner::NOT_LOCAL, CoSocketOwner::listenerOwners(port, uids, &error)) << error;
        EXPECT_TRUE(uids.empty());
    }
    uint32_t uid = 0;
    std::string error;
    EXPECT_EQ(CoSocketOwner::UNAVAILABLE, CoSocketOwner::peerOwner(-1, uid, &error));
    EXPECT_FALSE(error.empty());
}

TEST(CoSocketOwner, SocketsOfAnotherUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "switching users needs root";
    unsigned port = 0;
    Fd listener(listenOn(AF_INET, "127.0.0.1", port));
    ASSERT_GE(listener.fd, 0);
    int toChild[2], fromChild[2];
    ASSERT_EQ(0, pipe(toChild));
    ASSERT_EQ(0, pipe(fromChild));
    const uid_t nobody = 65534;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // _exit() leaves without running the test framework's exit work in the forked copy, and the
    // alarm ends a child that is never told to go.
    if (child == 0) {
        // Connects and listens as another user, then waits to be told to go.
        alarm(30);
        // The group goes first: once setuid() has given up root, setgid() would be refused.
        if (setgid(nobody) != 0 || setuid(nobody) != 0)
            _exit(2);
        unsigned ownPort = 0;
        const int own = listenOn(AF_INET, "127.0.0.1", ownPort);
        const int fd = connectTo(AF_INET, "127.0.0.1", port);
        if (own < 0 || fd < 0)
            _exit(3);
        // Sent only when both sockets exist, so the parent's read also tells it that it may accept
        // and look up.
        if (write(fromChild[1], &ownPort, sizeof ownPort) != static_cast<ssize_t>(sizeof ownPort))
            _exit(4);
        // Holds both sockets open until the parent has finished its lookups.
        char go;
        (void)!read(toChild[0], &go, 1);
        _exit(0);
    }
    close(toChild[0]);
    // With this end closed, a child that dies early gives the parent end of file instead of a read
    // that hangs.
    close(fromChild[1]);
    unsigned childPort = 0;
    ASSERT_EQ(static_cast<ssize_t>(sizeof childPort), read(fromChild[0], &childPort, sizeof childPort));
    Fd accepted(::accept(listener.fd, nullptr, nullptr));
    ASSERT_GE(accepted.fd, 0);

    uint32_t uid = 0;
    std::string error;
    EXPECT_EQ(CoSocketOwner::FOUND, CoSocketOwner::peerOwner(accepted.fd, uid, &error)) << error;
    EXPECT_EQ(nobody, uid);
    std::vector<uint32_t> uids;
    EXPECT_EQ(CoSocketOwner::FOUND, CoSocketOwner::listenerOwners(childPort, uids, &error)) << error;
    EXPECT_EQ(std::vector<uint32_t>{nobody}, uids);

    (void)!write(toChild[1], "g", 1);
    close(toChild[1]);
    close(fromChild[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(CoSocketOwner, APeerOfAnotherNetworkIsNotLocal)
{
    NetNamespace a, b;
    VELORIN_NETNS_OR_SKIP(a);
    VELORIN_NETNS_OR_SKIP(b);
    // The peer end is made directly inside b; both addresses share a /24, so each side reaches the
    // other without a gateway.
    ASSERT_TRUE(a.ip("link add vowa type veth peer name vowb netns " + b.name()));
    ASSERT_TRUE(a.ip("addr add 10.202.0.1/24 dev vowa"));
    ASSERT_TRUE(b.ip("addr add 10.202.0.2/24 dev vowb"));
    ASSERT_TRUE(a.ip("link set vowa up"));
    ASSERT_TRUE(b.ip("link set vowb up"));

    unsigned port = 0;
    // Declared out here because a socket stays in the namespace it was made in and can be used
    // after run()'s thread has ended.
    Fd listener, local, accepted, remote, remoteAccepted;
    a.run([&] {
        listener.fd = listenOn(AF_INET, "0.0.0.0", port);
        local.fd = connectTo(AF_INET, "127.0.0.1", port);
    });
    ASSERT_GE(listener.fd, 0);
    ASSERT_GE(local.fd, 0);
    // Taken before b connects, so accepted is surely the local connection.
    accepted.fd = ::accept(listener.fd, nullptr, nullptr);
    // The link may need a moment to come up.
    for (int i = 0; i < 50 && remote.fd < 0; ++i) {
        // Each try makes a new socket, as connectTo closes one that failed; 50 tries with 100 ms
        // pauses wait about 5 s, plus the time spent in connect().
        b.run([&] { remote.fd = connectTo(AF_INET, "10.202.0.1", port); });
        if (remote.fd < 0)
            usleep(100 * 1000);
    }
    ASSERT_GE(remote.fd, 0);
    remoteAccepted.fd = ::accept(listener.fd, nullptr, nullptr);
    ASSERT_GE(remoteAccepted.fd, 0);

    a.run([&] {
        uint32_t uid = 1;
        std::string error;
        // This connection stays inside a, so finding it shows that lookups work there and that
        // NOT_LOCAL below is no general failure.
        EXPECT_EQ(CoSocketOwner::FOUND, CoSocketOwner::peerOwner(accepted.fd, uid, &error)) << error;
        EXPECT_EQ(geteuid(), uid);
        // Asked from the listener's network, the remote peer is nowhere.
        EXPECT_EQ(CoSocketOwner::NOT_LOCAL, CoSocketOwner::peerOwner(remoteAccepted.fd, uid, &error)) << error;
    });
}

} // namespace
