#include "CoIoTcpDescriptor.h"

#include <gtest/gtest.h>

#include "CoSocketCompat.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <thread>
#ifndef _WIN32
#include <pthread.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace Velorin;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

#ifdef _WIN32
const int kConnReset = WSAECONNRESET;
const int kConnRefused = WSAECONNREFUSED;

std::string text(int error)
{
    return coSocketErrorText(error);
}
#else
const int kConnReset = ECONNRESET;
const int kConnRefused = ECONNREFUSED;

std::string text(int error)
{
    return std::strerror(error);
}
#endif

// A loopback socket bound to a port that the system chooses; listening or
// not (a bound socket that does not listen refuses connections and keeps the
// port from being taken by anyone else).
struct LoopbackPort {
    explicit LoopbackPort(bool listening, int family = AF_INET)
    {
#ifdef _WIN32
        CoIoTcpDescriptor::init(); // Winsock for the test's own sockets
#endif
        const CoSocket s = ::socket(family, SOCK_STREAM, 0);
        if (coIsInvalidSocket(s)) {
            return;
        }
        fd = coSocketId(s);
        sockaddr_storage address;
        std::memset(&address, 0, sizeof(address));
        socklen_t length;
        if (family == AF_INET6) {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
            in6->sin6_family = AF_INET6;
            in6->sin6_addr = in6addr_loopback;
            length = sizeof(sockaddr_in6);
        } else {
            auto* in = reinterpret_cast<sockaddr_in*>(&address);
            in->sin_family = AF_INET;
            in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof(sockaddr_in);
        }
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            (listening && ::listen(fd, 8) != 0) ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            coCloseSocket(fd);
            fd = -1;
            return;
        }
        port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                        : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    }
    ~LoopbackPort()
    {
        if (fd >= 0) {
            coCloseSocket(fd);
        }
    }
    int fd = -1;
    int port = 0;
};

int socketOption(int fd, int level, int option)
{
    int value = -1;
    socklen_t length = sizeof(value);
    ::getsockopt(fd, level, option, reinterpret_cast<char*>(&value), &length);
    return value;
}

#ifndef _WIN32
extern "C" void ignoreSignal(int) {}

// Runs `body` on a thread of its own inside a new, private network namespace
// set up by `setup` (ip commands); the namespace goes away with the thread.
// Returns false when namespaces cannot be made here.
bool inPrivateNetwork(const std::string& setup, const std::function<void()>& body, std::string& why)
{
    if (::geteuid() != 0) {
        why = "needs root for a network namespace";
        return false;
    }
    bool ready = false;
    std::thread worker([&] {
        if (::unshare(CLONE_NEWNET) != 0) {
            why = std::string("unshare: ") + std::strerror(errno);
            return;
        }
        const std::string script = "set -e; ip link set lo up; " + setup;
        const int rc = std::system(script.c_str());
        if (rc != 0) {
            why = "namespace set-up failed: " + script;
            return;
        }
        ready = true;
        body();
    });
    worker.join();
    return ready;
}

// A route that leads nowhere: 10.99.0.0/24 goes out of a veth whose far end
// answers nothing, with a fixed neighbour so no address resolution fails.
const char* const SILENT_ROUTE =
    "ip link add vsilent0 type veth peer name vsilent1; "
    "ip addr add 10.99.0.1/24 dev vsilent0; "
    "ip link set vsilent0 up; ip link set vsilent1 up; "
    "ip neigh add 10.99.0.2 lladdr 02:00:00:00:00:02 dev vsilent0 nud permanent";

struct ConnectOutcome {
    std::string error;
    bool valid = false;
    milliseconds took{0};
};

ConnectOutcome connectTo(const char* host, int port, int timeoutSeconds)
{
    const auto start = std::chrono::steady_clock::now();
    CoIoTcpDescriptor descriptor(host, port, 0, 0, timeoutSeconds);
    ConnectOutcome outcome;
    outcome.took = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
    outcome.error = descriptor.lastError();
    outcome.valid = descriptor.isValid();
    return outcome;
}
#endif

} // namespace

