/*
 * Keeps a time as a floating-point count of frames and converts it to and from time codes, clock
 * time, seconds and audio samples. The count carries no rate, so the caller names a mode in each
 * conversion, and mode 0 stands for the process-wide default. Time codes become counts through
 * frameValue(), which subtracts the numbers that drop-frame skips, and toTimeCode() adds them
 * back. The default mode, default rate and bump mode are statics shared by all instances; the
 * default mode must be set, or be readable from the environment, before mode 0 is used.
 */
#include "tuTimeUnit.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "CoMsg.h"
#include "macros.h"
#include "osEnv.h"

namespace Velorin {

// The special times are ordinary frame counts at the top of the int range, so arithmetic on them
// gives plain numbers and nothing propagates as it would with NaN.
const double TimeUnit::NOT_A_TIME = 2147483647.0;
const double TimeUnit::TUINFINITY = 1073741823.0;
const double TimeUnit::ZERO = 0.0;
const int TimeUnit::MIN_NUM_FRAME = 0;
// One day of frames at 60 fps, 5184000.
const int TimeUnit::MAX_NUM_FRAME = 60 * 86400;
// The values stand in the class; these lines only give the constants storage.
const size_t TimeUnit::TIME_CODE_SIZE;
const size_t TimeUnit::TIME_SIZE;

// FCM_NOT_DEFINED marks the default as not yet known and makes getDefaultFcm() look it up.
FrameCodeModes TimeUnit::_defaultFcm = FCM_NOT_DEFINED;
double TimeUnit::_defaultFrameRate = 0.0;
DfBumpMode TimeUnit::_dfBumpMode = DF_BUMP_BACK;

namespace {

const char kDefaultFcmVariable[] = "KZ_DEFAULT_FCM";

// Frames closer than this to a whole frame count as that frame.
const double kFrameEpsilon = 1e-5;

// Adds 0.5 (subtracts it below zero) and truncates.
double roundHalfAway(double v)
{
    return v >= 0.0 ? std::trunc(v + 0.5) : std::trunc(v - 0.5);
}

// v rounded half away from zero when it lies within kFrameEpsilon of that,
// otherwise truncated toward zero.
double nearFrame(double v)
{
    // 9.999995 gives 10, but 9.99 gives 9. This absorbs the small errors that rate arithmetic
    // leaves in a time.
    const double r = roundHalfAway(v);
    return std::fabs(r - v) < kFrameEpsilon ? r : std::trunc(v);
}

// Truncating conversion that saturates at the int range (NaN gives 0).
int toIntSat(double v)
{
    // Converting a double outside the int range is undefined, so the limits, and with them the
    // infinities, are dealt with before the cast.
    if (std::isnan(v))
        return 0;
    if (v >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (v <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(v);
}

int clampToInt(int64_t v)
{
    return v > INT_MAX ? INT_MAX : (v < INT_MIN ? INT_MIN : static_cast<int>(v));
}

FrameCodeModes resolveMode(FrameCodeModes mode)
{
    return mode == FCM_NOT_DEFINED ? TimeUnit::getDefaultFcm() : mode;
}

void separators(FrameCodeModes mode, char& separator, char& frameSeparator)
{
    // fromTimeCode() reads these characters back to choose a mode, so both must change together:
    // '+' stands for the 24 family, '#' for 50 and above, ';' for drop-frame. The modes in the
    // default branch look alike in text, and there the parser relies on the caller's mode.
    switch (mode) {
    case FCM_24:
    case FCM_23976:
        separator = ':';
        frameSeparator = '+';
        break;
    case FCM_50:
    case FCM_5994_NDF:
    case FCM_60:
        separator = ':';
        frameSeparator = '#';
        break;
    case FCM_5994_DF:
        separator = ';';
        frameSeparator = '#';
        break;
    case FCM_2997_DF:
        separator = ';';
        frameSeparator = ';';
        break;
    default:
        separator = ':';
        frameSeparator = ':';
        break;
    }
}

// Frame numbers dropped at the start of each minute but every tenth.
int64_t dropCount(int64_t hours, int64_t minutes, FrameCodeModes mode)
{
    // An hour has 60 - 6 = 54 minutes that skip numbers. For 01:25 at 29.97 drop this gives 2 *
    // (54 + 25 - 2) = 154. Other modes skip nothing and give 0.
    const int64_t perMinute = mode == FCM_2997_DF ? 2 : (mode == FCM_5994_DF ? 4 : 0);
    return perMinute * (hours * 54 + minutes - minutes / 10);
}

// Moves a time code that names a dropped frame number as the bump mode says.
void bumpDropped(DfBumpMode bumpMode, FrameCodeModes mode, int64_t& minutes, int64_t& seconds,
                 int64_t& frames)
{
    // Callers come here only when the minute is not a multiple of ten, so a minute in 0 to 59 is
    // at least 1 and stepping back needs no borrow from the hours. At 29.97, 00:01:00;00 becomes
    // 00:00:59;29 (frame 1799) with DF_BUMP_BACK and 00:01:00;02 (frame 1800) with
    // DF_BUMP_FORWARD.
    const bool is2997 = mode == FCM_2997_DF;
    KZ_ASSERT(bumpMode == DF_BUMP_BACK || bumpMode == DF_BUMP_FORWARD || bumpMode == DF_BUMP_BACK_2);
    switch (bumpMode) {
    case DF_BUMP_BACK:
        minutes -= 1;
        seconds = 59;
        frames = is2997 ? 29 : 59;
        break;
    case DF_BUMP_FORWARD:
        frames = is2997 ? 2 : 4;
        break;
    case DF_BUMP_BACK_2:
        minutes -= 1;
        seconds = 59;
        frames = is2997 ? 28 : 56;
        break;
    }
}

bool namesDroppedFrame(FrameCodeModes mode, int64_t minutes, int64_t seconds, int64_t frames)
{
    if (!FcmUtil::isDrop(mode))
        return false;
    // Must agree with the count per minute in dropCount().
    const int64_t firstKept = mode == FCM_2997_DF ? 2 : 4;
    return minutes % 10 != 0 && seconds == 0 && frames < firstKept;
}

// frames + rate x (hours, minutes, seconds) less the dropped frame numbers.
int64_t frameValue(int64_t hours, int64_t minutes, int64_t seconds, int64_t frames, int rate,
                   FrameCodeModes mode)
{
    // For 00:01:00;02 at 29.97 drop: 2 + 30 * 60 - 2 = 1800. The 64-bit fields keep the product
    // from overflowing with large hours.
    return frames + rate * (hours * 3600 + minutes * 60 + seconds) - dropCount(hours, minutes, mode);
}

// One decimal number as "%d" reads it: leading white space, a sign, at least
// one digit. Saturates at the int range instead of overflowing.
bool readInt(const char*& p, int64_t& value)
{
    // Works on a copy, so p stays where it was when no number is found.
    const char* q = p;
    while (*q && std::isspace(static_cast<unsigned char>(*q)))
        ++q;
    bool negative = false;
    if (*q == '+' || *q == '-')
        negative = *q++ == '-';
    if (!std::isdigit(static_cast<unsigned char>(*q)))
        return false;
    int64_t v = 0;
    // Once the value has passed INT_MAX, further digits are consumed but not added. v therefore
    // stays far inside 64 bits and p still ends up behind the whole number.
    for (; std::isdigit(static_cast<unsigned char>(*q)); ++q)
        if (v <= INT_MAX)
            v = v * 10 + (*q - '0');
    if (negative)
        v = -v;
    value = v > INT_MAX ? INT_MAX : (v < INT_MIN ? INT_MIN : v);
    p = q;
    return true;
}

// The fields that "%d%c%d%c%d%c%d" fills (numbers and separators).
int scanTimeCode(const char* p, int64_t numbers[4], char seps[3])
{
    // Numbers and separators both count: "10:15" gives 3, "10:" gives 2 and a full time code 7.
    // Whatever character follows a number is taken as its separator.
    int fields = 0;
    for (int i = 0; i < 4; ++i) {
        if (!readInt(p, numbers[i]))
            break;
        ++fields;
        if (i == 3 || !*p)
            break;
        seps[i] = *p++;
        ++fields;
    }
    return fields;
}

// atoi without overflow.
int64_t atoiSat(const char* p)
{
    int64_t v = 0;
    return readInt(p, v) ? v : 0;
}

// Nominal rates times 1000, so that getEquivTime() can scale frame numbers in whole numbers. Mode
// 0 has no entry and must be dealt with before the call.
int thousandthsRate(FrameCodeModes mode)
{
    switch (mode) {
    case FCM_24: return 24000;
    case FCM_25: return 25000;
    case FCM_2997_NDF:
    case FCM_2997_DF: return 29970;
    case FCM_50: return 50000;
    case FCM_5994_NDF:
    case FCM_5994_DF: return 59940;
    case FCM_60: return 60000;
    case FCM_30: return 30000;
    case FCM_23976: return 23976;
    default: break;
    }
    KZ_ASSERT(!"Frame code mode without a rate");
    return 0;
}

} // namespace

// The product is not rounded: 10 seconds at 29.97 fps are about 299.7 frames.
TimeUnit::TimeUnit(const SecondUnit& seconds, FrameCodeModes mode)
    : _time(seconds.seconds * FcmUtil::getDoubleFPS(mode))
{
}

TimeUnit::TimeUnit(const char* timeCode, FrameCodeModes mode) : _time(0.0)
{
    fromTimeCode(timeCode, mode);
}

TimeUnit::~TimeUnit() {}

const TimeUnit& TimeUnit::max(const TimeUnit& a, const TimeUnit& b)
{
    // Times closer than kFrameEpsilon count as equal, and then both max() and min() return b. The
    // result refers to an argument, so it must not outlive a temporary passed in.
    return a._time - b._time >= kFrameEpsilon ? a : b;
}

const TimeUnit& TimeUnit::min(const TimeUnit& a, const TimeUnit& b)
{
    return b._time - a._time >= kFrameEpsilon ? a : b;
}

int TimeUnit::roundToFrames() const
{
    return toIntSat(roundHalfAway(_time));
}

int TimeUnit::getFrames(double tolerance) const
{
    const double r = roundHalfAway(_time);
    // With a tolerance of 0.1, 4.95 gives 5 and 4.5 gives 4. Truncation goes toward zero, so -1.5
    // gives -1, where floorFrames() gives -2.
    return toIntSat(std::fabs(r - _time) < tolerance ? r : std::trunc(_time));
}

int TimeUnit::floorFrames(double tolerance) const
{
    const double r = roundHalfAway(_time);
    return toIntSat(std::fabs(r - _time) < tolerance ? r : std::floor(_time));
}

int TimeUnit::ceilFrames(double tolerance) const
{
    const double r = roundHalfAway(_time);
    // A whole time is caught by the tolerance test, which therefore needs a tolerance above zero:
    // 5.0 then stays 5, while 4.5 becomes 4 + 1.
    return toIntSat(std::fabs(r - _time) < tolerance ? r : std::floor(_time) + 1.0);
}

double TimeUnit::floorSubFrames() const
{
    // A subframe is a hundredth of a frame. The division can end just short of a whole number, and
    // the epsilon test keeps floor() from losing a subframe then.
    const double a = _time / 0.01;
    const double r = roundHalfAway(a);
    return (std::fabs(r - a) < kFrameEpsilon ? r : std::floor(a)) * 0.01;
}

double TimeUnit::roundToSubFrames() const
{
    // Times at or beyond infinity are pinned to it, so rounding cannot move them off the marker
    // value. NOT_A_TIME is larger than TUINFINITY and becomes TUINFINITY too.
    if (_time >= TUINFINITY)
        return TUINFINITY;
    if (_time <= -TUINFINITY)
        return -TUINFINITY;
    return roundHalfAway(_time / 0.01) * 0.01;
}

double TimeUnit::getTimeInSeconds(FrameCodeModes mode) const
{
    return _time / FcmUtil::getDoubleFPS(mode);
}

double TimeUnit::getTimeInSamples(FrameCodeModes mode, double sampleRate) const
{
    return _time / FcmUtil::getDoubleFPS(mode) * sampleRate;
}

uint32_t TimeUnit::getTimeInSampleUnits(FrameCodeModes mode, double sampleRate,
                                        RoundMode roundMode) const
{
    const double x = getTimeInSamples(mode, sampleRate);
    // The epsilon keeps noise from adding or losing a sample: 100.000001 gives 100 in both
    // directions, while 100.2 gives 101, or 100 with ROUND_DOWN.
    const double units = roundMode != ROUND_DOWN ? std::ceil(x - kFrameEpsilon)
                                                 : std::trunc(x + kFrameEpsilon);
    // Written as a negation so that NaN ends here as well as zero and negative values.
    if (!(units > 0.0))
        return 0;
    if (units >= 4294967295.0)
        return UINT32_MAX;
    return static_cast<uint32_t>(units);
}

void TimeUnit::toTimeCode(int& hours, int& minutes, int& seconds, int& frames,
                          FrameCodeModes mode) const
{
    mode = resolveMode(mode);
    // Frame number, in 64 bits so that the drop-frame additions cannot
    // overflow even at the top of the 32-bit range.
    const double near = nearFrame(_time);
    // Times outside the int range, infinities and NaN included, all show as INT_MAX frames.
    int64_t n = (near >= static_cast<double>(INT_MIN) && near <= static_cast<double>(INT_MAX))
                    ? static_cast<int64_t>(near)
                    : INT_MAX;
    // The fields describe the magnitude only; a caller that needs the sign has to take it from the
    // time itself, as the text overload does.
    if (n < 0)
        n = -n;

    if (mode == FCM_2997_DF) {
        mode = FCM_2997_NDF;
        // Ten minutes hold 18000 - 18 = 17982 frames, and a minute that skips numbers 1798. The
        // first minute of each ten is full, hence the - 2. Frame 1800 gives (1800 - 2) / 1798 = 1,
        // so 2 is added, and 1802 reads as 00:01:00;02. Frame 1799 gets nothing and reads as
        // 00:00:59;29.
        n += (n / 17982) * 18 + ((n % 17982 - 2) / 1798) * 2;
    } else if (mode == FCM_5994_DF) {
        mode = FCM_5994_NDF;
        // The same with doubled numbers: 36000 - 36 frames in ten minutes and 3600 - 4 in a minute
        // that skips.
        n += (n / 35964) * 36 + ((n % 35964 - 4) / 3596) * 4;
    }

    const int rate = FcmUtil::getIntFPS(mode);
    if (rate <= 0) {
        // A mode without a rate has no seconds: everything is frames.
        hours = minutes = seconds = 0;
        frames = clampToInt(n);
        return;
    }
    frames = static_cast<int>(n % rate);
    seconds = static_cast<int>((n / rate) % 60);
    minutes = static_cast<int>((n / rate / 60) % 60);
    // Hours are not wrapped at 24, so long times keep their full value.
    hours = clampToInt(n / rate / 3600);
}

char* TimeUnit::toTimeCode(char* buffer, size_t size, FrameCodeModes mode) const
{
    if (!buffer)
        return buffer;
    int hours = 0, minutes = 0, seconds = 0, frames = 0;
    toTimeCode(hours, minutes, seconds, frames, mode);
    char sep = ':', frameSep = ':';
    separators(mode, sep, frameSep);
    // The sign comes from the rounded frame, so -0.4 prints as zero without a minus.
    const char* format = nearFrame(_time) < 0.0 ? "-%.2d%c%.2d%c%.2d%c%.2d" : "%.2d%c%.2d%c%.2d%c%.2d";
    const int ret = std::snprintf(buffer, size, format, hours, sep, minutes, sep, seconds, frameSep, frames);
    KZ_DEV_ASSERT(ret > 0);
    (void)ret;
    return buffer;
}

char* TimeUnit::toTimeCode(char* buffer, FrameCodeModes mode) const
{
    // The buffer must hold TIME_CODE_SIZE bytes. Mode 0 is replaced before the separators are
    // chosen, so the text carries those of the default mode.
    return toTimeCode(buffer, TIME_CODE_SIZE, resolveMode(mode));
}

TimeUnit& TimeUnit::fromTimeCode(int hours, int minutes, int seconds, int frames, FrameCodeModes mode,
                                 bool clamp, bool bump)
{
    // Zero is the same in every mode, so it returns before a default mode is needed.
    if (hours == 0 && minutes == 0 && seconds == 0 && frames == 0) {
        _time = 0.0;
        return *this;
    }
    mode = resolveMode(mode);
    const int frameRate = FcmUtil::getIntFPS(mode);
    int64_t sciHours = hours, sciMinutes = minutes, sciSeconds = seconds, sciFrames = frames;
    // Clamping forces minutes, seconds and frames into their ranges, so frame 30 at 24 fps becomes
    // 23; hours have no upper limit. Without clamping, the ranges are preconditions that are only
    // asserted.
    if (clamp) {
        sciMinutes = sciMinutes < 0 ? 0 : (sciMinutes > 59 ? 59 : sciMinutes);
        sciSeconds = sciSeconds < 0 ? 0 : (sciSeconds > 59 ? 59 : sciSeconds);
        if (sciHours < 0)
            sciHours = 0;
        if (sciFrames < 0)
            sciFrames = 0;
        if (sciFrames >= frameRate)
            sciFrames = frameRate - 1;
    } else {
        KZ_ASSERT(sciHours >= 0);
        KZ_ASSERT(( sciMinutes >= 0 ) && ( sciMinutes < 60 ));
        KZ_ASSERT(( sciSeconds >= 0 ) && ( sciSeconds < 60 ));
        KZ_ASSERT(( sciFrames >= 0 ) && ( sciFrames < frameRate ));
    }
    // Comes after clamping, which can itself produce a dropped number, such as frame -1 turning
    // into 0 at 00:01:00. With bump off, 00:01:00;00 at 29.97 drop becomes 1800 - 2 = 1798, the
    // same frame as 00:00:59;28.
    if (bump && namesDroppedFrame(mode, sciMinutes, sciSeconds, sciFrames))
        bumpDropped(_dfBumpMode, mode, sciMinutes, sciSeconds, sciFrames);
    _time = static_cast<double>(frameValue(sciHours, sciMinutes, sciSeconds, sciFrames, frameRate, mode));
    return *this;
}

TimeUnit& TimeUnit::fromTimeCode(const char* text, FrameCodeModes mode)
{
    if (!text)
        text = "";
    // The sign belongs to the whole time code and is applied to the finished frame count at the
    // end.
    bool negative = false;
    if (*text == '+' || *text == '-')
        negative = *text++ == '-';
    char work[112];
    std::strncpy(work, text, sizeof(work) - 1);
    // strncpy() writes no terminator when the text fills the buffer. Longer text is cut at 111
    // characters.
    work[sizeof(work) - 1] = '\0';
    const char* p = work;
    if (*p == ':' || *p == ';')
        ++p;

    // Empty or unreadable text leaves the time at zero, and the early returns up to here need no
    // default mode.
    _time = 0.0;
    if (!*p)
        return *this;
    int64_t numbers[4] = {0, 0, 0, 0};
    char seps[3] = {0, 0, 0};
    const int fields = scanTimeCode(p, numbers, seps);
    if (numbers[0] == 0 && numbers[1] == 0 && numbers[2] == 0 && numbers[3] == 0)
        return *this;

    mode = resolveMode(mode);
    // The separators found in the text can override the mode the caller passed.
    bool anyPlus = false, anyHash = false, anySemicolon = false, anyColon = false;
    for (char c : seps) {
        anyPlus = anyPlus || c == '+';
        anyHash = anyHash || c == '#';
        anySemicolon = anySemicolon || c == ';';
        anyColon = anyColon || c == ':';
    }
    if (anyPlus) {
        // A '+' means film: 24 fps when the caller's mode has a whole rate, 23.976 otherwise, so
        // 29.97 leads to 23.976.
        mode = FcmUtil::isInteger(mode) ? FCM_24 : FCM_23976;
    } else if (!anyHash) {
        // Without '#', a ';' selects 29.97 drop whatever the caller passed, and colons alone turn
        // a drop mode into its non-drop form. A bare number has no separators and keeps the mode.
        if (anySemicolon)
            mode = FCM_2997_DF;
        else if (anyColon)
            mode = FcmUtil::toNonDrop(mode);
    } else if (mode == FCM_60 || mode == FCM_50) {
        // stays
    } else if (mode == FCM_5994_DF || mode == FCM_5994_NDF) {
        mode = anySemicolon ? FCM_5994_DF : FCM_5994_NDF;
    } else {
        // '#' calls for a high rate that the caller's mode does not have, so the default decides
        // between 50 and 59.94.
        const FrameCodeModes defaultMode = getDefaultFcm();
        if (defaultMode == FCM_25 || defaultMode == FCM_50)
            mode = FCM_50;
        else
            mode = anySemicolon ? FCM_5994_DF : FCM_5994_NDF;
    }

    int64_t hours = 0, minutes = 0, seconds = 0, frames = 0;
    // Fields fill from the right: "10:15" is 10 seconds and 15 frames. The even counts are a
    // number followed by a trailing separator, which changes nothing.
    switch (fields) {
    case 1:
    case 2:
        frames = numbers[0];
        break;
    case 3:
    case 4:
        seconds = numbers[0];
        frames = numbers[1];
        break;
    case 5:
    case 6:
        minutes = numbers[0];
        seconds = numbers[1];
        frames = numbers[2];
        break;
    default:
        hours = numbers[0];
        minutes = numbers[1];
        seconds = numbers[2];
        frames = numbers[3];
        break;
    }

    // Looks at the fields as they were typed, so it has to run before the carry below changes
    // them.
    if (FcmUtil::isDrop(mode) && minutes % 10 != 0 && seconds == 0 &&
        frames <= (mode == FCM_2997_DF ? 1 : 3))
        bumpDropped(_dfBumpMode, mode, minutes, seconds, frames);

    const int rate = FcmUtil::getIntFPS(mode);
    // Oversized fields carry upward: 90 frames at 30 per second become 3 seconds, and 25 hours
    // wrap to 1. A mode without a rate cannot be divided by, and its time is the frame field
    // alone.
    if (rate > 0) {
        seconds += frames / rate;
        frames %= rate;
        minutes += seconds / 60;
        seconds %= 60;
        hours += minutes / 60;
        minutes %= 60;
        hours %= 24;
    }
    const int64_t value = frameValue(hours, minutes, seconds, frames, rate, mode);
    _time = static_cast<double>(negative ? -value : value);
    return *this;
}

void TimeUnit::toTime(int& hours, int& minutes, int& seconds, int& milliseconds,
                      FrameCodeModes mode) const
{
    // Returns before the rate is needed, so a zero time works without a default mode.
    if (std::fabs(_time) < 0.0001) {
        hours = minutes = seconds = milliseconds = 0;
        return;
    }
    // One frame at 24 fps is 41.67 ms; adding 0.5 before truncating makes it 42.
    toTime(hours, minutes, seconds, milliseconds,
           toIntSat(_time / FcmUtil::getDoubleFPS(mode) * 1000.0 + 0.5));
}

char* TimeUnit::toTime(char* buffer, size_t size, FrameCodeModes mode) const
{
    if (!buffer)
        return buffer;
    int hours = 0, minutes = 0, seconds = 0, milliseconds = 0;
    toTime(hours, minutes, seconds, milliseconds, mode);
    std::snprintf(buffer, size, nearFrame(_time) < 0.0 ? "-%.2d:%.2d:%.2d.%.3d" : "%.2d:%.2d:%.2d.%.3d",
                  hours, minutes, seconds, milliseconds);
    return buffer;
}

char* TimeUnit::toTime(char* buffer, FrameCodeModes mode) const
{
    return toTime(buffer, TIME_SIZE, mode);
}

void TimeUnit::toTime(int& hours, int& minutes, int& seconds, int& milliseconds, int totalMilliseconds)
{
    // In 64 bits even INT_MIN can be negated.
    int64_t total = totalMilliseconds;
    if (total < 0)
        total = -total;
    milliseconds = static_cast<int>(total % 1000);
    seconds = static_cast<int>(total / 1000 % 60);
    minutes = static_cast<int>(total / 60000 % 60);
    // The clock wraps after a day, unlike the hours of toTimeCode().
    hours = static_cast<int>(total / 3600000 % 24);
}

char* TimeUnit::toTime(char* buffer, size_t size, int totalMilliseconds)
{
    if (!buffer)
        return buffer;
    int hours = 0, minutes = 0, seconds = 0, milliseconds = 0;
    toTime(hours, minutes, seconds, milliseconds, totalMilliseconds);
    std::snprintf(buffer, size, "%s%.2d:%.2d:%.2d.%.3d", totalMilliseconds < 0 ? "-" : "", hours,
                  minutes, seconds, milliseconds);
    return buffer;
}

char* TimeUnit::toTime(char* buffer, int totalMilliseconds)
{
    return toTime(buffer, TIME_SIZE, totalMilliseconds);
}

bool TimeUnit::isValidTimeCode(int hours, int minutes, int seconds, int frames, FrameCodeModes mode)
{
    TimeUnit value;
    // A time code is valid when it survives the round trip unchanged. Minute 75 is clamped to 59
    // and fails; 00:01:00;00 at 29.97 drop comes back as 00:00:59;28 and fails. With bumping off,
    // the answer does not depend on the bump mode.
    value.fromTimeCode(hours, minutes, seconds, frames, mode, true, false);
    int h = 0, m = 0, s = 0, f = 0;
    value.toTimeCode(h, m, s, f, mode);
    return h == hours && m == minutes && s == seconds && f == frames;
}

void TimeUnit::parseTimeCodeString(const char* text, int& hours, int& minutes, int& seconds, int& frames)
{
    hours = minutes = seconds = frames = 0;
    if (!text)
        return;
    char work[32];
    std::strncpy(work, text, sizeof(work) - 1);
    work[sizeof(work) - 1] = '\0';
    char* p = work;
    // The sign is skipped and not reported, so "-10" and "10" give the same fields.
    if (*p == '+' || *p == '-')
        ++p;
    if (*p == ':' || *p == ';')
        ++p;

    int64_t pieces[4] = {0, 0, 0, 0};
    int count = 0;
    for (char* piece = p;; ++p) {
        // Read before the terminator overwrites the character, since afterwards a separator would
        // look like the end.
        const bool end = *p == '\0';
        if (end || *p == ':' || *p == ';' || *p == '+' || *p == '#') {
            *p = '\0';
            // Further pieces are counted but not stored. An empty piece is 0 and still counts, so
            // "10:" means 10 seconds here, while fromTimeCode() reads it as 10 frames.
            if (count < 4)
                pieces[count] = atoiSat(piece);
            ++count;
            if (end)
                break;
            piece = p + 1;
        }
    }
    switch (count) {
    case 1:
        frames = static_cast<int>(pieces[0]);
        break;
    case 2:
        seconds = static_cast<int>(pieces[0]);
        frames = static_cast<int>(pieces[1]);
        break;
    case 3:
        minutes = static_cast<int>(pieces[0]);
        seconds = static_cast<int>(pieces[1]);
        frames = static_cast<int>(pieces[2]);
        break;
    default:
        hours = static_cast<int>(pieces[0]);
        minutes = static_cast<int>(pieces[1]);
        seconds = static_cast<int>(pieces[2]);
        frames = static_cast<int>(pieces[3]);
        break;
    }
}

FrameCodeModes TimeUnit::getValidTimeCodeFCM(FrameCodeModes mode)
{
    // A non-drop mode numbers its frames at the whole rate, so the mode with that exact rate has
    // the same time codes. Drop modes are returned unchanged.
    switch (mode) {
    case FCM_23976: return FCM_24;
    case FCM_2997_NDF: return FCM_30;
    case FCM_5994_NDF: return FCM_60;
    default: return mode;
    }
}

TimeUnit* TimeUnit::getEquivTime(TimeUnit* result, FrameCodeModes fromMode, FrameCodeModes toMode,
                                 bool truncate, bool bump) const
{
    // Mode 0 is not replaced by the default here; it makes the call a plain copy.
    if (fromMode == toMode || fromMode == FCM_NOT_DEFINED || toMode == FCM_NOT_DEFINED) {
        *result = *this;
        return result;
    }
    const int64_t fromRate = thousandthsRate(fromMode);
    const int64_t toRate = thousandthsRate(toMode);
    int hours = 0, minutes = 0, seconds = 0, frames = 0;
    toTimeCode(hours, minutes, seconds, frames, fromMode);

    int64_t newFrames = 0;
    int heldBack = 0;
    if (truncate) {
        // Hours, minutes and seconds are kept and only the frame number is scaled. From 24 to 30
        // fps, frame 23 is 28.75: 28 when truncated, 29 when rounded.
        newFrames = toRate * frames / fromRate;
    } else {
        newFrames = static_cast<int64_t>(static_cast<double>(toRate) * frames / fromRate + 0.5);
        // Rounding can reach the next second: from 60 to 24 fps, frame 59 is 23.6 and becomes 24,
        // which is no valid frame number. It goes through fromTimeCode() as 23, and the missing
        // frame is added to the result.
        if (newFrames == FcmUtil::getIntFPS(toMode)) {
            --newFrames;
            heldBack = 1;
        }
    }
    TimeUnit converted;
    converted.fromTimeCode(hours, minutes, seconds, static_cast<int>(newFrames), toMode, false, bump);
    // toTimeCode() dropped the sign, so it is put back from the original time.
    const double value = converted._time + heldBack;
    *result = _time < 0.0 ? -value : value;
    return result;
}

char* TimeUnit::getEquivTimeCode(char* buffer, size_t size, FrameCodeModes fromMode,
                                 FrameCodeModes toMode, const TimeUnit& reference) const
{
    if (!buffer)
        return nullptr;
    const FrameCodeModes from = resolveMode(fromMode);
    const FrameCodeModes to = resolveMode(toMode);
    const int fromFps = FcmUtil::getIntFPS(from);
    const int toFps = FcmUtil::getIntFPS(to);
    // Only the pair of 24 and 30 frames per second is converted; other pairs print the time in
    // fromMode.
    if (!((fromFps == 24 && toFps == 30) || (fromFps == 30 && toFps == 24)))
        return toTimeCode(buffer, size, fromMode);

    int hours = 0, minutes = 0, seconds = 0, frames = 0;
    reference.toTimeCode(hours, minutes, seconds, frames, from);
    int64_t secondInFrom = 0, secondInTo = 0;
    // The whole second of the reference is the anchor where both rates are lined up, and the
    // distance d is measured from it.
    if (hours != 0 || minutes != 0 || seconds != 0) {
        secondInFrom = frameValue(hours, minutes, seconds, 0, fromFps, from);
        secondInTo = frameValue(hours, minutes, seconds, 0, toFps, to);
    }
    const int64_t d = toIntSat(_time - static_cast<double>(secondInFrom));
    // The second modulo keeps l in 0 to 3 for negative d, which makes d - l an exact multiple of
    // 4. For d = 7, l is 3 and the offset 4 * 5 / 4 + 3 = 8; for d = -1, l is 3 and the offset -5
    // + 3 = -2.
    const int64_t l = ((d % 4) + 4) % 4;
    const int64_t value = secondInTo + (d - l) * 5 / 4 + l;
    TimeUnit(static_cast<double>(value)).toTimeCode(buffer, size, toMode);
    // The last two positions of each group of four are marked with '*', but only if the character
    // and the terminator both fit.
    if (l >= 2) {
        const size_t len = std::strlen(buffer);
        if (len + 1 < size) {
            buffer[len] = '*';
            buffer[len + 1] = '\0';
        }
    }
    return buffer;
}

void TimeUnit::dump() const
{
    const FrameCodeModes mode = getDefaultFcm();
    char first[32];
    // Two buffers, because one printf() call prints both the drop and the non-drop form.
    char second[32];
    std::printf("_time = %f ~= %d Frm", _time, toIntSat(nearFrame(_time)));
    switch (mode) {
    case FCM_24:
    case FCM_25:
    case FCM_50:
    case FCM_60:
    case FCM_30:
        std::printf(" = %s  %.dFPS\n", toTimeCode(first, sizeof(first), mode), FcmUtil::getIntFPS(mode));
        break;
    case FCM_2997_NDF:
    case FCM_2997_DF:
        std::printf(" = %s = %s  29.97FPS\n", toTimeCode(first, sizeof(first), FCM_2997_DF),
                    toTimeCode(second, sizeof(second), FCM_2997_NDF));
        break;
    case FCM_5994_NDF:
    case FCM_5994_DF:
        std::printf(" = %s = %s  59.94FPS\n", toTimeCode(first, sizeof(first), FCM_5994_DF),
                    toTimeCode(second, sizeof(second), FCM_5994_NDF));
        break;
    case FCM_23976:
        std::printf(" = %s  23.976FPS\n", toTimeCode(first, sizeof(first), mode));
        break;
    default:
        std::printf("\n");
        break;
    }
}

FrameCodeModes TimeUnit::getDefaultFcm()
{
    // Once found, the mode is kept, and later changes to the environment variable have no effect.
    if (_defaultFcm != FCM_NOT_DEFINED)
        return _defaultFcm;
    const char* value = OsEnv::getVariable(kDefaultFcmVariable);
    if (value) {
        // The variable must hold a full name in exact case, such as "29.97 fps DF".
        const FrameCodeModes mode = FcmUtil::getFCMFromString(value, true);
        if (mode != FCM_NOT_DEFINED) {
            _defaultFcm = mode;
            CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postNotice)(
                "Using default fcm from env var '%s'", value);
        } else {
            CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postError)(
                "Invalid default fcm not env var '%s'", value);
        }
    } else {
        CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postError)(
            "Default fcm not defined. You can use %s to define it.", kDefaultFcmVariable);
    }
    // Without a default no conversion with mode 0 can work, so a missing or unknown name stops
    // here after the message is posted.
    KZ_HARD_ASSERT(_defaultFcm != FCM_NOT_DEFINED);
    return _defaultFcm;
}

