/*
 * Checks the FcmUtil lookups and conversions for frame code modes against literal expected values.
 * Most tests walk a table of cases and compare each result with EXPECT macros, so one wrong case
 * is reported and the loop goes on. Tests whose results may depend on the process-wide default
 * mode pin it first through a scope guard. A mode is written as a plain int in the tables, with 0
 * as the answer when no mode matches.
 */
#include <gtest/gtest.h>

#include <string>

#include "tuFcm.h"
#include "tuTimeUnit.h"

using namespace Velorin;

namespace {

// Sets a default mode for the test and puts the previous one back.
class DefaultFcm {
public:
    explicit DefaultFcm(FrameCodeModes mode) : previous_(TimeUnit::setDefaultFcm(mode)) {}
    // Runs when the test's scope ends, even on an early return, so a default set here does not
    // leak into later tests.
    ~DefaultFcm() { TimeUnit::setDefaultFcm(previous_); }

private:
    FrameCodeModes previous_;
};

// Rows are filled by position, so a new field must be added at the same place in every row; two
// swapped bools would still compile.
struct ModeRow {
    int mode;
    int intFps;
    // Kept as the quotient because EXPECT_DOUBLE_EQ allows only a few units in the last place:
    // 30000.0 / 1001 is 29.97003, and a literal 29.97 would fail.
    double exactFps;
    // The unreduced pair. A numerator of 0 also means that getRational must return false.
    unsigned numerator, denominator;
    const char* fcm;
    const char* fpsOrNdf;
    const char* fps;
    const char* dfAndNdf;
    bool drop, droppable, droppableAndNonDrop, is2997, is5994, integer;
    // A mode without a drop or non-drop partner maps to itself, as 25 does.
    int toDrop, toNonDrop;
    // Counts frame numbers at the whole rate: 30 * 3600 = 108000. Drop-frame skips 2 numbers in 54
    // of the 60 minutes, so -1 has 108000 - 108 = 107892, and -2 skips twice as many.
    int framesOneHour;
};

// A mode's number is not always its rate: 30 and 60 are the 1001-based rates, while exactly 30 and
// 60 fps are -4 and -5.
const ModeRow kRows[] = {
    {24, 24, 24.0, 24000, 1000, "24 fps", "24 fps", "24", "NDF", false, false, false, false, false, true, 24, 24, 86400},
    {25, 25, 25.0, 25000, 1000, "25 fps", "25 fps", "25", "NDF", false, false, false, false, false, true, 25, 25, 90000},
    {30, 30, 30000.0 / 1001, 30000, 1001, "29.97 fps NDF", "29.97 NDF", "29.97", "NDF", false, true, true, true, false, false, -1, 30, 108000},
    {50, 50, 50.0, 50000, 1000, "50 fps", "50 fps", "50", "NDF", false, false, false, false, false, true, 50, 50, 180000},
    {60, 60, 60000.0 / 1001, 60000, 1001, "59.94 fps NDF", "59.94 NDF", "59.94", "NDF", false, true, true, false, true, false, -2, 60, 216000},
    {-1, 30, 30000.0 / 1001, 30000, 1001, "29.97 fps DF", "29.97 DF", "29.97", "DF", true, true, false, true, false, false, -1, 30, 107892},
    {-2, 60, 60000.0 / 1001, 60000, 1001, "59.94 fps DF", "59.94 DF", "59.94", "DF", true, true, false, false, true, false, -2, 60, 215784},
    {-3, 24, 24000.0 / 1001, 24000, 1001, "23.976 fps", "23.976 fps", "23.976", "NDF", false, false, false, false, false, false, -3, -3, 86400},
    {-4, 30, 30.0, 30000, 1000, "30 fps", "30 fps", "30", "NDF", false, false, false, false, false, true, -4, -4, 108000},
    {-5, 60, 60.0, 60000, 1000, "60 fps", "60 fps", "60", "NDF", false, false, false, false, false, true, -5, -5, 216000},
    // Outside the table: rate 0 and empty names, which still counts as
    // defined and integer.
    {7, 0, 0.0, 0, 1, "", "", "", "", false, false, false, false, false, true, 7, 7, 0},
};

} // namespace

