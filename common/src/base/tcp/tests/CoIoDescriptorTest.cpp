#include "CoIoDescriptor.h"
#include "CoIoTcpDescriptor.h"

#include <gtest/gtest.h>

#include "CoSocketCompat.h"
#include "../../compile/tests/threadTime.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

using namespace Velorin;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

#ifdef _WIN32
// The Winsock codes behind the texts that the descriptors report.
const int kNotConn = WSAENOTCONN;
const int kConnReset = WSAECONNRESET;
const int kConnAborted = WSAECONNABORTED;
const int kDontWait = 0; // our end is non-blocking already

std::string text(int error)
{
    return coSocketErrorText(error);
}

// A connected loopback TCP pair (Windows has no local socket pair): ours
// non-blocking, the peer blocking.
bool socketPair(int fds[2])
{
    static const bool started = (coSocketsInit(), true); // Winsock for the test's own sockets
    (void)started;
    CoSocket pair[2];
    if (!coLoopbackSocketPair(pair))
        return false;
    u_long off = 0;
    ::ioctlsocket(pair[1], FIONBIO, &off);
    fds[0] = coSocketId(pair[0]);
    fds[1] = coSocketId(pair[1]);
    return true;
}

bool isOpenSocket(int id)
{
    int type = 0;
    int length = sizeof(type);
    return ::getsockopt(static_cast<CoSocket>(id), SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &length)
        == 0;
}

#else
const int kNotConn = ENOTCONN;
const int kConnReset = ECONNRESET;
const int kConnAborted = ECONNABORTED;
const int kDontWait = MSG_DONTWAIT;

std::string text(int error)
{
    return std::strerror(error);
}

// A connected local stream pair: ours non-blocking, the peer blocking.
bool socketPair(int fds[2])
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return false;
    ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    return true;
}

bool isOpenSocket(int id)
{
    return ::fcntl(id, F_GETFD) != -1;
}

#endif

// A stop leaves a wake-up byte in the process-wide cancel pipe when no read
// wait consumed it; it would wake the next wait of this process at once.
// Tests that run after others in one process consume such leftovers first.
void consumeLeftoverStops()
{
    int fds[2];
    ASSERT_TRUE(socketPair(fds));
    CoIoTcpDescriptor scratch(fds[0]);
    char buf[1];
    for (int i = 0; i < 64; ++i) {
        scratch.nonBlockingReadSelect(buf, sizeof(buf), 0);
    }
    coCloseSocket(fds[1]);
}

// Both ends of a connected stream pair, non-blocking like every descriptor
// built from a host. `ours` is wrapped in a descriptor; `peer` stays a plain
// number that the test drives with system calls.
struct Pair {
    Pair()
    {
        consumeLeftoverStops();
        int fds[2] = {-1, -1};
        EXPECT_TRUE(socketPair(fds));
        ours.reset(new CoIoTcpDescriptor(fds[0]));
        peer = fds[1];
    }
    ~Pair() { closePeer(); }

    void closePeer()
    {
        if (peer != -1) {
            coCloseSocket(peer);
            peer = -1;
        }
    }

    void send(const std::string& bytes)
    {
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()),
                  ::send(peer, bytes.data(), static_cast<int>(bytes.size()), CO_MSG_NOSIGNAL));
    }

    // Fills the send buffer of `ours` so that a write has to wait.
    void fillOurSendBuffer()
    {
        const int small = 4096;
        ::setsockopt(ours->id(), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&small), sizeof(small));
        std::vector<char> chunk(65536, 'x');
        for (int i = 0; i < 10000; ++i) {
            if (::send(ours->id(), chunk.data(), static_cast<int>(chunk.size()), kDontWait | CO_MSG_NOSIGNAL)
                < 0) {
                break;
            }
        }
    }

    std::unique_ptr<CoIoTcpDescriptor> ours;
    int peer = -1;
};

// Runs `op` on a second thread, calls stop() on `descriptor` until the
// operation ends (a stop that arrives before the operation began is not for
// it), and returns the result with the time that the operation took.
struct Stopped {
    int result;
    milliseconds took;
};

