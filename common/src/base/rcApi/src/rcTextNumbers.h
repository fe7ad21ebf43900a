#ifndef VELORIN_RC_TEXT_NUMBERS_H
#define VELORIN_RC_TEXT_NUMBERS_H

// Small conversions shared by the remote-call text classes.

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace Velorin {
namespace rcText {

// Narrows a double to float; values beyond the float range become infinite
// instead of being undefined.
inline float toFloat(double d)
{
    if (d > FLT_MAX)
        return HUGE_VALF;
    if (d < -FLT_MAX)
        return -HUGE_VALF;
    return static_cast<float>(d);
}

// Reads a decimal number from the bytes [p, end): an optional sign, then
// digits up to the first byte that is not a digit. No digits read as 0.
// Never looks past end, and saturates instead of overflowing.
inline int64_t parseDecimal(const char* p, const char* end)
{
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    uint64_t v = 0;
    const uint64_t limit = static_cast<uint64_t>(INT64_MAX);
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
        unsigned d = static_cast<unsigned>(*p - '0');
        if (v > (limit - d) / 10)
            v = limit;
        else
            v = v * 10 + d;
    }
    return negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
}

} // namespace rcText
} // namespace Velorin

#endif
