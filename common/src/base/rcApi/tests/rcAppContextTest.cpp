#include "rcAppContext.h"

#include "CoSocketCompat.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CoIoTcpDescriptor.h"

using Velorin::CoIoDescriptor;
using Velorin::CoIoHandler;
using Velorin::CoIoTcpDescriptor;
using Velorin::rcAppContext;
using Velorin::CoSocket;

namespace {

typedef std::vector<std::string> Log;

// Records every call in a shared log; each handle operation can be told to
// fail, and can run an extra action.
class Recorder : public CoIoHandler {
public:
    Recorder(const std::string& name, CoIoDescriptor* d, int mask, Log& log)
        : CoIoHandler(mask), name_(name), d_(d), log_(log) {}

    const CoIoDescriptor* descriptor() const override { return d_; }
    CoIoDescriptor* descriptor() override { return d_; }
    bool handleRead() override { return record("read", readResult); }
    bool handleWrite() override { return record("write", writeResult); }
    bool handleException() override { return record("exception", true); }

    bool readResult = true;
    bool writeResult = true;
    std::function<void()> onCall;

private:
    bool record(const char* what, bool result) {
        log_.push_back(name_ + "." + what);
        if (onCall)
            onCall();
        return result;
    }

    std::string name_;
    CoIoDescriptor* d_;
    Log& log_;
};

// One byte (or more) to a socket of a pair.
int put(int id, const char* bytes) {
    return static_cast<int>(::send(static_cast<CoSocket>(id), bytes, static_cast<int>(strlen(bytes)), 0));
}

#ifdef _WIN32
// Two connected loopback TCP sockets (Windows has no local socket pair),
// each end owned by a descriptor.
struct Pair {
    std::unique_ptr<CoIoTcpDescriptor> a, b;
    Pair() {
        Velorin::coSocketsInit(); // Winsock for the test's own sockets (counted)
        CoSocket fds[2];
        EXPECT_TRUE(Velorin::coLoopbackSocketPair(fds));
        a.reset(new CoIoTcpDescriptor(Velorin::coSocketId(fds[0])));
        b.reset(new CoIoTcpDescriptor(Velorin::coSocketId(fds[1])));
    }
};
#else
// Two connected local stream sockets, each end owned by a descriptor.
struct Pair {
    std::unique_ptr<CoIoTcpDescriptor> a, b;
    Pair() {
        int fds[2];
        EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
        a.reset(new CoIoTcpDescriptor(fds[0]));
        b.reset(new CoIoTcpDescriptor(fds[1]));
    }
};
#endif

#ifndef _WIN32
// A loopback TCP connection (for out-of-band data).
struct TcpPair {
    std::unique_ptr<CoIoTcpDescriptor> a, b;
    TcpPair() {
        int l = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        EXPECT_EQ(0, bind(l, reinterpret_cast<sockaddr*>(&addr), len));
        EXPECT_EQ(0, listen(l, 1));
        EXPECT_EQ(0, getsockname(l, reinterpret_cast<sockaddr*>(&addr), &len));
        int c = socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_EQ(0, connect(c, reinterpret_cast<sockaddr*>(&addr), len));
        int s = accept(l, nullptr, nullptr);
        close(l);
        a.reset(new CoIoTcpDescriptor(c));
        b.reset(new CoIoTcpDescriptor(s));
    }
};
#endif

timeval ms(long milliseconds) {
    timeval tv;
    tv.tv_sec = milliseconds / 1000;
    tv.tv_usec = (milliseconds % 1000) * 1000;
    return tv;
}

}  // namespace

TEST(rcAppContextTest, TimeOutAndCancel) {
    rcAppContext ctx;

    auto start = std::chrono::steady_clock::now();
    timeval second = ms(1000);
    EXPECT_EQ(0, ctx.callIOHandlers(&second));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(999));

    // A cancel from another thread ends a long wait with the pipe's event.
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ctx.cancel();
    });
    EXPECT_EQ(1, ctx.callIOHandlers(60u));
    canceller.join();

    // The wake-up byte was consumed.
    timeval short_ = ms(200);
    EXPECT_EQ(0, ctx.callIOHandlers(&short_));

    // A cancel while no pass waits makes the next pass return at once.
    ctx.cancel();
    EXPECT_EQ(1, ctx.callIOHandlers(60u));
}