Stopped stopDuring(CoIoDescriptor& descriptor, std::function<int()> op)
{
    const auto start = std::chrono::steady_clock::now();
    auto pending = std::async(std::launch::async, op);
    std::this_thread::sleep_for(milliseconds(100));
    for (int i = 0; i < 50 && pending.wait_for(milliseconds(0)) != std::future_status::ready; ++i) {
        descriptor.stop();
        pending.wait_for(milliseconds(400));
    }
    EXPECT_EQ(std::future_status::ready, pending.wait_for(seconds(30)));
    const int result = pending.get();
    return {result, std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start)};
}

} // namespace

#ifndef _WIN32
// Linux only: the Windows table (Winsock codes, no IOE_NOENT nor IOE_BADF) is tcp_windows_tests'.
TEST(CoIoDescriptor, ErrorTextsOfTheCodes)
{
    struct Case { CoIoDescriptor::IoError code; int number; };
    const Case cases[] = {
        {CoIoDescriptor::IOE_NOENT, ENOENT}, {CoIoDescriptor::IOE_BADF, EBADF},
        {CoIoDescriptor::IOE_INTERRUPTED, EINTR}, {CoIoDescriptor::IOE_WOULDBLOCK, EAGAIN},
        {CoIoDescriptor::IOE_NOTCONN, ENOTCONN}, {CoIoDescriptor::IOE_CONNABORTED, ECONNABORTED},
        {CoIoDescriptor::IOE_CONNRESET, ECONNRESET}, {CoIoDescriptor::IOE_TIMEDOUT, ETIMEDOUT},
        {CoIoDescriptor::IOE_CONNREFUSED, ECONNREFUSED}, {CoIoDescriptor::IOE_NOSUCHADDRESS, ENXIO},
        {static_cast<CoIoDescriptor::IoError>(42), 0},
    };
    char buffer[256];
    for (const Case& c : cases) {
        CoIoDescriptor::getIoError(c.code, buffer, sizeof(buffer));
        EXPECT_EQ(text(c.number), buffer) << c.code;
        // errno maps back to the code
        if (c.number != 0) {
            errno = c.number;
            EXPECT_EQ(c.code, CoIoDescriptor::getIoError());
            EXPECT_EQ(c.number, errno);
        }
    }
    errno = EPIPE;
    EXPECT_EQ(CoIoDescriptor::IOE_SYSTEM, CoIoDescriptor::getIoError());
    CoIoDescriptor::getIoError(CoIoDescriptor::IOE_SYSTEM, buffer, sizeof(buffer));
    EXPECT_EQ(text(EPIPE), buffer);

    std::strcpy(buffer, "untouched");
    CoIoDescriptor::getIoError(CoIoDescriptor::IOE_NONE, buffer, 10);
    EXPECT_STREQ("", buffer);
    CoIoDescriptor::getIoError(CoIoDescriptor::IOE_TIMEDOUT, buffer, 8);
    EXPECT_EQ(text(ETIMEDOUT).substr(0, 7), buffer);
    std::strcpy(buffer, "untouched");
    CoIoDescriptor::getIoError(CoIoDescriptor::IOE_TIMEDOUT, buffer, 0);
    EXPECT_STREQ("untouched", buffer);
}
#endif

