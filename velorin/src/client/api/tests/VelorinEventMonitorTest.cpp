// The event monitor against the loopback test service: subscriptions sent
// byte for byte, events sent back by the service reaching the handlers, the
// refusals of "NodeEvent", who may stay connected after logging in (the
// address, and on this host the socket's owner), removal across subjects,
// renewal after the service restarted, and delivery on a thread that holds
// the subject lock.
#include "VelorinBaseClientAPI.h"
#include "VelorinClientConnection.h"
#include "VelorinEventMonitor.h"

#include "VelorinTestService.h"
#include "clientTestSupport.h"
#include "connectionTestSupport.h"

#include "../../../../../common/src/base/osal/tests/LogCapture.h"
#include "../../../../../common/src/base/rcApi/tests/rcRawPeer.h"
#include "TestServiceProcess.h"

#include "CoSocketOwner.h"
#include "CoThread.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include "childProcess.h"

#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace VelorinEventMonitorTesting {
extern void (*beforeSubjectsUnlock)(int connectionId);
}

using namespace clientTest;
using VelorinTest::TestService;

namespace {

::testing::Environment* const s_discoveryEnv = ::testing::AddGlobalTestEnvironment(new DiscoveryEnvironment);

const char* const MONITOR_THREAD = "Velorin Event Monitor";

// The name of the calling thread as the thread manager knows it ("" for a
// thread it did not make).
std::string threadName()
{
    Velorin::CoThread* t = Velorin::CoThreadMgr::findCurrentThread();
    return t ? t->getName() : "";
}

// What the handlers saw, in order: "<handler> <node> <type> <detail value>".
class Deliveries {
public:
    void add(const std::string& text, const std::string& thread)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        texts_.push_back(text);
        threads_.push_back(thread);
    }
    std::vector<std::string> texts() const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return texts_;
    }
    std::vector<std::string> threads() const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return threads_;
    }
    void clear()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        texts_.clear();
        threads_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> texts_;
    std::vector<std::string> threads_;
};

class Recorder : public VelorinNodeEvent::Handler {
public:
    Recorder(const char* name, Deliveries& log, bool throws = false) : name_(name), log_(log), throws_(throws) {}
    void operator()(const VelorinNodeEvent& event) override
    {
        VelorinStr detail;
        event.getDetails().getString("what", detail);
        log_.add(name_ + " " + event.getNodeId().id() + " " + event.getType().c_str() + " " + detail.c_str(),
                 threadName());
        if (throws_)
            throw std::runtime_error("handler failed");
    }

private:
    std::string name_;
    Deliveries& log_;
    bool throws_;
};

// A "RegisterEvents" or "UnregisterEvents" line as the protocol spells it out,
// written by hand.
std::string attr(const std::string& key, const std::string& value)
{
    return key + " " + std::to_string(value.size()) + " " + value;
}

std::string subscriptionLine(const char* method, unsigned port, int id, const std::string& node,
                             const std::string& fmt = std::string(), const std::string& meta = std::string())
{
    std::string value = attr("Port", std::to_string(port)) + attr("Connection", std::to_string(id)) +
                        attr("Subject", node);
    if (!fmt.empty())
        value += attr("Fmt", fmt);
    if (!meta.empty())
        value += attr("Meta", meta);
    return std::string("sync 0 ") + method + " " + value + "\n";
}

// The monitor thread runs for the whole program, as the library's start
// would have it.
class MonitorEnvironment : public ::testing::Environment {
public:
    void SetUp() override { VelorinEventMonitor::getInstance().start(); }
    void TearDown() override { VelorinEventMonitor::getInstance().stop(); }
};
::testing::Environment* const s_monitorEnv = ::testing::AddGlobalTestEnvironment(new MonitorEnvironment);

