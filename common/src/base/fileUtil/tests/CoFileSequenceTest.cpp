/*
 * Checks how numbered file names are recognised as sequences and turned into a printf format, a
 * frame number and a prefix. One name gives the details, two names or a list have to step by at
 * most one frame, and isSameSequence() can also accept gaps. Outputs are preset to -7 or
 * "untouched", so a test can tell whether a refused call wrote to them. Formats are printed back
 * through printFrame() to show that they rebuild the names.
 */
#include "CoFileSequence.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace Seq = Velorin::CoFileSequence;

namespace {

std::string printFrame(const std::string& format, long frame)
{
    // The extra 64 bytes leave room for the digits of a long, which can take more space than the
    // conversion they replace.
    std::vector<char> out(format.size() + 64);
    // The format has to hold exactly one conversion, for a long, as isSequence() produces it.
    // Percent signs from the name arrive doubled and print as one.
    std::snprintf(out.data(), out.size(), format.c_str(), frame);
    return out.data();
}

// One name and what it has to yield. partial is the conversion alone, and the digit positions are
// zero-based and both inclusive: "frame0100.dpx" has its number at 5 to 8. Rows that are no
// sequence leave the remaining values unused.
struct OneName {
    const char* name;
    bool isSeq;
    long frame;
    const char* format;
    const char* partial;
    long firstDigit;
    long lastDigit;
};

// A leading zero fixes the width: "0100" gives "%04ld", while "100" and a lone "0" give "%ld".
// Positions count in the name and not in the format, so "50%_0001.tif" has its digits at 4 to 7
// although the format doubles the percent sign before them.
const OneName oneNameCases[] = {
    {"frame0100.dpx", true, 100, "frame%04ld.dpx", "%04ld", 5, 8},
    {"frame100.dpx", true, 100, "frame%ld.dpx", "%ld", 5, 7},
    {"frame0.dpx", true, 0, "frame%ld.dpx", "%ld", 5, 5},
    {"50%_0001.tif", true, 1, "50%%_%04ld.tif", "%04ld", 4, 7},
    {"/proj/take2/shot.0001.dpx.gz", true, 1, "/proj/take2/shot.%04ld.dpx.gz", "%04ld", 17, 20},
    {"/d%1/v2", true, 2, "/d%%1/v%ld", "%ld", 6, 6},
    {"0001", true, 1, "%04ld", "%04ld", 0, 3},
    // Kept as signed 32-bit values: the low 32 bits of what strtol reads.
    {"f4294967295.x", true, -1, "f%ld.x", "%ld", 1, 10},
    {"f99999999999999999999.x", true, -1, "f%ld.x", "%ld", 1, 20},
    {"f2147483648.x", true, -2147483647L - 1, "f%ld.x", "%ld", 1, 10},
    // The number must lie in the last path component.
    {"/proj/take2/shot.dpx", false, 0, "", "", 0, 0},
    {"/proj/take2/", false, 0, "", "", 0, 0},
    {"shot.dpx", false, 0, "", "", 0, 0},
    {"", false, 0, "", "", 0, 0},
};

TEST(CoFileSequenceTest, OneNameGivesFrameFormatAndDigits)
{
    for (const OneName& c : oneNameCases) {
        SCOPED_TRACE(c.name);
        long frame = -7, first = -7, last = -7;
        char format[256] = "untouched";
        char partial[32] = "untouched";
        bool result = Seq::isSequence(c.name, &frame, format, sizeof(format), &first, &last,
                                      nullptr, 0, partial, sizeof(partial));
        ASSERT_EQ(c.isSeq, result);
        // A refused name leaves the frame and the format alone, and the row has nothing more to
        // compare.
        if (!c.isSeq) {
            EXPECT_EQ(-7, frame);
            EXPECT_STREQ("untouched", format);
            continue;
        }
        EXPECT_EQ(c.frame, frame);
        EXPECT_STREQ(c.format, format);
        EXPECT_STREQ(c.partial, partial);
        EXPECT_EQ(c.firstDigit, first);
        EXPECT_EQ(c.lastDigit, last);
        // A frame that wrapped to a negative value cannot rebuild its name: -1 would print as
        // "f-1.x".
        if (c.frame >= 0 && std::strlen(c.name) < 16) {
            EXPECT_EQ(c.name, printFrame(format, frame)) << "the format rebuilds the name";
        }
    }
    // A null name is simply no sequence, and outputs that are not wanted may be null.
    EXPECT_FALSE(Seq::isSequence(nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0,
                                 nullptr, 0));
}

TEST(CoFileSequenceTest, FormatsRebuildOtherFramesOfTheSequence)
{
    char format[64];
    ASSERT_TRUE(Seq::isSequence("50%_0001.tif", nullptr, format, sizeof(format), nullptr,
                                nullptr, nullptr, 0, nullptr, 0));
    EXPECT_EQ("50%_0042.tif", printFrame(format, 42));
    // The width is a minimum: five digits print in full where "%04ld" asks for four.
    EXPECT_EQ("50%_12345.tif", printFrame(format, 12345));
}

// A format that does not fit is never handed out cut short (a cut inside
// "%%" or the conversion would rebuild wrong names, or worse).
TEST(CoFileSequenceTest, FormatThatDoesNotFitIsRefusedWhole)
{
    const char* name = "50%_0001.tif";  // format 50%%_%04ld.tif: 14 characters
    // The format needs 15 bytes with its terminator. Length 4 would cut inside "%%", 8 would leave
    // "50%%_%0" with a broken conversion, and 14 is one byte short.
    for (size_t len : {0u, 3u, 4u, 8u, 14u}) {
        SCOPED_TRACE(len);
        char format[32];
        // Filled with 'x' so that the case of length 0, where nothing may be written, can be told
        // from an empty string.
        std::memset(format, 'x', sizeof(format));
        long frame = -7;
        EXPECT_FALSE(Seq::isSequence(name, &frame, format, len, nullptr, nullptr, nullptr, 0,
                                     nullptr, 0));
        if (len > 0)
            EXPECT_STREQ("", format);
        else
            EXPECT_EQ('x', format[0]);
        // The frame was known, yet it is not handed out: the call is refused as a whole.
        EXPECT_EQ(-7, frame);
    }
    // Exactly the 14 characters and the terminator.
    char format[15];
    EXPECT_TRUE(Seq::isSequence(name, nullptr, format, sizeof(format), nullptr, nullptr, nullptr,
                                0, nullptr, 0));
    EXPECT_STREQ("50%%_%04ld.tif", format);

    char partial[5];  // %04ld needs six bytes
    char whole[64] = "untouched";
    EXPECT_FALSE(Seq::isSequence(name, nullptr, whole, sizeof(whole), nullptr, nullptr, nullptr,
                                 0, partial, sizeof(partial)));
    EXPECT_STREQ("", partial);
    // The format had room enough, but is emptied too because the partial one did not fit.
    EXPECT_STREQ("", whole);
}

TEST(CoFileSequenceTest, PrefixIsWrittenAlsoForNamesWithoutNumber)
{
    char prefix[32] = "untouched";
    // The result is false, yet the prefix is filled in. Callers can use it without a frame number.
    EXPECT_FALSE(Seq::isSequence("/take2/shot.dpx", nullptr, nullptr, 0, nullptr, nullptr,
                                 prefix, sizeof(prefix), nullptr, 0));
    EXPECT_STREQ("shot", prefix);

    std::strcpy(prefix, "untouched");
    // An empty name has no prefix to write, so the buffer keeps its old text.
    EXPECT_FALSE(Seq::isSequence("", nullptr, nullptr, 0, nullptr, nullptr, prefix,
                                 sizeof(prefix), nullptr, 0));
    EXPECT_STREQ("untouched", prefix);

    long frame = 0;
    EXPECT_TRUE(Seq::isSequence("shot_0012.dpx", &frame, nullptr, 0, nullptr, nullptr, prefix,
                                sizeof(prefix), nullptr, 0));
    EXPECT_STREQ("shot_", prefix);
    EXPECT_EQ(12, frame);
}

// Two names and the expected answer. With sequential set, the frames may differ by one at most;
// without it, a gap is accepted. The frames count only where same is true.
struct Pair {
    const char* name1;
    const char* name2;
    bool sequential;
    bool same;
    long frame1;
    long frame2;
};

// Names match by the text around the number, not by its width: "f9.x" and "f10.x" belong together.
// In the last rows 2147483648 is kept as -2147483648. The true distance is 4294967295, but in 32
// bits it would wrap to -1 and look like a neighbour.
const Pair pairCases[] = {
    {"shot.0009.dpx", "shot.0010.dpx", true, true, 9, 10},
    {"shot.0010.dpx", "shot.0009.dpx", true, true, 10, 9},
    {"shot.0009.dpx", "shot.0009.dpx", true, true, 9, 9},
    {"shot.0009.dpx", "shot.0011.dpx", true, false, 0, 0},
    {"shot.0009.dpx", "shot.0011.dpx", false, true, 9, 11},
    {"f9.x", "f10.x", true, true, 9, 10},
    {"a.0001.dpx", "b.0001.dpx", false, false, 0, 0},
    {"shot.0001.dpx", "shot.0001.tif", false, false, 0, 0},
    {"ab1.x", "a12.x", false, false, 0, 0},  // runs start at different indexes
    {"/a/shot.dpx", "/a/shot.dpx", false, false, 0, 0},
    // Frames at both ends of the 32-bit range are far apart, not neighbours.
    {"f2147483647.x", "f2147483648.x", true, false, 0, 0},
    {"f2147483647.x", "f2147483648.x", false, true, 2147483647L, -2147483647L - 1},
};

TEST(CoFileSequenceTest, SameSequence)
{
    for (const Pair& c : pairCases) {
        SCOPED_TRACE(std::string(c.name1) + " " + c.name2 + (c.sequential ? " sequential" : ""));
        long f1 = -7, f2 = -7;
        ASSERT_EQ(c.same, Seq::isSameSequence(c.name1, c.name2, c.sequential, &f1, &f2));
        if (c.same) {
            EXPECT_EQ(c.frame1, f1);
            EXPECT_EQ(c.frame2, f2);
        } else {
            // Names that do not belong together leave both frames unwritten.
            EXPECT_EQ(-7, f1);
            EXPECT_EQ(-7, f2);
        }
    }
    EXPECT_FALSE(Seq::isSameSequence(nullptr, "f1.x", false, nullptr, nullptr));
    EXPECT_FALSE(Seq::isSameSequence("f1.x", nullptr, false, nullptr, nullptr));
    EXPECT_TRUE(Seq::isSameSequence("f1.x", "f2.x", true, nullptr, nullptr));
}

TEST(CoFileSequenceTest, TwoNamesTakeTheFormatOfTheFirst)
{
    std::string format = "untouched";
    long begin = -7, end = -7;
    EXPECT_TRUE(Seq::isSequence(std::string("shot.0011.dpx"), std::string("shot.0010.dpx"),
                                format, begin, end));
    EXPECT_EQ("shot.%04ld.dpx", format);
    // Begin and end follow the order of the arguments, so a descending pair has begin above end.
    EXPECT_EQ(11, begin);
    EXPECT_EQ(10, end);

    EXPECT_TRUE(Seq::isSequence(std::string("f099.x"), std::string("f100.x"), format, begin, end));
    // "%03ld" fits both names, since 100 fills the three digits by itself.
    EXPECT_EQ("f%03ld.x", format);

    format = "untouched";
    begin = end = -7;
    // A gap of two is refused, and the three outputs keep their old values.
    EXPECT_FALSE(Seq::isSequence(std::string("f1.x"), std::string("f3.x"), format, begin, end));
    EXPECT_EQ("untouched", format);
    EXPECT_EQ(-7, begin);
    EXPECT_EQ(-7, end);
}

TEST(CoFileSequenceTest, ListsStepByOneAndTakeTheFormatOfTheLast)
{
    struct ListCase {
        std::vector<std::string> names;
        bool isSeq;
        long begin;
        long end;
    };
    // Neighbours in the list may go up, down or repeat by at most one frame. Begin and end are the
    // frames of the first and last names, not the extremes: 1, 2, 1 gives 1 and 1. A single name
    // is no sequence.
    const ListCase cases[] = {
        {{"s.1.x", "s.2.x", "s.3.x"}, true, 1, 3},
        {{"s.3.x", "s.2.x", "s.1.x"}, true, 3, 1},
        {{"s.5.x", "s.5.x", "s.6.x"}, true, 5, 6},
        {{"s.1.x", "s.2.x", "s.1.x"}, true, 1, 1},
        {{"s.1.x", "s.3.x"}, false, 0, 0},
        {{"s.1.x", "s.2.x", "t.3.x"}, false, 0, 0},
        {{"s.1.x"}, false, 0, 0},
        {{}, false, 0, 0},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.names.empty() ? std::string("empty") : c.names.front());
        std::string format = "untouched";
        long begin = -7, end = -7;
        ASSERT_EQ(c.isSeq, Seq::isSequence(c.names, format, begin, end));
        if (c.isSeq) {
            EXPECT_EQ("s.%ld.x", format);
            EXPECT_EQ(c.begin, begin);
            EXPECT_EQ(c.end, end);
        } else {
            EXPECT_EQ("untouched", format);
        }
    }
    std::string format;
    long begin = 0, end = 0;
    ASSERT_TRUE(Seq::isSequence(std::vector<std::string>{"f099.x", "f100.x"}, format, begin, end));
    // The last name, "f100.x", has no leading zero, so the width is dropped. The form for two
    // names gives "f%03ld.x" for the same pair.
    EXPECT_EQ("f%ld.x", format);
}

