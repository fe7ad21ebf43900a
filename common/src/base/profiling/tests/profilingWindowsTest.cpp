// The Windows sleepers and process times.
#include "intervalTimer.h"
#include "prProcessTimes.h"
#include "sleeper.h"
#include "sleeperWindows.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

namespace {

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// If an ASSERT in SetUp fails, the test body is skipped, so the tests may use both pointers
// unchecked. TearDown still runs then.
class SleeperWindowsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ProfilingInit::performInitialize();
        normal = Sleeper::getInstance();
        highRes = Sleeper::getHighResInstance();
        ASSERT_NE(nullptr, normal);
        ASSERT_NE(nullptr, highRes);
    }
    void TearDown() override
    {
        // startTimer is static and outlives the fixture, so a test that swaps it would leave every
        // later test without a timer. Restoring it here also covers a test that failed halfway.
        SleeperHighResWindows::startTimer = &SleeperHighResWindows::startMultimediaTimer;
        ProfilingInit::performFinalize();
    }

    Sleeper* normal = nullptr;
    Sleeper* highRes = nullptr;
};

// Takes the place of SleeperHighResWindows::startTimer; 0 is the value a multimedia timer start
// gives when no timer could be set.
unsigned noTimer(unsigned, unsigned, void*)
{
    return 0;
}

} // namespace

TEST_F(SleeperWindowsTest, LessThanOneMillisecondReturnsAtOnce)
{
    for (Sleeper* s : {normal, highRes}) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(s->sleep(0.0005));
        EXPECT_TRUE(s->sleepIfPossible(0.0005));
        EXPECT_TRUE(s->sleep(0.0));
        // The limit covers the three calls of one sleeper together.
        EXPECT_LT(secondsSince(start), 0.02);
    }
}

// A negative or non-finite time, or one too long for a system wait, is
// refused at once: cast to milliseconds it would be a wait of 49 days or one
// without end.
TEST_F(SleeperWindowsTest, TimesThatCannotBeSleptAreRefusedAtOnce)
{
    // -0.0015 s is -1.5 ms, which truncates to -1 and, as an unsigned 32-bit count, becomes
    // 4294967295, the system's value for an endless wait. 4294967.295 s reaches that same count
    // from above. -1.0 s would wrap to 4294966296 ms, about 49.7 days.
    const double refused[] = {-1.0, -0.0015, -1e300, std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                              1e300, 4294967.295};
    const auto start = std::chrono::steady_clock::now();
    for (Sleeper* s : {normal, highRes}) {
        for (double seconds : refused) {
            EXPECT_FALSE(s->sleep(seconds)) << seconds;
            EXPECT_FALSE(s->sleepIfPossible(seconds)) << seconds;
        }
    }
    // One limit for all the calls on both sleepers, so even a short wait per refusal would add up
    // and show.
    EXPECT_LT(secondsSince(start), 0.5);
}

TEST_F(SleeperWindowsTest, SleepsTheAskedTime)
{
    for (Sleeper* s : {normal, highRes}) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(s->sleep(0.05));
        const double slept = secondsSince(start);
        // Allows waking up to 5 ms early, as the sleeper and the steady clock need not tick
        // together.
        EXPECT_GE(slept, 0.045);
        EXPECT_LT(slept, 1.0);
        EXPECT_GT(s->getResolution(), 0.0);
        EXPECT_LT(s->getResolution(), 1.0);
    }
    const double a = normal->getCurrentTime();
    const double b = highRes->getCurrentTime();
    // The readings are taken one after the other, so they can be close but not equal. A sleeper
    // counting from its own start or in another unit would fall outside the margin.
    EXPECT_NEAR(a, b, 0.5) << "both read the performance counter";
}

TEST_F(SleeperWindowsTest, ThreadsSleepInParallel)
{
    double slept[2] = {0.0, 0.0};
    bool ok[2] = {false, false};
    const auto start = std::chrono::steady_clock::now();
    std::thread threads[2];
    for (int i = 0; i < 2; ++i) {
        // i is captured by value because the loop changes it while the threads run. The arrays are
        // shared by reference without a lock: each thread writes its own slot, and the slots are
        // read only after both joins.
        threads[i] = std::thread([&, i] {
            Sleeper* s = Sleeper::getHighResInstance();
            const auto begin = std::chrono::steady_clock::now();
            ok[i] = s->sleep(0.2);
            slept[i] = secondsSince(begin);
        });
    }
    for (std::thread& t : threads)
        t.join();
    const double total = secondsSince(start);
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(ok[i]);
        EXPECT_GE(slept[i], 0.195);
        EXPECT_LT(slept[i], 0.35);
    }
    // Wide margins: a loaded machine may wake a sleeper late.
    EXPECT_LT(total, 0.35) << "one after the other would take 400 ms";
}

