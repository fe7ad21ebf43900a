// The assertion machinery off the development site (the build's site
// directory does not exist here).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include "CoStackTrace.h"
#include "assertTestSupport.h"
#include "childProcess.h"
#include "macros.h"

using namespace VelorinTest;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Skips its tests on a development site, where the macros expand differently and the expected
// texts would not match. The reset member is destroyed with the fixture, so call-backs set by one
// test do not reach the next.
class OffSite : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (Velorin::kzIsKestova())
            GTEST_SKIP() << "this host is a development site";
    }
    CallbackReset reset;
};

}  // namespace

// Both conditions would fail if they were looked at: the first would compare 1 with 100. Reaching
// the end with the counter at 0 shows that neither was.
TEST_F(OffSite, DevelopmentCheckDoesNotEvaluateItsCondition)
{
    int evaluated = 0;
    KZ_DEV_ASSERT(++evaluated == 100);
    KZ_DEV_ASSERT(false);
    EXPECT_EQ(0, evaluated);
}

// The comparisons hold only if each condition runs exactly once and in this order, giving 1 and
// then 2.
TEST_F(OffSite, PassingAssertionsEvaluateOnceAndGoOn)
{
    int evaluated = 0;
    KZ_HARD_ASSERT(++evaluated == 1);
    KZ_ASSERT(++evaluated == 2);
    EXPECT_EQ(2, evaluated);
}

// The flush call is the right-hand side of the || in the asserted expression. It therefore runs
// only when the condition is false, and before the abort message, which is the order the pattern
// expects. The call-back is set inside the death statement, so it does not stay behind in the
// parent.
TEST_F(OffSite, FailedHardAssertionFlushesAndAborts)
{
    EXPECT_DEATH(
        {
            Velorin::kzSetAssertLogFlushCallback(&markFlush);
            int x = 2;
            KZ_HARD_ASSERT(x == 1);
        },
        "FLUSH-CALLBACK\n.*Assertion `\\(x == 1\\) \\|\\| kzAssertLogFlush\\(\\)' failed");
}

// Runs through runChild to get the complete output, since the point here is which texts are
// absent.
TEST_F(OffSite, FailedHardAssertionPrintsNoReportOfItsOwn)
{
    ChildResult r = runChild("OffSite.DISABLED_ChildFailsHardAssertion");
    EXPECT_TRUE(r.killedBy(SIGABRT)) << r.output;
    EXPECT_THAT(r.output, HasSubstr("Assertion `(fmt) || kzAssertLogFlush()' failed"));
    EXPECT_THAT(r.output, Not(HasSubstr("Assert:")));
    EXPECT_THAT(r.output, Not(HasSubstr("STACK BEGIN")));
}

TEST_F(OffSite, DISABLED_ChildFailsHardAssertion)
{
    // A null pointer serves as a false condition. The macro puts it in parentheses, as the message
    // expected by the parent shows.
    const char* fmt = nullptr;
    KZ_HARD_ASSERT(fmt);
}

// The message holds the bare condition with no flush call beside it, unlike that of a hard
// assertion.
TEST_F(OffSite, FailedPlainAssertionAborts)
{
    EXPECT_DEATH(
        {
            int n = 3;
            KZ_ASSERT(n < 0);
        },
        "macrosTest.cpp:[0-9]+: .*Assertion `n < 0' failed");
}

// Dismissing a guard brings back the earlier value instead of switching the flag on: it was false
// before, so it stays false.
TEST_F(OffSite, GuardKeepsTheFlagOff)
{
    {
        Velorin::KzDisableKstAssertGuard guard;
        EXPECT_FALSE(Velorin::kzIsKestova());
        guard.dismiss();
        EXPECT_FALSE(Velorin::kzIsKestova());
    }
    EXPECT_FALSE(Velorin::kzIsKestova());
}

