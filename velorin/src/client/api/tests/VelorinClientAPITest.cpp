// The library's start and stop: the counted initialisation, the holders, the
// named threads started and stopped in order, the process-wide call-back and
// the release of unused connections, settings read at load, and a hundred
// starts and stops in one process.
#include "VelorinBaseClientAPI.h"
#include "VelorinClientAPI.h"
#include "VelorinClientConnection.h"
#include "VelorinDiscovery.h"
#include "VelorinEventMonitor.h"
#include "VelorinMulticastClient.h"

#include "VelorinTestService.h"
#include "clientTestSupport.h"
#include "connectionTestSupport.h"

#include "../../../../../common/src/base/osal/tests/LogCapture.h"

#include "CoThread.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include "childProcess.h"
#include "isolatedNetwork.h"
#include "scratchDir.h"

#include <stdlib.h>
#include <unistd.h>
#endif

#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace clientTest;
using VelorinTest::TestService;

namespace {

::testing::Environment* const s_discoveryEnv = ::testing::AddGlobalTestEnvironment(new DiscoveryEnvironment);

// The threads the library's start makes, in the order it makes them.
#if defined(_WIN32)
// The Windows file monitor runs no thread.
const char* const LIBRARY_THREADS[] = {"CoNetworkMonitor (Velorin)", "Velorin Event Monitor"};
#elif VELORIN_PLATFORM_MACOSX || VELORIN_PLATFORM_MACSTUB
// The macOS file monitor runs two threads.
const char* const LIBRARY_THREADS[] = {"CoNetworkMonitor (Velorin)", "Velorin Event Monitor",
                                       "CoFileMonitor (runloop) (Velorin)", "CoFileMonitor (create) (Velorin)"};
#else
const char* const LIBRARY_THREADS[] = {"CoNetworkMonitor (Velorin)", "Velorin Event Monitor",
                                       "CoFileMonitor (Velorin)"};
#endif

bool threadExists(const char* name)
{
    return Velorin::CoThreadMgr::getInstance().find(name) != nullptr;
}

// Every library thread exists (or none does).
::testing::AssertionResult libraryThreads(bool present)
{
    for (const char* name : LIBRARY_THREADS)
        if (threadExists(name) != present)
            return ::testing::AssertionFailure() << "'" << name << "' " << (present ? "missing" : "still there");
    if (VelorinEventMonitor::getInstance().isRunning() != present)
        return ::testing::AssertionFailure() << "event monitor running: " << !present;
    return ::testing::AssertionSuccess();
}

using clientTest::osThreads;

// A network configuration of the test's own; networking is started by the
// library alone.
class Library : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(service.valid());
        path_ = dir_ / "network.cfg";
        clientTest::writeFile(path_, std::string("[Local]\nUUID=") + "0f8fad5b-d9cb-469f-a165-70867728950e\n");
        clientTest::setVariable("KZ_NETWORK_CFG_FILE", path_.c_str());
        discovery().clear();
    }
    void TearDown() override
    {
        // Leaves the library stopped, whatever the test did.
        while (VelorinClientUninit()) {
        }
        VelorinRegisterDisconnectCallBack(nullptr);
        clientTest::setVariable("KZ_NETWORK_CFG_FILE", nullptr);
    }

    VelorinServerId serviceId() const { return VelorinServerId(service.idText().c_str()); }

    clientTest::Scratch dir_{"velorin_library"};
    std::string path_;
    TestService service;
};

