/*
 * Checks TimeUnit and TimeCodeUnit through tables of cases: frame counts to time-code text and
 * back, parsing, rounding, saturation, clock time, conversion between modes, wrapping into one day
 * and printed output. The default mode, bump mode and frame rate are shared by the whole process,
 * so a test that depends on them first builds a Defaults object, which sets them and restores the
 * old values at the end of its scope. The test of the default taken from the environment runs each
 * case in a child process instead.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>

#include "childProcess.h"
#include "tuFcm.h"
#include "tuTimeUnit.h"

using namespace Velorin;

namespace {

// Sets the process-wide defaults for one test and puts them back.
class Defaults {
public:
    // Members are initialised in declaration order: setDefaultFcm() installs mode and hands back
    // the one to restore. Without a default frame rate, 0.0 is kept in its place and later passed
    // back by the destructor.
    explicit Defaults(FrameCodeModes mode, DfBumpMode bump = DF_BUMP_BACK)
        : fcm_(TimeUnit::setDefaultFcm(mode)), bump_(TimeUnit::getDfBumpMode()),
          rate_(TimeUnit::hasDefaultFrameRate() ? TimeUnit::getDefaultFrameRate() : 0.0)
    {
        TimeUnit::setDfBumpMode(bump);
    }
    ~Defaults()
    {
        TimeUnit::setDefaultFcm(fcm_);
        TimeUnit::setDfBumpMode(bump_);
        TimeUnit::setDefaultFrameRate(rate_);
    }

private:
    FrameCodeModes fcm_;
    DfBumpMode bump_;
    double rate_;
};

// Lets the case tables hold plain integers, including 7, a mode without a rate.
FrameCodeModes M(int mode)
{
    return static_cast<FrameCodeModes>(mode);
}

// The X filling shows up in the comparison if the terminator is missing. size must lie between 1
// and 64: with 0 nothing is written, not even a terminator, and buffer could not be returned as a
// string.
std::string timeCode(double value, int mode, size_t size = 32)
{
    char buffer[64];
    std::memset(buffer, 'X', sizeof(buffer));
    TimeUnit(value).toTimeCode(buffer, size, M(mode));
    return buffer;
}

double fromText(const char* text, int mode)
{
    return TimeUnit(text, M(mode)).getDouble();
}

} // namespace

TEST(TimeUnit, DropFrameTimeCodesBothWays)
{
    // A default of 25 differs from both modes tested here, so a conversion that used it in place
    // of the mode argument would not match.
    Defaults defaults(FCM_25);
    struct Case { double value; int mode; int h, m, s, f; const char* text; };
    // Mode -1 skips frame numbers 0 and 1 at every minute not divisible by ten, mode -2 numbers 0
    // to 3. Frame 1799 is thus 00;00;59;29 and the next one 00;01;00;02. Ten minutes hold 10 *
    // 1800 - 9 * 2 = 17982 frames, and 107904 is six such blocks and 12 frames.
    const Case cases[] = {
        {1800, -1, 0, 1, 0, 2, "00;01;00;02"},
        {17982, -1, 0, 10, 0, 0, "00;10;00;00"},
        {1798, -1, 0, 0, 59, 28, "00;00;59;28"},
        {1799, -1, 0, 0, 59, 29, "00;00;59;29"},
        {107904, -1, 1, 0, 0, 12, "01;00;00;12"},
        {3596, -2, 0, 0, 59, 56, "00;00;59#56"},
        {3600, -2, 0, 1, 0, 4, "00;01;00#04"},
        {35964, -2, 0, 10, 0, 0, "00;10;00#00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int h = -1, m = -1, s = -1, f = -1;
        TimeUnit(c.value).toTimeCode(h, m, s, f, M(c.mode));
        EXPECT_EQ(h, c.h);
        EXPECT_EQ(m, c.m);
        EXPECT_EQ(s, c.s);
        EXPECT_EQ(f, c.f);
        EXPECT_EQ(timeCode(c.value, c.mode), c.text);
        // Neither clamping nor bumping is asked for: the rows hold only existing time codes, so
        // the plain formula has to give the frame back.
        EXPECT_EQ(TimeUnit().fromTimeCode(c.h, c.m, c.s, c.f, M(c.mode), false, false).getDouble(), c.value);
        EXPECT_EQ(fromText(c.text, c.mode), c.value);
    }
}

TEST(TimeUnit, SeparatorsOfEachMode)
{
    Defaults defaults(FCM_25);
    struct Case { int mode; const char* text; };
    // The separator before the frames is '+' for 24 and -3, '#' for 50, 60, -5 and -2; drop-frame
    // modes put ';' between the other fields.
    const Case cases[] = {
        {24, "01:00:00+12"}, {-3, "01:00:00+12"}, {50, "01:00:00#12"}, {60, "01:00:00#12"},
        {-5, "01:00:00#12"}, {-2, "01;00;00#12"}, {-1, "01;00;00;12"}, {25, "01:00:00:12"},
        {30, "01:00:00:12"}, {-4, "01:00:00:12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // One hour and 12 frames is a different count at each rate, 90012 at 25 but 107904 in mode
        // -1, so the value is computed per mode before it is written and read back.
        const double value = TimeUnit().fromTimeCode(1, 0, 0, 12, M(c.mode), false, false).getDouble();
        EXPECT_EQ(timeCode(value, c.mode), c.text);
        EXPECT_EQ(fromText(c.text, c.mode), value);
    }
    // Mode 0 takes the default's numbers with the plain separators.
    EXPECT_EQ(timeCode(90012, 0), "01:00:00:12");
    char buffer[TimeUnit::TIME_CODE_SIZE];
    // The sign, eleven characters and the terminator fill the 13 bytes exactly.
    EXPECT_STREQ(TimeUnit(-25.0).toTimeCode(buffer, FCM_NOT_DEFINED), "-00:00:01:00");
}

TEST(TimeUnit, TimeCodeTextStaysInsideTheBuffer)
{
    Defaults defaults(FCM_25);
    // Cut like snprintf, always terminated.
    EXPECT_EQ(timeCode(90012, 25, 5), "01:0");
    // One byte has room for the terminator alone.
    EXPECT_EQ(timeCode(90012, 25, 1), "");
    // Size 0 writes nothing at all, so the four bytes are compared as they are, without a
    // terminator.
    char untouched[4] = {'A', 'B', 'C', 'D'};
    TimeUnit(90012.0).toTimeCode(untouched, 0, FCM_25);
    EXPECT_EQ(std::string(untouched, 4), "ABCD");
    EXPECT_EQ(TimeUnit(1.0).toTimeCode(nullptr, 10, FCM_25), nullptr);
    // 100 hours and more do not fit the 13 bytes of the short form.
    char shortForm[TimeUnit::TIME_CODE_SIZE + 4];
    // The four bytes after TIME_CODE_SIZE keep their X unless the form without a size argument
    // writes past its limit.
    std::memset(shortForm, 'X', sizeof(shortForm));
    // The whole text, -100:00:00:00, would need 14 bytes with its terminator, so the last digit is
    // cut.
    TimeUnit(-100.0 * 3600 * 25).toTimeCode(shortForm, FCM_25);
    EXPECT_STREQ(shortForm, "-100:00:00:0");
    EXPECT_EQ(shortForm[TimeUnit::TIME_CODE_SIZE], 'X');
}

TEST(TimeUnit, HugeValuesGiveDefinedTimeCodes)
{
    Defaults defaults(FCM_25);
    // The frame number saturates at 2^31 - 1; the drop-frame additions run
    // past it in 64 bits.
    EXPECT_EQ(timeCode(TimeUnit::NOT_A_TIME, -1), "19904;00;42;19");
    // Values beyond the range and NaN land on the same frame as NOT_A_TIME; a negative value keeps
    // its sign.
    EXPECT_EQ(timeCode(1e300, -1), timeCode(TimeUnit::NOT_A_TIME, -1));
    EXPECT_EQ(timeCode(-1e300, -2), "-" + timeCode(TimeUnit::NOT_A_TIME, -2));
    EXPECT_EQ(timeCode(NAN, 25), timeCode(TimeUnit::NOT_A_TIME, 25));
    // -2^31 is inside the range: its absolute value is one more.
    EXPECT_EQ(timeCode(-2147483648.0, -1), "-19904;00;42;20");
    int h = 0, m = 0, s = 0, f = 0;
    TimeUnit(TimeUnit::NOT_A_TIME).toTimeCode(h, m, s, f, FCM_25);
    // 2147483647 / 90000 frames per hour. Hours are not reduced to a day here, unlike in toTime().
    EXPECT_EQ(h, 23860);
    // A mode without a rate has only frames.
    TimeUnit(42.0).toTimeCode(h, m, s, f, M(7));
    EXPECT_EQ(h + m + s, 0);
    EXPECT_EQ(f, 42);
}

TEST(TimeUnit, BumpModesOfDroppedFrameNumbers)
{
    struct Case { DfBumpMode bump; int mode; double value; };
    // 00;01;00;00 does not exist in drop-frame. The formula gives 1800 - 2 = 1798, which
    // DF_BUMP_BACK_2 keeps; DF_BUMP_BACK takes the last frame before the gap, 1799, and
    // DF_BUMP_FORWARD the first after it, 1800. Mode -2 drops four numbers, hence 3596, 3599 and
    // 3600.
    const Case cases[] = {
        {DF_BUMP_BACK, -1, 1799},    {DF_BUMP_FORWARD, -1, 1800},    {DF_BUMP_BACK_2, -1, 1798},
        {DF_BUMP_BACK, -2, 3599},    {DF_BUMP_FORWARD, -2, 3600},    {DF_BUMP_BACK_2, -2, 3596},
    };
    for (const Case& c : cases) {
        // Built anew for each row, so that its bump mode is in force for that row alone.
        Defaults defaults(FCM_25, c.bump);
        SCOPED_TRACE(testing::Message() << "bump " << c.bump << " mode " << c.mode);
        EXPECT_EQ(TimeUnit().fromTimeCode(0, 1, 0, 0, M(c.mode), false, true).getDouble(), c.value);
        // The text form always bumps.
        EXPECT_EQ(fromText(c.mode == -1 ? "00;01;00;00" : "00;01;00#00", c.mode), c.value);
    }
    Defaults defaults(FCM_25);
    // Without bumping the formula runs as it is; tenth minutes drop nothing.
    EXPECT_EQ(TimeUnit().fromTimeCode(0, 1, 0, 0, FCM_2997_DF, false, false).getDouble(), 1798);
    // 18000 - 9 * 2 = 17982: this number exists, so bumping leaves it alone.
    EXPECT_EQ(TimeUnit().fromTimeCode(0, 10, 0, 0, FCM_2997_DF, false, true).getDouble(), 17982);
}

TEST(TimeUnitDeathTest, UnknownBumpModeAndOutOfRangeFieldsAbort)
{
    // The setter accepts the unknown bump mode; the abort comes from the conversion that has to
    // bump.
    Defaults defaults(FCM_25, static_cast<DfBumpMode>(3));
    // EXPECT_DEATH runs its statement in a child process, so the test itself goes on after each
    // abort.
    EXPECT_DEATH(TimeUnit().fromTimeCode(0, 1, 0, 0, FCM_2997_DF, false, true), "bumpMode");
    // Without clamping, minute 60 and frame 25 at 25 fps are each one past the last legal value.
    EXPECT_DEATH(TimeUnit().fromTimeCode(0, 60, 0, 0, FCM_25, false, false), "sciMinutes < 60");
    EXPECT_DEATH(TimeUnit().fromTimeCode(0, 0, 0, 25, FCM_25, false, false), "sciFrames < frameRate");
}

TEST(TimeUnit, ClampingOfFields)
{
    Defaults defaults(FCM_25);
    // Each field goes to its nearest limit: hours -3 to 0, minutes 75 to 59, seconds -4 to 0 and
    // frames 99 to 24, the last one at 25 fps. That makes frame 88524.
    EXPECT_EQ(TimeUnit().fromTimeCode(-3, 75, -4, 99, FCM_25, true, false).getDouble(), 59 * 60 * 25 + 24);
}

TEST(TimeUnit, ValidTimeCodes)
{
    Defaults defaults(FCM_25);
    struct Case { int h, m, s, f, mode; bool valid; };
    // Minute 1 lacks frames 0 and 1 in mode -1 and still lacks 3 in mode -2, while minute 10 has
    // them all. Hours may pass 23, as in the last row.
    const Case cases[] = {
        {0, 1, 0, 0, -1, false}, {0, 1, 0, 1, -1, false}, {0, 1, 0, 2, -1, true},
        {0, 10, 0, 0, -1, true}, {0, 1, 0, 3, -2, false}, {0, 1, 0, 4, -2, true},
        {1, 2, 3, 4, 25, true},  {0, 0, 60, 0, 25, false}, {0, 0, 0, 25, 25, false},
        {-1, 0, 0, 0, 25, false}, {0, 0, 0, 0, 25, true},  {30, 59, 59, 29, 30, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.h << ":" << c.m << ":" << c.s << ":" << c.f << " @" << c.mode);
        EXPECT_EQ(TimeUnit::isValidTimeCode(c.h, c.m, c.s, c.f, M(c.mode)), c.valid);
    }
}

TEST(TimeUnit, TextToFrameValue)
{
    Defaults defaults(FCM_25);
    struct Case { const char* text; int mode; double value; };
    // Separators in the text can override the mode argument, and the count follows from the
    // resulting mode: 1;2#00 with mode 60 is 62 * 60 = 3720 less the 4 numbers dropped at minute
    // 1, so 3716. Fields fill from the right: 2:03 is 2 * 25 + 3 = 53.
    const Case cases[] = {
        {"-00:00:01:00", 25, -25},
        {"1+00", 25, 24},            // '+' switches to 24
        {"1+00", 30, 24},            // a non-integer rate gives 23.976
        {"10;00", 25, 300},          // ';' switches to 29.97 drop-frame
        {"00:00:59:29", -1, 1799},   // ':' turns drop-frame into non-drop
        {"1#00", 24, 50},            // '#' with a default of 25 gives 50
        {"1;2#00", 24, 3100},        // '#' with a default of 25 gives 50
        {"1;2#00", 60, 3716},        // '#' and ';' give 59.94 drop-frame
        {"1#00", -5, 60},
        {"1#00", 60, 60},
        {"", 25, 0},
        {"+", 25, 0},
        {":;5", 25, 0},               // one leading ':' skipped, then nothing readable
        {";7", 25, 7},
        {"junk", 25, 0},
        {"00:00:00:00", 30, 0},
        {"12", 25, 12},
        {"12:", 25, 12},
        {"2:03", 25, 53},
        {"1:02:03", 25, (62) * 25 + 3},
        {"01:00:00:00", 25, 90000},
        {"00:00:00:50", 25, 50},      // frames carry into seconds
        {"25:00:00:00", 25, 90000},   // hours are reduced to a day
        {"00:01:00;00", 25, 1799},    // a dropped frame is always bumped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(fromText(c.text, c.mode), c.value);
    }
    // Mode 0 is the default.
    EXPECT_EQ(fromText("00:00:01:00", 0), 25);
    // A null pointer reads like an empty text.
    EXPECT_EQ(fromText(nullptr, 25), 0);

    // Only the first 111 characters after the sign are read.
    const std::string text = std::string(108, ' ') + "1:05";
    // 108 blanks and 1:05 make 112 characters, so the 5 is lost and 1:0 remains, one second. With
    // two blanks fewer the whole text is read: 25 + 5 = 30.
    EXPECT_EQ(fromText(text.c_str(), 25), 25);
    EXPECT_EQ(fromText(("-" + text).c_str(), 25), -25);
    EXPECT_EQ(fromText(text.substr(2).c_str(), 25), 30);

    // Huge fields saturate instead of overflowing.
    const double huge = fromText("99999999999:99999999999:99999999999:99999999999", -1);
    // Only finiteness is checked; no exact frame is pinned down for such input.
    EXPECT_TRUE(std::isfinite(huge));
    EXPECT_TRUE(std::isfinite(fromText("-2147483648;-2147483648", -2)));
}

TEST(TimeUnit, ParseTimeCodeString)
{
    struct Case { const char* text; int h, m, s, f; };
    // Fields fill from the right, so 12 is frames and 3:4 seconds and frames. A sign is skipped
    // and lost, an empty field counts as 0 (1::2 is minute 1, frame 2) and a fifth field is
    // ignored. No rate is involved, so the separators are interchangeable.
    const Case cases[] = {
        {"+01:02:03:04:05", 1, 2, 3, 4},
        {"12", 0, 0, 0, 12},
        {"3:4", 0, 0, 3, 4},
        {";1;2;3", 0, 1, 2, 3},
        {"-1+2#3:4", 1, 2, 3, 4},
        {"1::2", 0, 1, 0, 2},
        {"", 0, 0, 0, 0},
        {"99999999999", 0, 0, 0, 2147483647},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int h = -1, m = -1, s = -1, f = -1;
        TimeUnit::parseTimeCodeString(c.text, h, m, s, f);
        EXPECT_EQ(h, c.h);
        EXPECT_EQ(m, c.m);
        EXPECT_EQ(s, c.s);
        EXPECT_EQ(f, c.f);
    }
    // Only the first 31 characters are read.
    int h, m, s, f;
    // The first 31 characters are the 29 zeros, the 1 and the colon. The frame digit is lost, and
    // the empty last field reads as 0.
    TimeUnit::parseTimeCodeString((std::string(29, '0') + "1:5").c_str(), h, m, s, f);
    EXPECT_EQ(s, 1);
    EXPECT_EQ(f, 0);
}

TEST(TimeUnit, ClockTime)
{
    Defaults defaults(FCM_25);
    struct Case { double value; int mode; const char* text; };
    // Milliseconds come from the exact rate: 30 frames in mode 30 last 30 * 1001 / 30000 = 1.001
    // s. The last row is 25 hours, which is reduced to a day and reads 01:00.
    const Case cases[] = {
        {90000, 25, "01:00:00.000"}, {37, 25, "00:00:01.480"}, {-37, 25, "-00:00:01.479"},
        {30, 30, "00:00:01.001"},    {0.00001, 25, "00:00:00.000"}, {25 * 90000.0, 25, "01:00:00.000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char buffer[TimeUnit::TIME_SIZE];
        EXPECT_STREQ(TimeUnit(c.value).toTime(buffer, M(c.mode)), c.text);
    }
    char buffer[32];
    // 1 h, 2 min, 3 s and 4 ms are 3600000 + 120000 + 3000 + 4 ms.
    EXPECT_STREQ(TimeUnit::toTime(buffer, -3723004), "-01:02:03.004");
    // Sizes count the terminator: 5 leaves four characters and 6 leaves five.
    EXPECT_STREQ(TimeUnit::toTime(buffer, 5, 3723004), "01:0");
    EXPECT_STREQ(TimeUnit(37.0).toTime(buffer, 6, FCM_25), "00:00");
    int h, m, s, ms;
    TimeUnit::toTime(h, m, s, ms, INT32_MIN);
    // The magnitude, 2147483648 ms, does not fit a 32-bit int. It is 2147483 s and 648 ms, or 596
    // whole hours, of which 20 remain after removing full days.
    EXPECT_EQ(h, 596 % 24);
    EXPECT_EQ(ms, 648);
}

TEST(TimeUnit, EquivalentTimeBetweenModes)
{
    Defaults defaults(FCM_25);
    struct Case { double value; int from, to; bool truncate; double result; };
    // Hours, minutes and seconds are kept and only the frame field is scaled: 24 * 24 / 25 = 23.04
    // becomes 23. 119 in mode 60 is second 1, frame 59, and 59 / 2 = 29.5 truncates to 29, giving
    // 30 + 29 = 59. With mode 0 on either side the value comes back unchanged.
    const Case cases[] = {
        {25 * 3600 + 24, 25, 24, true, 24 * 3600 + 23},
        {25 * 3600 + 24, 25, 24, false, 24 * 3600 + 23},
        {119, 60, 30, true, 59},
        {119, 60, 30, false, 60},    // frame 30 is held back and added at the end
        {-119, 60, 30, false, -60},
        {1500, 25, -1, false, 1799}, // 00:01:00:00 is bumped in drop-frame
        {1500, 25, 25, false, 1500},
        {1500, 0, 24, false, 1500},
        {1500, 25, 0, true, 1500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " " << c.from << "->" << c.to);
        // Starts from a value that no row expects, so a result left unwritten is noticed.
        TimeUnit result(-7.0);
        EXPECT_EQ(TimeUnit(c.value).getEquivTime(&result, M(c.from), M(c.to), c.truncate, true), &result);
        EXPECT_EQ(result.getDouble(), c.result);
    }
}

TEST(TimeUnit, EquivalentTimeCodeMarksSplitPulldownFrames)
{
    Defaults defaults(FCM_25);
    const TimeUnit reference(240.0);  // 00:00:10+00 at 24 fps
    struct Case { double value; int from, to; const char* text; };
    // Four frames at 24 fps span five at 30. Counted from the reference, frame n maps to n * 30 /
    // 24: 1 gives 1.25, 2 gives 2.5, 3 gives 3.75 and 4 gives 5. The whole part is written, and
    // frames 2 and 3 of each four get the star: 247 is frame 7, 8.75, so 08*.
    const Case cases[] = {
        {240, 24, 30, "00:00:10:00"}, {241, 24, 30, "00:00:10:01"}, {242, 24, 30, "00:00:10:02*"},
        {243, 24, 30, "00:00:10:03*"}, {244, 24, 30, "00:00:10:05"}, {247, 24, 30, "00:00:10:08*"},
        {242, -3, -1, "00;00;10;02*"}, {242, 24, -4, "00:00:10:02*"},
        // Other pairs: this value in the first mode.
        {30, 25, 50, "00:00:01:05"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char buffer[32];
        EXPECT_STREQ(TimeUnit(c.value).getEquivTimeCode(buffer, sizeof(buffer), M(c.from), M(c.to), reference),
                     c.text);
    }
    // The reference's second counts from 0 at the start of the day.
    char buffer[32];
    EXPECT_STREQ(TimeUnit(2.0).getEquivTimeCode(buffer, sizeof(buffer), FCM_24, FCM_2997_NDF, TimeUnit()),
                 "00:00:00:02*");
    // The mark is cut like the rest of the text.
    char cut[12];
    // Eleven characters and the terminator fill the 12 bytes, which leaves no room for the star.
    EXPECT_STREQ(TimeUnit(242.0).getEquivTimeCode(cut, sizeof(cut), FCM_24, FCM_2997_NDF, reference),
                 "00:00:10:02");
    EXPECT_EQ(TimeUnit(242.0).getEquivTimeCode(nullptr, 12, FCM_24, FCM_2997_NDF, reference), nullptr);
}

TEST(TimeCodeUnit, WrapStaysInsideOneDay)
{
    {
        Defaults defaults(FCM_25);
        const double day = 25 * 86400.0;
        struct Case { double x, wrapped; };
        // The range runs from 0 up to, but not including, one day, so a day itself becomes 0.
        // Fractions are kept; NaN and infinity become 0.
        for (const Case& c : {Case{-1, day - 1}, {day, 0}, {-day, 0}, {-3 * day, 0}, {5, 5},
                              {2.5 * day, 0.5 * day}, {-0.5, day - 0.5}, {NAN, 0}, {INFINITY, 0}}) {
            SCOPED_TRACE(c.x);
            EXPECT_EQ(TimeCodeUnit::wrap(c.x), c.wrapped);
        }
        TimeCodeUnit t(10);
        t -= TimeUnit(20.0);
        // 10 - 20 passes midnight backwards; adding 15 passes it again and gives 5.
        EXPECT_EQ(t.getDouble(), day - 10);
        t += TimeUnit(15.0);
        EXPECT_EQ(t.getDouble(), 5);
        EXPECT_EQ(TimeCodeUnit(TimeUnit(day + 3)).getDouble(), 3);
        TimeUnit::setDefaultFrameRate(25.0);
        EXPECT_EQ(TimeCodeUnit(SecondUnit(2.0)).getDouble(), 50);
    }
    {
        Defaults defaults(FCM_2997_DF);
        // Drop-frame skips 2 numbers in 54 minutes of each hour, 108 * 24 = 2592 a day. That
        // leaves 2589408 frames, and -1 is the last of them.
        EXPECT_EQ(TimeCodeUnit::wrap(-1), 30 * 86400.0 - 2592 - 1);
    }
    {
        Defaults defaults(FCM_5994_DF);
        // Exactly one day at the double rate, where 216 * 24 = 5184 numbers are skipped.
        EXPECT_EQ(TimeCodeUnit::wrap(60 * 86400.0 - 5184), 0);
    }
}

TEST(TimeUnit, DefaultFrameRateString)
{
    Defaults defaults(FCM_25);
    struct Case { double rate; const char* text; };
    // Whole rates have no decimals, even when off by 0.00005. 29.9601 is still near enough to
    // 29.97 for two decimals, while 29.96 gets the three of the general form.
    for (const Case& c : {Case{29.97, "29.97"}, {59.94, "59.94"}, {29.9601, "29.96"}, {29.96, "29.960"},
                          {24, "24"}, {25, "25"}, {30, "30"}, {50, "50"}, {60, "60"},
                          {24.00005, "24"}, {23.976, "23.976"}, {12.5, "12.500"}}) {
        SCOPED_TRACE(c.text);
        TimeUnit::setDefaultFrameRate(c.rate);
        EXPECT_STREQ(TimeUnit::getDefaultFrameRateString(), c.text);
    }
}

TEST(TimeUnit, RoundingAndConversions)
{
    Defaults defaults(FCM_25);
    // Halves go away from zero in both directions, and 1e20 stops at the largest int32_t.
    EXPECT_EQ(TimeUnit(2.5).roundToFrames(), 3);
    EXPECT_EQ(TimeUnit(-2.5).roundToFrames(), -3);
    EXPECT_EQ(TimeUnit(1e20).roundToFrames(), INT32_MAX);
    // The argument is a tolerance: 2.99 is within 0.1 of 3 and counts as 3, while 2.7 is cut
    // towards zero. For -2.7 that gives -2, where floorFrames() gives -3. ceilFrames() likewise
    // lets 2.02 pass as 2.
    EXPECT_EQ(TimeUnit(2.99).getFrames(0.1), 3);
    EXPECT_EQ(TimeUnit(2.7).getFrames(0.1), 2);
    EXPECT_EQ(TimeUnit(-2.7).getFrames(0.1), -2);
    EXPECT_EQ(TimeUnit(-2.7).floorFrames(0.1), -3);
    EXPECT_EQ(TimeUnit(2.2).ceilFrames(0.1), 3);
    EXPECT_EQ(TimeUnit(2.02).ceilFrames(0.1), 2);
    // Sub-frames are hundredths of a frame; 5e9 is too large for them and becomes TUINFINITY with
    // its sign.
    EXPECT_DOUBLE_EQ(TimeUnit(1.2345).floorSubFrames(), 1.23);
    EXPECT_DOUBLE_EQ(TimeUnit(1.235).roundToSubFrames(), 1.24);
    EXPECT_EQ(TimeUnit(5e9).roundToSubFrames(), TimeUnit::TUINFINITY);
    EXPECT_EQ(TimeUnit(-5e9).roundToSubFrames(), -TimeUnit::TUINFINITY);
    EXPECT_DOUBLE_EQ(TimeUnit(50.0).getTimeInSeconds(FCM_25), 2.0);
    EXPECT_DOUBLE_EQ(TimeUnit(SecondUnit(2.0), FCM_2997_NDF).getDouble(), 60000.0 / 1001);
    // At 25 fps a frame has 48000 / 25 = 1920 samples. In mode FCM_2997_NDF it has 48000 * 1001 /
    // 30000 = 1601.6, so the rounding argument decides. The unsigned result is 0 for a negative
    // time and stops at UINT32_MAX.
    EXPECT_EQ(TimeUnit(1.0).getTimeInSampleUnits(FCM_25, 48000.0, ROUND_DOWN), 1920u);
    EXPECT_EQ(TimeUnit(1.0).getTimeInSampleUnits(FCM_2997_NDF, 48000.0, ROUND_DOWN), 1601u);
    EXPECT_EQ(TimeUnit(1.0).getTimeInSampleUnits(FCM_2997_NDF, 48000.0, ROUND_UP), 1602u);
    EXPECT_EQ(TimeUnit(-1.0).getTimeInSampleUnits(FCM_25, 48000.0, ROUND_UP), 0u);
    EXPECT_EQ(TimeUnit(1e12).getTimeInSampleUnits(FCM_25, 48000.0, ROUND_UP), UINT32_MAX);

    const TimeUnit a(1.0), b(1.000001), c(2.0);
    // Addresses are compared because max() and min() return one of their arguments by reference.
    // 1.0 and 1.000001 count as equal, and then both return the second argument, hence b twice.
    EXPECT_EQ(&TimeUnit::max(a, b), &b);
    EXPECT_EQ(&TimeUnit::max(c, a), &c);
    EXPECT_EQ(&TimeUnit::min(a, b), &b);
    EXPECT_EQ(&TimeUnit::min(a, c), &a);
    EXPECT_TRUE(a.isATime());
    EXPECT_FALSE(TimeUnit(TimeUnit::getNotATime()).isATime());
}

TEST(TimeUnit, StreamOutputInTheDefaultMode)
{
    {
        Defaults defaults(FCM_25);
        std::ostringstream out;
        out << TimeUnit(26.0);
        EXPECT_EQ(out.str(), "00:00:01:01");
    }
    {
        Defaults defaults(FCM_2997_NDF);
        std::ostringstream out;
        out << TimeUnit(1800.0);
        EXPECT_EQ(out.str(), "(00;01;00;02 DF / 00:01:00:00)");
    }
}

TEST(TimeUnit, DumpByDefaultMode)
{
    struct Case { FrameCodeModes mode; double value; const char* text; };
    // The 29.97 and 59.94 rows print the drop-frame reading first and the non-drop one second; the
    // two agree before the first minute, as at 3596. Mode 7 has no rate and so no time code.
    const Case cases[] = {
        {FCM_25, 26.0, "_time = 26.000000 ~= 26 Frm = 00:00:01:01  25FPS\n"},
        {FCM_2997_NDF, 1800.0, "_time = 1800.000000 ~= 1800 Frm = 00;01;00;02 = 00:01:00:00  29.97FPS\n"},
        {FCM_5994_DF, 3596.0, "_time = 3596.000000 ~= 3596 Frm = 00;00;59#56 = 00:00:59#56  59.94FPS\n"},
        {FCM_23976, 25.0, "_time = 25.000000 ~= 25 Frm = 00:00:01+01  23.976FPS\n"},
        {M(7), 2.5, "_time = 2.500000 ~= 2 Frm\n"},
    };
    for (const Case& c : cases) {
        Defaults defaults(c.mode);
        testing::internal::CaptureStdout();
        TimeUnit(c.value).dump();
        std::fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.text);
    }
}

// Child cases: run only through the tests below, with their own environment.
TEST(TimeUnitChild, DISABLED_DefaultModeQuery)
{
    std::printf("mode=%d\n", static_cast<int>(TimeUnit::getDefaultFcm()));
    // Empties the buffer before the second query, so the first line is out whatever that query
    // does.
    std::fflush(stdout);
    std::printf("second=%d\n", static_cast<int>(TimeUnit::getDefaultFcm()));
}

TEST(TimeUnit, DefaultModeFromTheEnvironment)
{
    // The default is read once per process, so each row needs a child of its own.
    struct Case { const char* value; const char* message; bool dies; };
    const Case cases[] = {
        {nullptr, "Default fcm not defined. You can use KZ_DEFAULT_FCM to define it.", true},
        {"bogus", "Invalid default fcm not env var 'bogus'", true},
        {"25 FPS", "Invalid default fcm not env var '25 FPS'", true},  // names are case-sensitive
        {"29.97 fps DF", "Using default fcm from env var '29.97 fps DF'", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        VelorinTest::ChildEnv env;
        // A null value leaves the variable out of env: the unset case.
        if (c.value)
            env.push_back({"KZ_DEFAULT_FCM", c.value});
        const VelorinTest::ChildResult r =
            VelorinTest::runChild("TimeUnitChild.DISABLED_DefaultModeQuery", env,
                                  {"KZ_DEFAULT_FCM", "KZ_MSG_LEVEL", "KZ_MSG_VERBOSE"});
        const size_t message = r.output.find(c.message);
        // Stops the test if the text is missing, since its position is used below.
        ASSERT_NE(message, std::string::npos) << r.output;
        if (c.dies) {
            EXPECT_TRUE(r.killedBy(SIGABRT)) << r.output;
            const size_t assertion = r.output.find("_defaultFcm != FCM_NOT_DEFINED");
            ASSERT_NE(assertion, std::string::npos) << r.output;
            // The message has to come out before the assertion ends the process, as it tells the
            // reason.
            EXPECT_LT(message, assertion);
        } else {
            EXPECT_TRUE(r.exitedWith(0)) << r.output;
            EXPECT_NE(r.output.find("mode=-1\n"), std::string::npos) << r.output;
            // Read once: the second query posts nothing.
            EXPECT_EQ(r.output.find(c.message, message + 1), std::string::npos) << r.output;
        }
    }
}
