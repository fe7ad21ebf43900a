/*
 * Checks how processor facts are read from cpuinfo text, how the processor type changes with
 * initialization, and whether the counter rate agrees with real time. The parsing tests write
 * small files into a temporary directory and pass the path in, so their results do not depend on
 * the machine. The tests of the initialization state run in a child process, because that state is
 * shared by the whole process.
 */
#include "osCpuInfo.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <time.h>
#include <unistd.h> // _exit (also in mingw-w64)

using Velorin::OsCpuInfo;
using VelorinTest::TempDir;

namespace {

// Reuses one file name in the given directory, so each result has to come from the latest text
// alone.
OsCpuInfo::CpuInfoText readText(TempDir& dir, const std::string& text)
{
    return OsCpuInfo::readCpuInfo(dir.write("cpuinfo", text).c_str());
}

// Widens the seconds to 64 bits before scaling, so that a narrow time_t cannot overflow: 2 s and 5
// ns give 2000000005.
int64_t monotonicNs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// Two processors as the kernel lists them.
const char* const kTwoProcessors =
    "processor\t: 0\n"
    "vendor_id\t: GenuineIntel\n"
    "cpu family\t: 6\n"
    "model\t\t: 85\n"
    "model name\t: Intel(R) Xeon(R) Gold 6148 CPU @ 2.40GHz\n"
    "stepping\t: 4\n"
    "cpu MHz\t\t: 2399.998\n"
    "flags\t\t: fpu vme mmx sse sse2 ht\n"
    "\n"
    "processor\t: 1\n"
    "vendor_id\t: GenuineIntel\n"
    "cpu family\t: 6\n"
    "model\t\t: 86\n"
    "model name\t: Intel(R) Xeon(R) Gold 6148 CPU @ 2.40GHz\n"
    "stepping\t: 7\n"
    "cpu MHz\t\t: 1000.4\n"
    "flags\t\t: fpu sse4_1\n"
    "\n";

} // namespace

// Matching by substring means that sse4_1 and ssse3 both turn on hasSSE, since each contains sse,
// while neither contains sse2.
TEST(OsCpuInfoTest, FlagsAreSubstringsOfTheFlagsLine)
{
    TempDir dir;
    struct {
        const char* line;
        bool mmx, sse, sse2, ht;
    } const cases[] = {
        {"flags\t\t: fpu mmx sse sse2 ht\n", true, true, true, true},
        {"flags\t\t: fpu sse4_1\n", false, true, false, false},
        {"flags\t\t: fpu pni ssse3\n", false, true, false, false},
        {"flags\t\t: fpu\n", false, false, false, false},
        // Only lines that begin with "flags" count.
        {"vmx flags\t: mmx sse sse2 ht\n", false, false, false, false},
    };
    for (const auto& c : cases) {
        const OsCpuInfo::CpuInfoText info = readText(dir, c.line);
        EXPECT_EQ(c.mmx, info.hasMMX) << c.line;
        EXPECT_EQ(c.sse, info.hasSSE) << c.line;
        EXPECT_EQ(c.sse2, info.hasSSE2) << c.line;
        EXPECT_EQ(c.ht, info.hasHT) << c.line;
    }
}