class EventMonitor : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_TRUE(service->valid());
        ASSERT_TRUE(VelorinEventMonitor::getInstance().isListening());
        discovery().clear();
        VelorinClientConnection::Shared::init();
        shared.reset(new VelorinClientConnection::Shared(VelorinServerId(service->idText().c_str())));
        ASSERT_NE(nullptr, shared->get());
        base.reset(new VelorinBaseClientAPI(*shared->get()));
        conn.reset(new VelorinEventMonitor::Connection(*base));
    }
    void TearDown() override
    {
        VelorinEventMonitorTesting::beforeSubjectsUnlock = nullptr;
        conn.reset();
        base.reset();
        shared.reset();
        VelorinClientConnection::Shared::uninit();
    }

    // The lines of a method that name the node.
    std::vector<std::string> nodeLines(const std::string& method, const std::string& node) const
    {
        std::vector<std::string> out;
        for (const std::string& l : service->lines(method))
            if (l.find(attr("Subject", node)) != std::string::npos)
                out.push_back(l);
        return out;
    }

    static std::vector<std::string> withoutLogins(const std::vector<std::string>& lines)
    {
        std::vector<std::string> out;
        for (const std::string& l : lines)
            if (l.compare(0, 14, "sync 0 _login ") != 0 && l != "sync 0 Ping \n")
                out.push_back(l);
        return out;
    }

    unsigned port() const { return static_cast<unsigned>(VelorinEventMonitor::getInstance().getPort()); }

    // One event to the connection, as the service sends it; not ok with
    // "not admitted" when the monitor closed the connection after the login.
    TestService::EventReply send(const char* node, const char* type, const char* what, int id = 0,
                                 const std::string& from = std::string())
    {
        std::string details;
        VelorinTest::appendAttribute(details, "what", what);
        std::vector<TestService::EventReply> replies;
        TestService::sendNodeEvents(port(), id ? id : conn->getId(),
                                    {TestService::nodeEventStream(node, type, details.c_str())}, replies, from);
        return replies.empty() ? TestService::EventReply{false, "not admitted"} : replies[0];
    }

    NetworkScope network;
    std::unique_ptr<TestService> service{new TestService};
    std::unique_ptr<VelorinClientConnection::Shared> shared;
    std::unique_ptr<VelorinBaseClientAPI> base;
    std::unique_ptr<VelorinEventMonitor::Connection> conn;
    Deliveries log;
};

TEST_F(EventMonitor, EventsReachEveryHandlerOfEverySubjectInOrderOnTheMonitorThread)
{
    Recorder h1("h1", log), h2("h2", log), h3("h3", log), other("other", log);
    ASSERT_TRUE(conn->registerEventHandler("/lib/clip", &h1, nullptr, nullptr));
    ASSERT_TRUE(conn->registerEventHandler("/lib/clip", &h2, "", ""));
    ASSERT_TRUE(conn->registerEventHandler("/lib/clip", &h1, nullptr, nullptr));  // a duplicate
    ASSERT_TRUE(conn->registerEventHandler("/lib/clip", &h1, "dpx", nullptr));
    ASSERT_TRUE(conn->registerEventHandler("/lib/clip", &h3, nullptr, "XML"));
    ASSERT_TRUE(conn->registerEventHandler("/lib/other", &other, nullptr, nullptr));

    // One subscription per subject; the first handler of each sends it.
    const int id = conn->getId();
    EXPECT_EQ((std::vector<std::string>{
                  subscriptionLine("RegisterEvents", port(), id, "/lib/clip"),
                  subscriptionLine("RegisterEvents", port(), id, "/lib/clip", "dpx"),
                  subscriptionLine("RegisterEvents", port(), id, "/lib/clip", "", "XML"),
                  subscriptionLine("RegisterEvents", port(), id, "/lib/other"),
              }),
              service->lines("RegisterEvents"));
    EXPECT_EQ(6u, service->lines("Ping").size());  // one per registration
    service->clearLog();

    ASSERT_EQ(1, service->notifySubscribers("/lib/clip", "modified", std::string(attr("what", "first"))));
    EXPECT_TRUE(send("/lib/clip", "renamed", "second").ok);

    // Subjects in key order (format, then metadata), handlers in
    // registration order with their duplicates; the format and metadata
    // choose nothing.
    const std::vector<std::string> one = {"h1 /lib/clip modified first", "h2 /lib/clip modified first",
                                          "h1 /lib/clip modified first", "h3 /lib/clip modified first",
                                          "h1 /lib/clip modified first"};
    std::vector<std::string> expected = one;
    for (const std::string& s : one)
        expected.push_back(s.substr(0, s.find(" modified")) + " renamed second");
    EXPECT_EQ(expected, log.texts());
    for (const std::string& t : log.threads())
        EXPECT_EQ(MONITOR_THREAD, t);
}

