// The Windows half of CoTime: the C run-time's clock (millisecond
// resolution), Sleep and the local-time conversion.
#include "CoTime.h"

#include <windows.h>
#include <sys/timeb.h>
#include <time.h>

namespace Velorin {
namespace CoTime {

uint64_t getTime()
{
    __timeb64 now;
    ::_ftime64(&now);
    return static_cast<uint64_t>(now.time) * 1000000u + static_cast<uint64_t>(now.millitm) * 1000u;
}

void sleepMs(int ms)
{
    // A time of 0 or below only yields: never a conversion to a huge
    // unsigned wait.
    if (ms > 0)
        ::Sleep(static_cast<DWORD>(ms));
    ::SwitchToThread();
}

void getLocalTime(uint64_t t, tm& out)
{
    const __time64_t seconds = static_cast<__time64_t>(t / 1000000u);
    if (::_localtime64_s(&out, &seconds) != 0)
        out = tm();
}

} // namespace CoTime
} // namespace Velorin
