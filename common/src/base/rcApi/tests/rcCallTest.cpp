// The remote-call client and server talking over loopback.
#include "CoNetwork.h"
#include "rcAPI.h"
#include "rcTestServer.h"
#include "../../osal/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Velorin;
using namespace VelorinTest;

namespace {

// Four 16-bit parts, highest first: 2020 is 0x07e4, 1 is 0x0001, 0 is 0x0000 and 201 is 0x00c9,
// which gives the 0x07e40001000000c9 that LoginThenPing expects from version().
const unsigned short VERSION[] = {2020, 1, 0, 201};
// In microseconds this is 100,000,000,000, more than 32 bits hold, so a wait computed too narrowly
// would end early.
const unsigned LONG_TIME_OUT = 100000000;  // about 27.8 hours

// Expected texts come from strerror() because the wording differs between platforms. The copy into
// a string matters, since a later strerror() call may overwrite the buffer.
std::string systemText(int error)
{
    return strerror(error);
}

// Gives each test its own server on a loopback port and a loop that serves it, so counters and
// registrations start fresh.
class RemoteCall : public ::testing::Test {
protected:
    // A fatal failure here makes the test body be skipped, so tests can use the port without
    // checking it again.
    void SetUp() override
    {
        ASSERT_TRUE(server.isValid());
        ASSERT_GT(server.getPort(), 0);
    }

    // A client logged in to the test server.
    std::unique_ptr<rcAPI> connected()
    {
        std::unique_ptr<rcAPI> api(new rcAPI(VERSION, 4));
        // EXPECT is used because ASSERT cannot return from a function with a result. After a
        // failed connect the caller still gets a client, never null, but it is not connected.
        EXPECT_TRUE(api->connect("127.0.0.1", server.getPort(), 5000)) << api->lastError();
        return api;
    }