TEST(CoIoTcpDescriptor, ConnectsOverLoopback)
{
    LoopbackPort server(true);
    ASSERT_GE(server.fd, 0);
    CoIoTcpDescriptor client("127.0.0.1", server.port, 65536, 131072, 5);
    ASSERT_EQ("", client.lastError());
    ASSERT_TRUE(client.isValid());

    // Non-blocking with TCP_NODELAY and the asked buffer sizes (the system
    // doubles what it is given).
#ifndef _WIN32
    EXPECT_TRUE(::fcntl(client.id(), F_GETFL) & O_NONBLOCK); // Winsock cannot be asked
#endif
    EXPECT_EQ(1, socketOption(client.id(), IPPROTO_TCP, TCP_NODELAY) != 0);
    EXPECT_GE(socketOption(client.id(), SOL_SOCKET, SO_SNDBUF), 65536);
    EXPECT_GE(socketOption(client.id(), SOL_SOCKET, SO_RCVBUF), 131072);

    const CoSocket acceptedSocket = ::accept(server.fd, nullptr, nullptr);
    ASSERT_FALSE(coIsInvalidSocket(acceptedSocket));
    const int accepted = coSocketId(acceptedSocket);
#ifndef _WIN32
    const int blockingFlags = ::fcntl(accepted, F_GETFL);
    CoIoTcpDescriptor served(accepted);
    EXPECT_EQ(blockingFlags, ::fcntl(accepted, F_GETFL)); // options unchanged
#else
    CoIoTcpDescriptor served(accepted);
#endif

    std::string local = "unset", peer = "unset";
    client.getSocketIP(local);
    client.getPeerIP(peer);
    EXPECT_EQ("127.0.0.1", local);
    EXPECT_EQ("127.0.0.1", peer);
    std::string servedPeer;
    served.getPeerIP(servedPeer);
    EXPECT_EQ("127.0.0.1", servedPeer);

    EXPECT_TRUE(client.writeStr("ping\n"));
    char line[16];
    EXPECT_EQ(4, served.readLine(line, sizeof(line)));
    EXPECT_STREQ("ping", line);
    EXPECT_TRUE(served.writeStr("pong\n"));
    EXPECT_EQ(4, client.readLine(line, sizeof(line)));
    EXPECT_STREQ("pong", line);

    // The peer closes: the next read sees the end of the stream.
    EXPECT_TRUE(client.isActive());
    EXPECT_TRUE(served.close());
    EXPECT_EQ(-1, client.nonBlockingReadSelect(line, sizeof(line), 5000));
    EXPECT_EQ(text(kConnReset), client.lastError());
    EXPECT_FALSE(client.isActive());
}

TEST(CoIoTcpDescriptor, ConnectsOverIPv6LoopbackAndByName)
{
    LoopbackPort server6(true, AF_INET6);
    if (server6.fd < 0) {
        GTEST_SKIP() << "no IPv6 loopback";
    }
    CoIoTcpDescriptor client("::1", server6.port, 0, 0, 5);
    ASSERT_EQ("", client.lastError());
    std::string peer;
    client.getPeerIP(peer);
    EXPECT_EQ("::1", peer);

    // A name that is not a numeric address falls back to a name lookup
    // (localhost comes from the hosts file).
    LoopbackPort server(true);
    ASSERT_GE(server.fd, 0);
    CoIoTcpDescriptor byName("localhost", server.port, 0, 0, 5);
    EXPECT_EQ("", byName.lastError());
}

TEST(CoIoTcpDescriptor, ClosedPortRefusesTheConnection)
{
    LoopbackPort closed(false);
    ASSERT_GE(closed.fd, 0);
    CoIoTcpDescriptor client("127.0.0.1", closed.port, 0, 0, 5);
    EXPECT_EQ(text(kConnRefused), client.lastError());
#ifndef _WIN32
    EXPECT_TRUE(client.isValid()); // the socket stays open until the caller deletes it
#else
    EXPECT_FALSE(client.isValid()); // Windows closes it after the last address
#endif
}

#ifndef _WIN32
// Linux only from here: private network namespaces (unshare, veth), signals
// and a forked child with setenv.

