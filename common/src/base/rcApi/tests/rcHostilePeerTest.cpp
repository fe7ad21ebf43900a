// The remote-call server and client facing peers that misbehave: peers that
// stop reading, never log in, arrive while the process is out of
// descriptors, send huge lines or malformed replies. Loopback only; every
// wait is bounded.
#include "rcAPI.h"
#include "rcTestServer.h"
#include "../../osal/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELORIN_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VELORIN_TEST_ASAN 1
#endif
#ifdef VELORIN_TEST_ASAN
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

using namespace Velorin;
using namespace VelorinTest;

namespace {

const unsigned short VERSION[] = {2020, 1, 0, 201};

// Bytes held by the allocator right now.
size_t allocatedBytes()
{
#ifdef VELORIN_TEST_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

std::string echoLine(const std::string& value)
{
    rcCommand command;
    command.setType(rcCommand::TYPE_SYNC);
    command.setObject("0");
    command.setMethod("echo");
    command.setValue(value.c_str());
    return command.escapedCommand();
}

class HostilePeer : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.isValid()); }

    void setLimits(const rcServerContext::ClientLimits& limits)
    {
        ASSERT_TRUE(loop.runOnServer([&] { server.setClientLimits(limits); }));
    }

    std::unique_ptr<rcAPI> connected()
    {
        std::unique_ptr<rcAPI> api(new rcAPI(VERSION, 4));
        EXPECT_TRUE(api->connect("127.0.0.1", server.getPort(), 5000)) << api->lastError();
        return api;
    }

    // A raw peer that has logged in.
    std::unique_ptr<RawPeer> loggedInRaw()
    {
        std::unique_ptr<RawPeer> raw(new RawPeer(server.getPort()));
        EXPECT_TRUE(raw->connected());
        EXPECT_TRUE(raw->send(RawPeer::loginLine()));
        EXPECT_EQ("ok \n", raw->readLine());
        return raw;
    }

    TestServer server;
    ServerLoop loop{server};
};

TEST_F(HostilePeer, QueuedRepliesKeepTheirBytesAndOrder)
{
    // Far more reply bytes than the sockets hold: most wait in the queue
    // until the peer reads them.
    std::unique_ptr<RawPeer> raw = loggedInRaw();
    std::string expected;
    for (int i = 0; i < 40; ++i) {
        const std::string value = std::to_string(i) + std::string(200 * 1024, static_cast<char>('a' + i % 26));
        ASSERT_TRUE(raw->send(echoLine(value)));
        rcResult reply;
        reply.setCode(rcResult::CODE_OK);
        reply.setValue(value.c_str());
        expected += reply.escapedCommand();
    }
    // Meanwhile another client is served at once.
    std::unique_ptr<rcAPI> api = connected();
    std::string result;
    EXPECT_TRUE(api->call(0, "_ping", "", true, result, 5000)) << result;

    std::string got;
    while (got.size() < expected.size()) {
        const std::string line = raw->readLine(10000);
        if (line.empty())
            break;
        got += line;
    }
    EXPECT_TRUE(got == expected) << got.size() << " of " << expected.size() << " bytes";
}