TEST(CoIoDescriptor, InvalidDescriptorRefusesEverything)
{
    CoIoTcpDescriptor invalid(CoIoDescriptor::INVALID_ID);
    char buf[8] = "abc";
    EXPECT_FALSE(invalid.isValid());
#ifndef _WIN32
    // On Windows the single-call transfers assert a valid descriptor instead.
    EXPECT_EQ(0, invalid.nonBlockingRead(buf, sizeof(buf)));
    EXPECT_EQ(text(kNotConn), invalid.lastError());
#endif

    const std::vector<std::function<int()>> failing = {
#ifndef _WIN32
        [&] { return invalid.nonBlockingWrite(buf, 3); },
#endif
        [&] { return invalid.blockingRead(buf, 3); },
        [&] { return invalid.blockingWrite(buf, 3); },
        [&] { return invalid.nonBlockingReadSelect(buf, 3, 10); },
        [&] { return invalid.nonBlockingWriteSelect(buf, 3, 10); },
        [&] { return invalid.blockingRead(buf, 0); },
    };
    for (size_t i = 0; i < failing.size(); ++i) {
        invalid.setLastError("");
        EXPECT_EQ(-1, failing[i]()) << i;
        EXPECT_EQ(text(kNotConn), invalid.lastError()) << i;
    }
    invalid.setLastError("");
    EXPECT_FALSE(invalid.isActive());
    EXPECT_EQ(text(kNotConn), invalid.lastError());
    EXPECT_FALSE(invalid.writeStr("x"));
    EXPECT_EQ(0, invalid.readLine(buf, sizeof(buf)));
    EXPECT_EQ(text(kConnReset), invalid.lastError());
    EXPECT_TRUE(invalid.close());
}

TEST(CoIoDescriptor, CloseAndMove)
{
    Pair pair;
    const int number = pair.ours->id();
    CoIoTcpDescriptor moved(std::move(*pair.ours));
    EXPECT_FALSE(pair.ours->isValid());
    EXPECT_EQ(number, moved.id());
    EXPECT_TRUE(pair.ours->close()); // holds nothing: nothing to close

    EXPECT_TRUE(moved.close());
    EXPECT_FALSE(moved.isValid());
    EXPECT_FALSE(isOpenSocket(number)); // the number was released
    EXPECT_TRUE(moved.close());
    EXPECT_EQ("", moved.lastError());
}

TEST(CoIoDescriptor, NonBlockingTransfers)
{
    Pair pair;
    char buf[16];
    EXPECT_EQ(0, pair.ours->nonBlockingRead(buf, sizeof(buf))); // nothing yet
    EXPECT_EQ(0, pair.ours->nonBlockingWrite(buf, 0));
    EXPECT_EQ(5, pair.ours->nonBlockingWrite("hello", 5));
    EXPECT_EQ(5, ::recv(pair.peer, buf, sizeof(buf), 0));

    pair.send("abc");
    EXPECT_EQ(2, pair.ours->nonBlockingRead(buf, 2));
    EXPECT_EQ(1, pair.ours->nonBlockingRead(buf, sizeof(buf)));
    EXPECT_EQ('c', buf[0]);

    pair.closePeer();
    EXPECT_EQ(-1, pair.ours->nonBlockingRead(buf, sizeof(buf)));
    EXPECT_EQ(text(kConnReset), pair.ours->lastError());
}

#ifndef _WIN32
// A write to a peer that has gone fails with an error text; the process is
// not killed by SIGPIPE. Linux only: Windows sends raise no signal, and EPIPE
// is POSIX's.
TEST(CoIoDescriptor, WriteToClosedPeerFailsWithoutSignal)
{
    ASSERT_NE(SIG_ERR, ::signal(SIGPIPE, SIG_DFL));
    {
        Pair pair;
        pair.closePeer();
        EXPECT_EQ(-1, pair.ours->nonBlockingWrite("abc", 3));
        EXPECT_EQ(text(EPIPE), pair.ours->lastError());
        EXPECT_EQ(-1, pair.ours->nonBlockingWriteSelect("abc", 3, 1000));
        EXPECT_EQ(text(EPIPE), pair.ours->lastError());
    }
    {
        Pair pair;
        pair.closePeer();
        EXPECT_EQ(-1, pair.ours->blockingWrite("abc", 3));
        EXPECT_EQ(text(kConnReset), pair.ours->lastError());
        EXPECT_FALSE(pair.ours->writeStr("abc"));
    }
}
#endif

