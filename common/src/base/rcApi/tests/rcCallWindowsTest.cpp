// Remote calls on Windows: a client logs in to a server over loopback and
// calls it; stop() from another thread ends a waiting call.
#include "CoIoTcpDescriptor.h"
#include "rcAPI.h"
#include "rcServerContext.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

using namespace Velorin;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

// Keeps sockets usable for the life of the object. The tests declare it first, so it is destroyed
// last, after the client, the loop and the server.
class Winsock {
public:
    Winsock() { CoIoTcpDescriptor::init(); }
    ~Winsock() { CoIoTcpDescriptor::uninit(); }
};

class Server : public rcServerContext {
public:
    Server() : rcServerContext(-1)
    {
        // The list ends with a pair of null pointers. It is static so that it outlives the
        // constructor once the method is registered.
        static rcParam::Info oneString[] = {{&rcParamString::getType(), "text"}, {nullptr, nullptr}};
        registerMethod(rcMethod(*this, "echo", echo, rcParamString::getType(), oneString,
                                rcMethod::TYPE_DIRECT_RETURN));
        registerMethod(rcMethod(*this, "fail", fail, rcParamString::getType(), rcMethod::getDudParamList(),
                                rcMethod::TYPE_DIRECT_RETURN));
        registerMethod(rcMethod(*this, "wait", wait, rcParamString::getType(), rcMethod::getDudParamList(),
                                rcMethod::TYPE_DELAYED_RETURN));
    }
    // Runs on the loop's thread. The address is stored before the login is answered, which is what
    // lets the test thread read the plain string afterwards.
    bool login(const rcConnectionInfo& info) override
    {
        loginAddress = info.getIpAddr();
        ++logins;
        return true;
    }
    std::atomic<int> logins{0};
    std::atomic<int> waits{0};
    std::string loginAddress; // read after the login's reply

private:
    static bool echo(void*, const rcMethod&, rcParam::Array& params, rcParam& result)
    {
        // The element exists because "echo" is registered with one string parameter.
        result.setStringValue(params[0].stringValue());
        return true;
    }
    static bool fail(void*, const rcMethod& m, rcParam::Array&, rcParam&)
    {
        // The text set here travels back as the error of the call that gets false.
        m.setLastError("it failed");
        return false;
    }
    static bool wait(void*, const rcMethod& m, rcParam::Array&, rcParam&)
    {
        // For a delayed method, returning sends no reply. Nothing here answers later, so the
        // caller waits until it times out or is stopped; the counter tells the test that the call
        // has arrived.
        ++static_cast<Server&>(m.getServerContext()).waits;
        return true;
    }
};

// The server's loop on a thread of its own.
class Loop {
public:
    explicit Loop(Server& server) : server_(server)
    {
        // Started in the constructor's body, when the server reference and the quit flag are
        // already initialised.
        thread_ = std::thread([this] {
            while (!quit_) {
                // Set anew each round, as the call gets a pointer it may write through. The 200 ms
                // bound makes the loop look at the quit flag even without traffic.
                timeval tv{0, 200000};
                server_.callIOHandlers(&tv);
            }
        });
    }
    ~Loop()
    {
        // The flag is set before cancel() wakes the loop. The other way round, the loop could
        // wake, see no flag and start another round before the join.
        quit_ = true;
        server_.cancel();
        thread_.join();
    }

private:
    Server& server_;
    std::atomic<bool> quit_{false};
    std::thread thread_;
};

} // namespace

TEST(RemoteCallWindows, LoginAndCallsOverLoopback)
{
    Winsock winsock;
    Server server;
    ASSERT_TRUE(server.isValid());
    ASSERT_GT(server.getPort(), 0);
    Loop loop(server);

    const unsigned short version[] = {1, 2, 3, 4};
    rcAPI api(version, 4);
    std::string result;

    // One client object connects twice, over IPv4 and then IPv6, to the same port. This also shows
    // that it can be reused after disconnect().
    for (const char* host : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(host);
        ASSERT_TRUE(api.connect(host, server.getPort(), 5000)) << api.lastError();
        EXPECT_TRUE(api.isConnected());

        EXPECT_TRUE(api.call(0, "_ping", "", true, result, 5000)) << result;
        EXPECT_EQ("", result);
        EXPECT_TRUE(api.call(0, "echo", "hello there", true, result, 5000)) << result;
        EXPECT_EQ("hello there", result);
        // A long value crosses several reads.
        const std::string longText(100000, 'v');
        EXPECT_TRUE(api.call(0, "echo", longText.c_str(), true, result, 5000)) << result.substr(0, 80);
        EXPECT_EQ(longText, result);

        // The three failures arrive as replies, so the connection must still be up after them.
        EXPECT_FALSE(api.call(0, "fail", "", true, result, 5000));
        EXPECT_EQ("it failed", result);
        EXPECT_FALSE(api.call(0, "nothing", "", true, result, 5000));
        EXPECT_EQ("Unknown method: nothing", result);
        EXPECT_FALSE(api.call(7, "echo", "x", true, result, 5000));
        EXPECT_EQ("Invalid Object: 7", result);
        EXPECT_TRUE(api.isConnected());
        api.disconnect();
    }
    // One login per address: the calls in between must not log in again.
    EXPECT_EQ(2, server.logins.load());
    EXPECT_FALSE(api.call(0, "echo", "x", true, result, 1000));
    EXPECT_EQ("Connection not established.", result);
}

TEST(RemoteCallWindows, TimeOutAndStopFromAnotherThread)
{
    Winsock winsock;
    Server server;
    Loop loop(server);
    rcAPI api;
    ASSERT_TRUE(api.connect("127.0.0.1", server.getPort(), 5000)) << api.lastError();

    // The delayed method never answers: a short time-out ends the call.
    std::string result;
    auto start = steady_clock::now();
    EXPECT_FALSE(api.call(0, "wait", "", true, result, 300));
    EXPECT_TRUE(api.timedOut());
    // 50 ms below the time-out, to allow for coarse timers.
    EXPECT_GE(steady_clock::now() - start, milliseconds(250));
    EXPECT_LT(steady_clock::now() - start, milliseconds(5000));

    // stop() from another thread ends a call that would wait a minute.
    std::thread stopper([&] {
        // Waits for a count of 2 because the call that timed out above already counted as 1. After
        // about 5 seconds it stops the client anyway.
        for (int i = 0; i < 500 && server.waits.load() < 2; ++i)
            std::this_thread::sleep_for(milliseconds(10));
        api.stop("shutting down");
    });
    // Restarted so that the first call's 300 ms do not count.
    start = steady_clock::now();
    EXPECT_FALSE(api.call(0, "wait", "", true, result, 60000));
    EXPECT_LT(steady_clock::now() - start, milliseconds(5000));
    // stop() may still be running when the call returns, so the client's state is checked after
    // the join.
    stopper.join();
    EXPECT_EQ("shutting down", result);
    EXPECT_TRUE(api.stopped());
    EXPECT_FALSE(api.isConnected());
}
