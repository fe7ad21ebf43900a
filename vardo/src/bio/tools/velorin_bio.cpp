#include "velorin_bio.h"

#include <cstdint>

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

uint64_t parseFrameId(const char* text)
{
    if (!text)
        return 0;
    const char* p = text;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hexDigit(p[2]) >= 0)
        p += 2;
    uint64_t value = 0;
    bool overflow = false;
    for (int d; (d = hexDigit(*p)) >= 0; ++p) {
        overflow = overflow || value > (UINT64_MAX >> 4);
        value = (value << 4) | static_cast<unsigned>(d);
    }
    if (overflow)
        return UINT64_MAX;
    if (value != 0)
        return value;

    for (p = text; *p >= '0' && *p <= '9'; ++p) {
        const unsigned d = static_cast<unsigned>(*p - '0');
        if (value > (UINT64_MAX - d) / 10)
            return UINT64_MAX;
        value = value * 10 + d;
    }
    return value;
}
