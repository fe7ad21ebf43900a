// The platform half of CoTime: clock, sleep and local-time conversion.
#include "CoTime.h"

#include <cerrno>
#include <ctime>
#include <sched.h>
#include <sys/time.h>

namespace Velorin {
namespace CoTime {

uint64_t getTime()
{
    timeval tv;
    ::gettimeofday(&tv, nullptr);
    return static_cast<uint64_t>(tv.tv_sec) * 1000000u + static_cast<uint64_t>(tv.tv_usec);
}

void sleepMs(int ms)
{
    if (ms > 0) {
        timespec request;
        request.tv_sec = ms / 1000;
        request.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
        timespec remaining;
        while (::nanosleep(&request, &remaining) == -1) {
            // A signal does not shorten the sleep: sleep what is left. A
            // remainder larger than what was asked means the clock went
            // astray; give up rather than sleep longer.
            if (errno != EINTR || remaining.tv_sec > request.tv_sec) {
                break;
            }
            request = remaining;
        }
    }
    ::sched_yield();
}

void getLocalTime(uint64_t t, tm& out)
{
    const time_t seconds = static_cast<time_t>(t / 1000000u);
    ::localtime_r(&seconds, &out);
}

} // namespace CoTime
} // namespace Velorin