// The value is rounded in megahertz and then scaled: 999.5 becomes 1000 and so 1000000000 Hz,
// while 1000.4 drops to the same figure. A value that is not a number, is negative or is absent
// gives 0.
TEST(OsCpuInfoTest, ClockIsRoundedToWholeMegahertz)
{
    TempDir dir;
    struct {
        const char* line;
        uint64_t hz;
    } const cases[] = {
        {"cpu MHz\t\t: 2399.998\n", 2400000000u},
        {"cpu MHz\t\t: 1000.4\n", 1000000000u},
        {"cpu MHz\t\t: 999.5\n", 1000000000u},
        {"cpu MHz\t\t: unknown\n", 0},
        {"cpu MHz\t\t: -5\n", 0},
        {"cpu MHz\t\t\n", 0},
        {"processor\t: 0\n", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.hz, readText(dir, c.line).clockHz) << c.line;
}

// Values of processor 1 replace those of processor 0 instead of being merged: mmx and sse2 appear
// only in the first block and end up false, and hasSSE stays true through sse4_1.
TEST(OsCpuInfoTest, LastProcessorWins)
{
    TempDir dir;
    const std::string path = dir.write("cpuinfo", kTwoProcessors);
    const OsCpuInfo::CpuInfoText info = OsCpuInfo::readCpuInfo(path.c_str());
    EXPECT_FALSE(info.hasMMX);
    EXPECT_TRUE(info.hasSSE);
    EXPECT_FALSE(info.hasSSE2);
    EXPECT_EQ(1000000000u, info.clockHz);

    int family = -1, model = -1, stepping = -1;
    OsCpuInfo::getDetailedTypeFrom(path.c_str(), nullptr, &family, &model, &stepping);
    EXPECT_EQ(6, family);
    EXPECT_EQ(86, model);
    EXPECT_EQ(7, stepping);
}

TEST(OsCpuInfoTest, DetailedTypeFillsOnlyWhatIsAskedAndFound)
{
    TempDir dir;
    // The model name line follows the model line and ends in 99, so 85 shows that it is not taken
    // for the model.
    const std::string one = dir.write("one",
                                      "cpu family\t: 6\n"
                                      "model\t\t: 85\n"
                                      "model name\t: Some CPU model 99\n"
                                      "stepping\t: 4\n");
    int family = -1, model = -1, stepping = -1;
    OsCpuInfo::getDetailedTypeFrom(one.c_str(), nullptr, &family, &model, &stepping);
    EXPECT_EQ(6, family);
    EXPECT_EQ(85, model);
    EXPECT_EQ(4, stepping);

    int onlyModel = -1;
    OsCpuInfo::getDetailedTypeFrom(one.c_str(), nullptr, nullptr, &onlyModel, nullptr);
    EXPECT_EQ(85, onlyModel);

    // Missing or unreadable fields leave their targets alone.
    const std::string odd = dir.write("odd", "model name\t: X\nstepping\t: unknown\n");
    family = model = stepping = -7;
    OsCpuInfo::getDetailedTypeFrom(odd.c_str(), nullptr, &family, &model, &stepping);
    EXPECT_EQ(-7, family);
    EXPECT_EQ(-7, model);
    EXPECT_EQ(-7, stepping);
    OsCpuInfo::getDetailedTypeFrom(dir.missing("none").c_str(), nullptr, &family, &model, &stepping);
    EXPECT_EQ(-7, family);
}

TEST(OsCpuInfoTest, TypeIsUnknownUntilInitialized)
{
    // A fresh process, whatever this one has initialized already.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reports through its exit code, because a failed expectation there would not reach
    // this process. The type starts as IA64 so that reading UNKNOWN proves getDetailedType wrote
    // it even before initialization.
    EXPECT_EXIT(
        {
            bool ok = !OsCpuInfo::initialized() && OsCpuInfo::getType() == OsCpuInfo::UNKNOWN &&
                      std::string("UNKNOWN") == OsCpuInfo::getTypeName();
            OsCpuInfo::Type type = OsCpuInfo::IA64;
            OsCpuInfo::getDetailedType(&type, nullptr, nullptr, nullptr);
            ok = ok && type == OsCpuInfo::UNKNOWN;
            OsCpuInfo::initialize();
            OsCpuInfo::getDetailedType(&type, nullptr, nullptr, nullptr);
            ok = ok && OsCpuInfo::initialized() && type == OsCpuInfo::IA32 &&
                 std::string("IA32") == OsCpuInfo::getTypeName();
            _exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Without a readable file the flags stay false, yet the type and a positive counter frequency are
// still set.
TEST(OsCpuInfoTest, MissingCpuInfoStillGivesACounterRate)
{
    // A fresh process, whatever this one has initialized already.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            OsCpuInfo::initializeFrom("/nonexistent/cpuinfo");
            const bool ok = OsCpuInfo::initialized() && OsCpuInfo::getType() == OsCpuInfo::IA32 &&
                            !OsCpuInfo::hasMMX() && !OsCpuInfo::hasSSE() &&
                            OsCpuInfo::getHwCounterFrequency() > 0;
            _exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(OsCpuInfoTest, CounterRateMatchesTheMonotonicClock)
{
    const double rate = static_cast<double>(OsCpuInfo::getHwCounterFrequency());
    ASSERT_GT(rate, 0);
    // Both pairs read the counter first and the clock second, so the small delay between the reads
    // largely cancels out.
    const uint64_t c0 = OsCpuInfo::getHwCounterValue();
    const int64_t t0 = monotonicNs();
    struct timespec pause = {0, 300 * 1000 * 1000};
    // An interrupted nanosleep stores the time left in pause, so the loop sleeps only the rest.
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
    const uint64_t c1 = OsCpuInfo::getHwCounterValue();
    const int64_t t1 = monotonicNs();
    const double seconds = static_cast<double>(t1 - t0) / 1e9;
    const double counted = static_cast<double>(c1 - c0) / rate;
    // The allowance is a tenth of the measured time, about 0.03 s for the 0.3 s pause.
    EXPECT_NEAR(seconds, counted, seconds * 0.1);
}