TEST_F(Library, InitialisationNestsAndAnUnmatchedUninitIsRefused)
{
    VelorinTest::LogCapture capture;
    struct Step {
        bool init;     // VelorinClientInit, else VelorinClientUninit
        bool result;
        bool started;  // the library's threads run afterwards
    };
    const Step steps[] = {
        {true, true, true},     // 0 -> 1 starts
        {true, true, true},     // 1 -> 2 does nothing
        {false, true, true},    // 2 -> 1 does nothing
        {false, true, false},   // 1 -> 0 stops
        {false, false, false},  // unmatched: refused, nothing stopped twice
        {true, true, true},     // starts afresh
        {false, true, false},
    };
    ASSERT_TRUE(libraryThreads(false));
    int i = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(i++);
        Velorin::CoThread* monitor = Velorin::CoThreadMgr::getInstance().find("Velorin Event Monitor");
        EXPECT_EQ(s.result, s.init ? VelorinClientInit() : VelorinClientUninit());
        EXPECT_TRUE(libraryThreads(s.started));
        // The start sets the default filter: let the capture see errors.
        Velorin::CoMsg::setFilterLevel(Velorin::CoMsg::LEVEL_DEBUG);
        if (s.init && monitor) {
            // The second call started nothing new.
            EXPECT_EQ(monitor, Velorin::CoThreadMgr::getInstance().find("Velorin Event Monitor"));
        }
    }
    EXPECT_TRUE(capture.contains("VelorinClientUninit called without a matching VelorinClientInit"));

    int major = 0, minor = 0, maint = -1;
    VelorinClientGetVersion(major, minor, maint);
    EXPECT_EQ(2020, major);
    EXPECT_EQ(1, minor);
    EXPECT_EQ(0, maint);
}

TEST_F(Library, HoldersUndoOnlyTheirOwnSuccessfulInit)
{
    { VelorinClient never; }
    EXPECT_FALSE(VelorinClientUninit());  // the holder gave nothing back

    {
        VelorinClient outer;
        ASSERT_TRUE(outer.init());
        {
            VelorinClient inner;
            ASSERT_TRUE(inner.init());
            ASSERT_TRUE(inner.init());  // counted once
        }
        EXPECT_TRUE(libraryThreads(true));
    }
    EXPECT_TRUE(libraryThreads(false));
    EXPECT_FALSE(VelorinClientUninit());
}

void onDisconnect(const VelorinServerId& id);
std::mutex s_lock;
std::vector<std::string> s_disconnected;
void onDisconnect(const VelorinServerId& id)
{
    std::lock_guard<std::mutex> guard(s_lock);
    s_disconnected.push_back(VelorinServerId(id).getId());
}

// The stop detaches a handle in use on another thread: its call in
// progress ends at once with the not-initialized text, so does every later
// one; after a new start the same handle connects afresh.
TEST_F(Library, TheStopInterruptsACallInProgressAndDetachesTheHandle)
{
    const char* const notStarted = "The Velorin client library is not initialized (VelorinClientInit)";
    ASSERT_TRUE(VelorinClientInit());
    VelorinServerHandle server(serviceId());
    ASSERT_TRUE(server.ping(5000)) << server.lastError();
    service.setFault("Ping", TestService::FAULT_NO_REPLY, 1);
    bool result = true;
    std::string error;
    std::thread caller([&] {
        result = server.ping(600000);
        error = server.lastError();
    });
    ASSERT_TRUE(service.waitForLines("Ping", 2));
    ASSERT_TRUE(VelorinClientUninit());
    caller.join();
    EXPECT_FALSE(result);
    EXPECT_EQ(notStarted, error);
    EXPECT_FALSE(server.ping(1000));
    EXPECT_STREQ(notStarted, server.lastError());
    EXPECT_FALSE(server.isConnected());

    ASSERT_TRUE(VelorinClientInit());
    EXPECT_TRUE(server.ping(5000)) << server.lastError();
    EXPECT_EQ(2u, service.connectionsAccepted());
}

