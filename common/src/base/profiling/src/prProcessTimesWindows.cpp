/*
 * Snapshots hold 64-bit counts of 100 ns read from the system, and differences become seconds
 * through the fixed factor 1e-7. The tick length read by initialize() is reported by resolution()
 * and takes no part in the differences.
 */
#include "prProcessTimes.h"

#include "macros.h"

#include <windows.h>

double PrProcessTimes::_resolution = 0.0;

namespace {

uint64_t fileTimeCount(const FILETIME& t)
{
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

double hundredNs(uint64_t from, uint64_t to)
{
    // The unsigned difference wraps when `to` is the earlier one, and the signed cast restores the
    // sign: from 50 to 20 gives -30, so -3e-6 s.
    return static_cast<double>(static_cast<int64_t>(to - from)) * 1e-7;
}

} // namespace

PrProcessTimes::PrProcessTimes() : _kernelTime(0), _userTime(0), _realTime(0) {}

void PrProcessTimes::initialize()
{
    DWORD dummy = 0;
    DWORD timeIncrement = 0;
    BOOL dummyBool = FALSE;
    KZ_ASSERT(GetSystemTimeAdjustment(&dummy, &timeIncrement, &dummyBool));
    _resolution = static_cast<double>(timeIncrement) * 1e-7;
}

void PrProcessTimes::finalize() {}

PrProcessTimes PrProcessTimes::timeSplit()
{
    PrProcessTimes imp;
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    // This is the system's wall-clock time, so setting the clock between two snapshots changes
    // realTime().
    imp._realTime = fileTimeCount(now);
    FILETIME creationTime, exitTime, kernelTime, userTime;
    KZ_ASSERT(GetProcessTimes(GetCurrentProcess(), &creationTime, &exitTime, &kernelTime, &userTime));
    imp._kernelTime = fileTimeCount(kernelTime);
    imp._userTime = fileTimeCount(userTime);
    return imp;
}

double PrProcessTimes::realTime(const PrProcessTimes& a, const PrProcessTimes& b)
{
    return hundredNs(a._realTime, b._realTime);
}

double PrProcessTimes::cpuKernelTime(const PrProcessTimes& a, const PrProcessTimes& b)
{
    return hundredNs(a._kernelTime, b._kernelTime);
}

double PrProcessTimes::cpuUserTime(const PrProcessTimes& a, const PrProcessTimes& b)
{
    return hundredNs(a._userTime, b._userTime);
}

double PrProcessTimes::cpuTime(const PrProcessTimes& a, const PrProcessTimes& b)
{
    return cpuUserTime(a, b) + cpuKernelTime(a, b);
}

double PrProcessTimes::resolution()
{
    return _resolution;
}