    // Waits (bounded) until a client runs the delayed method.
    rcServerContext::ClientId waitingClient()
    {
        // At most 500 rounds of 10 ms, so about 5 seconds before giving up.
        for (int i = 0; i < 500 && server.waitingClient == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Reading and clearing in one step keeps an id from being taken for the next delayed call.
        // The result is 0 if no client came in time.
        return server.waitingClient.exchange(0);
    }

    TestServer server;
    // Declared after the server it refers to: members are destroyed in reverse order, so the loop
    // ends while the server still exists.
    ServerLoop loop{server};
};

} // namespace

TEST_F(RemoteCall, LoginThenPing)
{
    std::unique_ptr<rcAPI> api = connected();
    EXPECT_TRUE(api->isConnected());
    EXPECT_EQ(1, server.logins.load());
    EXPECT_EQ(0x07e40001000000c9ull, api->version());

    // Starts as "x" so that an empty reply can be told from a result that was never written.
    std::string result = "x";
    EXPECT_TRUE(api->call(0, "_ping", "", true, result, 5000));
    EXPECT_EQ("", result);
    // A server socket that takes both IPv4 and IPv6 reports an IPv4 peer in the mapped form, so
    // either spelling is right.
    EXPECT_TRUE(server.lastLoginAddress == "127.0.0.1" || server.lastLoginAddress == "::ffff:127.0.0.1")
        << server.lastLoginAddress;

    // On the wire: a logged-in peer's ping is answered "ok", a space, LF.
    RawPeer raw(server.getPort());
    ASSERT_TRUE(raw.send(RawPeer::loginLine()));
    EXPECT_EQ("ok \n", raw.readLine());
    // The fields are mode, object id, method and value. The space before the line end stays even
    // though the value is empty.
    ASSERT_TRUE(raw.send("sync 0 _ping \n"));
    EXPECT_EQ("ok \n", raw.readLine());
}

TEST_F(RemoteCall, RefusedLoginsCloseTheConnection)
{
    LogCapture log;
    rcConnectionInfo record(1);
    record.setSerial(7);
    std::string tampered = RawPeer::loginLine(record);
    // Changes one letter after the integrity value was computed. The length stays 9, so the record
    // still parses and it is the integrity check that refuses it. The default "undefined" must
    // occur in the line, or replace() throws.
    tampered.replace(tampered.find("undefined"), 9, "Undefined");

    struct Case {
        const char* what;
        std::string firstLine;
        bool acceptLogins;
        std::string reply;
    } cases[] = {
        {"wrong integrity value", tampered, true, "error Authentication failed for client's login information\n"},
        {"refused by the server", RawPeer::loginLine(), false, "error Authentication failed\n"},
        {"no login first", "sync 0 _ping \n", true, ""},
    };
    for (const Case& c : cases) {
        server.acceptLogins = c.acceptLogins;
        RawPeer raw(server.getPort());
        // The ping goes out in the same write as the first line. Since the received text must
        // equal the login reply alone, this also shows that nothing after a refused login is
        // answered.
        ASSERT_TRUE(raw.send(c.firstLine + "sync 0 _ping \n"));
        EXPECT_TRUE(raw.closedWithin()) << c.what;
        // Without a login first, the expected text is empty: the server hangs up without an error
        // line.
        EXPECT_EQ(c.reply, raw.received()) << c.what;
    }
    EXPECT_TRUE(log.has(CoMsg::LEVEL_ERROR, "Invalid client info, breaking connection"));

    // The last case left this true, so it is switched off again for the real client.
    server.acceptLogins = false;
    rcAPI api(VERSION, 4);
    EXPECT_FALSE(api.connect("127.0.0.1", server.getPort(), 5000));
    // The client reports the refusal without the "error " prefix and the line end seen on the
    // wire.
    EXPECT_EQ("Authentication failed", api.lastError());
    EXPECT_FALSE(api.isConnected());
    EXPECT_FALSE(api.timedOut());
}

// A server that does not know _login counts as usable without a login, and other errors refuse the
// connection. The name has to match in full: "_login2" begins with "_login" but must not be
// accepted.
TEST(RemoteCallClient, AcceptsServersThatPredateTheLogin)
{
    struct Case {
        const char* loginReply;
        bool connects;
    } cases[] = {
        {"error Unknown method: _login\n", true},
        {"error Unknown method: '_login'.\n", true},
        {"error Unknown method: _login2\n", false},
        {"error Not now\n", false},
    };
    for (const Case& c : cases) {
        // An old server on a plain socket: answers the login as told, then
        // every further line with "ok pong".
        int listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // The address was zeroed, so the port is 0 and the system picks a free one. getsockname()
        // below reads it back for the client.
        ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&a), len));
        ASSERT_EQ(0, listen(listener, 1));
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        // Needs its own thread because connect() does not return until the login has been
        // answered.
        std::thread old([&] {
            RawPeer peer(accept(listener, nullptr, nullptr), true);
            if (peer.readLine().empty() || !peer.send(c.loginReply))
                return;
            // An empty line means the client has gone, which ends the thread.
            while (!peer.readLine().empty() && peer.send("ok pong\n")) {
            }
        });

        rcAPI api(VERSION, 4);
        EXPECT_EQ(c.connects, api.connect("127.0.0.1", ntohs(a.sin_port), 5000)) << c.loginReply;
        if (c.connects) {
            std::string result;
            EXPECT_TRUE(api.call(0, "_ping", "", true, result, 5000));
            EXPECT_EQ("pong", result);
        } else {
            // Cuts the 6 characters of "error " and the line end. For "error Not now\n", 14
            // characters long, substr(6, 7) gives "Not now".
            EXPECT_EQ(std::string(c.loginReply).substr(6, strlen(c.loginReply) - 7), api.lastError());
        }
        // Disconnecting comes before the join, since the old server's thread reads until its peer
        // closes. The listener is closed last because that thread uses it.
        api.disconnect();
        old.join();
        close(listener);
    }
}

