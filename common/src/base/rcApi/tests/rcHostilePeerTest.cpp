// The remote-call server and client facing peers that misbehave: peers that
// stop reading, never log in, log in and stay idle by the hundred, arrive
// while the process is out of descriptors, send huge or endless lines or
// malformed replies. Loopback only; every wait is bounded.
#include "rcAPI.h"
#include "rcReplyReader.h"
#include "rcTestServer.h"
#include "../../osal/tests/LogCapture.h"
#include "../../tcp/tests/netNamespace.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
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

// A socket listening on a free loopback port: its descriptor, and in port
// the port (0 when a step failed).
int loopbackListener(int& port)
{
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    port = 0;
    if (bind(listener, reinterpret_cast<sockaddr*>(&a), len) == 0 && listen(listener, 1) == 0 &&
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    return listener;
}

TEST(HostileServer, RepliesWithNulBytesFailAndClose)
{
    int port = 0;
    const int listener = loopbackListener(port);
    ASSERT_NE(0, port) << "no loopback listener";
    std::thread peer([&] {
        RawPeer raw(accept(listener, nullptr, nullptr), true);
        if (raw.readLine().empty() || !raw.send("ok \n") || raw.readLine().empty())
            return;
        raw.send(std::string("ok ab\0cd\nok next\n", 17));
        raw.closedWithin(5000);
    });

    rcAPI api(VERSION, 4);
    ASSERT_TRUE(api.connect("127.0.0.1", port, 5000)) << api.lastError();
    std::string result;
    EXPECT_FALSE(api.call(0, "_ping", "", true, result, 5000));
    EXPECT_EQ("Invalid reply: the line holds a NUL byte", result);
    EXPECT_EQ(result, api.lastError());
    EXPECT_FALSE(api.isConnected());
    peer.join();
    close(listener);
}

// Sets an environment variable for a scope.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name)
    {
        const char* old = getenv(name);
        had_ = old != nullptr;
        if (had_)
            old_ = old;
        setenv(name, value, 1);
    }
    ~ScopedVariable()
    {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    bool had_;
    std::string old_;
};

// A server that logs the client in and then answers its call with a line
// that does not end: `first` bytes at once, the rest (up to `most` bytes in
// all) once go() is called, counting what the socket took.
class EndlessReplyServer {
public:
    EndlessReplyServer(size_t first, size_t most) : first_(first), most_(most)
    {
        listener_ = loopbackListener(port_);
        thread_ = std::thread([this] { serve(); });
    }
    ~EndlessReplyServer()
    {
        go();
        shutdown(listener_, SHUT_RDWR);
        thread_.join();
        close(listener_);
    }

    int port() const { return port_; }
    void go() { go_.set_value_once(); }
    size_t sent() const { return sent_.load(); }
    // Bytes sent after go().
    size_t sentAfterGo() const { return sent_.load() - sentBeforeGo_.load(); }
    bool waitUntilDone(int timeoutMs)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done_ && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return done_;
    }

private:
    struct Once {
        std::promise<void> promise;
        std::atomic<bool> set{false};
        void set_value_once()
        {
            if (!set.exchange(true))
                promise.set_value();
        }
    };

    bool sendPart(int fd, const std::string& chunk, size_t upTo)
    {
        while (sent_ < upTo) {
            const size_t n = std::min(chunk.size(), upTo - sent_);
            const ssize_t done = ::send(fd, chunk.data(), n, MSG_NOSIGNAL);
            if (done <= 0)
                return false;  // the client closed (or stopped reading for 10 s)
            sent_ += static_cast<size_t>(done);
        }
        return true;
    }

    void serve()
    {
        const int fd = accept(listener_, nullptr, nullptr);
        if (fd < 0) {
            done_ = true;
            return;
        }
        timeval limit{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        RawPeer raw(fd, true);
        const std::string chunk(64 * 1024, 'x');
        if (!raw.readLine().empty() && raw.send("ok \n") && !raw.readLine().empty() &&
            raw.send("ok ") && sendPart(fd, chunk, first_)) {
            go_.promise.get_future().wait();
            sentBeforeGo_ = sent_.load();
            // A second call, if any, is read and left unanswered: the line
            // just goes on.
            sendPart(fd, chunk, most_);
        }
        done_ = true;
    }

    int listener_ = -1;
    int port_ = 0;
    const size_t first_;
    const size_t most_;
    Once go_;
    std::atomic<size_t> sent_{0};
    std::atomic<size_t> sentBeforeGo_{0};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

TEST(HostileServer, AnEndlessReplyLineEndsTheCallAtTheBound)
{
    const size_t bound = 8 * 1024 * 1024;
    // Loopback socket buffers may hold this much of what was sent.
    const size_t inFlight = 24 * 1024 * 1024;
    ScopedVariable variable(rcReplyReader::MAX_LINE_VARIABLE, std::to_string(bound).c_str());
    const std::string tooLong = "Reply line too long: more than " + std::to_string(bound) +
                                " bytes without an end of line";

    // Straight away: the call fails once the bound is passed, long before
    // its time-out, and the link is closed.
    {
        EndlessReplyServer server(0, 512 * 1024 * 1024);
        server.go();
        rcAPI api(VERSION, 4);
        ASSERT_TRUE(api.connect("127.0.0.1", server.port(), 5000)) << api.lastError();
        const size_t before = allocatedBytes();
        std::string result;
        EXPECT_FALSE(api.call(0, "_ping", "", true, result, 120000));
        EXPECT_EQ(tooLong, result);
        EXPECT_EQ(tooLong, api.lastError());
        EXPECT_FALSE(api.isConnected());
        EXPECT_FALSE(api.timedOut());
        EXPECT_LT(allocatedBytes(), before + 1024 * 1024);
        ASSERT_TRUE(server.waitUntilDone(20000));
        EXPECT_LT(server.sent(), bound + inFlight);
    }

    // After a call timed out in the middle of the line, the part it read is
    // given back; the next call on the same object starts a line of its own
    // and is cut at the bound too.
    {
        EndlessReplyServer server(4 * 1024 * 1024, 512 * 1024 * 1024);
        rcAPI api(VERSION, 4);
        ASSERT_TRUE(api.connect("127.0.0.1", server.port(), 5000)) << api.lastError();
        const size_t before = allocatedBytes();
        std::string result;
        EXPECT_FALSE(api.call(0, "_ping", "", true, result, 1000));
        EXPECT_TRUE(api.timedOut());
        EXPECT_TRUE(api.isConnected());
        EXPECT_LT(allocatedBytes(), before + 512 * 1024);
        server.go();
        EXPECT_FALSE(api.call(0, "_ping", "", true, result, 120000));
        EXPECT_EQ(tooLong, result);
        EXPECT_FALSE(api.isConnected());
        ASSERT_TRUE(server.waitUntilDone(20000));
        EXPECT_LT(server.sentAfterGo(), bound + inFlight);
    }
}

TEST(HostileServer, TheVariableOnlyLowersTheReplyBound)
{
    const uint64_t standard = rcReplyReader::DEFAULT_MAX_LINE_BYTES;
    EXPECT_EQ(1000000000u, standard);
    const struct {
        const char* value;
        uint64_t bound;
    } cases[] = {
        {nullptr, standard}, {"", standard},         {"4096", 4096},       {"1000000000", standard},
        {"0", standard},     {"2000000000", standard}, {"-5", standard}, {"12k", standard},
        {" 77", standard},   {"99999999999999999999999", standard},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        std::unique_ptr<ScopedVariable> variable;
        if (c.value)
            variable.reset(new ScopedVariable(rcReplyReader::MAX_LINE_VARIABLE, c.value));
        else
            unsetenv(rcReplyReader::MAX_LINE_VARIABLE);
        EXPECT_EQ(c.bound, rcReplyReader::configuredMaxLineBytes());
    }
}

// Runs in a child: a server under a descriptor limit of `limit`, serving
// until `control` becomes readable, while trying to open a file on every
// pass. Writes the most connections it held at once and the number of
// failed opens to `report`.
int idleLoggedInChild(int portPipe, int control, int report, rlim_t limit)
{
    rlimit descriptors;
    getrlimit(RLIMIT_NOFILE, &descriptors);
    descriptors.rlim_cur = limit;
    if (setrlimit(RLIMIT_NOFILE, &descriptors) != 0)
        return 4;
    CoMsg::setFilterLevel(CoMsg::LEVEL_UNKNOWN);
    rcServerContext server(-1);
    if (!server.isValid())
        return 4;
    const int port = server.getPort();
    if (write(portPipe, &port, sizeof port) != static_cast<ssize_t>(sizeof port))
        return 4;
    size_t most = 0;
    int failedOpens = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{control, POLLIN, 0};
        if (poll(&p, 1, 0) > 0)
            break;
        timeval tv{0, 20000};
        server.callIOHandlers(&tv);
        size_t open = 0;
        for (auto* client : server.clients())
            open += client->descriptor()->isValid() ? 1 : 0;
        most = std::max(most, open);
        FILE* f = fopen("/dev/null", "r");
        if (f)
            fclose(f);
        else
            ++failedOpens;
    }
    const size_t out[2] = {most, static_cast<size_t>(failedOpens)};
    return write(report, out, sizeof out) == static_cast<ssize_t>(sizeof out) ? 0 : 4;
}

// Whether the server has closed the peer's connection by now (its end of
// stream is there to read).
bool closedNow(const RawPeer& peer)
{
    pollfd p{peer.fd(), POLLIN, 0};
    char byte;
    return poll(&p, 1, 0) == 1 && recv(peer.fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

TEST(HostilePeerLimits, IdleLoggedInConnectionsAreBoundedAndTheProcessKeepsDescriptors)
{
    ASSERT_TRUE(ensureDescriptorLimit(4096));
    struct Case {
        const char* name;
        rlim_t limit;        // the server's descriptor limit
        int addresses;       // 127.0.0.2 and on
        size_t mostExpected; // connections the server may hold
    } cases[] = {
        // Capped per address (64): the 300 could have all fitted.
        {"one address", 1024, 1, 64},
        // Capped in all: half of 256 descriptors.
        {"thirty addresses", 256, 30, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int portPipe[2], control[2], report[2];
        ASSERT_EQ(0, pipe(portPipe));
        ASSERT_EQ(0, pipe(control));
        ASSERT_EQ(0, pipe(report));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            alarm(90);
            _exit(idleLoggedInChild(portPipe[1], control[0], report[1], c.limit));
        }
        close(portPipe[1]);
        close(control[0]);
        close(report[1]);
        int port = 0;
        ASSERT_EQ(static_cast<ssize_t>(sizeof port), read(portPipe[0], &port, sizeof port));

        // 300 peers log in and say nothing more.
        std::vector<std::unique_ptr<RawPeer>> idle;
        for (int i = 0; i < 300; ++i) {
            const std::string from = "127.0.0." + std::to_string(2 + i % c.addresses);
            idle.emplace_back(new RawPeer(port, from.c_str()));
            ASSERT_TRUE(idle.back()->connected()) << i;
            ASSERT_TRUE(idle.back()->send(RawPeer::loginLine())) << i;
            ASSERT_EQ("ok \n", idle.back()->readLine(10000)) << i;
        }
        size_t open = 0;
        for (auto& peer : idle)
            open += closedNow(*peer) ? 0 : 1;
        EXPECT_LE(open, c.mostExpected);
        EXPECT_GE(open, c.mostExpected - 2);
        // The ones still open are the latest.
        EXPECT_TRUE(closedNow(*idle.front()));
        EXPECT_FALSE(closedNow(*idle.back()));

        // A fresh client is served.
        {
            rcAPI api(VERSION, 4);
            EXPECT_TRUE(api.connect("127.0.0.1", port, 5000)) << api.lastError();
            std::string result;
            EXPECT_TRUE(api.call(0, "_ping", "", true, result, 5000)) << result;
        }

        ASSERT_EQ(1, write(control[1], "q", 1));
        size_t got[2] = {0, 0};
        EXPECT_EQ(static_cast<ssize_t>(sizeof got), read(report[0], got, sizeof got));
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_LE(got[0], c.mostExpected + 1);
        EXPECT_EQ(0u, got[1]) << "the server's process could not open a file";
        close(portPipe[0]);
        close(control[1]);
        close(report[0]);
    }
}

TEST_F(HostilePeer, AClosedPeersBuffersGoBackWhenItCloses)
{
    // A peer sends 100 MB of a line and hangs up; its buffer must not wait
    // for the next connection to be accepted.
    const size_t size = 100 * 1024 * 1024;
    const size_t before = allocatedBytes();
    {
        std::unique_ptr<RawPeer> raw = loggedInRaw();
        ASSERT_TRUE(raw->send("sync 0 echo " + std::string(size, 'b')));
        bool held = false;
        for (int i = 0; i < 3000 && !held; ++i) {
            held = allocatedBytes() > before + size - 16 * 1024 * 1024;
            if (!held)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(held);
    }
    bool returned = false;
    for (int i = 0; i < 1000 && !returned; ++i) {
        returned = allocatedBytes() < before + 16 * 1024 * 1024;
        if (!returned)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(returned) << "before " << before << ", now " << allocatedBytes();
}

TEST_F(HostilePeer, MisbehaviourAfterLoginEndsTheConnection)
{
    rcServerContext::ClientLimits limits;
    limits.maxLineBytes = 1024 * 1024;
    setLimits(limits);
    struct Case {
        const char* name;
        std::function<bool(RawPeer&)> misbehave;
        const char* logged;
    } cases[] = {
        // Nobody would serve the connection again once the loop dropped it.
        {"urgent data", [](RawPeer& raw) { return ::send(raw.fd(), "!", 1, MSG_OOB | MSG_NOSIGNAL) == 1; },
         nullptr},
        {"a request line past the bound",
         [](RawPeer& raw) { return raw.send("sync 0 echo " + std::string(2 * 1024 * 1024, 'z')); },
         "Request line too long, breaking connection"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        std::unique_ptr<RawPeer> raw = loggedInRaw();
        ASSERT_TRUE(c.misbehave(*raw));
        EXPECT_TRUE(raw->closedWithin(5000));
        if (c.logged) {
            EXPECT_TRUE(log.has(CoMsg::LEVEL_ERROR, c.logged));
        }
        // Others are served on.
        std::unique_ptr<rcAPI> api = connected();
        std::string result;
        EXPECT_TRUE(api->call(0, "_ping", "", true, result, 5000)) << result;
    }
}

} // namespace
