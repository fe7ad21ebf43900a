// The per-operation timer of the transfer tools and the list splitting of
// the path and Tintara tools.
#include "PerfTimer.h"
#include "VelorinToolSplit.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using VelorinTools::PerfTimer;

namespace {

TEST(PerfTimer, RatesMinimumAndRows)
{
    struct Case {
        std::vector<int64_t> times;
        uint32_t bytes;
        uint32_t rate;
        uint64_t minimum, maximum, average;
    };
    const Case cases[] = {
        // 10 x 1 MiB in 2000 ms: 5 per second, 5120 kB/s; in 3000 ms the
        // fraction of 3.33 per second is dropped.
        {std::vector<int64_t>(10, 200), 1048576, 5120, 200, 200, 200},
        {std::vector<int64_t>(10, 300), 1048576, 3072, 300, 300, 300},
        // A 0 ms operation leaves the minimum to the next measurement.
        {{0, 7, 3, 9}, 1024, 210, 3, 9, 4},
        // Nothing measurable: the rate is 0, not a division by zero.
        {{0, 0, 0}, 1048576, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        PerfTimer t("Write Frame");
        for (int64_t ms : c.times)
            t.add(ms);
        t.setBytes(c.bytes);
        SCOPED_TRACE(c.times.size());
        EXPECT_EQ(c.rate, t.rateKBps());
        EXPECT_EQ(c.minimum, t.minimum());
        EXPECT_EQ(c.maximum, t.maximum());
        EXPECT_EQ(c.average, t.average());
        EXPECT_EQ(static_cast<int32_t>(c.times.size()), t.count());
    }

    PerfTimer t("Write Frame");
    EXPECT_EQ("", t.transferRow());
    EXPECT_EQ("", t.streamRow());
    for (int i = 0; i < 10; ++i)
        t.add(200);
    t.setBytes(1048576);
    EXPECT_EQ("Write Frame       2000     5120      200      200      200           10", t.transferRow());
    PerfTimer s("Read Stream");
    s.add(5000000000LL);  // beyond 32 bits: the stream row shows it whole
    s.setBytes(262144);
    EXPECT_EQ("Read Stream  5000000000         0 5000000000 5000000000 5000000000         1", s.streamRow());
}

TEST(PerfTimer, StartAndStopMeasureWholeMilliseconds)
{
    PerfTimer t("Read Frame");
    t.start();
    EXPECT_LE(0, t.elapsedMs());
    t.stop();
    EXPECT_EQ(1, t.count());
    EXPECT_LT(t.total(), 1000u);
}

TEST(ToolSplit, PathLinesAndHostNames)
{
    using VelorinTools::splitPathLines;
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), splitPathLines("a\n\nb"));
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), splitPathLines("\na\nb\n\n"));
    EXPECT_EQ((std::vector<std::string>{"a\r", " b "}), splitPathLines("a\r\n b "));
    EXPECT_TRUE(splitPathLines("").empty());
    EXPECT_TRUE(splitPathLines("\n\n").empty());

    std::set<std::string> names;
    VelorinTools::addHostNames("srvA, srvB", names);
    VelorinTools::addHostNames("srvC", names);
    VelorinTools::addHostNames(",, ,", names);
    VelorinTools::addHostNames(nullptr, names);
    EXPECT_EQ((std::set<std::string>{"srvA", "srvB", "srvC"}), names);
}

} // namespace