TEST(CoIoDescriptor, ZeroByteBlockingTransfersReturnAtOnceAndClearTheStop)
{
    Pair pair;
    char buf[1];
    pair.ours->stop();
    EXPECT_TRUE(pair.ours->ioStopped());
    EXPECT_EQ(0, pair.ours->blockingRead(buf, 0));
    EXPECT_FALSE(pair.ours->ioStopped());
    pair.ours->stop();
    EXPECT_EQ(0, pair.ours->blockingWrite(buf, 0));
    EXPECT_FALSE(pair.ours->ioStopped());
    EXPECT_TRUE(pair.ours->writeStr(""));
}

TEST(CoIoDescriptor, BlockingTransfersMoveWholeBuffersAcrossSplitArrivals)
{
    Pair pair;
    std::thread writer([&] {
        const char* pieces[] = {"ab", "cdef", "g", "hij"};
        for (const char* piece : pieces) {
            std::this_thread::sleep_for(milliseconds(30));
            ::send(pair.peer, piece, static_cast<int>(std::strlen(piece)), CO_MSG_NOSIGNAL);
        }
    });
    char buf[11] = {};
    EXPECT_EQ(10, pair.ours->blockingRead(buf, 10));
    writer.join();
    EXPECT_STREQ("abcdefghij", buf);

    // A write larger than the socket buffers completes as the peer reads.
    std::vector<char> big(4 * 1024 * 1024);
    for (size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>(i * 7);
    }
    std::vector<char> received;
    std::thread reader([&] {
        char chunk[65536];
        while (received.size() < big.size()) {
            const ssize_t n = ::recv(pair.peer, chunk, sizeof(chunk), 0);
            if (n <= 0) {
                break;
            }
            received.insert(received.end(), chunk, chunk + n);
        }
    });
    EXPECT_EQ(static_cast<int>(big.size()), pair.ours->blockingWrite(big.data(), big.size()));
    reader.join();
    EXPECT_TRUE(received == big);
}

TEST(CoIoDescriptor, ReadLine)
{
    Pair pair;
    char line[32];
    std::thread writer([&] {
        pair.send("ab");
        std::this_thread::sleep_for(milliseconds(50));
        pair.send("cd\nef");
        std::this_thread::sleep_for(milliseconds(50));
        pair.send("\n\nabcdef\nxyz");
    });
    EXPECT_EQ(4, pair.ours->readLine(line, sizeof(line)));
    EXPECT_STREQ("abcd", line);
    EXPECT_EQ(2, pair.ours->readLine(line, sizeof(line)));
    EXPECT_STREQ("ef", line);
    EXPECT_EQ(0, pair.ours->readLine(line, sizeof(line)));
    EXPECT_STREQ("", line);
    // A line longer than the buffer keeps its first maxLen - 1 characters.
    std::memset(line, '#', sizeof(line));
    EXPECT_EQ(3, pair.ours->readLine(line, 4));
    EXPECT_STREQ("abc", line);
    EXPECT_EQ('#', line[4]);
    writer.join();

    // The peer closes before the newline.
    pair.closePeer();
    pair.ours->setLastError("");
    EXPECT_EQ(0, pair.ours->readLine(line, sizeof(line)));
    EXPECT_EQ(text(kConnReset), pair.ours->lastError());
}

