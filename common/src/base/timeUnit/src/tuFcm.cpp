/*
 * Converts frame code modes to rates, fractions, flags and display names, and turns names or rates
 * back into modes. The constant table kModes holds the rates and names, and find() looks a mode up
 * in it. The rate getters first swap mode 0 for the process-wide default through resolveDefault(),
 * while getRational() and the name getters take the mode as it comes. In the other direction, the
 * fraction overload of FPStoFCM() tries exact matches and then hands over to the double overload,
 * which compares with tolerances.
 */
#include "tuFcm.h"

#include <cmath>
#include <cstring>

#include "macros.h"
#include "tuTimeUnit.h"

namespace Velorin {

const float FcmUtil::TIGHT_TOLERANCE = 0.0001f;
const double FcmUtil::LOOSE_TOLERANCE = 0.01;

namespace {

// intFps is how many frame numbers a time code second has, exactFps the true rate: 30 and
// 30000/1001 for 29.97 fps. numerator / denominator must equal exactFps, so a new row has to keep
// them in step.
struct ModeInfo {
    FrameCodeModes mode;
    int intFps;
    double exactFps;
    unsigned numerator;
    unsigned denominator;
    const char* fcmString;
    const char* fpsOrNdfString;
    const char* fpsString;
    const char* dfAndNdfString;
};

const ModeInfo kModes[] = {
    {FCM_24, 24, 24.0, 24000, 1000, "24 fps", "24 fps", "24", "NDF"},
    {FCM_25, 25, 25.0, 25000, 1000, "25 fps", "25 fps", "25", "NDF"},
    {FCM_2997_NDF, 30, 30000.0 / 1001.0, 30000, 1001, "29.97 fps NDF", "29.97 NDF", "29.97", "NDF"},
    {FCM_50, 50, 50.0, 50000, 1000, "50 fps", "50 fps", "50", "NDF"},
    {FCM_5994_NDF, 60, 60000.0 / 1001.0, 60000, 1001, "59.94 fps NDF", "59.94 NDF", "59.94", "NDF"},
    {FCM_2997_DF, 30, 30000.0 / 1001.0, 30000, 1001, "29.97 fps DF", "29.97 DF", "29.97", "DF"},
    {FCM_5994_DF, 60, 60000.0 / 1001.0, 60000, 1001, "59.94 fps DF", "59.94 DF", "59.94", "DF"},
    {FCM_23976, 24, 24000.0 / 1001.0, 24000, 1001, "23.976 fps", "23.976 fps", "23.976", "NDF"},
    {FCM_30, 30, 30.0, 30000, 1000, "30 fps", "30 fps", "30", "NDF"},
    {FCM_60, 60, 60.0, 60000, 1000, "60 fps", "60 fps", "60", "NDF"},
};

// Order in which names are matched by getFCMFromString.
const FrameCodeModes kNameOrder[] = {FCM_23976, FCM_24, FCM_25, FCM_2997_DF, FCM_2997_NDF,
                                     FCM_30, FCM_50, FCM_5994_DF, FCM_5994_NDF, FCM_60};

const char kUndefinedName[] = "???";

// Gives nullptr for a mode without a row, which includes mode 0. The getters turn that into rate 0
// or an empty name.
const ModeInfo* find(FrameCodeModes mode)
{
    for (const ModeInfo& info : kModes)
        if (info.mode == mode)
            return &info;
    return nullptr;
}

FrameCodeModes resolveDefault(FrameCodeModes mode)
{
    // The default may have to be read from the environment on first use, so a rate query with mode
    // 0 can log or assert.
    if (mode == FCM_NOT_DEFINED)
        mode = TimeUnit::getDefaultFcm();
    KZ_ASSERT(mode != FCM_NOT_DEFINED);
    return mode;
}

double tight()
{
    return static_cast<double>(FcmUtil::TIGHT_TOLERANCE);
}

bool within(double a, double b, double tolerance)
{
    return std::fabs(a - b) < tolerance;
}

// Near b, or above it.
bool atOrAbove(double rate, double b)
{
    // The tolerance lets a rate a little under the threshold still reach it: 59.99995 counts as
    // 60.
    return within(rate, b, tight()) || rate > b;
}

bool equalAscii(const char* a, const char* b, bool caseSensitive)
{
    // Folds only the ASCII letters, so the result does not depend on the locale. A string that is
    // a prefix of the other fails at its terminator, because 0 differs from the next character.
    for (;; ++a, ++b) {
        unsigned char ca = static_cast<unsigned char>(*a);
        unsigned char cb = static_cast<unsigned char>(*b);
        if (!caseSensitive) {
            if (ca >= 'A' && ca <= 'Z')
                ca = static_cast<unsigned char>(ca - 'A' + 'a');
            if (cb >= 'A' && cb <= 'Z')
                cb = static_cast<unsigned char>(cb - 'A' + 'a');
        }
        if (ca != cb)
            return false;
        if (!ca)
            return true;
    }
}

const char* nameOf(FrameCodeModes mode, const char* ModeInfo::*field)
{
    // The member pointer picks the column of the table. The names are string literals, so callers
    // can keep the returned pointer and must not free it.
    if (mode == FCM_NOT_DEFINED)
        return kUndefinedName;
    const ModeInfo* info = find(mode);
    return info ? info->*field : "";
}

} // namespace

int FcmUtil::getIntFPS(FrameCodeModes mode)
{
    const ModeInfo* info = find(resolveDefault(mode));
    return info ? info->intFps : 0;
}

double FcmUtil::getDoubleFPS(FrameCodeModes mode)
{
    const ModeInfo* info = find(resolveDefault(mode));
    return info ? info->exactFps : 0.0;
}

bool FcmUtil::getRational(FrameCodeModes mode, unsigned& numerator, unsigned& denominator,
                          bool reduce)
{
    const ModeInfo* info = find(mode);
    numerator = info ? info->numerator : 0;
    denominator = info ? info->denominator : 1;
    // 24000/1000 becomes 24/1, while 30000/1001 has no whole form and stays as it is.
    if (reduce && denominator == 1000) {
        numerator /= 1000;
        denominator = 1;
    }
    return numerator != 0;
}

int FcmUtil::getFramesOneHour(FrameCodeModes mode)
{
    // At 29.97 drop an hour is 30000/1001 * 3600 = 107892.1, cut to 107892, which is 108000 less
    // the 108 skipped numbers. Non-drop modes number all 108000.
    if (isDrop(mode))
        return static_cast<int>(getDoubleFPS(mode) * 3600.0);
    return getIntFPS(mode) * 3600;
}

bool FcmUtil::isDrop(FrameCodeModes mode)
{
    return mode == FCM_2997_DF || mode == FCM_5994_DF;
}

bool FcmUtil::isDroppable(FrameCodeModes mode)
{
    return isDrop(mode) || isDroppableAndNonDrop(mode);
}

bool FcmUtil::isDroppableAndNonDrop(FrameCodeModes mode)
{
    return mode == FCM_2997_NDF || mode == FCM_5994_NDF;
}

bool FcmUtil::is2997FPS(FrameCodeModes mode)
{
    return mode == FCM_2997_NDF || mode == FCM_2997_DF;
}

bool FcmUtil::is5994FPS(FrameCodeModes mode)
{
    return mode == FCM_5994_NDF || mode == FCM_5994_DF;
}

FrameCodeModes FcmUtil::toDrop(FrameCodeModes mode)
{
    if (mode == FCM_2997_NDF)
        return FCM_2997_DF;
    if (mode == FCM_5994_NDF)
        return FCM_5994_DF;
    return mode;
}

FrameCodeModes FcmUtil::toNonDrop(FrameCodeModes mode)
{
    if (mode == FCM_2997_DF)
        return FCM_2997_NDF;
    if (mode == FCM_5994_DF)
        return FCM_5994_NDF;
    return mode;
}

bool FcmUtil::isInteger(FrameCodeModes mode)
{
    // 29.97 against 30 differs by 0.03 and fails; 25 against 25 passes.
    return within(getDoubleFPS(mode), getIntFPS(mode), tight());
}

bool FcmUtil::areCompatible(FrameCodeModes a, FrameCodeModes b)
{
    // The exact rates are compared, so the drop and non-drop forms of 29.97 are compatible, but
    // 29.97 and 30 are not.
    return within(getDoubleFPS(a), getDoubleFPS(b), tight());
}

bool FcmUtil::isDefined(FrameCodeModes mode)
{
    return getDoubleFPS(mode) >= 0.0;
}

const char* FcmUtil::getFCMString(FrameCodeModes mode)
{
    return nameOf(mode, &ModeInfo::fcmString);
}

const char* FcmUtil::getFPSOrNDFString(FrameCodeModes mode)
{
    return nameOf(mode, &ModeInfo::fpsOrNdfString);
}

const char* FcmUtil::getFPSString(FrameCodeModes mode)
{
    return nameOf(mode, &ModeInfo::fpsString);
}

const char* FcmUtil::getDFAndNDFString(FrameCodeModes mode)
{
    return nameOf(mode, &ModeInfo::dfAndNdfString);
}

FrameCodeModes FcmUtil::getFCMFromString(const char* text, bool caseSensitive)
{
    if (!text)
        return FCM_NOT_DEFINED;
    // The whole name must match, unit included: "25 fps" is found, "25" is not.
    for (FrameCodeModes mode : kNameOrder)
        if (equalAscii(text, getFCMString(mode), caseSensitive))
            return mode;
    return FCM_NOT_DEFINED;
}

FrameCodeModes FcmUtil::FPStoFCM(int rate, bool drop)
{
    // A whole 30 or 60 means the 29.97 or 59.94 mode here, unlike in the other two overloads,
    // which give FCM_30 and FCM_60 for those rates. drop matters for these two rates only.
    switch (rate) {
    case 24: return FCM_24;
    case 25: return FCM_25;
    case 30: return drop ? FCM_2997_DF : FCM_2997_NDF;
    case 50: return FCM_50;
    case 60: return drop ? FCM_5994_DF : FCM_5994_NDF;
    default: return FCM_NOT_DEFINED;
    }
}

FrameCodeModes FcmUtil::FPStoFCM(unsigned numerator, unsigned denominator, bool drop)
{
    // Must come before the division at the end.
    if (denominator == 0)
        return FCM_NOT_DEFINED;
    if (denominator == 1 || denominator == 1000) {
        const unsigned scale = denominator == 1 ? 1 : 1000;
        if (numerator == 24 * scale) return FCM_24;
        if (numerator == 25 * scale) return FCM_25;
        if (numerator == 30 * scale) return FCM_30;
        if (numerator == 50 * scale) return FCM_50;
        if (numerator == 60 * scale) return FCM_60;
    } else if (denominator == 1001) {
        if (numerator == 24000) return FCM_23976;
        if (numerator == 30000) return drop ? FCM_2997_DF : FCM_2997_NDF;
        if (numerator == 60000) return drop ? FCM_5994_DF : FCM_5994_NDF;
    }
    // Fractions written in another way are still recognised by value: 2997/100 gives 29.97 and
    // 48/2 gives 24.
    return FPStoFCM(static_cast<double>(numerator) / denominator, drop);
}

FrameCodeModes FcmUtil::FPStoFCM(double rate, bool drop)
{
    // The fractional rates get the loose tolerance so that both 29.97 and 30000/1001 match. It is
    // still narrow enough to keep 23.976 apart from 24, and 29.97 apart from 30.
    if (within(rate, 23.976, LOOSE_TOLERANCE)) return FCM_23976;
    if (within(rate, 24.0, tight())) return FCM_24;
    if (within(rate, 25.0, tight())) return FCM_25;
    if (within(rate, 29.97, LOOSE_TOLERANCE)) return drop ? FCM_2997_DF : FCM_2997_NDF;
    if (within(rate, 30.0, tight())) return FCM_30;
    if (within(rate, 50.0, tight())) return FCM_50;
    if (within(rate, 59.94, LOOSE_TOLERANCE)) return drop ? FCM_5994_DF : FCM_5994_NDF;
    if (within(rate, 60.0, tight())) return FCM_60;
    return FCM_NOT_DEFINED;
}

FrameCodeModes FcmUtil::FPStoApproximateFCM(double rate, bool drop)
{
    // The thresholds must stay in falling order, since the first one reached wins. A rate below
    // all of them, such as 10, ends at FCM_23976.
    if (atOrAbove(rate, 60.0)) return FCM_60;
    if (atOrAbove(rate, 60000.0 / 1001.0)) return drop ? FCM_5994_DF : FCM_5994_NDF;
    if (atOrAbove(rate, 50.0)) return FCM_50;
    // 48 and 47.952 are twice 24 and 23.976, and rates from there up to 50 take the mode of half
    // the rate: 49 gives FCM_24, not FCM_30.
    if (atOrAbove(rate, 48.0)) return FCM_24;
    if (atOrAbove(rate, 48000.0 / 1001.0)) return FCM_23976;
    if (atOrAbove(rate, 30.0)) return FCM_30;
    if (atOrAbove(rate, 30000.0 / 1001.0)) return drop ? FCM_2997_DF : FCM_2997_NDF;
    if (atOrAbove(rate, 25.0)) return FCM_25;
    if (atOrAbove(rate, 24.0)) return FCM_24;
    return FCM_23976;
}

} // namespace Velorin
