// Time values counted in frames of a frame code mode, with conversions to and
// from seconds, audio samples, clock time and video time code (drop-frame
// rules included), and the process-wide default mode.
//
// The defaults are process-wide and unsynchronised: set them before other
// threads use time units.
#ifndef VELORIN_TIMEUNIT_TUTIMEUNIT_H
#define VELORIN_TIMEUNIT_TUTIMEUNIT_H

#include <cstddef>
#include <cstdint>
#include <ostream>

#include "tuFcm.h"

namespace Velorin {

// A time in seconds, for the constructors that take one.
struct SecondUnit {
    explicit SecondUnit(double s = 0.0) : seconds(s) {}
    double seconds;
};

// How a drop-frame time code that names a dropped frame number is read.
enum DfBumpMode : int {
    DF_BUMP_BACK = 0,     // last frame of the previous minute (59;29 or 59#59)
    DF_BUMP_FORWARD = 1,  // first frame that exists in that second (2 or 4)
    DF_BUMP_BACK_2 = 2    // second 59 of the previous minute, frame 28 or 56
};

// Rounding of getTimeInSampleUnits: 0 rounds down, anything else up.
enum RoundMode : int {
    ROUND_DOWN = 0,
    ROUND_UP = 1
};

class TimeCodeUnit;

class TimeUnit {
public:
    static const double NOT_A_TIME;
    static const double TUINFINITY;
    static const double ZERO;
    static const int MIN_NUM_FRAME;
    static const int MAX_NUM_FRAME;

    // Bytes that hold any time code below 100 hours with its sign, and any
    // clock time.
    static const size_t TIME_CODE_SIZE = 13;
    static const size_t TIME_SIZE = 14;

    static double getNotATime() { return NOT_A_TIME; }
    static double getTuInfinity() { return TUINFINITY; }
    static double getZero() { return ZERO; }

    TimeUnit() : _time(0.0) {}
    TimeUnit(const TimeUnit& other) : _time(other._time) {}
    TimeUnit(int frames) : _time(frames) {}
    TimeUnit(double frames) : _time(frames) {}
    TimeUnit(const SecondUnit& seconds, FrameCodeModes mode);
    TimeUnit(const char* timeCode, FrameCodeModes mode);
    virtual ~TimeUnit();

    TimeUnit& operator=(double frames)
    {
        _time = frames;
        return *this;
    }
    TimeUnit& operator=(const TimeUnit& other)
    {
        _time = other._time;
        return *this;
    }
    TimeUnit& operator+=(const TimeUnit& other)
    {
        _time += other._time;
        return *this;
    }
    TimeUnit& operator-=(const TimeUnit& other)
    {
        _time -= other._time;
        return *this;
    }
    TimeUnit& operator*=(const TimeUnit& other)
    {
        _time *= other._time;
        return *this;
    }
    TimeUnit& operator/=(const TimeUnit& other)
    {
        _time /= other._time;
        return *this;
    }

    // a when it is greater (smaller) than b by at least 1e-5, else b.
    static const TimeUnit& max(const TimeUnit& a, const TimeUnit& b);
    static const TimeUnit& min(const TimeUnit& a, const TimeUnit& b);

    double getDouble() const { return _time; }
    bool isATime() const { return _time != NOT_A_TIME; }

    // Whole-frame forms; values beyond the int range saturate.
    int roundToFrames() const;
    int getFrames(double tolerance) const;
    int floorFrames(double tolerance) const;
    int ceilFrames(double tolerance) const;
    double floorSubFrames() const;
    double roundToSubFrames() const;

    // Mode 0 stands for the default mode in every conversion below.
    double getTimeInSeconds(FrameCodeModes mode) const;
    double getTimeInSamples(FrameCodeModes mode, double sampleRate) const;
    uint32_t getTimeInSampleUnits(FrameCodeModes mode, double sampleRate, RoundMode roundMode) const;

