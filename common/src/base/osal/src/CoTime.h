#ifndef VELORIN_CO_TIME_H
#define VELORIN_CO_TIME_H

#include "CoExport.h"

#include <cstdint>
#include <ctime>
#include <string>

namespace Velorin {

// The system's wall clock and its way of sleeping. A time is an unsigned
// 64-bit count of microseconds since 1970-01-01 00:00:00 UTC; durations are
// differences of two times, also in microseconds. The clock follows every
// setting of the system clock, so it is not monotonic.
namespace CoTime {

// Current wall-clock time in microseconds.
VELORIN_API uint64_t getTime();

// Sleeps `ms` milliseconds (resuming after signals), then yields the
// processor once. `ms` <= 0 only yields.
VELORIN_API void sleepMs(int ms);

// Local broken-down time of the whole second t / 1 000 000.
VELORIN_API void getLocalTime(uint64_t t, tm& out);

// Local time of `t` formatted with strftime; a null format means "%X".
// A text longer than 63 characters gives the empty string.
VELORIN_API void getTimeStr(std::string& out, uint64_t t, const char* format = nullptr);
VELORIN_API std::string getTimeStr(uint64_t t, const char* format = nullptr);

// As getTimeStr, for the current time in whole seconds.
VELORIN_API void getCurrentTimeStr(std::string& out, const char* format = nullptr);
VELORIN_API std::string getCurrentTimeStr(const char* format = nullptr);

// As getTimeStr, but a null format means "%x".
VELORIN_API void getDateStr(std::string& out, uint64_t t, const char* format = nullptr);
VELORIN_API std::string getDateStr(uint64_t t, const char* format = nullptr);

VELORIN_API void getCurrentDateStr(std::string& out, const char* format = nullptr);
VELORIN_API std::string getCurrentDateStr(const char* format = nullptr);

// The millisecond field of `t` within its second (0 to 999). This is not a
// conversion of a duration: getMsFromTime(1500000) is 500.
VELORIN_API int getMsFromTime(uint64_t t);

} // namespace CoTime
} // namespace Velorin

#endif