TEST_F(RemoteCall, DispatchByMethodAndObject)
{
    Named seven("seven");
    // The server is given the address of a local object, so it is unregistered again before the
    // test returns.
    ASSERT_TRUE(server.registerObject(7, &seven));
    std::unique_ptr<rcAPI> api = connected();

    // For a failed call the expected text is the error, which must appear both in the result and
    // in lastError(). The first row has a line feed, a tab and a backslash in its value; as
    // requests and replies are single lines, these must be escaped on the way and restored.
    struct Case {
        int object;
        const char* method;
        const char* value;
        bool ok;
        std::string result;
    } cases[] = {
        {0, "echo", "a\nb\tc\\d e", true, "a\nb\tc\\d e"},
        {0, "nope", "", false, "Unknown method: nope"},
        {42, "echo", "x", false, "Invalid Object: 42"},
        {7, "name", "", true, "seven"},
        // A method that needs an object is not called on object 0.
        {0, "name", "", false, "Invalid Object: 0"},
        {0, "objectOrNull", "", true, "null"},
        {7, "objectOrNull", "", true, "object"},
        {0, "fail", "", false, "it failed"},
    };
    for (const Case& c : cases) {
        std::string result;
        EXPECT_EQ(c.ok, api->call(c.object, c.method, c.value, true, result, 5000)) << c.method;
        EXPECT_EQ(c.result, result) << c.method;
        if (!c.ok) {
            EXPECT_EQ(c.result, api->lastError());
        }
        // A refused call is an ordinary reply, so the same connection serves the next row.
        EXPECT_TRUE(api->isConnected()) << c.method;
    }

    // Asynchronous calls are never answered; the next synchronous call gets
    // its own reply.
    std::string result = "x";
    // Succeeds although the method does not exist: without a reply the client cannot learn of the
    // error. The old "x" in the result is still cleared.
    EXPECT_TRUE(api->call(0, "nope", "", false, result, 5000));
    EXPECT_EQ("", result);
    EXPECT_TRUE(api->call(0, "echo", "lost", false, result, 5000));
    // Had the server answered either asynchronous call, that reply would be read here in place of
    // "mine".
    EXPECT_TRUE(api->call(0, "echo", "mine", true, result, 5000));
    EXPECT_EQ("mine", result);

    // On the wire: an object that is not a number is object 0, and only the
    // exact word "sync" asks for a reply.
    RawPeer raw(server.getPort());
    ASSERT_TRUE(raw.send(RawPeer::loginLine()));
    EXPECT_EQ("ok \n", raw.readLine());
    // Four requests in one write but two replies. "seven" becomes object 0, hence "null", while
    // "Sync" and "async" stay silent.
    ASSERT_TRUE(raw.send("sync seven objectOrNull \nSync 0 echo no\nasync 0 echo no\nsync 0 echo yes\n"));
    EXPECT_EQ("ok null\n", raw.readLine());
    EXPECT_EQ("ok yes\n", raw.readLine());
    // 200 ms without a further line shows that the two silent requests were not merely answered
    // late.
    EXPECT_EQ("", raw.readLine(200));

    ASSERT_TRUE(server.unregisterObject(7));
}