TEST(CoIoDescriptor, ReadLineIntoTinyBuffers)
{
    Pair pair;
    pair.send("abc\nxyz\n");
    char line[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(0, pair.ours->readLine(line, 1));
    EXPECT_EQ('\0', line[0]);
    EXPECT_EQ('#', line[1]);
    // No room at all: nothing is stored, the line is consumed.
    line[0] = '#';
    EXPECT_EQ(0, pair.ours->readLine(line, 0));
    EXPECT_EQ('#', line[0]);
    char buf[1];
    EXPECT_EQ(0, pair.ours->nonBlockingRead(buf, 1));
}

TEST(CoIoDescriptor, IsActive)
{
    Pair pair;
    EXPECT_TRUE(pair.ours->isActive());
    pair.send("x");
    EXPECT_TRUE(pair.ours->isActive());
    char buf[1];
    EXPECT_EQ(1, pair.ours->nonBlockingRead(buf, 1)); // the peek left the byte
    pair.closePeer();
    EXPECT_FALSE(pair.ours->isActive());
    EXPECT_EQ(text(kConnReset), pair.ours->lastError());
}

TEST(CoIoDescriptor, WriteStrWritesTheWholeString)
{
    Pair pair;
    EXPECT_TRUE(pair.ours->writeStr("sync 0 method\n"));
    char buf[32] = {};
    EXPECT_EQ(14, ::recv(pair.peer, buf, sizeof(buf), 0));
    EXPECT_STREQ("sync 0 method\n", buf);
}

TEST(CoIoDescriptor, DeadlineWaitsTimeOut)
{
    Pair pair;
    char buf[4];
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(0, pair.ours->nonBlockingReadSelect(buf, sizeof(buf), 250));
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(245));

#ifndef _WIN32
    // Linux only: under wine a send refuses while WSAPoll still reports room,
    // so no full send buffer can be made there.
    pair.fillOurSendBuffer();
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(0, pair.ours->nonBlockingWriteSelect("x", 1, 250));
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(245));
#endif

    EXPECT_EQ(0, pair.ours->nonBlockingReadSelect(buf, sizeof(buf), 0));
    EXPECT_TRUE(pair.ours->isValid());
}

// Time-outs of 100 000 000 ms are in use: such a wait must still wait for the
// data rather than end or misbehave because the time-out wrapped.
TEST(CoIoDescriptor, LongDeadlineWaitsForData)
{
    Pair pair;
    std::thread writer([&] {
        std::this_thread::sleep_for(milliseconds(200));
        pair.send("data");
    });
    char buf[8];
    int n = 0;
    for (int i = 0; i < 10 && n == 0; ++i) { // a signal may end a wait early
        n = pair.ours->nonBlockingReadSelect(buf, sizeof(buf), 100000000u);
    }
    EXPECT_EQ(4, n);
    n = pair.ours->nonBlockingWriteSelect("back", 4, 4000000000u);
    EXPECT_EQ(4, n);
    writer.join();
}

TEST(CoIoDescriptor, StopEndsABlockingRead)
{
    Pair pair;
    pair.send("ab"); // read before the stop, lost to the caller
    char buf[16];
    const Stopped stopped = stopDuring(*pair.ours, [&] { return pair.ours->blockingRead(buf, sizeof(buf)); });
    EXPECT_EQ(-1, stopped.result);
    EXPECT_EQ(text(kConnAborted), pair.ours->lastError());
    EXPECT_LT(stopped.took, seconds(10));
}

#ifndef _WIN32
// Linux only, with the next case: they need a full send buffer, which wine
// does not let a test make (a send refuses while WSAPoll reports room).
TEST(CoIoDescriptor, StopEndsABlockingWrite)
{
    Pair pair;
    pair.fillOurSendBuffer();
    const Stopped stopped = stopDuring(*pair.ours, [&] { return pair.ours->blockingWrite("more", 4); });
    EXPECT_EQ(-1, stopped.result);
    EXPECT_EQ(text(kConnAborted), pair.ours->lastError());
    EXPECT_LT(stopped.took, seconds(10));
}

TEST(CoIoDescriptor, BlockingWriteDoesNotSpinWhileThePeerSends)
{
    // Our send buffer is full and the peer sends instead of reading: the
    // write waits without burning the processor.
    Pair pair;
    pair.fillOurSendBuffer();
    pair.send("unread");
    std::atomic<long long> cpuNs{0};
    const Stopped stopped = stopDuring(*pair.ours, [&] {
        const auto before = VelorinTest::threadProcessorTime();
        const int n = pair.ours->blockingWrite("more", 4);
        cpuNs = (VelorinTest::threadProcessorTime() - before).count();
        return n;
    });
    EXPECT_EQ(-1, stopped.result);
    EXPECT_EQ(text(kConnAborted), pair.ours->lastError());
    EXPECT_LT(cpuNs.load(), 1000000LL * stopped.took.count() / 4) << "took " << stopped.took.count() << " ms";
}

