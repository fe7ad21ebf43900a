/*
 * Checks the wall clock reading, the splitting and formatting of times, and the sleep function
 * against the system's own clocks. Times are microseconds since the epoch in an unsigned 64-bit
 * value, and the text functions go through local time, so tests that expect fixed text set the
 * zone to UTC first. Sleeps are measured with the steady clock, which does not jump when the wall
 * clock is set. Their upper bounds are wide so that a busy machine does not fail them.
 */
#include "CoTime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <thread>

using namespace Velorin;

namespace {

int64_t elapsedMs(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now() - since)
        .count();
}

void useUtc()
{
    ::setenv("TZ", "UTC", 1);
    ::tzset();
}

// An empty body is enough, as delivery alone interrupts a sleep. Without a handler, SIGUSR1 would
// end the process.
extern "C" void ignoreSignal(int) {}

} // namespace

TEST(CoTime, GetTimeIsMicrosecondsOfTheWallClock)
{
    // time() reads the coarse clock, which may still show the previous
    // second when the fine clock has passed it: compare with the fine clock.
    auto seconds = [] {
        timespec ts{};
        ::clock_gettime(CLOCK_REALTIME, &ts);
        return static_cast<uint64_t>(ts.tv_sec);
    };
    // The reading is bracketed by two readings of the same clock, so a second that turns in
    // between does no harm.
    const uint64_t before = seconds();
    const uint64_t now = CoTime::getTime();
    const uint64_t after = seconds();
    EXPECT_GE(now / 1000000u, before);
    EXPECT_LE(now / 1000000u, after);
}

TEST(CoTime, MillisecondFieldOfATime)
{
    struct Case { uint64_t t; int ms; };
    // The result is t / 1000 % 1000: 1234567 gives 1234 and then 234, while 999 microseconds give
    // 0. UINT64_MAX gives 18446744073709551 and then 551, which would go wrong if the time were
    // treated as signed.
    const Case cases[] = {
        {1234567, 234}, {999, 0}, {1500000, 500}, {0, 0}, {999999, 999},
        {1609459200000000ull + 7000, 7}, {UINT64_MAX, 551},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.ms, CoTime::getMsFromTime(c.t)) << c.t;
    }
}

TEST(CoTime, LocalTimeDropsTheMicroseconds)
{
    useUtc();
    tm a, b;
    // The two structures start with different bytes, so a field that getLocalTime() left unset
    // would differ between them.
    std::memset(&a, 0x55, sizeof(a));
    std::memset(&b, 0x11, sizeof(b));
    CoTime::getLocalTime(1999999, a);
    CoTime::getLocalTime(1000000, b);
    EXPECT_EQ(std::mktime(&a), std::mktime(&b));
    // 1999999 microseconds is second 1: the fraction is cut off, not rounded up. tm_year counts
    // from 1900, so 70 is 1970.
    EXPECT_EQ(1, a.tm_sec);
    EXPECT_EQ(70, a.tm_year);

    tm newYear;
    CoTime::getLocalTime(1609459200000000ull + 999999, newYear);
    EXPECT_EQ(121, newYear.tm_year);
    EXPECT_EQ(0, newYear.tm_mon);
    EXPECT_EQ(1, newYear.tm_mday);
    EXPECT_EQ(0, newYear.tm_hour);
    EXPECT_EQ(0, newYear.tm_sec);
}

TEST(CoTime, TimeAndDateTextDefaultsAndFormats)
{
    useUtc();
    // The 999999 extra microseconds must not push the seconds from 07 to 08.
    const uint64_t t = 1797429787ull * 1000000u + 999999u; // 2026-12-16 14:03:07 UTC
    EXPECT_EQ("14:03:07", CoTime::getTimeStr(t, nullptr));
    EXPECT_EQ("12/16/26", CoTime::getDateStr(t, nullptr));
    // The time and date functions differ in their default format. Given a format, either one can
    // print both dates and times.
    EXPECT_EQ("2026-12-16", CoTime::getTimeStr(t, "%Y-%m-%d"));
    EXPECT_EQ("14h03", CoTime::getDateStr(t, "%Hh%M"));

    std::string out = "old";
    CoTime::getTimeStr(out, t, nullptr);
    EXPECT_EQ("14:03:07", out);
    CoTime::getDateStr(out, t, nullptr);
    EXPECT_EQ("12/16/26", out);
}

