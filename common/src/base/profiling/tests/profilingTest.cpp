/*
 * Checks the counter, the timers, the profiler, the sleepers and the set-up of the services.
 * Timing tests sleep for a known time and compare against a bound slightly below it; upper bounds,
 * where given, are very wide, so that a busy machine does not fail them. Exact values are expected
 * where no clock reading enters the result, as in conversions, printed text and untouched timers.
 */
#include "hwProfiler.h"
#include "intervalTimer.h"
#include "prProcessTimes.h"
#include "sleeper.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <chrono>
#include <ctime>
#include <iomanip>
#include <memory>
#include <type_traits>
#include <sstream>
#include <thread>

#if defined(VELORIN_PLATFORM_WINDOWS)
#include "sleeperWindows.h"
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

// Each halving adds one to the shift: 10000000000 goes through 5000000000 and 2500000000 to
// 1250000000, hence 3. The rows 2147483647 and 2147483648 pin the limit, as the largest 31-bit
// value is kept and the next one is halved.
TEST(HwCounter, FrequencyIsHalvedUntilItFitsThirtyOneBits)
{
    struct Case {
        uint64_t frequency;
        int shift;
        int numerator;
    } cases[] = {
        {3000000000ull, 1, 1500000000},
        {2147483647ull, 0, 2147483647},
        {2147483648ull, 1, 1073741824},
        {1000000000ull, 0, 1000000000},
        {10000000000ull, 3, 1250000000},
    };
    for (const Case& c : cases) {
        std::unique_ptr<HwCounterIA32> counter(HwCounterIA32::create(c.frequency));
        EXPECT_EQ(c.shift, counter->shift()) << c.frequency;
        EXPECT_EQ(c.numerator, counter->rateNumerator()) << c.frequency;
        EXPECT_EQ(1, counter->rateDenominator());
        EXPECT_DOUBLE_EQ(1.0 / c.numerator, counter->resolution());
    }

    // The rate is halved once to 1500000000, so going from that stamp back to 0 is exactly one
    // second backwards, and one cycle lasts 1 / 1500000000 s.
    std::unique_ptr<HwCounterIA32> counter(HwCounterIA32::create(3000000000ull));
    // Differences are signed.
    EXPECT_DOUBLE_EQ(-1.0, counter->getSeconds(1500000000u, 0));
    std::ostringstream os;
    counter->dump(os);
    EXPECT_EQ("HwCounterIA32:\nRate         = 1500000000/1\nCycle        = 6.66667e-10 seconds\n", os.str());
}

TEST(HwCounter, MeasuredCounterAdvancesWithTheClock)
{
    HwCounter::initialize();
    ASSERT_NE(nullptr, HwCounter::getTheHwCounter());
    const HwCounterEng::TimeStamp a = HwCounter::timeStamp();
    sleepMs(50);
    const HwCounterEng::TimeStamp b = HwCounter::timeStamp();
    const double seconds = HwCounter::seconds(a, b);
    // The lower bound leaves 10 % of the 50 ms for error in the measured rate; the upper one
    // catches a rate that is wrong by orders of magnitude.
    EXPECT_GE(seconds, 0.045);
    EXPECT_LT(seconds, 30.0);
}

TEST(HwIntervalTimer, IntervalNeedsStartThenStop)
{
    HwIntervalTimer t("t");
    EXPECT_FALSE(t.hasStarted());
    t.stop();  // before start: nothing
    EXPECT_EQ(0.0, t.timeInterval());
    EXPECT_FALSE(t.hasStarted());

    t.start();
    // _start is set while _stop is still 0, and a stop below the start counts as no interval.
    EXPECT_EQ(0.0, t.timeInterval());  // not stopped yet
    sleepMs(20);
    EXPECT_GE(t.sinceStart(), 0.019);
    t.stop();
    EXPECT_GE(t.timeInterval(), 0.019);
    EXPECT_LT(t.timeInterval(), 30.0);
    EXPECT_STREQ("t", t.getName());
}