TEST_F(Library, DisconnectCallBackAndReleaseOfUnusedConnections)
{
    ASSERT_TRUE(VelorinClientInit());
    VelorinRegisterDisconnectCallBack(onDisconnect);
    VelorinTest::LogCapture capture;
    {
        VelorinClientConnection::Shared shared(serviceId());
        VelorinBaseClientAPI base(*shared.get());
        ASSERT_TRUE(base.ping(5000));
        // The link drops under the call, which reconnects and is made again.
        service.setFault("Ping", TestService::FAULT_DROP, 1);
        ASSERT_TRUE(base.ping(5000));
        std::lock_guard<std::mutex> guard(s_lock);
        EXPECT_EQ(std::vector<std::string>{VelorinServerId(serviceId()).getId()}, s_disconnected);
    }
    // Unused now, but not idle for long: kept unless forced.
    VelorinClientReleaseUnusedConnections(false);
    EXPECT_FALSE(capture.contains("Releasing shared connection"));
    VelorinClientReleaseUnusedConnections(true);
    EXPECT_TRUE(capture.contains("Releasing shared connection"));
}

// Starts and stops the whole library a hundred times, each time with a
// connection, a subscription and an event; no thread is left behind (and
// the sanitizer build finds no leak at exit).
TEST_F(Library, StartsAndStopsAHundredTimes)
{
    struct Handler : VelorinNodeEvent::Handler {
        int calls = 0;
        void operator()(const VelorinNodeEvent&) override { ++calls; }
    };
#ifdef _WIN32
    // A round costs about 0.4 s under wine: fewer rounds keep the case well
    // inside its time-out (client_startStop_tests adds twenty with discovery).
    const int rounds = 25;
#else
    const int rounds = 100;
#endif
    int before = osThreads();
    for (int i = 0; i < rounds; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(VelorinClientInit());
        ASSERT_TRUE(libraryThreads(true));
        {
            VelorinClientConnection::Shared shared(serviceId());
            VelorinBaseClientAPI base(*shared.get());
            VelorinEventMonitor::Connection events(base);
            Handler handler;
            ASSERT_TRUE(events.registerEventHandler("/n", &handler, nullptr, nullptr));
            std::vector<TestService::EventReply> replies;
            ASSERT_TRUE(TestService::sendNodeEvents(
                static_cast<unsigned>(VelorinEventMonitor::getInstance().getPort()), events.getId(),
                {TestService::nodeEventStream("/n", "modified", "")}, replies));
            ASSERT_EQ(1u, replies.size());
            EXPECT_TRUE(replies[0].ok) << replies[0].value;
            EXPECT_EQ(1, handler.calls);
        }
        ASSERT_TRUE(VelorinClientUninit());
        ASSERT_TRUE(libraryThreads(false));
#ifdef _WIN32
        // The first round may leave threads of the system's own (the
        // socket layer's); from then on the count stays.
        if (i == 0)
            before = osThreads();
#endif
    }
    EXPECT_EQ(before, osThreads());
}

// The discovery client, started by its first user, stops with the library.
// In a network namespace of the child's own, where multicast stays inside.
// Linux only: the child makes a network namespace (root); under wine
// client_startStop_tests runs the discovery client in the test stage's.
#ifndef _WIN32
// A child in a network namespace of its own (multicast on its loopback),
// with a network configuration in dir and the discovery client itself.
void discoveryInOwnNetwork(const VelorinTest::ScratchDir& dir)
{
    ASSERT_NO_FATAL_FAILURE(VelorinTest::enterOwnNetwork());
    VelorinTest::writeFile(dir / "network.cfg", "[Local]\nUUID=0f8fad5b-d9cb-469f-a165-70867728950e\n");
    ::setenv("KZ_NETWORK_CFG_FILE", (dir / "network.cfg").c_str(), 1);
    VelorinDiscovery::install(nullptr);
}

TEST(LibraryChild, DISABLED_DiscoveryStopsWithTheLibrary)
{
    VelorinTest::ScratchDir dir("velorin_library");
    ASSERT_NO_FATAL_FAILURE(discoveryInOwnNetwork(dir));

    ASSERT_TRUE(VelorinClientInit());
    EXPECT_FALSE(threadExists("Velorin Multicast"));
    ASSERT_NE(nullptr, VelorinMulticastClient::getInstance());
    EXPECT_TRUE(threadExists("Velorin Multicast"));
    ASSERT_TRUE(VelorinClientUninit());
    EXPECT_FALSE(threadExists("Velorin Multicast"));
    EXPECT_TRUE(libraryThreads(false));
}

