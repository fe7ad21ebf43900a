/*
 * Pins down the observable rules of StringUtil's formatting, comparing and parsing functions.
 * Output strings are often preset to "stale", so that a call which leaves its output untouched is
 * noticed. The comparison table gives the expected sign for each pair, and the sorter tests apply
 * the same kind of order to whole lists. The last two tests cover words read as booleans and paths
 * cut into pieces.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "stringUtil.h"

using Velorin::StringUtil;

namespace {

int sign(int v)
{
    // Reduces a result to -1, 0 or 1, since the tests look only at the sign of a comparison: 7
    // gives 1 - 0 = 1.
    return (v > 0) - (v < 0);
}

// GCC takes this attribute on a declaration but not on a definition in this position, hence the
// separate line; it lets the compiler check the arguments against the format.
std::string vformat(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string vformat(const char* format, ...)
{
    std::string out = "stale";
    va_list args;
    va_start(args, format);
    StringUtil::vsprintf(out, format, args);
    va_end(args);
    return out;
}

}  // namespace

TEST(StringUtil, SprintfProducesTheWholeTextAtAnyLength)
{
    // A text of 255 characters fills 256 bytes with its terminator; 256 and 257 go past that.
    for (size_t len : {0u, 1u, 255u, 256u, 257u, 300u, 5000u}) {
        SCOPED_TRACE(len);
        std::string expected(len, 'x');
        if (len > 0)
            expected[len - 1] = 'E';
        std::string out = "stale";
        StringUtil::sprintf(out, "%s", expected.c_str());
        EXPECT_EQ(expected, out);
        EXPECT_EQ(expected, vformat("%s", expected.c_str()));
    }
    std::string out;
    // 2.25 lies exactly halfway and rounds to the even digit, 2.2; width 5 with zero padding makes
    // it 002.2.
    StringUtil::sprintf(out, "%d-%s-%05.1f", 42, "ab", 2.25);
    EXPECT_EQ("42-ab-002.2", out);
}

TEST(StringUtil, SprintfNullFormatAndSelfReference)
{
    std::string out = "stale";
    StringUtil::sprintf(out, nullptr);
    EXPECT_EQ("", out);

    // The output may be one of the arguments, also for long texts.
    std::string self(400, 's');
    // The argument points into the output's own storage, so the result of 405 characters must be
    // complete before the output changes.
    StringUtil::sprintf(self, "%s+%s", self.c_str(), "tail");
    EXPECT_EQ(std::string(400, 's') + "+tail", self);
}

TEST(StringUtil, WsprintfProducesTheWholeText)
{
    std::wstring out = L"stale";
    StringUtil::wsprintf(out, nullptr);
    EXPECT_EQ(L"", out);
    StringUtil::wsprintf(out, L"%d:%ls", 7, L"wide");
    EXPECT_EQ(L"7:wide", out);
    for (size_t len : {1023u, 1024u, 5000u}) {
        std::wstring longText(len, L'w');
        StringUtil::wsprintf(out, L"%ls!", longText.c_str());
        EXPECT_EQ(longText + L"!", out);
    }
}

TEST(StringUtil, StrftimeFormatsOrLeavesEmpty)
{
    tm t = {};
    // tm counts years from 1900 and months from 0, so this is 29 February 2024.
    t.tm_year = 2024 - 1900;
    t.tm_mon = 1;
    t.tm_mday = 29;
    t.tm_hour = 13;
    t.tm_min = 5;
    t.tm_sec = 9;

    std::string out = "stale";
    StringUtil::strftime(out, "%Y-%m-%d %H:%M:%S", &t);
    EXPECT_EQ("2024-02-29 13:05:09", out);

    std::string longFormat(300, 'a');  // 300 characters: needs the 512 buffer
    StringUtil::strftime(out, (longFormat + "%Y").c_str(), &t);
    EXPECT_EQ(longFormat + "2024", out);

    std::string tooLong(600, 'b');
    // A result of 600 characters comes back empty, not cut.
    StringUtil::strftime(out, tooLong.c_str(), &t);
    EXPECT_EQ("", out);
    StringUtil::strftime(out, "", &t);
    EXPECT_EQ("", out);
    out = "stale";
    StringUtil::strftime(out, nullptr, &t);
    EXPECT_EQ("", out);
    out = "stale";
    StringUtil::strftime(out, "%Y", nullptr);
    EXPECT_EQ("", out);

    std::wstring wout = L"stale";
    StringUtil::wcsftime(wout, L"%Y/%m", &t);
    EXPECT_EQ(L"2024/02", wout);
    StringUtil::wcsftime(wout, std::wstring(600, L'c').c_str(), &t);
    EXPECT_EQ(L"", wout);
    wout = L"stale";
    StringUtil::wcsftime(wout, L"%Y", nullptr);
    EXPECT_EQ(L"", wout);
}

TEST(StringUtil, AlphaNumCompareTable)
{
    // Thirty digits exceed 64 bits, whose largest value has twenty. The table keeps pointers into
    // these strings, so they must outlive it.
    const std::string digits30a = "f123456789012345678901234567890a";
    const std::string digits30b = "f123456789012345678901234567890b";
    // Digit runs compare by value, so frame2 comes before frame10. When the values are equal, more
    // leading zeros go first: a007, a07, a7. A null sorts before an empty string, and ignoring
    // case still does not make Abc equal to abc.
    struct Case {
        const char* lhs;
        const char* rhs;
        bool caseSensitive;
        int expected;  // sign
    } cases[] = {
        {"frame2", "frame10", true, -1},
        {"frame10", "frame10a", true, -1},
        {"frame10a", "frameA", true, -1},
        {"frame10", "frame10", true, 0},
        {"0abc", "1abc", true, -1},
        {"a007", "a7", true, -1},
        {"a07", "a007", true, 1},
        {"a7b", "a07b", true, 1},
        {"10", "9", true, 1},
        {"x9y", "x9z", true, -1},
        {"abc", "abd", true, -1},
        {"Abc", "abc", false, -1},
        {"abc", "Abc", false, 1},
        {"abc", "abd", false, -1},
        {"ABC", "abd", false, -1},
        {"abc", "ABC", true, 1},   // 'a' > 'A'
        {"file_", "fileA", false, 1},  // '_' > 'A' after upper-casing
        {"a", "1", true, 1},       // text after numbers
        {"1", "a", true, -1},
        {"", "", true, 0},
        {"", "a", true, -1},
        {"a", "", true, 1},
        {"\xe9", "a", true, -1},   // signed: 0xe9 is negative
        {nullptr, nullptr, true, 0},
        {nullptr, "", true, -1},
        {"", nullptr, true, 1},
        // Numbers too large for 64 bits fall back to comparing the rest as bytes.
        {digits30a.c_str(), digits30b.c_str(), true, -1},
        {"f99999999999999999999999", "f5", true, 1},
        {"f5", "f99999999999999999999999", true, -1},
        {"f99999999999999999999999X", "f99999999999999999999999x", false, 0},
        {"f99999999999999999999999X", "f99999999999999999999999x", true, -1},
        // 2^64-1 reads as an overflow too.
        {"f18446744073709551615", "f18446744073709551614", true, 1},
        {"f18446744073709551614", "f18446744073709551613", true, 1},
    };
    for (const Case& c : cases) {
        // Building a std::string from null is undefined, so a null side is replaced, for the trace
        // only.
        SCOPED_TRACE(std::string(c.lhs ? c.lhs : "(null)") + " vs " + (c.rhs ? c.rhs : "(null)"));
        EXPECT_EQ(c.expected, sign(StringUtil::alphaNumCompare(c.lhs, c.rhs, c.caseSensitive)));
    }
    EXPECT_EQ(-1, sign(StringUtil::alphaNumCompare(std::string("frame2"), std::string("frame10"), true)));
}

TEST(StringUtil, SortersOrderNaturally)
{
    std::vector<std::string> names = {"frameA", "frame10a", "frame10", "frame2", "frame007", "frame7"};
    std::sort(names.begin(), names.end(), Velorin::AlphaNumStringSorter(true, true));
    // The extra parentheses stop the macro from splitting the list at its commas.
    EXPECT_EQ((std::vector<std::string>{"frame007", "frame2", "frame7", "frame10", "frame10a", "frameA"}),
              names);
    std::sort(names.begin(), names.end(), Velorin::AlphaNumStringSorter(true, false));
    EXPECT_EQ((std::vector<std::string>{"frameA", "frame10a", "frame10", "frame7", "frame2", "frame007"}),
              names);

    std::vector<const char*> texts = {"b", "abc", "Abc", "a10", "a9"};
    std::sort(texts.begin(), texts.end(), Velorin::AlphaNumCharSorter(false, true));
    // Copied to strings so that the comparison looks at text, not at addresses.
    std::vector<std::string> sorted(texts.begin(), texts.end());
    // The first letter differing only in case decides: upper case first.
    EXPECT_EQ((std::vector<std::string>{"Abc", "a9", "a10", "abc", "b"}), sorted);
}

TEST(StringUtil, StrToBoolAcceptsOnlyItsWords)
{
    for (const char* yes : {"1", "yes", "on", "true", "y", "YES", "On", "TrUe", "Y"})
        EXPECT_TRUE(StringUtil::strToBool(yes)) << yes;
    // The last three show that blanks are not trimmed and that a word must match as a whole.
    for (const char* no : {"0", "no", "off", "", "false", "n", "2", "enabled", "yes ", " 1", "truee"})
        EXPECT_FALSE(StringUtil::strToBool(no)) << no;
}

TEST(StringUtil, StringToTokenPathDropsEmptyPieces)
{
    using V = std::vector<std::string>;
    EXPECT_EQ((V{"usr", "local", "lib"}), StringUtil::stringToTokenPath("//usr//local/lib/", "/"));
    // Each character of the second argument separates on its own, so both the slash and the
    // backslash cut here.
    EXPECT_EQ((V{"a", "b", "c"}), StringUtil::stringToTokenPath("a/b\\c", "/\\"));
    EXPECT_EQ(V{}, StringUtil::stringToTokenPath("///", "/"));
    EXPECT_EQ(V{}, StringUtil::stringToTokenPath("", "/"));
    EXPECT_EQ((V{"no separators"}), StringUtil::stringToTokenPath("no separators", "/"));
}