TEST(rcAppContextTest, DispatchesLastRegisteredFirst) {
    rcAppContext ctx;
    Log log;
    Pair readable, writable, both;
    ASSERT_EQ(1, put(readable.b->id(), "x"));
    ASSERT_EQ(1, put(both.b->id(), "y"));
    Recorder r("r", readable.a.get(), CoIoHandler::READ | CoIoHandler::EXCEPTION, log);
    Recorder w("w", writable.a.get(), CoIoHandler::WRITE, log);
    Recorder rw("rw", both.a.get(), CoIoHandler::READ | CoIoHandler::WRITE, log);
    ctx.registerIOHandler(&r);
    ctx.registerIOHandler(&w);
    ctx.registerIOHandler(&rw);
    ASSERT_EQ(3, ctx.getNbHandlers());

    timeval tv = ms(5000);
    // One per ready event: r readable, w writable, rw readable and writable.
    EXPECT_EQ(4, ctx.callIOHandlers(&tv));
    EXPECT_EQ((Log{"rw.read", "rw.write", "w.write", "r.read"}), log);
    EXPECT_EQ(3, ctx.getNbHandlers());

    // A handler registered twice is served twice; unregistering removes one.
    log.clear();
    ctx.unregisterIOHandler(&rw);
    ctx.unregisterIOHandler(&r);
    ctx.registerIOHandler(&w);
    EXPECT_EQ(2, ctx.getNbHandlers());
    EXPECT_EQ(1, ctx.callIOHandlers(&tv));
    EXPECT_EQ((Log{"w.write", "w.write"}), log);
    ctx.unregisterIOHandler(&w);
    EXPECT_EQ(1, ctx.getNbHandlers());
    ctx.unregisterIOHandler(&r);  // absent: nothing happens
    EXPECT_EQ(1, ctx.getNbHandlers());
}

TEST(rcAppContextTest, DropsFailingAndClosedHandlers) {
    rcAppContext ctx;
    Log log;
    Pair p1, p2, p3, p4;
    ASSERT_EQ(1, put(p1.b->id(), "x"));
#ifndef _WIN32
    // Urgent data ends a wait for EXCEPTION (Windows asks for no such
    // condition: WSAPoll refuses POLLPRI).
    TcpPair oob;
    ASSERT_EQ(1, send(oob.b->id(), "!", 1, MSG_OOB));
#endif

    Recorder failRead("failRead", p1.a.get(), CoIoHandler::READ, log);
    failRead.readResult = false;
    Recorder failWrite("failWrite", p2.a.get(), CoIoHandler::WRITE, log);
    failWrite.writeResult = false;
    Recorder closed("closed", p3.a.get(), CoIoHandler::READ, log);
    Recorder none("none", nullptr, CoIoHandler::READ, log);
    Recorder idle("idle", p4.a.get(), CoIoHandler::READ | CoIoHandler::EXCEPTION, log);
#ifndef _WIN32
    Recorder urgent("urgent", oob.a.get(), CoIoHandler::EXCEPTION, log);
    for (Recorder* h : {&failRead, &failWrite, &closed, &none, &urgent, &idle})
        ctx.registerIOHandler(h);
#else
    for (Recorder* h : {&failRead, &failWrite, &closed, &none, &idle})
        ctx.registerIOHandler(h);
#endif

    // Closed and missing descriptors are told and dropped before the wait.
    p3.a->close();
    timeval tv = ms(5000);
#ifndef _WIN32
    EXPECT_EQ(3, ctx.callIOHandlers(&tv));
    EXPECT_EQ((Log{"closed.exception", "none.exception", "urgent.exception", "failWrite.write", "failRead.read"}),
              log);
#else
    EXPECT_EQ(2, ctx.callIOHandlers(&tv));
    EXPECT_EQ((Log{"closed.exception", "none.exception", "failWrite.write", "failRead.read"}), log);
#endif
    EXPECT_EQ(1, ctx.getNbHandlers());

    // A descriptor closed between two passes is dropped without any event.
    log.clear();
    p4.a->close();
    timeval zero = ms(0);
    EXPECT_EQ(0, ctx.callIOHandlers(&zero));
    EXPECT_EQ((Log{"idle.exception"}), log);
    EXPECT_EQ(0, ctx.getNbHandlers());
}