FrameCodeModes TimeUnit::setDefaultFcm(FrameCodeModes mode)
{
    // The old value is returned as stored, FCM_NOT_DEFINED if none was set, so a caller can
    // restore it. Setting FCM_NOT_DEFINED makes the next query read the environment again.
    const FrameCodeModes previous = _defaultFcm;
    _defaultFcm = mode;
    return previous;
}

double TimeUnit::getDefaultFrameRate()
{
    KZ_ASSERT(_defaultFrameRate > 0.0);
    return _defaultFrameRate;
}

void TimeUnit::setDefaultFrameRate(double rate)
{
    // Independent of the default mode: setting one leaves the other as it was.
    _defaultFrameRate = rate;
}

bool TimeUnit::hasDefaultFrameRate()
{
    return _defaultFrameRate > 0.0;
}

const char* TimeUnit::getDefaultFrameRateString()
{
    // The text is shared by all calls, so the next call overwrites what an earlier one returned.
    static char text[64];
    const double rate = static_cast<float>(_defaultFrameRate);
    const char* format = "%.3f";
    // Gives "29.97" for 30000/1001, "25" for 25 and, with the three decimals set above, "23.976"
    // for 24000/1001.
    if (std::fabs(rate - 29.97) < 0.01 || std::fabs(rate - 59.94) < 0.01) {
        format = "%.2f";
    } else {
        for (double whole : {24.0, 25.0, 30.0, 50.0, 60.0})
            if (std::fabs(rate - whole) < 0.0001)
                format = "%.0f";
    }
    std::snprintf(text, sizeof(text), format, rate);
    return text;
}