TEST_F(HostilePeer, PeersThatStopReadingAreDropped)
{
    struct Case {
        const char* name;
        size_t maxQueuedBytes;
        int64_t writeStallMs;
        const char* logged;
    } cases[] = {
        {"queue bound", 2 * 1024 * 1024, 60000, "does not read its replies"},
        {"no progress", 512 * 1024 * 1024, 300, "took none of its replies for 300 ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        rcServerContext::ClientLimits limits;
        limits.maxQueuedBytes = c.maxQueuedBytes;
        limits.writeStallMs = c.writeStallMs;
        setLimits(limits);

        std::unique_ptr<RawPeer> slow = loggedInRaw();
        std::unique_ptr<rcAPI> api = connected();
        const std::string request = echoLine(std::string(64 * 1024, 's'));
        // The slow peer keeps asking and never reads; the other client is
        // served all along.
        bool sending = true;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (int i = 0; i < 400 && sending && std::chrono::steady_clock::now() < until; ++i) {
            sending = slow->send(request);
            if (i % 20 == 0) {
                std::string result;
                EXPECT_TRUE(api->call(0, "echo", "fast", true, result, 5000)) << result;
                EXPECT_EQ("fast", result);
            }
            if (i >= 64)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(slow->closedWithin(15000));
        EXPECT_TRUE(log.contains(c.logged));
        std::string result;
        EXPECT_TRUE(api->call(0, "_ping", "", true, result, 5000)) << result;
    }
}

TEST_F(HostilePeer, PeersThatNeverLogInAreClosed)
{
    LogCapture log;
    rcServerContext::ClientLimits limits;
    limits.loginTimeoutMs = 60000;
    setLimits(limits);

    // 500 idle peers, the last one trickling a line that never ends.
    std::vector<std::unique_ptr<RawPeer>> idle;
    for (int i = 0; i < 500; ++i) {
        idle.emplace_back(new RawPeer(server.getPort()));
        ASSERT_TRUE(idle.back()->connected()) << i;
        if (i % 50 == 49)  // lets the loop catch up with the listener's queue
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(idle.back()->send("sync 0 _lo"));

    // A real client still gets in while they wait: past the cap the oldest
    // waiting peers are closed.
    std::unique_ptr<rcAPI> api = connected();
    std::string result;
    EXPECT_TRUE(api->call(0, "_ping", "", true, result, 5000)) << result;
    EXPECT_TRUE(idle.front()->closedWithin(5000));
    EXPECT_TRUE(log.has(CoMsg::LEVEL_ERROR, "Too many connections waiting to log in, breaking the oldest"));
    EXPECT_FALSE(idle.back()->closedWithin(100));

    // At the deadline every one of them is closed, the logged-in client
    // stays, and new clients get in.
    limits.loginTimeoutMs = 1000;
    setLimits(limits);
    for (size_t i = 0; i < idle.size(); ++i)
        ASSERT_TRUE(idle[i]->closedWithin(10000)) << i;
    EXPECT_TRUE(log.has(CoMsg::LEVEL_ERROR, "Client did not log in in time, breaking connection"));
    EXPECT_TRUE(api->call(0, "_ping", "", true, result, 5000)) << result;

    // Not before the deadline, counted from the accept.
    const auto start = std::chrono::steady_clock::now();
    RawPeer slowLoris(server.getPort());
    ASSERT_TRUE(slowLoris.send("sync 0"));
    EXPECT_TRUE(slowLoris.closedWithin(10000));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(950));
    std::unique_ptr<rcAPI> late = connected();
    EXPECT_TRUE(late->call(0, "_ping", "", true, result, 5000)) << result;
}

// Runs in a child: a server whose process has no descriptor left accepts
// nothing, rests instead of spinning, and serves again once descriptors
// are free. Exit status: 0 good, 2 spun, 3 never served.
int outOfDescriptorsChild(int portPipe)
{
    rcServerContext server(-1);
    if (!server.isValid())
        return 4;
    rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    // One pass first, and no log output: the sanitizers' checks of each
    // polymorphic call need a descriptor the first time they meet a type.
    CoMsg::setFilterLevel(CoMsg::LEVEL_UNKNOWN);
    timeval none{0, 0};
    server.callIOHandlers(&none);
    const int reserve = dup(0);
    limit.rlim_cur = static_cast<rlim_t>(reserve + 32);
    setrlimit(RLIMIT_NOFILE, &limit);
    std::vector<int> filler;
    for (int fd; (fd = dup(0)) >= 0;)
        filler.push_back(fd);

    const int port = server.getPort();
    if (write(portPipe, &port, sizeof port) != static_cast<ssize_t>(sizeof port))
        return 4;
    // The peer is now waiting in the listener's queue.
    timespec cpuStart, cpuEnd;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuStart);
    int passes = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < until) {
        timeval tv{0, 100000};
        server.callIOHandlers(&tv);
        ++passes;
    }
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuEnd);
    const double cpu = static_cast<double>(cpuEnd.tv_sec - cpuStart.tv_sec) +
                       static_cast<double>(cpuEnd.tv_nsec - cpuStart.tv_nsec) / 1e9;
    if (passes > 200 || cpu > 0.4)
        return 2;

    for (int fd : filler)
        close(fd);
    // Serve until the peer has logged in and left again.
    bool served = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < end) {
        timeval tv{0, 100000};
        server.callIOHandlers(&tv);
        bool open = false;
        for (auto* client : server.clients()) {
            served = served || client->isLoggedIn();
            open = open || client->descriptor()->isValid();
        }
        if (served && !open)
            return 0;
    }
    return 3;
}

TEST_F(HostilePeer, OutOfDescriptorsTheServerRestsAndRecovers)
{
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        alarm(30);
        _exit(outOfDescriptorsChild(fds[1]));
    }
    close(fds[1]);
    int port = 0;
    ASSERT_EQ(static_cast<ssize_t>(sizeof port), read(fds[0], &port, sizeof port));
    close(fds[0]);

    {
        // Accepted only once the child has descriptors again.
        rcAPI api(VERSION, 4);
        EXPECT_TRUE(api.connect("127.0.0.1", port, 10000)) << api.lastError();
        std::string result;
        EXPECT_TRUE(api.call(0, "_ping", "", true, result, 5000)) << result;
    }
    int status = 0;
    for (int i = 0; i < 2000 && waitpid(child, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!WIFEXITED(status) && !WIFSIGNALED(status)) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "2: spun while out of descriptors, 3: never served";
}

TEST_F(HostilePeer, LargeLinesGiveTheirMemoryBack)
{
    std::unique_ptr<rcAPI> api = connected();
    std::string result;
    ASSERT_TRUE(api->call(0, "_ping", "", true, result, 5000));
    const size_t before = allocatedBytes();
    {
        const std::string big(100 * 1024 * 1024, 'L');
        ASSERT_TRUE(api->call(0, "echo", big.c_str(), true, result, 60000)) << result.substr(0, 100);
        EXPECT_EQ(100u * 1024 * 1024, result.size());
        std::string().swap(result);
    }
    // The next small call finds both ends back at their normal size.
    ASSERT_TRUE(api->call(0, "_ping", "", true, result, 5000));
    const size_t after = allocatedBytes();
    EXPECT_LT(after, before + 16 * 1024 * 1024) << "before " << before << ", after " << after;
}

TEST(HostileServer, RepliesWithNulBytesFailAndClose)
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&a), len));
    ASSERT_EQ(0, listen(listener, 1));
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    std::thread peer([&] {
        RawPeer raw(accept(listener, nullptr, nullptr), true);
        if (raw.readLine().empty() || !raw.send("ok \n") || raw.readLine().empty())
            return;
        raw.send(std::string("ok ab\0cd\nok next\n", 17));
        raw.closedWithin(5000);
    });

    rcAPI api(VERSION, 4);
    ASSERT_TRUE(api.connect("127.0.0.1", ntohs(a.sin_port), 5000)) << api.lastError();
    std::string result;
    EXPECT_FALSE(api.call(0, "_ping", "", true, result, 5000));
    EXPECT_EQ("Invalid reply: the line holds a NUL byte", result);
    EXPECT_EQ(result, api.lastError());
    EXPECT_FALSE(api.isConnected());
    peer.join();
    close(listener);
}

} // namespace
