// The TCP listener on Windows: ports, accepting in the I/O loop, and the
// fork-on-connection assertion.
#include "CoIoTcpDescriptor.h"
#include "CoIoTcpServerDescriptor.h"
#include "CoIoTcpServerHandler.h"
#include "CoSocketCompat.h"
#include "rcAppContext.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace Velorin;

namespace {

class Winsock {
public:
    Winsock() { CoIoTcpDescriptor::init(); }
    ~Winsock() { CoIoTcpDescriptor::uninit(); }
};

class Listener : public CoIoTcpServerHandler {
public:
    explicit Listener(int port, bool fork = false) : CoIoTcpServerHandler(port, 0, 0), fork_(fork) {}
    bool handleConnection(CoIoTcpDescriptor* descriptor) override
    {
        accepted.reset(descriptor);
        return true;
    }
    bool forkOnConnection() override { return fork_; }
    using CoIoTcpServerHandler::getPort;
    std::unique_ptr<CoIoTcpDescriptor> accepted;

private:
    bool fork_;
};

} // namespace

TEST(TcpServerWindows, PortsAndATakenPort)
{
    Winsock winsock;
    CoIoTcpServerDescriptor chosen(-1, 0, 0);
    ASSERT_TRUE(chosen.isValid()) << chosen.lastError();
    EXPECT_GT(chosen.getPort(), 0);

    // The same port again: refused (no second socket may take a listening port).
    CoIoTcpServerDescriptor same(chosen.getPort(), 0, 0);
    EXPECT_FALSE(same.isValid());
    EXPECT_NE("", same.lastError());

    // A search from that port goes on to the next free one.
    CoIoTcpServerDescriptor searched(-chosen.getPort(), 0, 0);
    ASSERT_TRUE(searched.isValid()) << searched.lastError();
    EXPECT_GT(searched.getPort(), chosen.getPort());

    // 0: no socket; a number that is no port: refused.
    CoIoTcpServerDescriptor none(0, 0, 0);
    EXPECT_FALSE(none.isValid());
    CoIoTcpServerDescriptor tooBig(70000, 0, 0);
    EXPECT_FALSE(tooBig.isValid());
}

TEST(TcpServerWindows, AcceptsInTheLoopOverBothFamilies)
{
    Winsock winsock;
    Listener listener(-1);
    ASSERT_TRUE(listener.descriptor()->isValid()) << listener.descriptor()->lastError();
    rcAppContext context;
    context.registerIOHandler(&listener);

    for (const char* host : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(host);
        listener.accepted.reset();
        CoIoTcpDescriptor client(host, listener.getPort(), 0, 0, 5);
        ASSERT_TRUE(client.isValid()) << client.lastError();
        for (int pass = 0; pass < 50 && !listener.accepted; ++pass)
            context.callIOHandlers(1u);
        ASSERT_TRUE(listener.accepted != nullptr);

        // The accepted connection blocks like a POSIX one: a whole line both ways.
        EXPECT_TRUE(client.writeStr("ping\n"));
        char line[16];
        EXPECT_EQ(4, listener.accepted->readLine(line, sizeof(line)));
        EXPECT_STREQ("ping", line);
        EXPECT_TRUE(listener.accepted->writeStr("pong\n"));
        EXPECT_EQ(4, client.readLine(line, sizeof(line)));
        EXPECT_STREQ("pong", line);
    }
    context.unregisterIOHandler(&listener);
}

TEST(TcpServerWindowsDeathTest, ForkOnConnectionIsAnAssertion)
{
    EXPECT_DEATH(
        {
            Winsock winsock;
            Listener listener(-1, true);
            CoIoTcpDescriptor client("127.0.0.1", listener.getPort(), 0, 0, 5);
            rcAppContext context;
            context.registerIOHandler(&listener);
            for (int pass = 0; pass < 50; ++pass)
                context.callIOHandlers(1u);
        },
        "Fork on connection not supported on windows!");
}
