/*
 * Checks that the global operator<< for long and unsigned long writes plain decimal whatever base,
 * showbase or showpos the stream has, yet keeps width and fill, and that the range-check hook
 * simply returns off a development host.
 */
#include <gtest/gtest.h>

#include <climits>
#include <iomanip>
#include <sstream>
#include <string>

#include "floatUtil.h"
#include "macros.h"

TEST(FloatUtil, IntegerOutputIgnoresNumberFormatting)
{
    struct Case {
        long value;
        std::ios_base::fmtflags flags;
        std::string expected;
    } cases[] = {
        {-42, std::ios_base::hex, "-42"},
        {255, std::ios_base::hex | std::ios_base::showbase, "255"},
        {42, std::ios_base::showpos, "42"},
        // long is 64 bits on Linux, 32 on Windows.
        {LONG_MIN, std::ios_base::oct, std::to_string(LONG_MIN)},
        {LONG_MAX, std::ios_base::dec, std::to_string(LONG_MAX)},
    };
    for (const Case& c : cases) {
        std::ostringstream os;
        // The mask clears the old base and sign flags first. A standard insertion would give 0xff
        // for 255 and +42 for 42; the qualified call below picks the global operator, not the
        // stream's member.
        os.setf(c.flags, std::ios_base::basefield | std::ios_base::showbase | std::ios_base::showpos);
        ::operator<<(os, c.value);
        EXPECT_EQ(c.expected, os.str());
    }

    std::ostringstream os;
    os << std::hex;
    ::operator<<(os, ULONG_MAX);
    os << ' ';
    ::operator<<(os, 0ul);
    EXPECT_EQ(std::to_string(ULONG_MAX) + " 0", os.str());
}

TEST(FloatUtil, IntegerOutputKeepsWidthAndFill)
{
    std::ostringstream os;
    // -42 takes three of the six columns, so three fill characters go in front.
    os << std::setw(6) << std::setfill('*') << std::right;
    ::operator<<(os, -42L);
    EXPECT_EQ("***-42", os.str());
}

TEST(FloatUtil, RangeHookDoesNothingOffTheDevelopmentSite)
{
    // On a development host a failing check can abort the whole test program.
    if (Velorin::kzIsKestova())
        GTEST_SKIP() << "this host is a development site";
    Velorin::FloatUtil::ThrowAssertionFailed<double, false>::throwAssertionFailed(
        __FILE__, __LINE__, "v", " <= ", "max", 2.0, 1.0, 0.0);
    Velorin::FloatUtil::ThrowAssertionFailed<uint8_t, true>::throwAssertionFailed(
        __FILE__, __LINE__, nullptr, nullptr, nullptr, 1, 2, 3);
    SUCCEED();
}
