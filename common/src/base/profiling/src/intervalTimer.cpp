/*
 * Each timer keeps two readings, one taken by start() and one by stop(), and reports the
 * difference in seconds, from the cycle counter or from the steady clock. timeInterval() uses the
 * stored pair, while sinceStart() takes a fresh reading and stores nothing, so a running timer can
 * be asked at any moment.
 */
#include "intervalTimer.h"

#include <chrono>

IntervalTimer::~IntervalTimer() {}

// --- on the cycle counter ---------------------------------------------------

HwIntervalTimer::HwIntervalTimer(const char* name) : IntervalTimer(name), _start(0), _stop(0)
{
    HwCounter::initialize();
}

void HwIntervalTimer::start()
{
    _start = HwCounter::timeStamp();
}

void HwIntervalTimer::stop()
{
    // A _start of 0 marks a timer that was never started.
    if (hasStarted())
        _stop = HwCounter::timeStamp();
}

double HwIntervalTimer::timeInterval() const
{
    // After a restart _stop still holds the earlier reading, which lies below the new _start, so
    // the interval is 0 until the next stop().
    if (_stop < _start)
        return 0.0;
    return HwCounter::seconds(_start, _stop);
}

double HwIntervalTimer::sinceStart() const
{
    const HwCounterEng::TimeStamp now = HwCounter::timeStamp();
    if (now < _start)
        return 0.0;
    return HwCounter::seconds(_start, now);
}

// --- on the clock -----------------------------------------------------------

TodIntervalTimer::TodIntervalTimer(const char* name) : IntervalTimer(name), _start{0, 0.0}, _stop{0, 0.0} {}

TodIntervalTimer::NativeTimer TodIntervalTimer::now()
{
    // The monotonic clock (CLOCK_MONOTONIC on Linux, the performance
    // counter on Windows): setting the wall clock moves no interval.
    const std::chrono::nanoseconds t = std::chrono::steady_clock::now().time_since_epoch();
    const long long ns = static_cast<long long>(t.count());
    // 2345678901 ns is split into 2 s and 345.678901 ms.
    return NativeTimer{static_cast<long>(ns / 1000000000LL), static_cast<double>(ns % 1000000000LL) / 1000000.0};
}

double TodIntervalTimer::difference(const NativeTimer& from, const NativeTimer& to)
{
    // The milliseconds part may be negative: from 1 s 900 ms to 3 s 100 ms gives 2 - 0.8 = 1.2.
    return static_cast<double>(to.seconds - from.seconds) + (to.milliseconds - from.milliseconds) / 1000.0;
}

void TodIntervalTimer::start()
{
    _start = now();
}

void TodIntervalTimer::stop()
{
    _stop = now();
}

double TodIntervalTimer::timeInterval() const
{
    return difference(_start, _stop);
}

double TodIntervalTimer::sinceStart() const
{
    return difference(_start, now());
}

// --- accumulating timer -----------------------------------------------------

TimerBase::~TimerBase() {}

std::ostream& operator<<(std::ostream& os, const TimerBase& timer)
{
    os << "Timer ";
    const char* name = timer.getName();
    // Writing a null char pointer is undefined, so the stream is failed instead and the insertions
    // below write nothing.
    if (name)
        os << name;
    else
        os.setstate(std::ios::failbit);
    os << ": Total = " << timer.getSeconds();
    return os;
}
