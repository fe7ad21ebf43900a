// Interval timers (on the cycle counter and on the clock) and an
// accumulating named timer. None of them is synchronised.
#ifndef VELORIN_INTERVAL_TIMER_H
#define VELORIN_INTERVAL_TIMER_H

#include "hwCounter.h"

#include <ostream>

class IntervalTimer {
public:
    // The name is not copied: it must outlive the timer.
    explicit IntervalTimer(const char* name = nullptr) : _name(name) {}
    virtual ~IntervalTimer();

    virtual void start() = 0;
    virtual void stop() = 0;
    // Seconds from start() to stop().
    virtual double timeInterval() const = 0;
    // Seconds from start() to now.
    virtual double sinceStart() const = 0;

    void setName(const char* name) { _name = name; }
    const char* getName() const { return _name; }

private:
    const char* _name;
};

// On the cycle counter.
class HwIntervalTimer : public IntervalTimer {
public:
    explicit HwIntervalTimer(const char* name = nullptr);

    void start() override;
    // Only once started.
    void stop() override;
    // 0 while the stop is before the start (not stopped yet).
    double timeInterval() const override;
    // 0 when the counter reads before the start.
    double sinceStart() const override;
    bool hasStarted() const { return _start != 0; }

private:
    HwCounterEng::TimeStamp _start;
    HwCounterEng::TimeStamp _stop;
};

// On the monotonic clock, so that setting the system clock does not change
// a measured interval.
class TodIntervalTimer : public IntervalTimer {
public:
    struct NativeTimer {
        long seconds;
        double milliseconds;
    };

    explicit TodIntervalTimer(const char* name = nullptr);

    void start() override;
    void stop() override;
    double timeInterval() const override;
    double sinceStart() const override;

private:
    static NativeTimer now();
    static double difference(const NativeTimer& from, const NativeTimer& to);

    NativeTimer _start;
    NativeTimer _stop;
};

// Adds up the intervals between start() and stop().
class TimerBase {
public:
    virtual ~TimerBase();
    virtual void setName(const char* name) = 0;
    virtual const char* getName() const = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual void reset() = 0;
    // The total, with the running interval while started.
    virtual double getSeconds() const = 0;
};

template <class IntervalTimerType>
class Timer : public TimerBase {
public:
    explicit Timer(const char* name = nullptr) : _stopped(true), _timer(name), _total(0.0) {}

    void setName(const char* name) override { _timer.setName(name); }
    const char* getName() const override { return _timer.getName(); }

    void start() override
    {
        _stopped = false;
        _timer.start();
    }
    // A timer that is not running has no interval to add.
    void stop() override
    {
        if (_stopped)
            return;
        _stopped = true;
        _timer.stop();
        _total += _timer.timeInterval();
    }
    void reset() override
    {
        _stopped = true;
        _total = 0.0;
    }
    double getSeconds() const override { return _total + (_stopped ? 0.0 : _timer.sinceStart()); }

private:
    bool _stopped;
    IntervalTimerType _timer;
    double _total;
};

// "Timer <name>: Total = <seconds>"; a null name sets the stream's fail
// state.
std::ostream& operator<<(std::ostream& os, const TimerBase& timer);

namespace Velorin {
using ::TodIntervalTimer;
}

#endif