TEST_F(EventMonitor, NodeEventIsRefusedWithTheReasonAndDeliversNothing)
{
    Recorder h("h", log);
    ASSERT_TRUE(conn->registerEventHandler("/n", &h, nullptr, nullptr));
    VelorinEventMonitor::Connection unsubscribed(*base);

    std::string details;
    VelorinTest::appendAttribute(details, "what", "x");
    struct Case {
        const char* name;
        int object;
        std::string stream;
        const char* from;
        std::string error;
    };
    const std::string full = TestService::nodeEventStream("/n", "modified", details.c_str());
    const Case cases[] = {
        {"no NodeId", conn->getId(), TestService::nodeEventStream(nullptr, "modified", details.c_str()), "",
         "Missing 'NodeId' parameter"},
        {"no Type", conn->getId(), TestService::nodeEventStream("/n", nullptr, details.c_str()), "",
         "Missing 'Type' parameter"},
        {"no Details", conn->getId(), TestService::nodeEventStream("/n", "modified", nullptr), "",
         "Missing 'Details' parameter"},
        {"unknown connection", 999999, full, "", "Invalid Object: 999999"},
        {"object 0", 0, full, "", "Invalid Object: 0"},
        // Admitted for the subscription of another connection.
        {"connection without a subscription", unsubscribed.getId(), full, "",
         "Node events are not accepted from '127.0.0.1' on connection " + std::to_string(unsubscribed.getId())},
    };
    for (const Case& c : cases) {
        std::vector<TestService::EventReply> replies;
        ASSERT_TRUE(TestService::sendNodeEvents(port(), c.object, {c.stream}, replies, c.from)) << c.name;
        ASSERT_EQ(1u, replies.size()) << c.name;
        EXPECT_FALSE(replies[0].ok) << c.name;
        EXPECT_EQ(c.error, replies[0].value) << c.name;
    }
    EXPECT_TRUE(log.texts().empty());

    // The same event from the server's address is taken.
    EXPECT_TRUE(send("/n", "modified", "x").ok);
    EXPECT_EQ(std::vector<std::string>{"h /n modified x"}, log.texts());
}

// Logs a raw peer in from the address; the login's reply line.
std::string rawLogin(VelorinTest::RawPeer& raw)
{
    if (!raw.connected() || !raw.send(VelorinTest::RawPeer::loginLine()))
        return "not connected";
    return raw.readLine(5000);
}