DfBumpMode TimeUnit::getDfBumpMode()
{
    return _dfBumpMode;
}

void TimeUnit::setDfBumpMode(DfBumpMode mode)
{
    _dfBumpMode = mode;
}

std::ostream& operator<<(std::ostream& out, const TimeUnit& time)
{
    const FrameCodeModes mode = TimeUnit::getDefaultFcm();
    char first[32];
    // One frame count reads differently in the two numberings, so both are shown: frame 1800 at
    // 29.97 is 00:01:00;02 drop and 00:01:00:00 non-drop.
    if (FcmUtil::isDroppable(mode)) {
        char second[32];
        out << '(' << time.toTimeCode(first, sizeof(first), FcmUtil::toDrop(mode)) << " DF / "
            << time.toTimeCode(second, sizeof(second), FcmUtil::toNonDrop(mode)) << ')';
    } else {
        out << time.toTimeCode(first, sizeof(first), mode);
    }
    return out;
}

// The rate gives the frame count, while wrap() takes the length of the day from the default mode,
// so both defaults must be set to match. wrap() runs before the base exists and must not touch the
// object.
TimeCodeUnit::TimeCodeUnit(const SecondUnit& seconds)
    : TimeUnit(wrap(seconds.seconds * getDefaultFrameRate()))
{
}

TimeCodeUnit::~TimeCodeUnit() {}

double TimeCodeUnit::wrap(double x)
{
    const FrameCodeModes mode = getDefaultFcm();
    const int rate = FcmUtil::getIntFPS(mode);
    KZ_ASSERT(rate > 0);
    // A drop-frame day is shorter by 24 times the numbers skipped in an hour: 24 * 108 = 2592 at
    // 29.97 and 24 * 216 = 5184 at 59.94.
    double day = rate * 86400.0;
    if (mode == FCM_2997_DF)
        day -= 2592.0;
    else if (mode == FCM_5994_DF)
        day -= 5184.0;
    // floor() also brings negative times into the day: at 25 fps, -1 becomes 2159999, the last
    // frame of the day before.
    double wrapped = x - day * std::floor(x / day);
    // Rounding can land exactly on a day (a tiny negative x); NaN and the
    // infinities have no place in the day and give its start.
    if (!(wrapped >= 0.0 && wrapped < day))
        wrapped = 0.0;
    return wrapped;
}

} // namespace Velorin
