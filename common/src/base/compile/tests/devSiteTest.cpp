// This binary compiles the assertion unit with the development site directory
// pointing into the build tree, so the development-site behaviour can be
// tested. Every case runs in a child process, after the directory is made.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "assertTestSupport.h"
#include "childProcess.h"
#include "macros.h"

using namespace VelorinTest;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Taken out of each child's environment, so that settings of the calling shell do not change the
// results. A variable that a test passes itself is still set, because runChild adds those after
// the removal.
const std::vector<std::string> kClean = {"KZ_ASSERT_IGNORE_ALL", "KZ_DISABLE_ASSERT_STACKS",
                                         "KZ_ASSERT_STACK_SIZE", "KZ_PROGRAM_KESTOVA_CHECK_DISABLED"};

// Creates the site directory before the child starts, then runs one case: "Guard" becomes the
// filter "DevSiteChild.DISABLED_Guard".
ChildResult runOnSite(const char* test, const ChildEnv& env = {})
{
    mkdir(VELORIN_TEST_DEV_SITE_DIR, 0755);  // may exist already
    return runChild(std::string("DevSiteChild.DISABLED_") + test, env, kClean);
}

// Set and printed within the child; the parent gets the number from the output.
int devCheckLine = 0;

}  // namespace

// The counter shows whether the condition ran: 1 on a development site, 0 where the check is
// skipped.
TEST(DevSiteChild, DISABLED_ReportSite)
{
    std::printf("site=%d\n", Velorin::kzIsKestova() ? 1 : 0);
    int evaluated = 0;
    KZ_DEV_ASSERT(++evaluated > 0);
    std::printf("evaluated=%d\n", evaluated);
}

TEST(DevSiteChild, DISABLED_FailDevelopmentCheck)
{
    int x = 2;
    // Holds the number of the line right below, so the assertion must directly follow this
    // statement.
    devCheckLine = __LINE__ + 1;
    KZ_DEV_ASSERT(x == 1);
    std::printf("went on after line %d\n", devCheckLine);
}

// The text after the assertion appears only if the process is allowed to go on.
TEST(DevSiteChild, DISABLED_FailHardAssertion)
{
    int x = 2;
    KZ_HARD_ASSERT(x == 1);
    std::printf("went on\n");
}

TEST(DevSiteChild, DISABLED_FailWithSilencingCallback)
{
    AllowDecision d;
    // A false answer from the call-back lets the process continue without a report.
    d.allow = false;
    Velorin::kzSetAllowAssertCallback(&recordAllow, &d);
    KZ_DEV_ASSERT(1 + 1 == 3);
    std::printf("went on, callback saw [%s] %d time(s)\n", d.text.c_str(), d.calls);
}

TEST(DevSiteChild, DISABLED_FailWithAllowingCallback)
{
    // Keeps the default answer, true, so the failure is reported and the process aborts.
    AllowDecision d;
    Velorin::kzSetAllowAssertCallback(&recordAllow, &d);
    KZ_DEV_ASSERT(1 + 1 == 3);
    std::printf("went on\n");
}

// Prints the flag at each stage of a guard's life for the parent to compare. The condition would
// fail if it were evaluated, so getting past it shows that the guard is in force.
TEST(DevSiteChild, DISABLED_Guard)
{
    int evaluated = 0;
    {
        Velorin::KzDisableKstAssertGuard guard;
        KZ_DEV_ASSERT(++evaluated == 100);
        std::printf("inside=%d\n", Velorin::kzIsKestova() ? 1 : 0);
        guard.dismiss();
        std::printf("dismissed=%d\n", Velorin::kzIsKestova() ? 1 : 0);
        // A second dismissal must leave the flag as the first one put it.
        guard.dismiss();
        std::printf("again=%d\n", Velorin::kzIsKestova() ? 1 : 0);
        // A new guard must switch the flag off again after the first was dismissed. Both end at
        // the closing brace, after which the flag is back on.
        Velorin::KzDisableKstAssertGuard inner;
        std::printf("inner=%d\n", Velorin::kzIsKestova() ? 1 : 0);
    }
    std::printf("after=%d evaluated=%d\n", Velorin::kzIsKestova() ? 1 : 0, evaluated);
}

TEST(DevSite, SiteIsRecognisedUnlessTheCheckIsDisabled)
{
    ChildResult on = runOnSite("ReportSite");
    EXPECT_THAT(on.output, HasSubstr("site=1\nevaluated=1\n"));
    // The empty value is deliberate: it is the presence of the variable that turns recognition
    // off.
    ChildResult off = runOnSite("ReportSite", {{"KZ_PROGRAM_KESTOVA_CHECK_DISABLED", ""}});
    EXPECT_THAT(off.output, HasSubstr("site=0\nevaluated=0\n"));
}

