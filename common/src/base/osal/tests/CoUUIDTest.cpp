/*
 * Checks the text form and the order of UUIDs. Generated texts go through the validator and must
 * differ, a table of good and bad texts pins what the validator accepts, and the last case pins a
 * comparison that folds case and handles null. No case depends on another.
 */
#include "CoUUID.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

using namespace Velorin;

TEST(CoUUIDTest, GeneratedTextsAreValidAndDistinct)
{
    std::string a, b, error = "untouched";
    ASSERT_TRUE(CoUUID::generate(a, error));
    ASSERT_TRUE(CoUUID::generate(b, error));
    // Success leaves the error text alone, so the starting value must survive both calls.
    EXPECT_EQ("untouched", error);
    EXPECT_EQ(36u, a.size());
    EXPECT_TRUE(CoUUID::validate(a));
    EXPECT_TRUE(CoUUID::validate(b));
    EXPECT_NE(a, b);
}

TEST(CoUUIDTest, Validation)
{
    // The bad rows derive from this text. The last one adds a NUL, giving 37 characters, though a
    // C string reading would still see 36.
    const std::string good = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
    struct {
        std::string text;
        bool valid;
    } const cases[] = {
        {good, true},
        {"1B4E28BA-2FA1-11D2-883F-0016D3CCA427", true},
        {"", false},
        {good.substr(0, 35), false},
        {good + "7", false},
        {"1b4e28ba-2fa1-11d2-883f-0016d3cca42g", false},
        {"1b4e28ba+2fa1-11d2-883f-0016d3cca427", false},
        {good + std::string(1, '\0'), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.valid, CoUUID::validate(c.text)) << c.text;
}

TEST(CoUUIDTest, ComparisonIgnoresCaseAndTakesNullAsEmpty)
{
    std::string lower, error;
    ASSERT_TRUE(CoUUID::generate(lower, error));
    std::string upper = lower;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);

    EXPECT_EQ(0, CoUUID::compare(lower.c_str(), upper.c_str()));
    EXPECT_EQ(0, CoUUID::compare(nullptr, ""));
    EXPECT_EQ(0, CoUUID::compare(nullptr, nullptr));
    EXPECT_LT(CoUUID::compare(nullptr, lower.c_str()), 0);
    EXPECT_GT(CoUUID::compare(lower.c_str(), nullptr), 0);
    EXPECT_LT(CoUUID::compare("00000000-0000-0000-0000-000000000000",
                              "FFFFFFFF-0000-0000-0000-000000000000"), 0);
    EXPECT_GT(CoUUID::compare("b", "A"), 0);
}