TEST_F(RemoteCall, TimeOutsLeaveTheConnectionOpen)
{
    std::unique_ptr<rcAPI> api = connected();
    // 150 ms is one exact wait; 620 ms also waits in receive slices first.
    for (unsigned timeoutMs : {0u, 150u, 620u}) {
        // The method called below is a delayed one that nobody answers here, so the time-out is
        // what ends the call.
        std::string result;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(api->call(0, "wait", "", true, result, timeoutMs)) << timeoutMs;
        // Remaining time is counted in whole milliseconds.
        const auto took = std::chrono::steady_clock::now() - start;
        // Allows 2 ms for rounding: the 620 ms call must take at least 618 ms and less than 720
        // ms.
        EXPECT_GE(took, std::chrono::milliseconds(timeoutMs) - std::chrono::milliseconds(2));
        EXPECT_LT(took, std::chrono::milliseconds(timeoutMs + 100)) << timeoutMs;
        EXPECT_EQ(systemText(ETIMEDOUT), result);
        EXPECT_EQ(systemText(ETIMEDOUT), api->lastError());
        EXPECT_TRUE(api->timedOut());
        EXPECT_TRUE(api->isConnected());
        // Shows that the request reached the server even with a time-out of 0, and clears the
        // recorded id before the next round.
        EXPECT_NE(0u, waitingClient());
    }
    // The next call clears the flag.
    std::string result;
    // Reusing the same client proves that the connection still works after three time-outs, with
    // no leftover reply in the way.
    EXPECT_TRUE(api->call(0, "_ping", "", true, result, 5000)) << result;
    EXPECT_FALSE(api->timedOut());
}

TEST_F(RemoteCall, StopFromAnotherThreadEndsTheWait)
{
    struct Case {
        const char* reason;
        // Without a reason, the text for ECONNABORTED stands in.
        std::string expected;
    } cases[] = {
        {"shutting down", "shutting down"},
        {nullptr, systemText(ECONNABORTED)},
    };
    for (const Case& c : cases) {
        std::unique_ptr<rcAPI> api = connected();
        // Waits until the server runs the method, so that stop() meets a call that is really
        // waiting and not one about to start.
        std::thread stopper([&] {
            waitingClient();
            api->stop(c.reason);
        });
        std::string result;
        const auto start = std::chrono::steady_clock::now();
        // The longest time-out in use does not wrap into an early end.
        EXPECT_FALSE(api->call(0, "wait", "", true, result, LONG_TIME_OUT));
        // A lost wake-up would leave the call waiting for more than a day. The 10 seconds leave
        // room for a slow machine.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        // Joined before the checks and before the next round destroys the client, because stop()
        // may still be running when the call returns.
        stopper.join();
        EXPECT_EQ(c.expected, result);
        EXPECT_EQ(c.expected, api->lastError());
        EXPECT_TRUE(api->stopped());
        EXPECT_FALSE(api->timedOut());
        EXPECT_FALSE(api->isConnected());
    }

    // Stopping a client that is not connected does nothing.
    rcAPI idle;
    idle.stop("ignored");
    EXPECT_FALSE(idle.stopped());
    EXPECT_EQ("", idle.lastError());
}

TEST_F(RemoteCall, StopWakesEachOfManyWaitingCallsAtOnce)
{
    // Eight clients wait on their own threads; each stop ends its own call
    // within a few milliseconds, whatever the others do.
    const int count = 8;
    using Clock = std::chrono::steady_clock;
    std::vector<std::unique_ptr<rcAPI>> apis;
    for (int i = 0; i < count; ++i)
        apis.push_back(connected());
    // The count is taken relative to this value, so the wait below is for exactly eight new calls.
    const int before = server.waits;
    // Sized before the threads start: each thread writes its own element, and the vectors must not
    // reallocate meanwhile.
    std::vector<Clock::time_point> returned(count);
    std::vector<std::string> results(count);
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        // The index is captured by value because the loop goes on changing it while the threads
        // run.
        threads.emplace_back([&, i] {
            apis[i]->call(0, "wait", "", true, results[i], LONG_TIME_OUT);
            returned[i] = Clock::now();
        });
    }
    // No call is stopped until the server has seen all eight, or about 5 seconds have passed.
    for (int i = 0; i < 500 && server.waits < before + count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(before + count, server.waits.load());

    std::vector<Clock::time_point> stopped(count);
    for (int i = 0; i < count; ++i) {
        // Taken before stop(), so the measured delay includes the time that stop() itself needs.
        stopped[i] = Clock::now();
        apis[i]->stop(("stop " + std::to_string(i)).c_str());
        // The gaps make a shared wake-up visible. If the calls ended together at the last stop,
        // the first would be 7 x 20 = 140 ms late, well over the 50 ms limit.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ("stop " + std::to_string(i), results[i]);
        EXPECT_LT(returned[i] - stopped[i], std::chrono::milliseconds(50)) << i;
        EXPECT_FALSE(apis[i]->isConnected());
    }
}