// The expected assertion text shows the order of evaluation: the site flag, then the condition,
// then kzAllowAssert. The report is thus made only on a site with a false condition, and a true
// answer from kzAllowAssert is what makes the assertion fail.
TEST(DevSite, FailedDevelopmentCheckReportsAndAborts)
{
    ChildResult r = runOnSite("FailDevelopmentCheck");
    EXPECT_TRUE(r.killedBy(SIGABRT)) << r.output;
    EXPECT_THAT(r.output, Not(HasSubstr("went on")));
    EXPECT_THAT(r.output, ::testing::ContainsRegex(
                              "-----------------------------------------\n"
                              "Assert: [^\n]*devSiteTest\\.cpp:[0-9]+ x == 1\n"
                              "-------------- STACK BEGIN --------------\n"
                              "#002 [^\n]*\n"));
    EXPECT_THAT(r.output, HasSubstr("--------------- STACK END ---------------\n"));
    EXPECT_THAT(r.output, HasSubstr("Assertion `!kzIsKestova() || ( x == 1 ) || "
                                    "!kzAllowAssert(\"x == 1\", __FILE__, __LINE__)' failed"));
}

TEST(DevSite, FailedDevelopmentCheckReportsTheSiteLine)
{
    // The line printed is the check's own line.
    ChildResult r = runOnSite("FailDevelopmentCheck", {{"KZ_ASSERT_IGNORE_ALL", ""}});
    EXPECT_TRUE(r.exitedWith(0)) << r.output;
    std::string::size_type at = r.output.find("went on after line ");
    ASSERT_NE(std::string::npos, at) << r.output;
    // Skips the 19 characters of "went on after line "; atoi then stops at the line break after
    // the number.
    int line = std::atoi(r.output.c_str() + at + 19);
    EXPECT_THAT(r.output, HasSubstr("IGNORED Assert: "));
    EXPECT_THAT(r.output, HasSubstr("devSiteTest.cpp:" + std::to_string(line) + " x == 1\n"));
    EXPECT_THAT(r.output, HasSubstr("-------------- STACK BEGIN --------------\n#002 "));
}

// On a site a hard assertion also tests the flag first and prints a report with a stack, and the
// ignore variable lets it continue in the same way.
TEST(DevSite, HardAssertionActsAsDevelopmentCheck)
{
    ChildResult r = runOnSite("FailHardAssertion");
    EXPECT_TRUE(r.killedBy(SIGABRT)) << r.output;
    EXPECT_THAT(r.output, HasSubstr(" x == 1\n-------------- STACK BEGIN"));
    EXPECT_THAT(r.output, HasSubstr("Assertion `!kzIsKestova() || ( x == 1 )"));

    ChildResult ignored = runOnSite("FailHardAssertion", {{"KZ_ASSERT_IGNORE_ALL", ""}});
    EXPECT_TRUE(ignored.exitedWith(0)) << ignored.output;
    EXPECT_THAT(ignored.output, HasSubstr("went on"));
}

// The call-back gets the condition as written in the source and is asked once per failure. If it
// declines, even the title is missing from the output; if it agrees, the report comes before the
// abort.
TEST(DevSite, AllowCallbackDecides)
{
    ChildResult silenced = runOnSite("FailWithSilencingCallback");
    EXPECT_TRUE(silenced.exitedWith(0)) << silenced.output;
    EXPECT_THAT(silenced.output, HasSubstr("went on, callback saw [1 + 1 == 3] 1 time(s)"));
    EXPECT_THAT(silenced.output, Not(HasSubstr("Assert:")));

    ChildResult allowed = runOnSite("FailWithAllowingCallback");
    EXPECT_TRUE(allowed.killedBy(SIGABRT)) << allowed.output;
    EXPECT_THAT(allowed.output, HasSubstr(" 1 + 1 == 3\n-------------- STACK BEGIN"));
    EXPECT_THAT(allowed.output, Not(HasSubstr("went on")));
}

// Without stacks the title is dropped too, not just the frames, but the failed check still ends
// the process.
TEST(DevSite, NoStacksMeansNoReportButStillAborts)
{
    ChildResult r = runOnSite("FailDevelopmentCheck", {{"KZ_DISABLE_ASSERT_STACKS", ""}});
    EXPECT_TRUE(r.killedBy(SIGABRT)) << r.output;
    EXPECT_THAT(r.output, Not(HasSubstr("Assert:")));
    EXPECT_THAT(r.output, Not(HasSubstr("STACK")));
}

TEST(DevSite, GuardSwitchesChecksOffForItsScope)
{
    ChildResult r = runOnSite("Guard");
    EXPECT_TRUE(r.exitedWith(0)) << r.output;
    // In order: off under the guard, on after dismissal, still on after the second, off under the
    // inner guard, on after the scope. The counter stays 0 because the single check ran while the
    // flag was off.
    EXPECT_THAT(r.output, HasSubstr("inside=0\ndismissed=1\nagain=1\ninner=0\nafter=1 evaluated=0\n"));
}