TEST(CoTime, TextThatDoesNotFitSixtyFourBytesIsEmpty)
{
    useUtc();
    // 63 characters plus the terminating null fill 64 bytes exactly; one more character no longer
    // fits, and the result is empty, not cut short.
    const std::string fits(63, 'x');
    const std::string tooLong(64, 'x');
    EXPECT_EQ(fits, CoTime::getTimeStr(0, fits.c_str()));
    EXPECT_EQ("", CoTime::getTimeStr(0, tooLong.c_str()));
    std::string out = "old";
    // The limit applies to the finished text: this format is 32 characters long but expands to 64.
    CoTime::getDateStr(out, 0, "%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y"); // 16 x 4 = 64 characters
    EXPECT_EQ("", out);
    CoTime::getCurrentDateStr(out, tooLong.c_str());
    EXPECT_EQ("", out);
}

TEST(CoTime, CurrentTextMatchesTheClock)
{
    useUtc();
    // Retry a few times in case a second boundary falls between the calls.
    bool same = false;
    for (int attempt = 0; attempt < 5 && !same; ++attempt) {
        const std::string fromClock = CoTime::getTimeStr(CoTime::getTime(), "%F %T");
        const std::string current = CoTime::getCurrentTimeStr("%F %T");
        same = fromClock == current;
    }
    EXPECT_TRUE(same);
    same = false;
    for (int attempt = 0; attempt < 5 && !same; ++attempt) {
        std::string current;
        CoTime::getCurrentDateStr(current, nullptr);
        // Compares the clock-based text, the output-parameter form and the returning form, all
        // with the default format.
        same = CoTime::getDateStr(CoTime::getTime(), nullptr) == current &&
               current == CoTime::getCurrentDateStr();
    }
    EXPECT_TRUE(same);
}

TEST(CoTime, SleepWithoutPositiveDurationOnlyYields)
{
    const auto start = std::chrono::steady_clock::now();
    CoTime::sleepMs(0);
    CoTime::sleepMs(-5);
    // Negating INT32_MIN overflows, and reading it as unsigned would mean a sleep of almost 25
    // days.
    CoTime::sleepMs(INT32_MIN);
    EXPECT_LT(elapsedMs(start), 1000);
}

TEST(CoTime, SleepSplitsSecondsAndMilliseconds)
{
    const auto start = std::chrono::steady_clock::now();
    // nanosleep() refuses a nanosecond field of 1000000000 or more, so 1500 ms has to become 1 s
    // and 500000000 ns.
    CoTime::sleepMs(1500);
    const int64_t ms = elapsedMs(start);
    EXPECT_GE(ms, 1500);
    EXPECT_LT(ms, 10000);
}

TEST(CoTime, SleepResumesAfterSignals)
{
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = ignoreSignal; // no SA_RESTART: nanosleep sees EINTR
    sigemptyset(&action.sa_mask);
    struct sigaction previous;
    ASSERT_EQ(0, ::sigaction(SIGUSR1, &action, &previous));

    std::atomic<bool> done{false};
    // The id is taken here, on the thread that will sleep, so that pthread_kill() interrupts this
    // thread and not the helper.
    const pthread_t sleeper = ::pthread_self();
    std::thread interrupter([&] {
        // Interrupt the sleep after 300 ms, then a few more times.
        for (int i = 0; i < 20 && !done; ++i) {
            // The signals come at 300 ms and then every 50 ms, the last at about 1250 ms. A sleep
            // that gave up at the first one would return well before the 2000 ms checked below.
            std::this_thread::sleep_for(std::chrono::milliseconds(i == 0 ? 300 : 50));
            if (!done) {
                ::pthread_kill(sleeper, SIGUSR1);
            }
        }
    });
    const auto start = std::chrono::steady_clock::now();
    CoTime::sleepMs(2000);
    const int64_t ms = elapsedMs(start);
    done = true;
    // The helper must have finished before the old disposition returns, or a late SIGUSR1 could
    // end the process.
    interrupter.join();
    ::sigaction(SIGUSR1, &previous, nullptr);

    EXPECT_GE(ms, 2000);
    EXPECT_LT(ms, 15000);
}