TEST(FcmUtil, EveryModeOfTheTable)
{
    // No row has mode 0, so this default should never show; a rate wrongly taken from it would
    // read 25 and fail in every other row.
    DefaultFcm guard(FCM_25);
    for (const ModeRow& row : kRows) {
        const FrameCodeModes mode = static_cast<FrameCodeModes>(row.mode);
        SCOPED_TRACE("mode " + std::to_string(row.mode));
        EXPECT_EQ(FcmUtil::getIntFPS(mode), row.intFps);
        EXPECT_DOUBLE_EQ(FcmUtil::getDoubleFPS(mode), row.exactFps);
        // No row expects 99, so the checks below also prove that both outputs are written when the
        // call returns false.
        unsigned n = 99, d = 99;
        EXPECT_EQ(FcmUtil::getRational(mode, n, d, false), row.numerator != 0);
        EXPECT_EQ(n, row.numerator);
        EXPECT_EQ(d, row.denominator);
        EXPECT_STREQ(FcmUtil::getFCMString(mode), row.fcm);
        EXPECT_STREQ(FcmUtil::getFPSOrNDFString(mode), row.fpsOrNdf);
        EXPECT_STREQ(FcmUtil::getFPSString(mode), row.fps);
        EXPECT_STREQ(FcmUtil::getDFAndNDFString(mode), row.dfAndNdf);
        EXPECT_EQ(FcmUtil::isDrop(mode), row.drop);
        EXPECT_EQ(FcmUtil::isDroppable(mode), row.droppable);
        EXPECT_EQ(FcmUtil::isDroppableAndNonDrop(mode), row.droppableAndNonDrop);
        EXPECT_EQ(FcmUtil::is2997FPS(mode), row.is2997);
        EXPECT_EQ(FcmUtil::is5994FPS(mode), row.is5994);
        EXPECT_EQ(FcmUtil::isInteger(mode), row.integer);
        EXPECT_TRUE(FcmUtil::isDefined(mode));
        EXPECT_EQ(FcmUtil::toDrop(mode), row.toDrop);
        EXPECT_EQ(FcmUtil::toNonDrop(mode), row.toNonDrop);
        EXPECT_EQ(FcmUtil::getFramesOneHour(mode), row.framesOneHour);
        // Every name of the table leads back to its mode.
        if (*row.fcm) {
            // Only the full name can lead back to one mode: getFPSString gives "29.97" for both 30
            // and -1.
            EXPECT_EQ(FcmUtil::getFCMFromString(row.fcm, true), mode);
        }
    }
}

TEST(FcmUtil, ModeZeroStandsForTheDefaultInRateQueriesOnly)
{
    // A drop-frame default makes the isDrop check below meaningful: mode 0 must answer false
    // although the default itself is drop.
    DefaultFcm guard(FCM_2997_DF);
    EXPECT_EQ(FcmUtil::getIntFPS(FCM_NOT_DEFINED), 30);
    EXPECT_DOUBLE_EQ(FcmUtil::getDoubleFPS(FCM_NOT_DEFINED), 30000.0 / 1001);
    unsigned n = 5, d = 5;
    // Unlike getDoubleFPS, the rational form does not fall back to the default; it fails and
    // leaves 0/1, overwriting the 5s.
    EXPECT_FALSE(FcmUtil::getRational(FCM_NOT_DEFINED, n, d, true));
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(d, 1u);
    EXPECT_STREQ(FcmUtil::getFCMString(FCM_NOT_DEFINED), "???");
    EXPECT_STREQ(FcmUtil::getFPSOrNDFString(FCM_NOT_DEFINED), "???");
    EXPECT_STREQ(FcmUtil::getFPSString(FCM_NOT_DEFINED), "???");
    EXPECT_STREQ(FcmUtil::getDFAndNDFString(FCM_NOT_DEFINED), "???");
    EXPECT_FALSE(FcmUtil::isDrop(FCM_NOT_DEFINED));
    EXPECT_TRUE(FcmUtil::areCompatible(FCM_NOT_DEFINED, FCM_2997_NDF));
    // Both count 30 frames per second, but the real rates differ, so they do not match; drop and
    // non-drop at one rate do.
    EXPECT_FALSE(FcmUtil::areCompatible(FCM_30, FCM_2997_NDF));
    EXPECT_TRUE(FcmUtil::areCompatible(FCM_5994_DF, FCM_5994_NDF));
}