TEST_F(EventMonitor, OnlyAServerThatEventsWereSubscribedWithStaysConnected)
{
    VelorinTest::LogCapture capture;
    const std::string refused = "error Authentication failed\n";
    const std::string warning = "is no server that events were subscribed with; closing its connection";
    {
        // No subscription yet: nobody is kept.
        VelorinTest::RawPeer raw(static_cast<int>(port()));
        EXPECT_EQ(refused, rawLogin(raw));
        EXPECT_TRUE(raw.closedWithin(5000));
        EXPECT_TRUE(capture.has(Velorin::CoMsg::LEVEL_WARN, "Event monitor: '127.0.0.1' " + warning));
    }
    Recorder h("h", log);
    ASSERT_TRUE(conn->registerEventHandler("/n", &h, nullptr, nullptr));
    {
        // Another address than the server's is closed right after its login.
        VelorinTest::RawPeer raw(static_cast<int>(port()), "127.0.0.2");
        EXPECT_EQ(refused, rawLogin(raw));
        EXPECT_TRUE(raw.closedWithin(5000));
        EXPECT_TRUE(capture.has(Velorin::CoMsg::LEVEL_WARN, "Event monitor: '127.0.0.2' " + warning));
        EXPECT_EQ("not admitted", send("/n", "modified", "x", 0, "127.0.0.2").value);
    }
    {
        // The server's address stays, and its events are taken.
        VelorinTest::RawPeer raw(static_cast<int>(port()));
        EXPECT_EQ("ok \n", rawLogin(raw));
        EXPECT_FALSE(raw.closedWithin(200));
        EXPECT_TRUE(send("/n", "modified", "x").ok);
    }
    EXPECT_EQ(std::vector<std::string>{"h /n modified x"}, log.texts());
}

#ifndef _WIN32
// In a child that runs as another user: logs in from 127.0.0.1 and sends an
// event for the connection. Exit status: 0 refused and closed, 1 taken, 2 a
// failure of the child itself.
int forgeEventAs(uid_t uid, unsigned monitorPort, int connectionId)
{
    if (setgid(uid) != 0 || setuid(uid) != 0)
        return 2;
    std::string details;
    VelorinTest::appendAttribute(details, "what", "forged");
    std::vector<TestService::EventReply> replies;
    TestService::sendNodeEvents(monitorPort, connectionId,
                                {TestService::nodeEventStream("/n", "modified", details.c_str())}, replies);
    return replies.empty() ? 0 : 1;
}

TEST_F(EventMonitor, ALocalPeerOfAnotherUserThanTheServersIsClosedAfterLogin)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "switching users needs root";
    if (!Velorin::CoSocketOwner::supported())
        GTEST_SKIP() << "socket owners are not known here";
    VelorinTest::LogCapture capture;
    Recorder h("h", log);
    ASSERT_TRUE(conn->registerEventHandler("/n", &h, nullptr, nullptr));
    // The service's listening socket belongs to root, and so does this
    // process's: an event from root is taken, one from another local user
    // is not, though it comes from the server's address.
    const unsigned monitorPort = port();
    const int id = conn->getId();
    const int status = VelorinTest::inChild([&] {
        alarm(30);
        return forgeEventAs(65534, monitorPort, id);
    });
    ASSERT_NE(-1, status) << "the child did not exit";
    EXPECT_EQ(0, status) << "1: the forged event was taken";
    EXPECT_TRUE(capture.has(Velorin::CoMsg::LEVEL_WARN,
                            "Event monitor: the connection from '127.0.0.1' belongs to user 65534, who runs no "
                            "server that events were subscribed with; closing it"));
    EXPECT_TRUE(log.texts().empty());
    EXPECT_TRUE(send("/n", "modified", "x").ok);
    EXPECT_EQ(std::vector<std::string>{"h /n modified x"}, log.texts());
}

