#include "CoUmask.h"

#include "childProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using Velorin::CoUmask;

// Each case runs in a forked child: the mask belongs to the whole process.
using VelorinTest::inChild;

TEST(Umask, GuardSetsAndRestoresTheMask)
{
    int rc = inChild([] {
        CoUmask::setCurrent(022);
        if (CoUmask::getCurrent() != 022 || CoUmask::getCurrent() != 022) // reading leaves it in force
            return 1;
        {
            CoUmask::Guard guard(077);
            if (CoUmask::getCurrent() != 077 || CoUmask::getInitial() != 077)
                return 2;
            {
                CoUmask::Guard inner(0);
                if (CoUmask::getCurrent() != 0)
                    return 3;
            }
            if (CoUmask::getCurrent() != 077)
                return 4;
        }
        if (CoUmask::getCurrent() != 022 || CoUmask::getInitial() != 022)
            return 5;
        // The process mask really is the one reported.
        mode_t actual = ::umask(0);
        return actual == 022 ? 0 : 6;
    });
    EXPECT_EQ(0, rc);
}

// Run by the test below in a fresh process whose mask was set before start.
TEST(Umask, DISABLED_InitialMaskChild)
{
    const char* expected = std::getenv("VELORIN_UMASK_EXPECTED");
    ASSERT_NE(nullptr, expected);
    EXPECT_EQ(std::strtoul(expected, 0, 8), CoUmask::getInitial());
    EXPECT_EQ(std::strtoul(expected, 0, 8), CoUmask::getCurrent());
}

TEST(Umask, InitialIsTheMaskAtLoad)
{
    mode_t saved = ::umask(027);
    VelorinTest::ChildResult r =
        VelorinTest::runChild("Umask.DISABLED_InitialMaskChild", {{"VELORIN_UMASK_EXPECTED", "027"}});
    ::umask(saved);
    EXPECT_TRUE(r.exitedWith(0)) << r.output;
}
