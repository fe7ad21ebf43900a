/*
 * Compares the answers of isSupported() with the processor flags that the Linux kernel lists in
 * /proc/cpuinfo. Both sides become a string of seven digits, one per feature in table order, so
 * one substring check covers them all. Because detection happens once per process, the cases that
 * depend on the environment run in child processes, which print their answers for the parent to
 * match.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "childProcess.h"
#include "sseUtil.h"

using Velorin::SSEUtil;
using namespace VelorinTest;

namespace {

const SSEUtil::CpuFeature kFeatures[] = {SSEUtil::CPU_SSSE3, SSEUtil::CPU_SSE4_1, SSEUtil::CPU_SSE4_2,
                                         SSEUtil::CPU_AVX,   SSEUtil::CPU_CVT16,  SSEUtil::CPU_ERMS,
                                         SSEUtil::CPU_AVX2};
// Entry i names the same feature as kFeatures[i], so both tables must change together; the
// kernel's name for CVT16 is f16c.
const char* const kCpuinfoFlags[] = {"ssse3", "sse4_1", "sse4_2", "avx", "f16c", "erms", "avx2"};

// The kernel's view of the processor's flags, as an independent oracle.
std::set<std::string> cpuinfoFlags()
{
    // If the file cannot be opened the set stays empty, and the tests skip on that.
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    std::set<std::string> flags;
    while (std::getline(in, line)) {
        if (line.compare(0, 5, "flags") == 0) {
            std::istringstream words(line.substr(line.find(':') + 1));
            std::string w;
            while (words >> w)
                flags.insert(w);
            break;
        }
    }
    return flags;
}

std::string answers()
{
    std::string s;
    for (SSEUtil::CpuFeature f : kFeatures)
        s += SSEUtil::isSupported(f) ? '1' : '0';
    return s;
}

std::string expectedAnswers(bool cvt16Disabled)
{
    std::set<std::string> flags = cpuinfoFlags();
    std::string s;
    for (size_t i = 0; i < 7; ++i) {
        bool on = flags.count(kCpuinfoFlags[i]) != 0;
        if (kFeatures[i] == SSEUtil::CPU_CVT16 && cvt16Disabled)
            on = false;
        s += on ? '1' : '0';
    }
    return s;
}

}  // namespace

#if defined(__x86_64__) || defined(__i386__)

TEST(SSEUtil, DISABLED_ChildAnswers)
{
    std::printf("first=%s\n", answers().c_str());
    // Detection is done once: switching the variable on now changes nothing.
    setenv("KZ_DISABLE_CVT16", "1", 1);
    std::printf("again=%s\n", answers().c_str());
}

TEST(SSEUtil, AnswersMatchTheProcessorOnceDetected)
{
    if (cpuinfoFlags().empty())
        GTEST_SKIP() << "no flags in /proc/cpuinfo";
    // The expected text holds only if the child starts without KZ_DISABLE_CVT16, so its name is
    // passed in the last list.
    ChildResult r = runChild("SSEUtil.DISABLED_ChildAnswers", {}, {"KZ_DISABLE_CVT16"});
    const std::string expected = expectedAnswers(false);
    EXPECT_THAT(r.output, ::testing::HasSubstr("first=" + expected + "\nagain=" + expected + "\n"));
}

TEST(SSEUtil, DisableCvt16TurnsOnlyHalfFloatOff)
{
    if (cpuinfoFlags().empty())
        GTEST_SKIP() << "no flags in /proc/cpuinfo";
    // An empty value is enough to disable it. With all seven flags present the answer goes from
    // 1111111 to 1111011.
    ChildResult r = runChild("SSEUtil.DISABLED_ChildAnswers", {{"KZ_DISABLE_CVT16", ""}});
    EXPECT_THAT(r.output, ::testing::HasSubstr("first=" + expectedAnswers(true) + "\n"));
}

#endif

TEST(SSEUtil, UnknownFeatureIsUnsupported)
{
    for (uint32_t v : {7u, 8u, 100u, 0xFFFFFFFFu})
        EXPECT_FALSE(SSEUtil::isSupported(static_cast<SSEUtil::CpuFeature>(v))) << v;
    // Compares two answers with each other rather than with a fixed value, so it holds on hosts
    // with and without SSSE3.
    EXPECT_EQ(SSEUtil::isSupported(SSEUtil::CPU_SSSE3), SSEUtil::isSimdEnabled());
}
