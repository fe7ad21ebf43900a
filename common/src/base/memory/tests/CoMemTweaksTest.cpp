/*
 * Checks how version texts are split into numbers and which versions lead apply() to the one-arena
 * setting. The cases go from fixed texts to the version of the running C library, and end with a
 * text that must stop the process.
 */
#include "CoMemTweaks.h"

#include <gtest/gtest.h>

namespace CoMemTweaks = Velorin::CoMemTweaks;

namespace {

TEST(CoMemTweaks, VersionTextsParse)
{
    struct Case {
        const char* text;
        bool ok;
        unsigned major, minor;
    };
    const Case cases[] = {
        {"2.36", true, 2, 36},
        {"2.11", true, 2, 11},
        {"3.0-extra", true, 3, 0},
        {"2", false, 0, 0},
        {"glibc", false, 0, 0},
        {"", false, 0, 0},
        {nullptr, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        unsigned major = 0, minor = 0;
        EXPECT_EQ(c.ok, CoMemTweaks::parseVersion(c.text, major, minor));
        // The numbers are compared only after a successful parse, so a failed one may leave
        // anything in them.
        if (c.ok) {
            EXPECT_EQ(c.major, major);
            EXPECT_EQ(c.minor, minor);
        }
    }
}

TEST(CoMemTweaks, OnlyVersionsNewerThan2_11UseOneArena)
{
    EXPECT_FALSE(CoMemTweaks::limitsToOneArena(2, 11));
    EXPECT_FALSE(CoMemTweaks::limitsToOneArena(2, 5));
    // The major number decides first: 1.99 stays below 2.11 although 99 is greater than 11.
    EXPECT_FALSE(CoMemTweaks::limitsToOneArena(1, 99));
    EXPECT_TRUE(CoMemTweaks::limitsToOneArena(2, 12));
    EXPECT_TRUE(CoMemTweaks::limitsToOneArena(3, 0));
    EXPECT_FALSE(CoMemTweaks::apply("2.11"));
    EXPECT_TRUE(CoMemTweaks::apply("2.36"));
}

TEST(CoMemTweaks, TheRuntimeVersionParses)
{
    unsigned major = 0, minor = 0;
    EXPECT_TRUE(CoMemTweaks::parseVersion(CoMemTweaks::runtimeVersion(), major, minor));
}

TEST(CoMemTweaks, AnUnreadableVersionStopsTheProcess)
{
    // The statement runs in a child process, whose error output must contain "ok".
    EXPECT_DEATH(CoMemTweaks::apply("unknown"), "ok");
}

} // namespace