TEST_F(RemoteCall, DelayedReturnAnswersLater)
{
    std::unique_ptr<rcAPI> api = connected();
    for (bool ok : {true, false}) {
        // The call below blocks this thread, so the answer has to be given from another one.
        auto answer = std::async(std::launch::async, [&] {
            const rcServerContext::ClientId id = waitingClient();
            bool valid = false;
            // The id check and the delayed return run through the server's loop, not on this
            // thread. The flag is read right afterwards, so runOnServer() must have finished the
            // work when it returns.
            loop.runOnServer([&] {
                valid = server.isIdValid(id);
                server.returnFromDelayedCommand(id, ok, "later");
            });
            return valid;
        });
        std::string result;
        // The ok flag given to the delayed return comes back as the result of call(), while the
        // text is "later" in both cases.
        EXPECT_EQ(ok, api->call(0, "wait", "", true, result, LONG_TIME_OUT));
        EXPECT_EQ("later", result);
        // get() waits for the helper to finish and tells whether the id was still valid when it
        // answered.
        EXPECT_TRUE(answer.get());
    }

    // A client that waits for no delayed reply gets none: its next reply is
    // its own.
    LogCapture log;
    std::string result;
    ASSERT_TRUE(api->call(0, "echo", "first", true, result, 5000));
    rcServerContext::ClientId id = 0;
    loop.runOnServer([&] {
        id = server.clients().back()->getId();
        // The echo has been answered, so this client is connected but waits for nothing. The next
        // line tries an id that belongs to no client.
        server.returnFromDelayedCommand(id, true, "stray");
        server.returnFromDelayedCommand(0xffffffffu, true, "nobody");
    });
    EXPECT_TRUE(log.has(CoMsg::LEVEL_ERROR, "Trying to do a delayed return for a client that isn't waiting for it."));
    // If "stray" had been sent, it would be read here in place of "second".
    ASSERT_TRUE(api->call(0, "echo", "second", true, result, 5000));
    EXPECT_EQ("second", result);

    api->disconnect();
    // The server learns of the closed connection in its own loop, so the id may stay valid for a
    // moment. It is polled for about 2 seconds at most.
    bool valid = true;
    for (int i = 0; i < 100 && valid; ++i) {
        loop.runOnServer([&] { valid = server.isIdValid(id); });
        if (valid)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(valid);
}

TEST_F(RemoteCall, LongTimeOutsDoNotWrap)
{
    std::unique_ptr<rcAPI> api = connected();
    // UINT_MAX milliseconds is about 49.7 days. Added to a clock in 32 bits, it would give an end
    // in the past, and the call would fail before the immediate reply was read.
    for (unsigned timeoutMs : {LONG_TIME_OUT, UINT_MAX}) {
        std::string result;
        EXPECT_TRUE(api->call(0, "echo", "ok", true, result, timeoutMs)) << result;
        EXPECT_EQ("ok", result);
    }
}

TEST_F(RemoteCall, ClientFailuresAreTexts)
{
    rcAPI never;
    std::string result;
    // A client that never connected has -1:-1 as its connection's user and group. The text shows
    // that the credentials are compared before the connection is looked at.
    const std::string credentials = "Credentials " + std::to_string(geteuid()) + ":" + std::to_string(getegid()) +
                                    " do not match connection's -1:-1";
    EXPECT_FALSE(never.call(0, "_ping", "", true, result, 100));
    EXPECT_EQ(credentials, result);
    EXPECT_EQ(credentials, never.lastError());

    std::unique_ptr<rcAPI> api = connected();
    api->disconnect();
    EXPECT_FALSE(api->call(0, "_ping", "", true, result, 100));
    // This client did connect once as the same user, so the credentials match and the missing
    // connection is what gets reported.
    EXPECT_EQ("Connection not established.", result);

    // Nothing listens on a port that was just released.
    int port;
    {
        // The server exists just to obtain a port number. Leaving the block destroys it and frees
        // the port before the connect below.
        TestServer gone;
        port = gone.getPort();
    }
    EXPECT_FALSE(api->connect("127.0.0.1", port, 1000));
    EXPECT_FALSE(api->lastError().empty());
    EXPECT_FALSE(api->isConnected());
}

TEST_F(RemoteCall, CallAfterChangingUserFails)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to change the effective user";
    // Networking is started here, before the fork, so that the child starts
    // no thread of its own: a thread made in a child of a threaded process
    // can find the allocator locked by a thread that the fork left behind.
    ASSERT_TRUE(Velorin::CoNetwork::init());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child makes its own connection. The server's loop thread is not copied by fork(), so
        // it is the parent that answers over loopback.
        rcAPI api(VERSION, 4);
        if (!api.connect("127.0.0.1", server.getPort(), 5000))
            _exit(2);
        // The group has to change first: once the effective user is no longer root, setegid()
        // would be refused.
        if (setegid(65534) != 0 || seteuid(65534) != 0)
            _exit(3);
        std::string result;
        const bool ok = api.call(0, "_ping", "", true, result, 5000);
        const bool expected = result == "Credentials 65534:65534 do not match connection's 0:0";
        // _exit() skips the destructors and exit handlers inherited from the parent. The codes
        // tell which step failed: 2 for connecting, 3 for changing ids, 4 for an unexpected result
        // of the call.
        _exit(!ok && expected && !api.isConnected() ? 0 : 4);
    }
    int status = 0;
    const pid_t waited = waitpid(child, &status, 0);
    // Balances the init() above before the assertions, which could otherwise leave the test early.
    Velorin::CoNetwork::uninit();
    ASSERT_EQ(child, waited);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(RemoteCall, PeersThatDoNotLogInCannotGrowMemory)
{
    LogCapture log;
    RawPeer raw(server.getPort());
    const std::string chunk(4096, 'z');
    bool sent = true;
    // A failed send ends the loop early, since the server may hang up before the 80 KiB are
    // through.
    for (int i = 0; i < 20 && sent; ++i)  // 80 KiB without a line end
        sent = raw.send(chunk);
    EXPECT_TRUE(raw.closedWithin());
    EXPECT_TRUE(log.has(CoMsg::LEVEL_ERROR, "Too much data before login, breaking connection"));

    // Logged-in peers send lines of any length.
    std::unique_ptr<rcAPI> api = connected();
    // Far more than the unfinished line above, so the limit before login clearly no longer
    // applies.
    const std::string big(300 * 1024, 'b');
    std::string result;
    EXPECT_TRUE(api->call(0, "echo", big.c_str(), true, result, 10000));
    EXPECT_EQ(big, result);
}

