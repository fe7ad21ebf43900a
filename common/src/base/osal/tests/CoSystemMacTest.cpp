// The macOS system facts, over the stand-in's sysctl and Mach queries
// (their call log shows which queries a call makes).
#include "CoSystem.h"

#include "macStandin/hooks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Velorin;

namespace {

// These strings have the exact form of the call log entries. They serve both as expected log
// contents and as the keys that tell failCalls() which query to fail.
const char* const kTotal = "sysctl 6 24";
const char* const kPageSize = "host_page_size";
const char* const kVmStats = "host_statistics64 4 38";
const char* const kSwap = "sysctl 2 5";

// The calls made by one getSystemMemoryInfo with only figure `which` asked
// (-1: all eight).
std::vector<std::string> callsFor(int which, uint64_t (&v)[8], bool& ok)
{
    // The value 12345 marks a slot as untouched, so the caller can tell a figure that was written
    // from one that was left alone.
    std::fill(v, v + 8, 12345);
    uint64_t* p[8];
    // A figure that is not asked for gets a null pointer. With which = 2, p[2] is the sole
    // non-null argument.
    for (int i = 0; i < 8; ++i)
        p[i] = which < 0 || which == i ? &v[i] : nullptr;
    // The log is emptied just before the call, so what is returned belongs to this one call.
    MacStandin::clearCallLog();
    ok = CoSystem::getSystemMemoryInfo(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
    return MacStandin::callLog();
}

// Injected failures are shared by the whole process. Clearing them in a destructor keeps them from
// leaking into later checks, even when a fatal assertion leaves the test early.
struct ClearFailures {
    ~ClearFailures() { MacStandin::clearFailures(); }
};

} // namespace

TEST(CoSystemMac, EachFigureAsksOnlyWhatItNeeds)
{
    // The expected lists also fix the order of the queries. Figure 2 is the total minus figure 1,
    // so it needs the queries of both. The three swap figures share one query, and asking for all
    // eight makes each query once, not once per figure.
    struct Case {
        int which;
        std::vector<std::string> calls;
    } const cases[] = {
        {0, {kTotal}},
        {1, {kPageSize, kVmStats}},
        {2, {kTotal, kPageSize, kVmStats}},
        {3, {kPageSize, kVmStats}},
        {4, {kPageSize, kVmStats}},
        {5, {kSwap}},
        {6, {kSwap}},
        {7, {kSwap}},
        {-1, {kTotal, kPageSize, kVmStats, kSwap}},
    };
    for (const Case& c : cases) {
        uint64_t v[8];
        bool ok = false;
        EXPECT_EQ(c.calls, callsFor(c.which, v, ok)) << "figure " << c.which;
        EXPECT_TRUE(ok) << "figure " << c.which;
        for (int i = 0; i < 8; ++i) {
            // The case with which = -1 asks for everything, so there is no untouched slot to
            // check.
            if (c.which >= 0 && i != c.which) {
                EXPECT_EQ(12345u, v[i]) << "figure " << i << " was not asked";
            }
        }
    }

    uint64_t v[8];
    bool ok = false;
    callsFor(-1, v, ok);
    const uint64_t physical = static_cast<uint64_t>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE);
    EXPECT_EQ(physical, v[0]);
    EXPECT_GT(v[1], 0u);
    EXPECT_EQ(v[0] - v[1], v[2]);
    EXPECT_LE(v[3], v[1]);
    EXPECT_EQ(v[5], v[6] + v[7]);
    // Shifting right by 20 turns bytes into megabytes: 17179869184 bytes give 16384.
    EXPECT_EQ(physical >> 20, CoSystem::getPhysicalMemorySizeInMegaBytes());
    EXPECT_FALSE(CoSystem::getSystemMemoryInfo(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                               nullptr));
}

TEST(CoSystemMac, OneFailingQueryGivesZerosAndFalse)
{
    // One failed query spoils the whole result: when just the swap query fails, the total and the
    // memory figures must also come back as 0.
    for (const char* call : {kTotal, kPageSize, kVmStats, kSwap}) {
        // Declared inside the loop so that the failure is lifted at the end of each pass, leaving
        // one failing query at a time.
        ClearFailures clear;
        MacStandin::failCalls(call, EIO);
        uint64_t v[8];
        bool ok = true;
        callsFor(-1, v, ok);
        EXPECT_FALSE(ok) << call;
        EXPECT_EQ(std::vector<uint64_t>(8, 0), std::vector<uint64_t>(v, v + 8)) << call;
    }
    ClearFailures clear;
    MacStandin::failCalls(kTotal, EIO);
    EXPECT_EQ(0u, CoSystem::getPhysicalMemorySizeInMegaBytes());
}

TEST(CoSystemMac, ProcessMemory)
{
    EXPECT_FALSE(CoSystem::getProcessMemoryInfo(nullptr, nullptr));

    uint64_t size = 0, resident = 0;
    MacStandin::clearCallLog();
    ASSERT_TRUE(CoSystem::getProcessMemoryInfo(&size, &resident));
    // Both sizes come from a single task_info call.
    EXPECT_EQ(std::vector<std::string>{"task_info 20 12"}, MacStandin::callLog());
    EXPECT_GT(resident, 0u);
    EXPECT_GE(size, resident);

    ClearFailures clear;
    MacStandin::failCalls("task_info", EIO);
    // Starting from 7 shows that the failing call really writes the zeros.
    size = resident = 7;
    EXPECT_FALSE(CoSystem::getProcessMemoryInfo(&size, &resident));
    EXPECT_EQ(0u, size);
    EXPECT_EQ(0u, resident);
    EXPECT_FALSE(CoSystem::getProcessMemoryInfo(nullptr, &resident));
}

// Processors and the page size are asked once and kept; each death test
// re-runs the program, so the child starts with nothing kept.
TEST(CoSystemMacDeathTest, ProcessorsAreAskedOnceAndFallBackToOne)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The fallback value 1 is kept as well: once the failure is lifted, the second call still
    // gives 1 and makes no query. Exit status 1 points to the first call and 2 to the second.
    EXPECT_EXIT(
        {
            MacStandin::failCalls("sysctl 6 25", EIO);
            if (CoSystem::getNumLogicalProcessors() != 1)
                _exit(1);
            MacStandin::clearFailures();
            MacStandin::clearCallLog();
            if (CoSystem::getNumLogicalProcessors() != 1 || !MacStandin::callLog().empty())
                _exit(2);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    // A second child is needed because the first has already stored its processor count.
    EXPECT_EXIT(
        {
            const long online = sysconf(_SC_NPROCESSORS_ONLN);
            if (CoSystem::getNumLogicalProcessors() != online)
                _exit(1);
            MacStandin::clearCallLog();
            if (CoSystem::getNumLogicalProcessors() != online || !MacStandin::callLog().empty())
                _exit(2);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(sysconf(_SC_PAGESIZE), CoSystem::getPageSize());
}