TEST(CoIoTcpDescriptor, UnresolvableHostGivesNoSuchAddress)
{
    ConnectOutcome outcome;
    std::string why;
    // In a private namespace no lookup can leave the machine.
    if (!inPrivateNetwork("true", [&] { outcome = connectTo("no-such-host.invalid", 80, 1); }, why)) {
        GTEST_SKIP() << why;
    }
    EXPECT_EQ(text(ENXIO), outcome.error);
    EXPECT_FALSE(outcome.valid);
}

TEST(CoIoTcpDescriptor, SilentHostTimesOut)
{
    ConnectOutcome oneSecond, zero;
    std::string why;
    if (!inPrivateNetwork(SILENT_ROUTE,
                          [&] {
                              oneSecond = connectTo("10.99.0.2", 7549, 1);
                              zero = connectTo("10.99.0.2", 7549, 0);
                          },
                          why)) {
        GTEST_SKIP() << why;
    }
    EXPECT_EQ(text(ETIMEDOUT), oneSecond.error);
    EXPECT_TRUE(oneSecond.valid);
    EXPECT_GE(oneSecond.took, milliseconds(990));
    EXPECT_LT(oneSecond.took, seconds(30));
    // A time-out of 0 ends at the first wait.
    EXPECT_EQ(text(ETIMEDOUT), zero.error);
    EXPECT_LT(zero.took, seconds(30));
}

TEST(CoIoTcpDescriptor, SilentHostTimesOutWhileSignalsArrive)
{
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = ignoreSignal; // no SA_RESTART: the wait sees EINTR
    sigemptyset(&action.sa_mask);
    struct sigaction previous;
    ASSERT_EQ(0, ::sigaction(SIGUSR1, &action, &previous));

    ConnectOutcome outcome;
    std::string why;
    std::atomic<int> signals{0};
    const bool ran = inPrivateNetwork(
        SILENT_ROUTE,
        [&] {
            std::atomic<bool> done{false};
            const pthread_t connecting = ::pthread_self();
            std::thread interrupter([&] {
                for (int i = 0; i < 200 && !done; ++i) {
                    std::this_thread::sleep_for(milliseconds(40));
                    if (!done) {
                        ::pthread_kill(connecting, SIGUSR1);
                        ++signals;
                    }
                }
            });
            outcome = connectTo("10.99.0.2", 7549, 2);
            done = true;
            interrupter.join();
        },
        why);
    ::sigaction(SIGUSR1, &previous, nullptr);
    if (!ran) {
        GTEST_SKIP() << why;
    }
    EXPECT_GT(signals.load(), 10);
    EXPECT_EQ(text(ETIMEDOUT), outcome.error);
    EXPECT_GE(outcome.took, milliseconds(1990));
    EXPECT_LT(outcome.took, seconds(30));
}

// KZ_TCP_IPV6 is read once, at the first connection: a child process with
// the variable set asks for IPv6 addresses only.
TEST(CoIoTcpDescriptor, Ipv6OnlyLookupsWhenAsked)
{
    if (std::getenv("VELORIN_TCP_TEST_CHILD") == nullptr) {
        LoopbackPort probe(true, AF_INET6);
        if (probe.fd < 0) {
            GTEST_SKIP() << "no IPv6 loopback";
        }
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::setenv("VELORIN_TCP_TEST_CHILD", "1", 1);
            ::setenv("KZ_TCP_IPV6", "", 1);
            ::execl("/proc/self/exe", "child",
                    "--gtest_filter=CoIoTcpDescriptor.Ipv6OnlyLookupsWhenAsked", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        ASSERT_EQ(child, ::waitpid(child, &status, 0));
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(0, WEXITSTATUS(status));
        return;
    }
    // In the child, inside a private namespace so that no lookup leaves the
    // machine.
    std::string why;
    std::string v4Error = "unset", v6Error = "unset";
    const bool ran = inPrivateNetwork("true",
                                      [&] {
                                          LoopbackPort v4(true, AF_INET);
                                          LoopbackPort v6(true, AF_INET6);
                                          v4Error = connectTo("127.0.0.1", v4.port, 2).error;
                                          v6Error = connectTo("::1", v6.port, 2).error;
                                      },
                                      why);
    ASSERT_TRUE(ran) << why;
    EXPECT_EQ(text(ENXIO), v4Error);
    EXPECT_EQ("", v6Error);
}
#endif
