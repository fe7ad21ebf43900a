/*
 * Resolves the date and time tokens of CoTimeTokenProducer and compares the text with known
 * calendar values. A subclass overrides getTime() and the prefix methods, so the moment and the
 * names are under the test's control. The producer is handed to a CoTokenResolver, which expands a
 * pattern by asking the producer's tokens for their text. That text is local time, so the zone has
 * to be set before resolve() is called.
 */
#include "CoTimeTokenProducer.h"

#include "CoTime.h"
#include "CoTokenResolver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using Velorin::CoToken;
using Velorin::CoTokenResolver;

namespace {

// Times are in microseconds, so this is one second.
const uint64_t SECOND = 1000000;

// Shows a fixed time, with optional prefixes.
class FixedTimeProducer : public CoTimeTokenProducer {
public:
    FixedTimeProducer(uint64_t time, std::string namePrefix = "", std::string displayPrefix = "")
        : time(time), _namePrefix(namePrefix), _displayPrefix(displayPrefix)
    {
    }
    uint64_t getTime() const override { return time; }
    std::string getTokenNamePrefix() const override { return _namePrefix; }
    std::string getDisplayNamePrefix() const override { return _displayPrefix; }

    // Public so that a test can move the clock forward between two resolutions.
    uint64_t time;

private:
    std::string _namePrefix;
    std::string _displayPrefix;
};

// Each test runs in a process of its own, so the zone may be set here.
void setZone(const char* zone)
{
#ifdef _WIN32
    ::_putenv_s("TZ", zone);
    ::_tzset();
#else
    setenv("TZ", zone, 1);
    // Makes the C library take up the new TZ value now; localtime_r() is not required to check it
    // again.
    tzset();
#endif
}

// The order here matches the fields of the expected strings in the rows below.
const char* const ALL_TOKENS = "<date>|<time>|<YYYY>|<YY>|<MM>|<DD>|<hh>|<mm>|<ss>";

TEST(CoTimeTokenProducerTest, TokensAtFixedTimes)
{
    setZone("UTC0");
    struct Row {
        const char* zone;
        uint64_t seconds;
        const char* expected;
    };
    // In POSIX zone strings the sign is reversed: XST-10 lies ten hours east of UTC. 1609425000 is
    // 14:30 UTC on 31 December 2020, which is 00:30 on 1 January there. XST+5 is five hours west,
    // so midnight UTC becomes 19:00 the day before.
    const Row rows[] = {
        // 1 January 2021 lies in the last week of 2020: the years are still
        // the calendar's.
        {"UTC0", 1609459200, "2021_01_01|00h00|2021|21|01|01|00|00|00"},
        {"UTC0", 1609459199, "2020_12_31|23h59|2020|20|12|31|23|59|59"},
        // 31 December 2024 lies in the first week of 2025.
        {"UTC0", 1735648496, "2024_12_31|12h34|2024|24|12|31|12|34|56"},
        // Local time: ten hours east of UTC the year has already turned.
        {"XST-10", 1609425000, "2021_01_01|00h30|2021|21|01|01|00|30|00"},
        {"XST+5", 1609459200, "2020_12_31|19h00|2020|20|12|31|19|00|00"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.zone) + " " + std::to_string(row.seconds));
        setZone(row.zone);
        // Adding 999999 microseconds shows that the fraction is dropped: the row for 23:59:59 must
        // not tip into the new year.
        CoTimeTokenProducer* producer = new FixedTimeProducer(row.seconds * SECOND + 999999);
        CoTokenResolver::Ptr resolver(new CoTokenResolver({producer}, '<', '>', '#', '@', '^'));
        EXPECT_EQ(row.expected, resolver->resolve(ALL_TOKENS));
    }
}

TEST(CoTimeTokenProducerTest, NamesDisplayNamesAndPrefixes)
{
    FixedTimeProducer plain(0);
    CoToken::PtrList tokens;
    plain.produce(tokens);
    const char* const names[] = {"<date>", "<time>", "<YYYY>", "<YY>", "<MM>",
                                 "<DD>", "<hh>", "<mm>", "<ss>"};
    const char* const displays[] = {"Date", "Time", "Year (YYYY)", "Year (YY)", "Month",
                                    "Day", "Hour", "Minute", "Second"};
    // Fatal on a mismatch, because the loop uses the token index to read the nine-element name
    // arrays.
    ASSERT_EQ(9u, tokens.size());
    for (size_t i = 0; i < tokens.size(); ++i) {
        EXPECT_EQ(names[i], tokens[i]->getName());
        EXPECT_EQ(displays[i], tokens[i]->getDisplayName());
        EXPECT_FALSE(tokens[i]->getProperties().any()) << names[i];
    }

    // A second call appends nine new objects.
    plain.produce(tokens);
    ASSERT_EQ(18u, tokens.size());
    // The list entries must be different objects even though their names are equal.
    EXPECT_NE(tokens[0], tokens[9]);
    EXPECT_EQ(tokens[0]->getName(), tokens[9]->getName());

    FixedTimeProducer prefixed(0, "cam_", "Camera ");
    CoToken::PtrList more;
    prefixed.produce(more);
    ASSERT_EQ(9u, more.size());
    // The prefix goes inside the brackets, directly before the token name. The brackets are
    // already part of the name that produce() creates, with no resolver involved.
    EXPECT_EQ("<cam_date>", more[0]->getName());
    EXPECT_EQ("Camera Date", more[0]->getDisplayName());
    EXPECT_EQ("<cam_ss>", more[8]->getName());
    EXPECT_EQ("Camera Second", more[8]->getDisplayName());
}

TEST(CoTimeTokenProducerTest, EveryResolutionAsksForTheTime)
{
    setZone("UTC0");
    // Starts in the last second of 2020, so that one added second changes the date, time and
    // seconds tokens together.
    FixedTimeProducer* producer = new FixedTimeProducer(1609459199 * SECOND);
    CoTokenResolver::Ptr resolver(new CoTokenResolver({producer}, '<', '>', '#', '@', '^'));
    EXPECT_EQ("shots/2020_12_31/23h59/59", resolver->resolve("shots/<date>/<time>/<ss>"));
    // Changed through the pointer already given to the resolver. The second result shows that
    // neither the time nor the finished text was kept from the first call.
    producer->time += SECOND;
    EXPECT_EQ("shots/2021_01_01/00h00/00", resolver->resolve("shots/<date>/<time>/<ss>"));
    // The numbers written with a token are ignored; none is ever added.
    EXPECT_EQ("2021@5", resolver->resolve("<YYYY@3^2>@5"));
    // No time token is required in a pattern, so appendRequired() returns its input unchanged.
    std::string added;
    EXPECT_EQ("x", resolver->appendRequired("x", added));
}

TEST(CoTimeTokenProducerTest, DefaultTimeIsNow)
{
    CoTimeTokenProducer producer;
    // The producer's reading must fall between two direct readings of the same clock.
    uint64_t before = Velorin::CoTime::getTime();
    uint64_t now = producer.getTime();
    EXPECT_LE(before, now);
    EXPECT_LE(now, Velorin::CoTime::getTime());
    EXPECT_EQ("", producer.getTokenNamePrefix());
    EXPECT_EQ("", producer.getDisplayNamePrefix());
}

} // namespace