TEST_F(EventMonitor, AServerRunningAsAnotherUserOnThisHostDeliversItsEvents)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "switching users needs root";
    // The service as user 65534; it turns a "RenameNode" into an event.
    VelorinTest::ServiceProcess other({"--notify-changes", "--lifetime", "60"}, 30000,
                                      {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    ASSERT_TRUE(other.started()) << other.error();
    VelorinClientConnection::Shared link{VelorinServerId(other.idText().c_str())};
    ASSERT_NE(nullptr, link.get());
    VelorinBaseClientAPI otherBase(*link.get());
    VelorinEventMonitor::Connection otherConn(otherBase);
    Recorder h("h", log);
    ASSERT_TRUE(otherConn.registerEventHandler("/x", &h, nullptr, nullptr)) << otherConn.lastError();

    std::string rename;
    VelorinTest::appendAttribute(rename, "Node", "/x");
    VelorinTest::appendAttribute(rename, "Name", "y");
    std::string reply;
    try {
        link->callMethod("RenameNode", rename.c_str(), true, reply, 5000);
    } catch (const std::exception&) {
        // The node need not exist: the request is what makes the event.
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (log.texts().empty() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(std::vector<std::string>{"h /x NodeChanged "}, log.texts());
}
#endif

TEST_F(EventMonitor, UnregisteringLeavesEverySubjectOfTheNodeAndTellsTheServerWithTheLast)
{
    Recorder h1("h1", log), h2("h2", log);
    ASSERT_TRUE(conn->registerEventHandler("/n", &h1, nullptr, nullptr));
    ASSERT_TRUE(conn->registerEventHandler("/n", &h1, nullptr, nullptr));
    ASSERT_TRUE(conn->registerEventHandler("/n", &h1, "dpx", nullptr));
    ASSERT_TRUE(conn->registerEventHandler("/n", &h2, nullptr, "XML"));
    service->clearLog();

    // h1 leaves both of its subjects (both occurrences); h2's subject keeps
    // the node subscribed, so the server hears nothing.
    ASSERT_TRUE(conn->unregisterEventHandler("/n", &h1));
    EXPECT_TRUE(service->lines("UnregisterEvents").empty());
    EXPECT_TRUE(send("/n", "modified", "a").ok);
    EXPECT_EQ(std::vector<std::string>{"h2 /n modified a"}, log.texts());

    // A handler the node does not hold changes nothing.
    ASSERT_TRUE(conn->unregisterEventHandler("/n", &h1));
    EXPECT_TRUE(service->lines("UnregisterEvents").empty());

    // The node's last subject goes: one "UnregisterEvents" naming the node.
    ASSERT_TRUE(conn->unregisterEventHandler("/n", &h2));
    EXPECT_EQ(std::vector<std::string>{subscriptionLine("UnregisterEvents", port(), conn->getId(), "/n")},
              service->lines("UnregisterEvents"));
    EXPECT_TRUE(service->subscriptions().empty());
    // No subscription is left: the connection takes no more events.
    EXPECT_FALSE(send("/n", "modified", "b").ok);
    EXPECT_EQ(1u, log.texts().size());

    // Registering again subscribes again.
    ASSERT_TRUE(conn->registerEventHandler("/n", &h1, "dpx", nullptr));
    EXPECT_EQ(1u, service->lines("RegisterEvents").size());
}

TEST_F(EventMonitor, AFailedUnregisterKeepsTheSubjectForTheNextCall)
{
    Recorder h("h", log);
    ASSERT_TRUE(conn->registerEventHandler("/n", &h, nullptr, nullptr));
    service->setFault("UnregisterEvents", TestService::FAULT_ERROR_REPLY, 1, "not now");
    EXPECT_FALSE(conn->unregisterEventHandler("/n", &h));
    EXPECT_EQ("not now", conn->lastError());
    EXPECT_EQ(1u, service->subscriptions().size());
    // The emptied subject is still there: the next call asks again.
    EXPECT_TRUE(conn->unregisterEventHandler("/n", &h));
    const std::string line = subscriptionLine("UnregisterEvents", port(), conn->getId(), "/n");
    EXPECT_EQ((std::vector<std::string>{line, line}), nodeLines("UnregisterEvents", "/n"));
    EXPECT_TRUE(service->subscriptions().empty());
}

TEST_F(EventMonitor, ALinkDroppedUnderUnregisterRenewsOnceTheLockIsLetGo)
{
    Recorder h1("h1", log), h2("h2", log);
    ASSERT_TRUE(conn->registerEventHandler("/n", &h1, nullptr, nullptr));
    ASSERT_TRUE(conn->registerEventHandler("/m", &h2, nullptr, nullptr));
    // The link goes down once the request is read: the call reconnects and
    // is made again; this thread holds the subject lock, so it renews the
    // subscriptions right after it lets the lock go (by then "/n" is gone).
    service->setFault("UnregisterEvents", TestService::FAULT_DROP, 1);
    service->clearLog();
    ASSERT_TRUE(conn->unregisterEventHandler("/n", &h1));
    const int id = conn->getId();
    EXPECT_EQ((std::vector<std::string>{
                  subscriptionLine("UnregisterEvents", port(), id, "/n"),
                  subscriptionLine("UnregisterEvents", port(), id, "/n"),
                  subscriptionLine("UnregisterEvents", port(), id, ""),
                  subscriptionLine("RegisterEvents", port(), id, "/m"),
              }),
              withoutLogins(service->lines()));
    ASSERT_EQ(1u, service->subscriptions().size());
    EXPECT_EQ("/m", service->subscriptions()[0].subject);
}

// A reconnection while the subscriptions are being renewed (the link drops
// under a renewal's own "RegisterEvents") renews them all once more.
TEST_F(EventMonitor, AReconnectionDuringARenewalRenewsAgain)
{
    Recorder h("h", log);
    for (const char* node : {"/a", "/b", "/c"})
        ASSERT_TRUE(conn->registerEventHandler(node, &h, nullptr, nullptr));
    ASSERT_TRUE(service->restart());
    // The renewal's second "RegisterEvents" loses the link.
    service->setFaultAfter("RegisterEvents", 1, TestService::FAULT_DROP, 1);
    service->clearLog();
    ASSERT_TRUE(base->ping(5000)) << base->lastError();
    const int id = conn->getId();
    const auto reg = [&](const char* node) { return subscriptionLine("RegisterEvents", port(), id, node); };
    const std::string renew = subscriptionLine("UnregisterEvents", port(), id, "");
    EXPECT_EQ((std::vector<std::string>{renew, reg("/a"), reg("/b"), reg("/b"), reg("/c"), renew, reg("/a"),
                                        reg("/b"), reg("/c")}),
              withoutLogins(service->lines()));
    EXPECT_EQ(3u, service->subscriptions().size());
}

TEST_F(EventMonitor, AThrowingHandlerDoesNotStopTheOthersNorTheQueue)
{
    VelorinTest::LogCapture capture;
    Recorder bad("bad", log, true), good("good", log);
    ASSERT_TRUE(conn->registerEventHandler("/n", &bad, nullptr, nullptr));
    ASSERT_TRUE(conn->registerEventHandler("/n", &good, nullptr, nullptr));
    EXPECT_TRUE(send("/n", "modified", "1").ok);
    EXPECT_TRUE(send("/n", "modified", "2").ok);
    EXPECT_EQ((std::vector<std::string>{"bad /n modified 1", "good /n modified 1", "bad /n modified 2",
                                        "good /n modified 2"}),
              log.texts());
    EXPECT_TRUE(capture.contains("handler failed"));
}

TEST_F(EventMonitor, NullHandlerAndFailedRegistration)
{
    EXPECT_FALSE(conn->registerEventHandler("/n", nullptr, nullptr, nullptr));
    EXPECT_EQ("Invalid handler pointer", conn->lastError());
    EXPECT_FALSE(conn->unregisterEventHandler("/n", nullptr));
    EXPECT_EQ("Invalid handler pointer", conn->lastError());
    EXPECT_TRUE(service->lines().empty());

    // A refused subscription is rolled back: the node is not subscribed.
    Recorder h("h", log);
    service->setFault("RegisterEvents", TestService::FAULT_ERROR_REPLY, 1, "no events here");
    EXPECT_FALSE(conn->registerEventHandler("/n", &h, nullptr, nullptr));
    EXPECT_EQ("no events here", conn->lastError());
    EXPECT_FALSE(send("/n", "modified", "x").ok);
    // The next registration sends the subscription again.
    EXPECT_TRUE(conn->registerEventHandler("/n", &h, nullptr, nullptr));
    EXPECT_EQ(2u, service->lines("RegisterEvents").size());
    EXPECT_TRUE(send("/n", "modified", "x").ok);
    EXPECT_EQ(std::vector<std::string>{"h /n modified x"}, log.texts());
}

TEST_F(EventMonitor, EventsComingBackBeforeTheSubscriptionIsAnsweredAreDelivered)
{
    Recorder h("h", log);
    ASSERT_TRUE(base->ping(5000));
    service->setFault("RegisterEvents", TestService::FAULT_SLOW, 1, "", 1500);
    std::atomic<bool> registered{false};
    std::thread registering([&] { registered = conn->registerEventHandler("/n", &h, nullptr, nullptr); });
    // The request is with the service; its answer is still to come.
    ASSERT_TRUE(service->waitForLines("RegisterEvents", 1));
    EXPECT_TRUE(send("/n", "created", "early").ok);
    EXPECT_EQ(std::vector<std::string>{"h /n created early"}, log.texts());
    registering.join();
    EXPECT_TRUE(registered);
}

TEST_F(EventMonitor, AfterTheServiceRestartedEverySubjectIsRegisteredAgain)
{
    Recorder h("h", log);
    ASSERT_TRUE(conn->registerEventHandler("/n", &h, nullptr, nullptr));
    ASSERT_TRUE(conn->registerEventHandler("/n", &h, "dpx", "XML"));
    ASSERT_TRUE(conn->registerEventHandler("/m", &h, nullptr, nullptr));

    // The service forgets every subscription and drops the link, as a
    // server that restarted.
    ASSERT_TRUE(service->restart());
    service->clearLog();

    // The next call finds the link dropped, reconnects and renews.
    ASSERT_TRUE(base->ping(5000));
    const int id = conn->getId();
    std::vector<std::string> lines = service->lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(0u, lines[0].find("sync 0 _login "));
    lines.erase(lines.begin());
    EXPECT_EQ((std::vector<std::string>{
                  subscriptionLine("UnregisterEvents", port(), id, ""),
                  subscriptionLine("RegisterEvents", port(), id, "/m"),
                  subscriptionLine("RegisterEvents", port(), id, "/n"),
                  subscriptionLine("RegisterEvents", port(), id, "/n", "dpx", "XML"),
                  "sync 0 Ping \n",
              }),
              lines);
    // One call to the connection reaches both subjects of the node.
    EXPECT_EQ(1, service->notifySubscribers("/n", "modified", attr("what", "again")));
    EXPECT_EQ((std::vector<std::string>{"h /n modified again", "h /n modified again"}), log.texts());
}

TEST_F(EventMonitor, AnEventQueuedWhileAnotherThreadReleasesTheLockIsDeliveredByIt)
{
    Recorder h1("h1", log), h2("h2", log);
    ASSERT_TRUE(conn->registerEventHandler("/n", &h1, nullptr, nullptr));

    // The event arrives after this thread's last delivery, while it still
    // holds the subject lock: the monitor thread only queues it.
    static std::atomic<bool> armed;
    static EventMonitor* self;
    armed = true;
    self = this;
    VelorinEventMonitorTesting::beforeSubjectsUnlock = [](int) {
        if (threadName() != MONITOR_THREAD && armed.exchange(false)) {
            EXPECT_TRUE(self->send("/n", "modified", "late").ok);
        }
    };
    const std::string me = threadName();
    ASSERT_TRUE(conn->registerEventHandler("/n", &h2, nullptr, nullptr));
    VelorinEventMonitorTesting::beforeSubjectsUnlock = nullptr;

    EXPECT_FALSE(armed);
    EXPECT_EQ((std::vector<std::string>{"h1 /n modified late", "h2 /n modified late"}), log.texts());
    EXPECT_EQ((std::vector<std::string>{me, me}), log.threads());
}

TEST_F(EventMonitor, ADestroyedConnectionDropsItsSubscriptionsAndTakesNoMoreEvents)
{
    Recorder h("h", log);
    ASSERT_TRUE(conn->registerEventHandler("/n", &h, nullptr, nullptr));
    // Another subscription to the server keeps its connections admitted.
    VelorinEventMonitor::Connection other(*base);
    Recorder o("o", log);
    ASSERT_TRUE(other.registerEventHandler("/o", &o, nullptr, nullptr));
    const int id = conn->getId();
    service->clearLog();
    conn.reset();
    EXPECT_EQ(std::vector<std::string>{subscriptionLine("UnregisterEvents", port(), id, "")},
              service->lines("UnregisterEvents"));
    ASSERT_EQ(1u, service->subscriptions().size());
    EXPECT_EQ(other.getId(), service->subscriptions()[0].connectionId);
    const TestService::EventReply reply = send("/n", "modified", "x", id);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ("Invalid Object: " + std::to_string(id), reply.value);
    EXPECT_TRUE(log.texts().empty());

    // Ids go on counting.
    VelorinEventMonitor::Connection a(*base), b(*base);
    EXPECT_GT(a.getId(), other.getId());
    EXPECT_EQ(a.getId() + 1, b.getId());
}

// Run in a child with KZ_DEBUG_VELORIN_EVENTS set (to nothing: being set is
// enough): the trace messages are posted at the user level, and the first
// connection of the process has id 1.
TEST_F(EventMonitor, DISABLED_TracesInChild)
{
    ASSERT_TRUE(settingIs("KZ_DEBUG_VELORIN_EVENTS", ""));
    EXPECT_EQ(1, conn->getId());
    VelorinTest::LogCapture capture;
    Recorder h("h", log);
    ASSERT_TRUE(conn->registerEventHandler("/n", &h, nullptr, nullptr));
    std::string details;
    VelorinTest::appendAttribute(details, "what", "x");
    EXPECT_TRUE(send("/n", "modified", "x").ok);
    ASSERT_TRUE(conn->unregisterEventHandler("/n", &h));
    char handler[32];
    snprintf(handler, sizeof handler, "%p", static_cast<void*>(&h));
    const Velorin::CoMsg::Level user = Velorin::CoMsg::LEVEL_USER;
    EXPECT_TRUE(capture.has(user, std::string("Registering event handler ") + handler + " for '/n'"));
    EXPECT_TRUE(capture.has(user, "Received node event /n/modified [" + details + "]"));
    EXPECT_TRUE(capture.has(user, std::string("Notifying event handler ") + handler + " of event /n/modified [" +
                                      details + "]"));
    EXPECT_TRUE(capture.has(user, std::string("Unregistering event handler ") + handler + " for '/n'"));
}

TEST(EventMonitorSettings, TracesOnlyWhenTheVariableIsSet)
{
    runChildWithSetting("EventMonitor.DISABLED_TracesInChild", "KZ_DEBUG_VELORIN_EVENTS=");
}

TEST_F(EventMonitor, NoTracesWithoutTheVariable)
{
    if (getenv("KZ_DEBUG_VELORIN_EVENTS"))
        GTEST_SKIP() << "KZ_DEBUG_VELORIN_EVENTS is set";
    VelorinTest::LogCapture capture;
    Recorder h("h", log);
    ASSERT_TRUE(conn->registerEventHandler("/n", &h, nullptr, nullptr));
    EXPECT_TRUE(send("/n", "modified", "x").ok);
    EXPECT_FALSE(capture.contains("event handler"));
    EXPECT_FALSE(capture.contains("Received node event"));
}

} // namespace
