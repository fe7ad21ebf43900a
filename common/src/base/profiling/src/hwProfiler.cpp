/*
 * Times repeated cycles and keeps running sums from which the statistics are worked out. Stretches
 * between start and stop add up in _currentTime; endCycle adds any stretch still running, books
 * the sum as one cycle and starts timing the next at once.
 */
#include "hwProfiler.h"

#include <cfloat>
#include <cmath>
#include <iomanip>
#include <sstream>
#include <string>

// The minimum starts at DBL_MAX so that the first cycle replaces it.
HwProfiler::HwProfiler(const char* name)
    : _timer(name), _currentTime(0.0), _totalTime(0.0), _totalSqrTime(0.0), _minTime(DBL_MAX), _maxTime(0.0),
      _cycles(0)
{
}

void HwProfiler::start()
{
    _timer.start();
}

void HwProfiler::stop()
{
    if (!_timer.hasStarted())
        return;
    _timer.stop();
    _currentTime += _timer.timeInterval();
    // Not running any more, so that endCycle() does not count it again.
    _timer = HwIntervalTimer(_timer.getName());
}

void HwProfiler::endCycle()
{
    double interval = 0.0;
    if (_timer.hasStarted()) {
        _timer.stop();
        interval = _timer.timeInterval();
    }
    // Stopped stretches of 2 s and 3 s plus 1 s still running make a cycle of 6 s.
    const double cycle = interval + _currentTime;
    _currentTime = 0.0;
    ++_cycles;
    _totalTime += cycle;
    _totalSqrTime += cycle * cycle;
    if (cycle < _minTime)
        _minTime = cycle;
    if (cycle > _maxTime)
        _maxTime = cycle;
    _timer.start();
}

void HwProfiler::reset()
{
    _timer = HwIntervalTimer(_timer.getName());
    _currentTime = 0.0;
    _totalTime = 0.0;
    _totalSqrTime = 0.0;
    _minTime = DBL_MAX;
    _maxTime = 0.0;
    _cycles = 0;
}

double HwProfiler::sinceCycleStart() const
{
    return _currentTime + (_timer.hasStarted() ? _timer.sinceStart() : 0.0);
}

double HwProfiler::averageTime() const
{
    return _cycles ? _totalTime / _cycles : 0.0;
}

double HwProfiler::standardDeviation() const
{
    if (_cycles < 2)
        return 0.0;
    const double n = _cycles;
    // Sample variance from the two sums: cycles of 1 s and 3 s give (10 - 16 / 2) / 1 = 2.
    const double variance = (_totalSqrTime - _totalTime * _totalTime / n) / (n - 1.0);
    // Rounding can make a spread of equal cycles slightly negative.
    return variance > 0.0 ? std::sqrt(variance) : 0.0;
}

const char* HwProfiler::stats() const
{
    // Shared by all profilers, so the returned text lasts only until the next call of stats.
    static std::string text;
    std::ostringstream os;
    os << *this;
    text = os.str();
    return text.c_str();
}

std::ostream& operator<<(std::ostream& os, const HwProfiler& p)
{
    const std::ios::fmtflags flags = os.flags();
    const char fill = os.fill();
    os << std::left << std::setfill(' ');
    os << "Profiler " << (p.name() ? p.name() : "") << ":" << std::endl;
    auto line = [&os](const char* label, double value) {
        os << "        " << std::setw(16) << label << value << std::endl;
    };
    os << "        " << std::setw(16) << "Nb of cycles:" << p.cycles() << std::endl;
    line("Total time:", p.totalTime());
    line("Average time:", p.averageTime());
    line("Minimum time:", p.minTime());
    line("Maximum time:", p.maxTime());
    line("Standard dev:", p.standardDeviation());
    line("Current time:", p.currentCycleTime());
    os << std::endl;
    // The stream belongs to the caller, so its flags and fill character are put back.
    os.flags(flags);
    os.fill(fill);
    return os;
}
