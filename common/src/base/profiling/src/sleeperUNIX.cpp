/*
 * Serves both process-wide instances with one sleeper, built on the real-time clock and
 * nanosleep().
 */
#include "sleeper.h"

#include <cmath>
#include <time.h>

void Sleeper::initialize()
{
    if (!_instance) {
        _instance = new SleeperUNIX;
        _highResInstance = _instance;
    }
}

void Sleeper::finalize()
{
    // Both pointers refer to the same object, so it is deleted through one of them only; a second
    // delete would free it twice.
    delete _instance;
    _instance = nullptr;
    _highResInstance = nullptr;
}

Sleeper* Sleeper::getHighResInstance()
{
    return _highResInstance;
}

double SleeperUNIX::getCurrentTime()
{
    timespec ts;
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0)
        return -1.0;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double SleeperUNIX::getResolution()
{
    timespec ts;
    if (clock_getres(CLOCK_REALTIME, &ts) != 0)
        return -1.0;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

bool SleeperUNIX::sleep(double seconds)
{
    // A negative time is refused by the system; so is one past what a
    // time_t holds.
    if (!(seconds >= 0.0) || seconds > 1e15)
        return false;
    // 2.25 s becomes 2 whole seconds and 250000000 ns.
    const double whole = std::floor(seconds);
    timespec request;
    request.tv_sec = static_cast<time_t>(whole);
    request.tv_nsec = static_cast<long>((seconds - whole) * 1e9);
    // nanosleep() refuses 1000000000 ns or more, so a fraction rounded up that far is held below
    // it.
    if (request.tv_nsec > 999999999)
        request.tv_nsec = 999999999;
    // Times under a nanosecond end here too, as 1e-10 s is cut to 0 ns.
    if (request.tv_sec == 0 && request.tv_nsec == 0)
        return true;
    return nanosleep(&request, nullptr) == 0;
}