TEST(LibrarySettings, DiscoveryStopsWithTheLibrary)
{
    VelorinTest::runIsolatedCase("LibraryChild.DISABLED_DiscoveryStopsWithTheLibrary");
}

// The thread manager cancels the threads still running at exit: the
// discovery and event-monitor threads, cancelled while they wait, unwind
// through their loops instead of swallowing the unwinding (which aborts the
// process), and the library still stops afterwards.
TEST(LibraryChild, DISABLED_CancelledThreadsUnwind)
{
    VelorinTest::ScratchDir dir("velorin_library");
    ASSERT_NO_FATAL_FAILURE(discoveryInOwnNetwork(dir));

    ASSERT_TRUE(VelorinClientInit());
    ASSERT_NE(nullptr, VelorinMulticastClient::getInstance());
    // Both waiting in their loops (a second covers the discovery thread's
    // first ageing pass).
    ::usleep(1000000);
    for (const char* name : {"Velorin Multicast", "Velorin Event Monitor"}) {
        SCOPED_TRACE(name);
        Velorin::CoThread* thread = Velorin::CoThreadMgr::getInstance().find(name);
        ASSERT_NE(nullptr, thread);
        EXPECT_EQ(0, thread->cancel());
        EXPECT_FALSE(thread->isRunning());
    }
    ASSERT_TRUE(VelorinClientUninit());
    EXPECT_TRUE(libraryThreads(false));
    EXPECT_FALSE(threadExists("Velorin Multicast"));
}

TEST(LibrarySettings, CancelledThreadsUnwind)
{
    VelorinTest::runIsolatedCase("LibraryChild.DISABLED_CancelledThreadsUnwind");
}
#endif

// Request tracing (KZ_VELORIN_TRACE) is decided at load: off by default and
// for "0", "false" and "FALSE", on for any other text; setting the variable
// later changes nothing.
TEST_F(Library, DISABLED_TraceSettingInChild)
{
    const char* setting = getenv("KZ_VELORIN_TRACE");
    const std::string text = setting ? setting : "";
    const bool expected = setting && text != "0" && text != "false" && text != "FALSE";
    clientTest::setVariable("KZ_VELORIN_TRACE", expected ? "0" : "1");

    ASSERT_TRUE(VelorinClientInit());
    VelorinTest::LogCapture capture;
    {
        VelorinClientConnection::Shared shared(serviceId());
        VelorinBaseClientAPI base(*shared.get());
        ASSERT_TRUE(base.ping(5000));
    }
    EXPECT_EQ(expected, capture.contains("Calling Ping()"));
    EXPECT_EQ(expected, capture.contains("Finished Ping() -> ''"));
}

TEST(LibrarySettings, TraceIsReadAtLoad)
{
    const char* const values[] = {nullptr, "0", "false", "FALSE", "no", "1"};
    for (const char* value : values) {
#ifdef _WIN32
        const std::string setting = std::string("KZ_VELORIN_TRACE") + (value ? std::string("=") + value : "");
        runChildWithSetting("Library.DISABLED_TraceSettingInChild", setting.c_str());
#else
        VelorinTest::ChildEnv env;
        if (value)
            env.push_back({"KZ_VELORIN_TRACE", value});
        const VelorinTest::ChildResult r =
            VelorinTest::runChild("Library.DISABLED_TraceSettingInChild", env, {"KZ_VELORIN_TRACE"});
        EXPECT_TRUE(r.exitedWith(0)) << (value ? value : "(unset)") << "\n" << r.output;
        EXPECT_NE(std::string::npos, r.output.find("[  PASSED  ] 1 test")) << r.output;
#endif
    }
}

} // namespace