// The result must be false so that a failed hard assertion stays false after the flush. With the
// call-back removed, the count remains at 1.
TEST_F(OffSite, LogFlushRunsTheCallbackAndReturnsFalse)
{
    Velorin::kzSetAssertLogFlushCallback(&countFlush);
    EXPECT_FALSE(Velorin::kzAssertLogFlush());
    EXPECT_EQ(1, flushCount());
    Velorin::kzSetAssertLogFlushCallback(nullptr);
    EXPECT_FALSE(Velorin::kzAssertLogFlush());
    EXPECT_EQ(1, flushCount());
}

// kzAllowAssert itself reports wherever it is called from.

TEST(AllowAssert, ReportsTitleAndStackAndAsksToStop)
{
    CallbackReset reset;
    Velorin::kzSetAssertLogCallback(&captureLog);
    Velorin::kzSetAssertLogFlushCallback(&countFlush);

    // True means that the caller should stop; the function itself returns and leaves the abort to
    // the assertion around it.
    EXPECT_TRUE(Velorin::kzAllowAssert("a == b", "dir/unit.cpp", 77));

    const std::string& log = capturedLog();
    EXPECT_EQ(0u, log.find("-----------------------------------------\n"
                           "Assert: dir/unit.cpp:77 a == b\n"
                           "-------------- STACK BEGIN --------------\n"
                           "#002 "))
        << log;
    EXPECT_THAT(log, HasSubstr("--------------- STACK END ---------------\n"));
    EXPECT_EQ(2, flushCount());  // before and after the report
}

// Asks twice with opposite answers. A refusal gives false and an empty log, while consent gives
// true and a report. The decision objects are locals whose addresses are registered, so each must
// exist while a failure can still reach it.
TEST(AllowAssert, CallbackDecides)
{
    CallbackReset reset;
    Velorin::kzSetAssertLogCallback(&captureLog);

    AllowDecision silence;
    silence.allow = false;
    Velorin::kzSetAllowAssertCallback(&recordAllow, &silence);
    EXPECT_FALSE(Velorin::kzAllowAssert("cond", "f.cpp", 5));
    EXPECT_EQ(1, silence.calls);
    EXPECT_EQ("cond", silence.text);
    EXPECT_EQ("f.cpp", silence.file);
    EXPECT_EQ(5, silence.line);
    EXPECT_EQ("", capturedLog());

    AllowDecision stop;
    Velorin::kzSetAllowAssertCallback(&recordAllow, &stop);
    EXPECT_TRUE(Velorin::kzAllowAssert("cond", "f.cpp", 5));
    EXPECT_EQ(1, stop.calls);
    EXPECT_THAT(capturedLog(), HasSubstr("Assert: f.cpp:5 cond\n"));
}

// Condition and file name both contain conversions, which must reach the log as plain text.
TEST(AllowAssert, ConditionTextIsNotAFormat)
{
    CallbackReset reset;
    Velorin::kzSetAssertLogCallback(&captureLog);
    EXPECT_TRUE(Velorin::kzAllowAssert("%s%n%s", "%n.cpp", 1));
    EXPECT_THAT(capturedLog(), HasSubstr("Assert: %n.cpp:1 %s%n%s\n"));
}

// Prints the result, the flush count and the captured log for the parent. The angle brackets mark
// where the log begins and ends, so that an empty one can be recognised as "<<>>".
TEST(AllowAssert, DISABLED_ChildReports)
{
    Velorin::kzSetAssertLogCallback(&captureLog);
    Velorin::kzSetAssertLogFlushCallback(&countFlush);
    bool stop = Velorin::kzAllowAssert("x > 0", "child.cpp", 9);
    std::printf("stop=%d flushes=%d\n<<%s>>\n", stop ? 1 : 0, flushCount(), capturedLog().c_str());
}