// 30000/1000 reduces to 30/1, while 30000 and 1001 share no factor and stay as they are.
TEST(FcmUtil, RationalReduction)
{
    unsigned n = 0, d = 0;
    EXPECT_TRUE(FcmUtil::getRational(FCM_30, n, d, true));
    EXPECT_EQ(n, 30u);
    EXPECT_EQ(d, 1u);
    EXPECT_TRUE(FcmUtil::getRational(FCM_24, n, d, true));
    EXPECT_EQ(n, 24u);
    EXPECT_EQ(d, 1u);
    EXPECT_TRUE(FcmUtil::getRational(FCM_2997_NDF, n, d, true));
    EXPECT_EQ(n, 30000u);
    EXPECT_EQ(d, 1001u);
}

TEST(FcmUtil, FpsToModeInItsThreeForms)
{
    struct IntCase { int rate; bool drop; int mode; };
    // The first element names its type so that the list's type can be deduced; the bare braces
    // after it could not supply one. Here 30 means the 29.97 mode, and drop has no effect on 25.
    for (const IntCase& c : {IntCase{24, false, 24}, {25, true, 25}, {30, false, 30}, {30, true, -1},
                             {50, false, 50}, {60, false, 60}, {60, true, -2}, {23, false, 0},
                             {0, false, 0}}) {
        SCOPED_TRACE(std::to_string(c.rate));
        EXPECT_EQ(FcmUtil::FPStoFCM(c.rate, c.drop), c.mode);
    }

    struct RationalCase { unsigned n, d; bool drop; int mode; };
    // Here 30/1 is exactly 30 fps and gives -4, unlike the integer form. A zero denominator gives
    // 0. Through the rate, 2997/100 is 29.97 and gives -1 with drop, while 7/3 matches nothing.
    for (const RationalCase& c : {RationalCase{24, 1, false, 24}, {25, 1, false, 25}, {30, 1, false, -4},
                                  {50, 1, false, 50}, {60, 1, false, -5}, {24000, 1000, false, 24},
                                  {25000, 1000, false, 25}, {30000, 1000, true, -4},
                                  {50000, 1000, false, 50}, {60000, 1000, false, -5},
                                  {24000, 1001, false, -3}, {30000, 1001, false, 30},
                                  {30000, 1001, true, -1}, {60000, 1001, false, 60},
                                  {60000, 1001, true, -2}, {30, 0, false, 0},
                                  // Other pairs go through the rate.
                                  {2997, 100, true, -1}, {120, 2, false, -5}, {48, 2, false, 24},
                                  {7, 3, false, 0}}) {
        SCOPED_TRACE(std::to_string(c.n) + "/" + std::to_string(c.d));
        EXPECT_EQ(FcmUtil::FPStoFCM(c.n, c.d, c.drop), c.mode);
    }

    struct RateCase { double rate; bool drop; int mode; };
    // The 1001-based rates accept a wider error than the whole ones: 29.975 still matches 29.97,
    // but 30.005 does not match 30, and 24.00005 passes where 24.0002 fails.
    for (const RateCase& c : {RateCase{23.976, false, -3}, {23.9855, false, -3}, {23.965, false, 0},
                              {24.0, false, 24}, {24.00005, false, 24}, {24.0002, false, 0},
                              {25.0, false, 25}, {29.97, false, 30}, {29.975, true, -1},
                              {29.9601, true, -1}, {30.005, true, 0}, {30.0, true, -4},
                              {50.0, false, 50}, {59.94, false, 60}, {59.94, true, -2},
                              {60.0, false, -5}, {60.001, false, 0}, {0.0, false, 0}}) {
        SCOPED_TRACE(std::to_string(c.rate));
        EXPECT_EQ(FcmUtil::FPStoFCM(c.rate, c.drop), c.mode);
    }
}

