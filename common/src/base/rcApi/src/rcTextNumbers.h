#ifndef VELORIN_RC_TEXT_NUMBERS_H
#define VELORIN_RC_TEXT_NUMBERS_H

// Small conversions shared by the remote-call text classes.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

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

// Appends entry followed by the value in single quotes to out, after a space
// when out is not empty. A value longer than width (at least 3) is cut to
// width - 3 characters and "..."; line breaks and tabs show as spaces. The
// pretty forms of attribute streams and lists are made of such entries.
inline void appendPrettyEntry(std::string& out, std::string entry, const char* value, size_t size, size_t width)
{
    entry += '\'';
    if (size > width) {
        entry.append(value, width - 3);
        entry += "...'";
    } else {
        entry.append(value, size);
        entry += '\'';
    }
    std::replace_if(
        entry.begin(), entry.end(), [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
    if (!out.empty())
        out += ' ';
    out += entry;
}

} // namespace rcText
} // namespace Velorin

#endif
