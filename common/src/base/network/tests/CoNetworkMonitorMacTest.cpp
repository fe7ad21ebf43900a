// The macOS network change monitor over the stand-in's dynamic store:
// changes are posted through its hook, failures injected into its calls.
#include "CoNetworkMonitor.h"
#include "CoThread.h"

#include "../../osal/tests/LogCapture.h"
#include "macStandin/hooks.h"

#include <SystemConfiguration/SystemConfiguration.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using Velorin::CoNetworkMonitorImpl;
using Velorin::CoThreadMgr;
using VelorinTest::LogCapture;
namespace CoMsg = Velorin::CoMsg;
// A steady clock is not moved by changes of the system time, so the measured delays stay
// meaningful.
typedef std::chrono::steady_clock Clock;

namespace {

const char* const kInterfaceKey = "State:/Network/Interface/en0/IPv4";

// Guards s_calls, which the monitor's callback fills while the test thread reads it. Both are at
// file scope because create takes a plain function, which cannot carry state.
std::mutex s_callsMutex;
std::vector<Clock::time_point> s_calls;

void recordCall()
{
    std::lock_guard<std::mutex> guard(s_callsMutex);
    s_calls.push_back(Clock::now());
}

std::vector<Clock::time_point> calls()
{
    std::lock_guard<std::mutex> guard(s_callsMutex);
    return s_calls;
}

// Waits (at most `limit`) until `n` calls were made.
bool waitForCalls(size_t n, std::chrono::milliseconds limit)
{
    // Polls every 10 ms. The count is read once more after the loop, so a call made right at the
    // deadline still counts.
    const Clock::time_point end = Clock::now() + limit;
    while (calls().size() < n && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return calls().size() >= n;
}

double secondsBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

bool monitorThreadExists()
{
    return CoThreadMgr::getInstance().find("CoNetworkMonitor (Velorin)") != nullptr;
}

// Starts a monitor and stops and deletes it at the end of the scope.
struct Monitor {
    Monitor()
    {
        {
            // Forgets the calls of earlier tests. The inner block releases the lock before start,
            // so a callback never has to wait for the constructor.
            std::lock_guard<std::mutex> guard(s_callsMutex);
            s_calls.clear();
        }
        impl.reset(CoNetworkMonitorImpl::create(&recordCall));
        impl->start();
    }
    // The destructor body runs before impl is destroyed, which gives the required order of stop
    // and then delete; the death test below shows what deleting a running monitor does.
    ~Monitor() { impl->stop(); }
    std::unique_ptr<CoNetworkMonitorImpl> impl;
};

// Removes injected failures when the scope ends, even if a failed assertion leaves the test early,
// so that they cannot reach later tests.
struct ClearFailures {
    ~ClearFailures() { MacStandin::clearFailures(); }
};

} // namespace

TEST(CoNetworkMonitorMac, RegistersTheNamesAndInterfacePatterns)
{
    Monitor monitor;
    EXPECT_EQ((std::vector<std::string>{"Setup:/System", "Setup:/Network/HostNames", "State:/Network/Global/IPv4",
                                        "State:/Network/Global/IPv6", "State:/Network/Global/DNS"}),
              MacStandin::lastNotificationKeys());
    // [^/]+ matches exactly one path component, so the key of en0 above matches without the
    // interface being named.
    EXPECT_EQ((std::vector<std::string>{"State:/Network/Interface/[^/]+/IPv4",
                                        "State:/Network/Interface/[^/]+/IPv6"}),
              MacStandin::lastNotificationPatterns());
}

TEST(CoNetworkMonitorMac, ABurstGivesOneCallTwoSecondsAfterItsFirstChange)
{
    Monitor monitor;
    // Taken before the post, so the measured delay can only be longer than the real one. The later
    // changes at about 0.4 s and 0.8 s belong to the same burst and must not add calls.
    const Clock::time_point first = Clock::now();
    MacStandin::postChangedKey(kInterfaceKey);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    MacStandin::postChangedKey("Setup:/Network/HostNames");
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    MacStandin::postChangedKey("State:/Network/Interface/en1/IPv6");

    ASSERT_TRUE(waitForCalls(1, std::chrono::seconds(10)));
    const double delay = secondsBetween(first, calls()[0]);
    EXPECT_GE(delay, 1.95);
    EXPECT_LT(delay, 3.0);
    // Nothing more for the burst.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(1u, calls().size());

    // A change 3 s after the call starts a new burst.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    const Clock::time_point second = Clock::now();
    MacStandin::postChangedKey("State:/Network/Global/DNS");
    ASSERT_TRUE(waitForCalls(2, std::chrono::seconds(10)));
    const double secondDelay = secondsBetween(second, calls()[1]);
    EXPECT_GE(secondDelay, 1.95);
    EXPECT_LT(secondDelay, 3.0);
}

TEST(CoNetworkMonitorMac, FailedRegistrationLeavesAnInactiveMonitorThatStops)
{
    struct Case {
        const char* call;
        const char* message;
    } const cases[] = {
        {"SCDynamicStoreSetNotificationKeys", "Could not register network notifications: "},
        {"SCDynamicStoreCreateRunLoopSource", "Could not create network notifications run loop: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        ClearFailures clear;
        MacStandin::failCalls(c.call, kSCStatusFailed);
        // Created before the monitor, because the error is logged during its start. The monitor's
        // inner scope then ends with a stop, which must work although registration failed.
        LogCapture log;
        {
            Monitor monitor; // start returns
            EXPECT_TRUE(log.has(CoMsg::LEVEL_ERROR, std::string(c.message) + SCErrorString(kSCStatusFailed)));
        }
        EXPECT_FALSE(monitorThreadExists());
    }
}

TEST(CoNetworkMonitorMac, StopRightAfterStartEndsTheThread)
{
    // The stop may arrive at different moments of the thread's start-up; twenty rounds give
    // several of them a chance to occur.
    for (int i = 0; i < 20; ++i) {
        std::unique_ptr<CoNetworkMonitorImpl> impl(CoNetworkMonitorImpl::create(&recordCall));
        impl->start();
        impl->stop();
    }
    EXPECT_FALSE(monitorThreadExists());
}

TEST(CoNetworkMonitorMacDeathTest, DeletingARunningMonitorAborts)
{
    // The threadsafe style runs the test binary anew for the death check instead of only forking,
    // which matters as the statement starts a thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            CoNetworkMonitorImpl* impl = CoNetworkMonitorImpl::create(&recordCall);
            impl->start();
            delete impl;
        },
        "_runLoop == 0");
}
