/*
 * Checks parseFrameId against a table of texts: digits are read up to the first character that
 * does not fit, too large a value is capped, and text without leading digits gives 0.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "velorin_bio.h"

TEST(ParseFrameId, HexadecimalFirstThenDecimal)
{
    struct Case { const char* text; uint64_t id; };
    const Case cases[] = {
        {"1f", 31},
        {"0", 0},
        {"0x10", 16},
        {"0X1F", 31},
        {"012", 18},  // read as hexadecimal first
        {"1f 22", 31},
        {"ab,cd", 0xab},
        {"fedcba9876543210", 0xfedcba9876543210ull},
        {"ffffffffffffffff", UINT64_MAX},
        {"10000000000000000", UINT64_MAX},  // too large: the largest value
        {"0x", 0},
        {"0xg", 0},
        {"g1", 0},
        {"", 0},
        {" 12", 0},
        {"-5", 0},
        {nullptr, 0},
    };
    for (const Case& c : cases) {
        // The null row needs a label of its own.
        SCOPED_TRACE(c.text ? c.text : "(null)");
        EXPECT_EQ(parseFrameId(c.text), c.id);
    }
}
