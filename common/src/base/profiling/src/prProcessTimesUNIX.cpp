/*
 * Snapshots hold the raw tick counts of times(), and the difference of two becomes seconds through
 * the tick length stored by initialize(). A snapshot itself does not depend on that length; only
 * the conversion does.
 */
#include "prProcessTimes.h"

#include "macros.h"

#include <sys/times.h>
#include <unistd.h>

double PrProcessTimes::_resolution = 0.0;

PrProcessTimes::PrProcessTimes() : _user(0), _system(0), _childUser(0), _childSystem(0), _time(0) {}

void PrProcessTimes::initialize()
{
    const long ticks = sysconf(_SC_CLK_TCK);
    // At 100 ticks per second this is 0.01, so a difference of 25 ticks reads as 0.25 s. A failed
    // query returns -1 and leaves 0.
    _resolution = ticks > 0 ? 1.0 / static_cast<double>(ticks) : 0.0;
}

void PrProcessTimes::finalize() {}

PrProcessTimes PrProcessTimes::timeSplit()
{
    PrProcessTimes imp;
    tms t;
    // The returned count starts at an arbitrary point, so only differences of it have a meaning.
    imp._time = times(&t);
    KZ_ASSERT(imp._time != static_cast<clock_t>(-1UL));
    imp._user = t.tms_utime;
    imp._system = t.tms_stime;
    imp._childUser = t.tms_cutime;
    imp._childSystem = t.tms_cstime;
    return imp;
}

double PrProcessTimes::realTime(const PrProcessTimes& a, const PrProcessTimes& b)
{
    return static_cast<double>(b._time - a._time) * _resolution;
}

double PrProcessTimes::cpuKernelTime(const PrProcessTimes& a, const PrProcessTimes& b)
{
    return static_cast<double>(b._system - a._system) * _resolution;
}

double PrProcessTimes::cpuUserTime(const PrProcessTimes& a, const PrProcessTimes& b)
{
    return static_cast<double>(b._user - a._user) * _resolution;
}

double PrProcessTimes::cpuTime(const PrProcessTimes& a, const PrProcessTimes& b)
{
    return cpuKernelTime(a, b) + cpuUserTime(a, b);
}

double PrProcessTimes::resolution()
{
    return _resolution;
}
