// The I/O loop on Windows: WSAPoll over sockets, woken by cancel() through
// its loopback socket pair.
#include "CoIoTcpDescriptor.h"
#include "CoSocketCompat.h"
#include "rcAppContext.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace Velorin;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

class Winsock {
public:
    Winsock() { CoIoTcpDescriptor::init(); }
    ~Winsock() { CoIoTcpDescriptor::uninit(); }
};

class Reader : public CoIoHandler {
public:
    explicit Reader(int id) : CoIoHandler(READ | EXCEPTION), _descriptor(id) {}
    ~Reader() override {}
    const CoIoDescriptor* descriptor() const override { return &_descriptor; }
    CoIoDescriptor* descriptor() override { return &_descriptor; }
    bool handleRead() override
    {
        char byte;
        if (::recv(static_cast<SOCKET>(_descriptor.id()), &byte, 1, 0) == 1)
            ++reads;
        return true;
    }
    int reads = 0;

private:
    CoIoTcpDescriptor _descriptor;
};

} // namespace

TEST(AppContextWindows, CancelEndsAWaitingPassAndReadyHandlersAreCalled)
{
    Winsock winsock;
    CoSocket pair[2];
    ASSERT_TRUE(coLoopbackSocketPair(pair));
    Reader reader(coSocketId(pair[0]));
    rcAppContext context;
    context.registerIOHandler(&reader);

    // Nothing ready: a one-second pass times out.
    timeval shortWait = {0, 50000};
    EXPECT_EQ(0, context.callIOHandlers(&shortWait));

    // cancel() from another thread ends a pass that would wait 30 s.
    std::thread canceller([&context] {
        std::this_thread::sleep_for(milliseconds(100));
        context.cancel();
    });
    const auto start = steady_clock::now();
    context.callIOHandlers(30u);
    EXPECT_LT(steady_clock::now() - start, milliseconds(5000));
    canceller.join();
    EXPECT_EQ(0, reader.reads);

    // A byte on the socket: the handler reads it.
    ASSERT_EQ(1, ::send(pair[1], "x", 1, 0));
    EXPECT_EQ(1, context.callIOHandlers(5u));
    EXPECT_EQ(1, reader.reads);
    context.unregisterIOHandler(&reader);
    ::closesocket(pair[1]);
}
