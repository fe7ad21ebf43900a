// Statistics over repeated cycles of some work, measured on the cycle
// counter: count, total, average, extremes and standard deviation.
//
//     HwProfiler p("decode");
//     p.start();
//     for (...) { work(); p.endCycle(); }
//     std::cout << p;
//
// stop() pauses the running cycle (its time so far is kept) and start()
// resumes it; endCycle() closes the cycle and starts the next one.
#ifndef VELORIN_HW_PROFILER_H
#define VELORIN_HW_PROFILER_H

#include "intervalTimer.h"

#include <ostream>

class HwProfiler {
public:
    explicit HwProfiler(const char* name = nullptr);

    void setName(const char* name) { _timer.setName(name); }
    const char* name() const { return _timer.getName(); }

    void start();
    void stop();
    void endCycle();
    // Back to no cycles; the timer is not running afterwards.
    void reset();

    // Time of the running cycle so far.
    double sinceCycleStart() const;
    // Time the running cycle kept from its pauses.
    double currentCycleTime() const { return _currentTime; }
    double totalTime() const { return _totalTime; }
    // The largest double before the first cycle.
    double minTime() const { return _minTime; }
    double maxTime() const { return _maxTime; }
    int cycles() const { return _cycles; }
    double averageTime() const;
    double standardDeviation() const;

    // The printed statistics, in one string shared by every profiler of the
    // process; valid until the next call.
    const char* stats() const;

private:
    HwIntervalTimer _timer;
    double _currentTime;
    double _totalTime;
    double _totalSqrTime;
    double _minTime;
    double _maxTime;
    int _cycles;
};

std::ostream& operator<<(std::ostream& os, const HwProfiler& profiler);

#endif