TEST(rcAppContextTest, ChangesDuringDispatch) {
    rcAppContext ctx;
    Log log;
    Pair p1, p2, p3;
    for (Pair* p : {&p1, &p2, &p3})
        ASSERT_EQ(1, put(p->b->id(), "x"));
    Recorder first("first", p1.a.get(), CoIoHandler::READ, log);
    Recorder added("added", p3.a.get(), CoIoHandler::READ, log);
    Recorder last("last", p2.a.get(), CoIoHandler::READ, log);
    // Served first, it removes the earlier handler and adds a new one.
    last.onCall = [&] {
        ctx.unregisterIOHandler(&first);
        ctx.registerIOHandler(&added);
        last.onCall = nullptr;
    };
    ctx.registerIOHandler(&first);
    ctx.registerIOHandler(&last);

    timeval tv = ms(5000);
    ctx.callIOHandlers(&tv);
    EXPECT_EQ((Log{"last.read"}), log);
    EXPECT_EQ(2, ctx.getNbHandlers());

    log.clear();
    ctx.callIOHandlers(&tv);
    EXPECT_EQ((Log{"added.read", "last.read"}), log);
}

// A handler with nothing to read whose descriptor another handler closes
// during the pass is told in that pass; idle handlers of an untouched pass
// hear nothing.
TEST(rcAppContextTest, ClosedByAnotherHandlerDuringThePass) {
    rcAppContext ctx;
    Log log;
    Pair busy, idle, other;
    ASSERT_EQ(1, put(busy.b->id(), "x"));
    Recorder quiet("quiet", other.a.get(), CoIoHandler::READ, log);
    Recorder victim("victim", idle.a.get(), CoIoHandler::READ, log);
    Recorder closer("closer", busy.a.get(), CoIoHandler::READ, log);
    for (Recorder* h : {&quiet, &victim, &closer})
        ctx.registerIOHandler(h);
    closer.onCall = [&] { idle.a->close(); };

    timeval tv = ms(5000);
    EXPECT_EQ(1, ctx.callIOHandlers(&tv));
    EXPECT_EQ((Log{"closer.read", "victim.exception"}), log);
    EXPECT_EQ(2, ctx.getNbHandlers());

    // Nothing closed: only the ready handler runs.
    closer.onCall = nullptr;
    log.clear();
    ASSERT_EQ(1, put(busy.b->id(), "y"));
    EXPECT_EQ(1, ctx.callIOHandlers(&tv));
    EXPECT_EQ((Log{"closer.read"}), log);
}

#ifndef _WIN32
// Linux only: places descriptors at chosen numbers (dup2, rlimit).
TEST(rcAppContextTest, DescriptorNumbersAbove1024) {
    rlimit lim;
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &lim));
    if (lim.rlim_cur <= 1600) {
        if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max <= 1600)
            GTEST_SKIP() << "descriptor limit too low";
        lim.rlim_cur = 1601;
        ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &lim));
    }
    int fds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    ASSERT_EQ(1500, dup2(fds[0], 1500));
    ASSERT_EQ(1501, dup2(fds[1], 1501));
    close(fds[0]);
    close(fds[1]);
    CoIoTcpDescriptor a(1500), b(1501);

    rcAppContext ctx;
    Log log;
    Recorder r("r", &a, CoIoHandler::READ, log);
    Recorder w("w", &b, CoIoHandler::WRITE, log);
    ctx.registerIOHandler(&r);
    ctx.registerIOHandler(&w);
    ASSERT_EQ(1, write(b.id(), "x", 1));
    timeval tv = ms(5000);
    EXPECT_EQ(2, ctx.callIOHandlers(&tv));
    EXPECT_EQ((Log{"w.write", "r.read"}), log);
}
#endif

TEST(rcAppContextTest, UnaskedConditionsDoNotEndTheWait) {
    rcAppContext ctx;
    Log log;
    Pair hungUp;
    Recorder h("h", hungUp.a.get(), CoIoHandler::EXCEPTION, log);
    ctx.registerIOHandler(&h);
    hungUp.b->close();  // a hang-up that nobody reads

    timeval tv = ms(300);
    EXPECT_EQ(0, ctx.callIOHandlers(&tv));
    EXPECT_TRUE(log.empty());

#ifndef _WIN32
    // A number closed behind the descriptor's back: told and dropped. (Linux
    // only: wine's WSAPoll reports nothing for such a socket.)
    Pair stale;
    Recorder s("s", stale.a.get(), CoIoHandler::READ, log);
    ctx.unregisterIOHandler(&h);
    ctx.registerIOHandler(&s);
    ASSERT_EQ(0, Velorin::coCloseSocket(stale.a->id()));
    EXPECT_EQ(1, ctx.callIOHandlers(&tv));
    EXPECT_EQ((Log{"s.exception"}), log);
    EXPECT_EQ(0, ctx.getNbHandlers());
#endif
}