// Each block starts a fresh child, because the variables are read at load and setting them in this
// process would come too late. The variables in the clean list are removed first, so that only
// those named in the block apply.
TEST(AllowAssert, EnvironmentReadAtLoad)
{
    const char* child = "AllowAssert.DISABLED_ChildReports";
    const std::vector<std::string> clean = {"KZ_ASSERT_IGNORE_ALL", "KZ_DISABLE_ASSERT_STACKS",
                                            "KZ_ASSERT_STACK_SIZE"};
    const std::string banners = "-------------- STACK BEGIN --------------\n"
                                "--------------- STACK END ---------------\n";
    {
        SCOPED_TRACE("ignore all: reported with prefix, process goes on, no flush");
        ChildResult r = runChild(child, {{"KZ_ASSERT_IGNORE_ALL", ""}}, clean);
        EXPECT_THAT(r.output, HasSubstr("stop=0 flushes=0\n"));
        EXPECT_THAT(r.output, HasSubstr("<<-----------------------------------------\n"
                                        "IGNORED Assert: child.cpp:9 x > 0\n"
                                        "-------------- STACK BEGIN --------------\n#002 "));
    }
    {
        SCOPED_TRACE("ignore all and no stacks: nothing printed");
        // The value "0" does not turn the setting off; the variable only has to be present.
        ChildResult r = runChild(child, {{"KZ_ASSERT_IGNORE_ALL", "0"}, {"KZ_DISABLE_ASSERT_STACKS", ""}},
                                 clean);
        EXPECT_THAT(r.output, HasSubstr("stop=0 flushes=0\n<<>>"));
    }
    {
        SCOPED_TRACE("no stacks: nothing printed, still stops");
        // Here too the value "no" has no influence. Two flushes are counted although there is no
        // report between them.
        ChildResult r = runChild(child, {{"KZ_DISABLE_ASSERT_STACKS", "no"}}, clean);
        EXPECT_THAT(r.output, HasSubstr("stop=1 flushes=2\n<<>>"));
    }
    {
        SCOPED_TRACE("stack size that is not a number: no frames");
        // Title and both banners still appear, with nothing between them, and the process is still
        // asked to stop.
        ChildResult r = runChild(child, {{"KZ_ASSERT_STACK_SIZE", "many"}}, clean);
        EXPECT_THAT(r.output, HasSubstr("stop=1 flushes=2\n<<-----------------------------------------\n"
                                        "Assert: child.cpp:9 x > 0\n" +
                                        banners + ">>"));
    }
    {
        SCOPED_TRACE("stack size 3: one frame");
        // Three captured frames less the two skipped ones leave #002 alone.
        ChildResult r = runChild(child, {{"KZ_ASSERT_STACK_SIZE", "3"}}, clean);
        EXPECT_EQ(1u, countOf(r.output, "\n#0"));
        EXPECT_THAT(r.output, HasSubstr("\n#002 "));
    }
    {
        SCOPED_TRACE("negative stack size: bounded, still reports");
        ChildResult r = runChild(child, {{"KZ_ASSERT_STACK_SIZE", "-1"}}, clean);
        EXPECT_THAT(r.output, HasSubstr("stop=1"));
        EXPECT_THAT(r.output, HasSubstr("STACK END"));
        // A negative size gives no exact frame count to expect, so only the upper limit is
        // checked.
        EXPECT_LE(countOf(r.output, "\n#"), Velorin::kCoStackTraceMaxDepth);
    }
}

// Also checks that repeated calls return the same set object, and that two locations are equal
// when line and file text agree, even if the text is stored at different addresses.
TEST(AllowAssert, AlwaysIgnoredSetStartsEmpty)
{
    Velorin::KzAssertLocations& set = Velorin::kzGetAlwaysIgnoredAsserts();
    EXPECT_TRUE(set.empty());
    EXPECT_EQ(&set, &Velorin::kzGetAlwaysIgnoredAsserts());
    std::string a = "a.cpp";
    std::string b = "a.cpp";  // different pointer, same text
    // The extra parentheses keep the commas inside the braces from being taken as separators of
    // macro arguments.
    EXPECT_TRUE((Velorin::KzAssertLocation{a.c_str(), 3} == Velorin::KzAssertLocation{b.c_str(), 3}));
    EXPECT_FALSE((Velorin::KzAssertLocation{a.c_str(), 3} == Velorin::KzAssertLocation{b.c_str(), 4}));
}
