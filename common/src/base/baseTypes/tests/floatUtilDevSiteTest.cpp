// The range-check hook on a development host: this binary compiles the
// assertion unit with the site directory in the build tree.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "childProcess.h"
#include "floatUtil.h"

using ::testing::HasSubstr;
using namespace VelorinTest;

// The DISABLED_ prefix keeps this out of a normal run; it is run by name in a child process,
// because the hook can abort.
TEST(RangeHookChild, DISABLED_Fail)
{
    Velorin::FloatUtil::ThrowAssertionFailed<int32_t, true>::throwAssertionFailed(
        "caller.cpp", 10, "v", " < ", "limit", 5, 4, 0);
    std::printf("went on\n");
}

TEST(RangeHook, FailsADevelopmentCheckAtTheTemplateHeader)
{
    // The directory must exist before a child starts, since the host is classified once at load.
    // If it is already there mkdir fails, which does no harm here.
    mkdir(VELORIN_TEST_DEV_SITE_DIR, 0755);
    const std::vector<std::string> clean = {"KZ_ASSERT_IGNORE_ALL", "KZ_DISABLE_ASSERT_STACKS",
                                            "KZ_PROGRAM_KESTOVA_CHECK_DISABLED"};
    ChildResult ignored = runChild("RangeHookChild.DISABLED_Fail", {{"KZ_ASSERT_IGNORE_ALL", ""}}, clean);
    EXPECT_TRUE(ignored.exitedWith(0)) << ignored.output;
    EXPECT_THAT(ignored.output, ::testing::ContainsRegex(
                                    "IGNORED Assert: [^\n]*floatUtil\\.inline:[0-9]+ condition\\.c_str\\(\\) == 0\n"));
    EXPECT_THAT(ignored.output, HasSubstr("went on"));

    // With none of these variables set the check is reported with its stack, then abort() raises
    // SIGABRT.
    ChildResult failed = runChild("RangeHookChild.DISABLED_Fail", {}, clean);
    EXPECT_TRUE(failed.killedBy(SIGABRT)) << failed.output;
    EXPECT_THAT(failed.output, HasSubstr(" condition.c_str() == 0\n-------------- STACK BEGIN"));
}