TEST(Timer, AccumulatesIntervalsUntilReset)
{
    Timer<TodIntervalTimer> timer("acc");
    EXPECT_EQ(0.0, timer.getSeconds());
    timer.stop();  // not running: adds nothing
    EXPECT_EQ(0.0, timer.getSeconds());

    for (int i = 0; i < 2; ++i) {
        timer.start();
        sleepMs(100);
        timer.stop();
    }
    const double total = timer.getSeconds();
    // Both sleeps of 100 ms must be in the total, less 1 ms of tolerance; keeping only the last
    // interval would give about 0.1.
    EXPECT_GE(total, 0.199);
    EXPECT_LT(total, 30.0);
    // A repeated stop() must not add the last interval again.
    timer.stop();
    EXPECT_EQ(total, timer.getSeconds());

    timer.start();
    sleepMs(10);
    EXPECT_GT(timer.getSeconds(), total);  // the running interval counts
    // Reset on a running timer must also mark it stopped, or getSeconds() would go on adding the
    // time since start().
    timer.reset();
    EXPECT_EQ(0.0, timer.getSeconds());

    Timer<HwIntervalTimer> hw("hw");
    hw.start();
    sleepMs(20);
    hw.stop();
    EXPECT_GE(hw.getSeconds(), 0.019);
}

TEST(Timer, PrintsNameAndTotal)
{
    Timer<TodIntervalTimer> named("load");
    std::ostringstream os;
    os << named;
    EXPECT_EQ("Timer load: Total = 0", os.str());
    EXPECT_TRUE(os.good());

    // The name defaults to null, which the output operator answers by failing the stream.
    Timer<TodIntervalTimer> unnamed;
    std::ostringstream bad;
    bad << unnamed;
    EXPECT_TRUE(bad.fail());
}

TEST(HwProfiler, StatisticsOverCycles)
{
    HwProfiler p("cycles");
    EXPECT_EQ(0.0, p.averageTime());
    EXPECT_EQ(0.0, p.standardDeviation());
    EXPECT_EQ(DBL_MAX, p.minTime());

    // A cycle ended without a start counts with no time.
    p.endCycle();
    EXPECT_EQ(1, p.cycles());
    EXPECT_EQ(0.0, p.totalTime());
    EXPECT_EQ(0.0, p.standardDeviation());  // one cycle

    p.reset();
    // One start() is enough for both cycles, because endCycle() opens the next one: the first
    // lasts about 10 ms and the second about 30 ms. Their different lengths make the minimum
    // differ from the maximum and the deviation exceed 0.
    p.start();
    sleepMs(10);
    p.endCycle();
    sleepMs(30);
    p.endCycle();
    EXPECT_EQ(2, p.cycles());
    EXPECT_GE(p.minTime(), 0.009);
    EXPECT_GE(p.maxTime(), 0.029);
    EXPECT_LT(p.minTime(), p.maxTime());
    EXPECT_DOUBLE_EQ(p.totalTime() / 2, p.averageTime());
    EXPECT_GT(p.standardDeviation(), 0.0);

    // A pause keeps the time so far and is not counted twice.
    p.reset();
    p.start();
    sleepMs(20);
    p.stop();
    const double kept = p.currentCycleTime();
    EXPECT_GE(kept, 0.019);
    // These 50 ms fall into the pause, so neither the running cycle nor the total may grow by
    // them.
    sleepMs(50);
    EXPECT_DOUBLE_EQ(kept, p.sinceCycleStart());
    p.endCycle();
    EXPECT_DOUBLE_EQ(kept, p.totalTime());
    EXPECT_EQ(0.0, p.currentCycleTime());
}

TEST(HwProfiler, PrintsOneAlignedLinePerStatistic)
{
    HwProfiler p("Async resolve time");
    std::ostringstream os;
    // The stream arrives right aligned and filled with '*'. The table must still come out left
    // aligned with blanks, and the caller's settings must be in place again afterwards.
    os << std::right << std::setfill('*');
    os << p;
    const std::string expected = "Profiler Async resolve time:\n"
                                 "        Nb of cycles:   0\n"
                                 "        Total time:     0\n"
                                 "        Average time:   0\n"
                                 "        Minimum time:   1.79769e+308\n"
                                 "        Maximum time:   0\n"
                                 "        Standard dev:   0\n"
                                 "        Current time:   0\n"
                                 "\n";
    EXPECT_EQ(expected, os.str());
    EXPECT_EQ('*', os.fill());
    EXPECT_TRUE(os.flags() & std::ios::right);
    // stats() must give the same text as the output operator.
    EXPECT_EQ(expected, p.stats());
}