TEST_F(RemoteCall, InheritedLoginOnlyInAForkedSession)
{
    rcConnectionInfo record(1);
    record.setSerial(99);
    // Puts a valid login record into the environment, which both servers in this test can see.
    ASSERT_EQ(0, setenv("KZ_RC_CONNINFO", record.toAttrStream(), 1));

    // A plain server ignores the variable.
    {
        RawPeer raw(server.getPort());
        ASSERT_TRUE(raw.send("sync 0 _ping \n"));
        EXPECT_TRUE(raw.closedWithin());
        EXPECT_EQ("", raw.received());
    }

    // A session forked for the connection starts logged in.
    TestServer forking;
    // Set before the loop starts, so the first connection is already handled in this mode.
    forking.forking = true;
    {
        // The inner block ends the loop and closes the peer before the forked child is waited for.
        ServerLoop forkingLoop(forking);
        RawPeer raw(forking.getPort());
        ASSERT_TRUE(raw.send("sync 0 _ping \n"));
        EXPECT_EQ("ok \n", raw.readLine());
    }
    // The environment belongs to the whole process, so later tests would see the record too.
    unsetenv("KZ_RC_CONNINFO");
    int status = 0;
    // waitpid() gives 0 while the child is still running. The wait ends when the child is reaped,
    // when there is no child, or after about 5 seconds.
    for (int i = 0; i < 500 && waitpid(-1, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

TEST_F(RemoteCall, ObjectsComeAndGoWhileTheServerDispatches)
{
    std::unique_ptr<rcAPI> api = connected();
    std::atomic<bool> done{false};
    std::thread registrar([&] {
        for (int i = 0; i < 300 && !done; ++i) {
            // A new object each round, so a call that used it after unregistering would touch
            // freed memory.
            Named* named = new Named("here");
            server.registerObject(1, named);
            // Between 100 and 499 microseconds, varying with i: 137 for i = 1 and 107 for i = 11.
            // This moves the unregistering to different points of a call.
            std::this_thread::sleep_for(std::chrono::microseconds(100 + (i * 37) % 400));
            // The delete that follows relies on this not returning while a call is still using the
            // object.
            server.unregisterObject(1);
            delete named;  // never used once unregistered
        }
        done = true;
    });
    int hits = 0;
    for (int i = 0; i < 2000 && !done; ++i) {
        std::string result;
        // Timing decides between the two permitted outcomes, the object's name or a plain "Invalid
        // Object" error, so the number of hits is not checked.
        if (api->call(1, "name", "", true, result, 5000)) {
            EXPECT_EQ("here", result);
            ++hits;
        } else {
            EXPECT_EQ("Invalid Object: 1", result);
        }
    }
    // Ends the registrar if the calls finished first. It tests the flag between rounds, so no
    // object stays registered.
    done = true;
    registrar.join();
    (void)hits;
}

TEST(RemoteCallServer, RegistrationsAndSetUp)
{
    LogCapture log;
    TestServer server;
    ASSERT_TRUE(server.isValid());
    // The null callback is never reached, because the name is already taken and the registration
    // is refused.
    EXPECT_FALSE(server.registerMethod(rcMethod(server, "echo", nullptr, rcParamVoid::getType(),
                                                rcMethod::getDudParamList(), rcMethod::TYPE_DIRECT_RETURN)));
    EXPECT_TRUE(log.has(CoMsg::LEVEL_ERROR, "Method 'echo' already registered"));
    // Object 0 stands for "no object" in calls, so it cannot be registered.
    int object = 0;
    EXPECT_FALSE(server.registerObject(0, &object));
    EXPECT_TRUE(log.has(CoMsg::LEVEL_ERROR, "Reserved object Id"));
    EXPECT_TRUE(server.registerObject(3, &object));
    EXPECT_FALSE(server.registerObject(3, &object));
    EXPECT_TRUE(log.has(CoMsg::LEVEL_ERROR, "Object '3' already registered"));
    EXPECT_TRUE(server.unregisterObject(3));
    EXPECT_FALSE(server.unregisterObject(3));
    // Outside a dispatched call there is no current client: the id is 0 and the connection record
    // is null.
    EXPECT_EQ(0u, server.getCurrentClientId());
    EXPECT_EQ(nullptr, server.getCurrentConnectionInfo());
    EXPECT_TRUE(server.ping());

    // A port that is taken: an invalid server that serves nothing.
    rcServerContext taken(server.getPort());
    EXPECT_FALSE(taken.isValid());
    EXPECT_EQ(0, taken.getNbHandlers());
    bool reported = false;
    // Matches the beginning of the message, because the system's own error text follows the colon.
    for (const auto& r : log.records())
        reported = reported || r.text.find("Unable to set-up port " + std::to_string(server.getPort()) +
                                           " to accept connections: ") == 0;
    EXPECT_TRUE(reported);
}
