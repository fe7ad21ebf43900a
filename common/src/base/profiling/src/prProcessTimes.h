// Snapshots of the processor time used by the process (and its waited-for
// children) and of the elapsed-time counter, in clock ticks.
#ifndef VELORIN_PR_PROCESS_TIMES_H
#define VELORIN_PR_PROCESS_TIMES_H

#include <cstdint>
#include <ctime>

class PrProcessTimes {
public:
    // Reads the clock-tick rate; before it every difference is 0.
    static void initialize();
    static void finalize();

    // A snapshot now; a failed reading stops the process.
    static PrProcessTimes timeSplit();

    // Seconds between two snapshots: elapsed, system, user, system + user.
    static double realTime(const PrProcessTimes& a, const PrProcessTimes& b);
    static double cpuKernelTime(const PrProcessTimes& a, const PrProcessTimes& b);
    static double cpuUserTime(const PrProcessTimes& a, const PrProcessTimes& b);
    static double cpuTime(const PrProcessTimes& a, const PrProcessTimes& b);
    // Seconds per clock tick.
    static double resolution();

    PrProcessTimes();

private:
#if defined(_WIN32)
    // Counts of 100 ns: process kernel and user time, system time.
    uint64_t _kernelTime;
    uint64_t _userTime;
    uint64_t _realTime;
#else
    clock_t _user;
    clock_t _system;
    clock_t _childUser;
    clock_t _childSystem;
    clock_t _time;
#endif

    static double _resolution;
};

class PrProcessTimer {
public:
    void start() { _start = PrProcessTimes::timeSplit(); }
    void stop() { _stop = PrProcessTimes::timeSplit(); }

    double realTime() const { return PrProcessTimes::realTime(_start, _stop); }
    double cpuKernelTime() const { return PrProcessTimes::cpuKernelTime(_start, _stop); }
    double cpuUserTime() const { return PrProcessTimes::cpuUserTime(_start, _stop); }
    double cpuTime() const { return PrProcessTimes::cpuTime(_start, _stop); }
    double resolution() const { return PrProcessTimes::resolution(); }

private:
    PrProcessTimes _start;
    PrProcessTimes _stop;
};

namespace Velorin {
using ::PrProcessTimes;
}

#endif