// The global profiling classes are reachable in the base layer's namespace.
static_assert(std::is_same<Velorin::Sleeper, ::Sleeper>::value, "Velorin::Sleeper");
static_assert(std::is_same<Velorin::PrProcessTimes, ::PrProcessTimes>::value, "Velorin::PrProcessTimes");
static_assert(std::is_same<Velorin::TodIntervalTimer, ::TodIntervalTimer>::value, "Velorin::TodIntervalTimer");

#if !defined(VELORIN_PLATFORM_WINDOWS)
TEST(SleeperUNIX, SleepsAndRefusesNegativeTimes)
{
    SleeperUNIX s;
    EXPECT_TRUE(s.sleep(0));
    EXPECT_FALSE(s.sleep(-1));
    // -0.5 would be cut to 0 whole seconds by a plain cast, so this checks that the sign is tested
    // on the full value.
    EXPECT_FALSE(s.sleep(-0.5));

    auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(s.sleepIfPossible(0.02));
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(20));

    // time() drops the fraction of a second, which the tolerance of 2 s covers along with the
    // delay between the two readings.
    EXPECT_NEAR(static_cast<double>(time(nullptr)), s.getCurrentTime(), 2.0);
    EXPECT_GT(s.getResolution(), 0.0);
}
#endif

namespace {

// Seconds per tick of the process times.
double processTimesResolution()
{
#if defined(VELORIN_PLATFORM_WINDOWS)
    DWORD adjustment = 0, increment = 0;
    BOOL disabled = FALSE;
    GetSystemTimeAdjustment(&adjustment, &increment, &disabled);
    return increment * 1e-7;
#else
    return 1.0 / sysconf(_SC_CLK_TCK);
#endif
}

} // namespace

TEST(ProfilingInit, SetsUpAndTearsDownTheProcessServices)
{
    ProfilingInit::performInitialize();
    // The second call must change nothing. Calls are not counted either: the single
    // performFinalize() below takes everything down.
    ProfilingInit::performInitialize();
    ASSERT_NE(nullptr, Sleeper::getInstance());
    ASSERT_NE(nullptr, Sleeper::getHighResInstance());
#if defined(VELORIN_PLATFORM_WINDOWS)
    EXPECT_NE(Sleeper::getInstance(), Sleeper::getHighResInstance());
    EXPECT_NE(nullptr, dynamic_cast<SleeperHighResWindows*>(Sleeper::getHighResInstance()));
#else
    EXPECT_EQ(Sleeper::getInstance(), Sleeper::getHighResInstance());
#endif
    EXPECT_NE(nullptr, HwCounter::getTheHwCounter());
    // The expected value is asked from the system directly, so this fails if initialize() left the
    // resolution at 0.
    EXPECT_DOUBLE_EQ(processTimesResolution(), PrProcessTimes::resolution());

    PrProcessTimer timer;
    timer.start();
    // volatile keeps the loop's additions from being optimised away, so the process does use
    // processor time during the 100 ms.
    volatile double sink = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    while (std::chrono::steady_clock::now() < end)
        sink = sink + 1.0;
    timer.stop();
    // Only a bound of 0 is asked for, since the times advance in steps of the system's tick and
    // need not match the 100 ms.
    EXPECT_GE(timer.realTime(), 0.0);
    EXPECT_GE(timer.cpuTime(), 0.0);
    EXPECT_DOUBLE_EQ(timer.cpuKernelTime() + timer.cpuUserTime(), timer.cpuTime());

    ProfilingInit::performFinalize();
    EXPECT_EQ(nullptr, Sleeper::getInstance());
    EXPECT_EQ(nullptr, Sleeper::getHighResInstance());
    EXPECT_EQ(nullptr, HwCounter::getTheHwCounter());
    // A second finalize finds the flag already cleared and returns at once.
    ProfilingInit::performFinalize();
}
