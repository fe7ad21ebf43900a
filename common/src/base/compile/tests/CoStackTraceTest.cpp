/*
 * Checks the text of printed stack traces and the list form of the same frames. Printing goes
 * through a capturing call-back into one shared log, which a helper empties around each use, while
 * the last case passes no call-back and captures stdout instead. Frame numbers start at 002
 * because the first two captured frames are skipped, so a depth of N yields at most N - 2 lines.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "CoStackTrace.h"
#include "assertTestSupport.h"

using namespace VelorinTest;

namespace {

const char* const kDashes = "-----------------------------------------\n";
const char* const kBegin = "-------------- STACK BEGIN --------------\n";
const char* const kEnd = "--------------- STACK END ---------------\n";

// Clears the log before printing, so that older text does not mix in, and again afterwards, so
// that nothing is left for the next user.
std::string printTrace(unsigned int depth, const char* title)
{
    capturedLog().clear();
    Velorin::CoStackTracePrint(depth, title, &captureLog);
    std::string log = capturedLog();
    capturedLog().clear();
    return log;
}

}  // namespace

TEST(CoStackTrace, PrintLayout)
{
    // The conversion in the title must come out unchanged, which shows that the title is not used
    // as a format.
    std::string log = printTrace(20, "My title %s");
    // Title between dashes, then the frames numbered from 002 up.
    std::string head = std::string(kDashes) + "My title %s\n" + kBegin;
    ASSERT_EQ(0u, log.find(head)) << log;
    // Guards the unsigned subtraction below, which would wrap round if the log were shorter than
    // both banners.
    ASSERT_GE(log.size(), head.size() + std::string(kEnd).size());
    EXPECT_EQ(kEnd, log.substr(log.size() - std::string(kEnd).size()));

    std::string frames = log.substr(head.size(), log.size() - head.size() - std::string(kEnd).size());
    std::vector<std::string> lines;
    for (size_t pos = 0; pos < frames.size();) {
        size_t nl = frames.find('\n', pos);
        ASSERT_NE(std::string::npos, nl);
        lines.push_back(frames.substr(pos, nl - pos));
        pos = nl + 1;
    }
    ASSERT_FALSE(lines.empty());
    // Depth 20 less the two skipped frames.
    EXPECT_LE(lines.size(), 18u);
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string number = std::to_string(i + 2);
        // Pads to three digits: index 0 gives "#002 " and index 8 gives "#010 ". The min keeps the
        // unsigned difference from wrapping for longer numbers.
        std::string prefix = "#" + std::string(3 - std::min<size_t>(3, number.size()), '0') + number + " ";
        EXPECT_EQ(0u, lines[i].find(prefix)) << lines[i];
        // The prefix is 5 characters long, so a longer line has some frame text too.
        EXPECT_GT(lines[i].size(), 5u);
    }
}

TEST(CoStackTrace, PrintEdgeDepthsAndNullTitle)
{
    const std::string banners = std::string(kBegin) + kEnd;
    EXPECT_EQ(std::string(kDashes) + "t\n" + banners, printTrace(0, "t"));
    EXPECT_EQ(banners, printTrace(0, nullptr));
    EXPECT_EQ(banners, printTrace(2, nullptr));  // both captured frames skipped
    std::string three = printTrace(3, nullptr);
    // A depth of 3 leaves one frame. Its "#" follows the line break of the banner, which is why
    // the search text starts with one.
    EXPECT_EQ(1u, countOf(three, "\n#"));
    EXPECT_NE(std::string::npos, three.find(std::string(kBegin) + "#002 "));
}

TEST(CoStackTrace, HugeDepthIsBounded)
{
    std::string log = printTrace(0xFFFFFFFFu, nullptr);
    EXPECT_NE(std::string::npos, log.find(kEnd));
    EXPECT_LE(countOf(log, "\n#"), Velorin::kCoStackTraceMaxDepth);

    std::vector<std::string> trace;
    Velorin::CoStackTraceGet(trace, 0xFFFFFFFFu);
    EXPECT_FALSE(trace.empty());
    EXPECT_LE(trace.size(), Velorin::kCoStackTraceMaxDepth);
}

TEST(CoStackTrace, GetListsFramesFromTwoOn)
{
    // The old entry must be gone even when no frame is stored.
    std::vector<std::string> trace = {"stale"};
    Velorin::CoStackTraceGet(trace, 0);
    EXPECT_TRUE(trace.empty());

    Velorin::CoStackTraceGet(trace, 2);
    EXPECT_TRUE(trace.empty());

    Velorin::CoStackTraceGet(trace, 10);
    ASSERT_FALSE(trace.empty());
    EXPECT_LE(trace.size(), 8u);
    // Accepts 002 to 019, each followed by some text.
    const std::regex line("#0(0[2-9]|1[0-9]) .+");
    for (const std::string& t : trace)
        EXPECT_TRUE(std::regex_match(t, line)) << t;
    EXPECT_EQ(0u, trace[0].find("#002 "));
}

TEST(CoStackTrace, DefaultOutputIsStdout)
{
    testing::internal::CaptureStdout();
    Velorin::CoStackTracePrint(4, "to stdout", nullptr);
    std::fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(0u, out.find(std::string(kDashes) + "to stdout\n" + kBegin)) << out;
}