    // Time code. Texts are written like snprintf: at most size bytes with the
    // terminator. The two-argument forms take TIME_CODE_SIZE and TIME_SIZE.
    void toTimeCode(int& hours, int& minutes, int& seconds, int& frames, FrameCodeModes mode) const;
    char* toTimeCode(char* buffer, size_t size, FrameCodeModes mode) const;
    char* toTimeCode(char* buffer, FrameCodeModes mode) const;
    TimeUnit& fromTimeCode(int hours, int minutes, int seconds, int frames, FrameCodeModes mode,
                           bool clamp, bool bump);
    // Reads at most the first 111 characters after the sign; unreadable
    // fields count as 0.
    TimeUnit& fromTimeCode(const char* text, FrameCodeModes mode);

    // Clock time (hours, minutes, seconds and milliseconds).
    void toTime(int& hours, int& minutes, int& seconds, int& milliseconds, FrameCodeModes mode) const;
    char* toTime(char* buffer, size_t size, FrameCodeModes mode) const;
    char* toTime(char* buffer, FrameCodeModes mode) const;
    static void toTime(int& hours, int& minutes, int& seconds, int& milliseconds,
                       int totalMilliseconds);
    static char* toTime(char* buffer, size_t size, int totalMilliseconds);
    static char* toTime(char* buffer, int totalMilliseconds);

    static bool isValidTimeCode(int hours, int minutes, int seconds, int frames, FrameCodeModes mode);
    static void parseTimeCodeString(const char* text, int& hours, int& minutes, int& seconds,
                                    int& frames);
    static FrameCodeModes getValidTimeCodeFCM(FrameCodeModes mode);

    // This time converted from one mode to another, into result (returned).
    TimeUnit* getEquivTime(TimeUnit* result, FrameCodeModes fromMode, FrameCodeModes toMode,
                           bool truncate, bool bump) const;
    // The 3:2-pulldown equivalent time code between 24- and 30-based modes,
    // with '*' for a split frame; for other pairs this time in fromMode.
    char* getEquivTimeCode(char* buffer, size_t size, FrameCodeModes fromMode, FrameCodeModes toMode,
                           const TimeUnit& reference) const;

    void dump() const;

    // Defaults. getDefaultFcm reads KZ_DEFAULT_FCM until a mode is stored and
    // stops the process when there is none.
    static FrameCodeModes getDefaultFcm();
    static FrameCodeModes setDefaultFcm(FrameCodeModes mode);
    static double getDefaultFrameRate();
    static void setDefaultFrameRate(double rate);
    static bool hasDefaultFrameRate();
    // Shared static buffer.
    static const char* getDefaultFrameRateString();
    static DfBumpMode getDfBumpMode();
    static void setDfBumpMode(DfBumpMode mode);

protected:
    double _time;

private:
    static FrameCodeModes _defaultFcm;
    static double _defaultFrameRate;
    static DfBumpMode _dfBumpMode;
};

// Writes the time code in the default mode; for a droppable default mode
// "(<drop-frame> DF / <non-drop>)".
std::ostream& operator<<(std::ostream& out, const TimeUnit& time);

// A time of day in frames of the default mode: always within [0, one day).
class TimeCodeUnit : public TimeUnit {
public:
    TimeCodeUnit() : TimeUnit() {}
    TimeCodeUnit(const TimeCodeUnit& other) : TimeUnit(other) {}
    explicit TimeCodeUnit(const SecondUnit& seconds);
    TimeCodeUnit(const TimeUnit& time) : TimeUnit(wrap(time.getDouble())) {}
    TimeCodeUnit(int frames) : TimeUnit(wrap(frames)) {}
    TimeCodeUnit(double frames) : TimeUnit(wrap(frames)) {}
    ~TimeCodeUnit() override;

    TimeCodeUnit& operator=(const TimeCodeUnit& other)
    {
        _time = other._time;
        return *this;
    }
    TimeCodeUnit& operator+=(const TimeUnit& other)
    {
        _time = wrap(_time + other.getDouble());
        return *this;
    }
    TimeCodeUnit& operator-=(const TimeUnit& other)
    {
        _time = wrap(_time - other.getDouble());
        return *this;
    }

    // x brought into [0, D), D being one day of the default mode in frames.
    static double wrap(double x);
};

} // namespace Velorin

#endif