// The string forms are not limited to a fixed buffer: a long name still gets
// its whole format.
TEST(CoFileSequenceTest, LongNamesGetTheirWholeFormat)
{
    // Percent signs are the worst case for length: 3000 of them become 6000 in the format.
    std::string stem(3000, '%');
    std::string format;
    long begin = 0, end = 0;
    ASSERT_TRUE(Seq::isSequence(stem + "_0007.x", stem + "_0008.x", format, begin, end));
    EXPECT_EQ(std::string(6000, '%') + "_%04ld.x", format);
    EXPECT_EQ(stem + "_0123.x", printFrame(format, 123));
    ASSERT_TRUE(Seq::isSequence(std::vector<std::string>{stem + "_7.x", stem + "_8.x"}, format,
                                begin, end));
    EXPECT_EQ(std::string(6000, '%') + "_%ld.x", format);
}

TEST(CoFileSequenceTest, FilePrefix)
{
    struct PrefixCase {
        const char* name;
        const char* prefix;
    };
    // The text after the last dot goes first, then one number with the dot before it: "v1.2.3.x"
    // becomes "v1.2.3" and then "v1.2". An underscore stays, giving "shot_". Without an extension
    // the number is kept, as in "shot0001", and "shot.0001.dpx.gz" loses only ".gz" because "dpx"
    // is no number.
    const PrefixCase cases[] = {
        {"shot.0001.dpx", "shot"},
        {"shot_0001.dpx", "shot_"},
        {"shot.dpx", "shot"},
        {"0001.dpx", ""},
        {".dpx", ""},
        {"shot.0001.dpx.gz", "shot.0001.dpx"},
        {"shot0001", "shot0001"},
        {"/a.b/c9/shot.0001.dpx", "shot"},
        {"/a.b/c9/", ""},
        {"a0001.dpx", "a"},
        {"a.dpx", "a"},
        {"ab0001.dpx", "ab"},
        {"v1.2.3.x", "v1.2"},
    };
    for (const PrefixCase& c : cases) {
        SCOPED_TRACE(c.name);
        char prefix[64] = "untouched";
        Seq::extractFilePrefix(c.name, prefix, sizeof(prefix));
        EXPECT_STREQ(c.prefix, prefix);
    }

    // The component is cut to the buffer before the rules apply.
    char small[5];
    // Five bytes hold "shot" and the terminator. The uncut name would have given "shot_".
    Seq::extractFilePrefix("shot_0001.dpx", small, sizeof(small));
    EXPECT_STREQ("shot", small);
    char one[1] = {'x'};
    // One byte has room for the terminator alone, which is still written.
    Seq::extractFilePrefix("shot.dpx", one, sizeof(one));
    EXPECT_EQ('\0', one[0]);

    char prefix[16] = "untouched";
    // Neither a null nor an empty name touches the buffer.
    Seq::extractFilePrefix(nullptr, prefix, sizeof(prefix));
    Seq::extractFilePrefix("", prefix, sizeof(prefix));
    EXPECT_STREQ("untouched", prefix);
}

TEST(CoFileSequenceDeathTest, FilePrefixBufferIsRequired)
{
    // A null name is tolerated, but a null buffer ends the process with a message naming the
    // argument.
    EXPECT_DEATH(Seq::extractFilePrefix("shot.0001.dpx", nullptr, 16), "filePrefix");
}

} // namespace