TEST(FcmUtil, ApproximateModeAtEachBoundary)
{
    // Half of this lies inside a boundary and twice lies outside, so the cases follow the
    // constant. It must stay below about 0.03, or 30 - 2 * tight would fall under the 29.97
    // boundary as well.
    const double tight = FcmUtil::TIGHT_TOLERANCE;
    struct Case { double rate; bool drop; int mode; };
    // The highest boundary that the rate reaches, less the tolerance, decides, so 55 gives 50 and
    // 35 gives -4. Rates from 48 up to 50 count as doubled 24, and 48000/1001 as doubled 23.976.
    // Anything below 24, even a negative rate, ends at -3 instead of 0.
    const Case cases[] = {
        {120.0, false, -5}, {60.0, false, -5}, {60.0 - tight / 2, false, -5},
        {60.0 - 2 * tight, false, 60}, {60.0 - 2 * tight, true, -2},
        {60000.0 / 1001, false, 60}, {60000.0 / 1001 - tight / 2, true, -2},
        {60000.0 / 1001 - 2 * tight, false, 50}, {55.0, false, 50}, {50.0, false, 50},
        {50.0 - tight / 2, false, 50}, {50.0 - 2 * tight, false, 24}, {49.0, false, 24},
        {48.0, false, 24}, {48.0 - 2 * tight, false, -3}, {48000.0 / 1001, false, -3},
        {48000.0 / 1001 - 2 * tight, false, -4}, {35.0, false, -4}, {30.0, false, -4},
        {30.0 - 2 * tight, false, 30}, {30.0 - 2 * tight, true, -1},
        {30000.0 / 1001, true, -1}, {30000.0 / 1001 - 2 * tight, true, 25}, {25.0, false, 25},
        {25.0 - 2 * tight, false, 24}, {24.0, false, 24}, {24.0 - tight / 2, false, 24},
        {24.0 - 2 * tight, false, -3}, {10.0, true, -3}, {-5.0, false, -3},
    };
    for (const Case& c : cases) {
        // Message prints doubles with enough digits to tell 60 - tight / 2 from 60; std::to_string
        // stops at six decimals.
        SCOPED_TRACE(testing::Message() << c.rate << (c.drop ? " drop" : ""));
        EXPECT_EQ(FcmUtil::FPStoApproximateFCM(c.rate, c.drop), c.mode);
    }
}

// The second argument asks for an exact match of case; with false, "59.94 FPS ndf" still finds
// mode 60.
TEST(FcmUtil, ModeFromStringCaseRules)
{
    EXPECT_EQ(FcmUtil::getFCMFromString(nullptr, false), 0);
    EXPECT_EQ(FcmUtil::getFCMFromString("29.97 FPS DF", false), -1);
    EXPECT_EQ(FcmUtil::getFCMFromString("29.97 FPS DF", true), 0);
    EXPECT_EQ(FcmUtil::getFCMFromString("29.97 fps DF", true), -1);
    EXPECT_EQ(FcmUtil::getFCMFromString("59.94 FPS ndf", false), 60);
    EXPECT_EQ(FcmUtil::getFCMFromString("60 FPS", false), -5);
    // Whole names only.
    EXPECT_EQ(FcmUtil::getFCMFromString("24 fps ", true), 0);
    // This is what getFPSString returns for the mode, but the lookup knows only the names from
    // getFCMString.
    EXPECT_EQ(FcmUtil::getFCMFromString("24", true), 0);
    EXPECT_EQ(FcmUtil::getFCMFromString("", false), 0);
    // The placeholder that getFCMString gives for mode 0 reads back as 0, like any unknown name.
    EXPECT_EQ(FcmUtil::getFCMFromString("???", false), 0);
}