// A thread that never asked for the instance itself gets its wake-up event
// at its first sleep.
TEST_F(SleeperWindowsTest, ThreadWithoutItsOwnRequestStillSleeps)
{
    Sleeper* s = highRes;
    bool ok = false;
    double slept = 0.0;
    // Joining at once makes ok and slept, written by the other thread, ready to read below.
    std::thread([&] {
        const auto begin = std::chrono::steady_clock::now();
        ok = s->sleep(0.03);
        slept = secondsSince(begin);
    }).join();
    EXPECT_TRUE(ok);
    EXPECT_GE(slept, 0.025);
    EXPECT_LT(slept, 1.0);
}

// Without a timer, sleep falls back to the system sleep and sleepIfPossible
// declines at once: nothing waits for an event that no timer would set.
TEST_F(SleeperWindowsTest, NoTimerFallsBackOrDeclines)
{
    SleeperHighResWindows::startTimer = &noTimer;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(highRes->sleepIfPossible(0.03));
    // The limit is below the 30 ms asked for, so a call that waited first and then returned false
    // would fail here.
    EXPECT_LT(secondsSince(start), 0.02);

    start = std::chrono::steady_clock::now();
    EXPECT_TRUE(highRes->sleep(0.03));
    const double slept = secondsSince(start);
    EXPECT_GE(slept, 0.025);
    EXPECT_LT(slept, 1.0);
}

TEST(PrProcessTimesWindows, TimesBetweenSamples)
{
    PrProcessTimes::initialize();
    EXPECT_GT(PrProcessTimes::resolution(), 0.0);
    const PrProcessTimes zero;
    EXPECT_EQ(0.0, PrProcessTimes::realTime(zero, zero));

    const PrProcessTimes a = PrProcessTimes::timeSplit();
    // A sample compared with itself must give exactly zero, so no tolerance is used.
    EXPECT_EQ(0.0, PrProcessTimes::cpuTime(a, a));
    EXPECT_EQ(0.0, PrProcessTimes::realTime(a, a));
    ::Sleep(1000);
    // volatile obliges the compiler to carry out each addition, so the loop does real work for its
    // 50 ms.
    volatile double sink = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    while (std::chrono::steady_clock::now() < end)
        sink = sink + 1.0;
    const PrProcessTimes b = PrProcessTimes::timeSplit();
    // 1000 ms of sleep and 50 ms of work make 1.05 s; anything from 0.90 to 1.20 s passes.
    EXPECT_NEAR(1.05, PrProcessTimes::realTime(a, b), 0.15);
    // User and kernel time advance in coarse steps, so after so short a load either may still be
    // zero.
    EXPECT_GE(PrProcessTimes::cpuUserTime(a, b), 0.0);
    EXPECT_GE(PrProcessTimes::cpuKernelTime(a, b), 0.0);
    EXPECT_DOUBLE_EQ(PrProcessTimes::cpuUserTime(a, b) + PrProcessTimes::cpuKernelTime(a, b),
                     PrProcessTimes::cpuTime(a, b));
    // The real interval is above one second, so counting the sleep as processor time would break
    // this limit.
    EXPECT_LT(PrProcessTimes::cpuTime(a, b), 1.0) << "a sleep uses no processor time";

    const PrProcessTimes copy = b;
    EXPECT_EQ(0.0, PrProcessTimes::realTime(b, copy));
}

TEST(TodIntervalTimerWindows, MeasuresAnInterval)
{
    TodIntervalTimer timer;
    timer.start();
    ::Sleep(100);
    timer.stop();
    EXPECT_NEAR(0.1, timer.timeInterval(), 0.05);
    // Read after stop(), the time since the start must still cover at least the stopped interval.
    EXPECT_GE(timer.sinceStart(), timer.timeInterval());
}