#endif

TEST(CoIoDescriptor, StopWakesDeadlineWaits)
{
    Pair pair;
    char buf[4];
    // A stopped read wait returns 0 and leaves the stop to the caller.
    Stopped stopped = stopDuring(*pair.ours, [&] { return pair.ours->nonBlockingReadSelect(buf, 4, 60000); });
    EXPECT_EQ(0, stopped.result);
    EXPECT_TRUE(pair.ours->ioStopped());
    EXPECT_LT(stopped.took, seconds(10));

#ifndef _WIN32
    // A stopped write wait fails with the ECONNRESET text (Linux only: a full
    // send buffer, see above).
    consumeLeftoverStops();
    pair.fillOurSendBuffer();
    pair.ours->setLastError("");
    stopped = stopDuring(*pair.ours, [&] { return pair.ours->nonBlockingWriteSelect("x", 1, 60000); });
    EXPECT_EQ(-1, stopped.result);
    EXPECT_EQ(text(kConnReset), pair.ours->lastError());
    EXPECT_LT(stopped.took, seconds(10));
#endif
}

// One stop wakes every reader that waits (the cancel pipe is shared by the
// process); a reader whose own descriptor was not stopped goes on waiting and
// still gets its data.
TEST(CoIoDescriptor, StopOfOneDescriptorLeavesOthersWaiting)
{
    Pair stopped;
    Pair other;
    char buf[4] = {};
    auto otherRead = std::async(std::launch::async, [&] { return other.ours->blockingRead(buf, 3); });
    char unused[4];
    const Stopped result = stopDuring(*stopped.ours, [&] { return stopped.ours->blockingRead(unused, 4); });
    EXPECT_EQ(-1, result.result);
    EXPECT_EQ(std::future_status::timeout, otherRead.wait_for(milliseconds(200)));
    other.send("abc");
    ASSERT_EQ(std::future_status::ready, otherRead.wait_for(seconds(30)));
    EXPECT_EQ(3, otherRead.get());
    EXPECT_STREQ("abc", buf);
}

#ifndef _WIN32
// Descriptor numbers of 1024 and more are waited on like any other. Linux
// only: it places a descriptor at a chosen number (dup2, rlimit).
TEST(CoIoDescriptor, HighDescriptorNumbers)
{
    rlimit limit;
    ASSERT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &limit));
    const rlim_t wanted = 1600;
    if (limit.rlim_cur < wanted) {
        if (limit.rlim_max < wanted) {
            GTEST_SKIP() << "descriptor limit too low";
        }
        limit.rlim_cur = wanted;
        ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &limit));
    }
    int fds[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    ASSERT_EQ(1500, ::dup2(fds[0], 1500));
    ::close(fds[0]);
    ::fcntl(1500, F_SETFL, ::fcntl(1500, F_GETFL) | O_NONBLOCK);
    CoIoTcpDescriptor high(1500);
    const int peer = fds[1];

    char buf[8] = {};
    EXPECT_EQ(0, high.nonBlockingReadSelect(buf, sizeof(buf), 50));
    std::thread writer([&] {
        std::this_thread::sleep_for(milliseconds(50));
        ::send(peer, "line\nabc", 8, MSG_NOSIGNAL);
    });
    EXPECT_EQ(4, high.readLine(buf, sizeof(buf)));
    EXPECT_STREQ("line", buf);
    EXPECT_EQ(3, high.blockingRead(buf, 3));
    writer.join();
    EXPECT_EQ(5, high.blockingWrite("hello", 5));
    EXPECT_EQ(2, high.nonBlockingWriteSelect("hi", 2, 1000));
    EXPECT_EQ(7, ::recv(peer, buf, sizeof(buf), 0));
    EXPECT_TRUE(high.isActive());

    const Stopped stopped = stopDuring(high, [&] { return high.blockingRead(buf, 1); });
    EXPECT_EQ(-1, stopped.result);
    EXPECT_EQ(text(kConnAborted), high.lastError());
    ::close(peer);
}
#endif
