/*
 * Turns microsecond times into local date and time text. The variants end in format(), which
 * relies on the platform's getLocalTime; the time and date families differ only in their default
 * format.
 */
#include "CoTime.h"

#include <ctime>

namespace Velorin {
namespace CoTime {

namespace {

const uint64_t MICROSECONDS_PER_SECOND = 1000000;

// Formats `t` into a 64-byte buffer; a text that does not fit gives "".
void format(std::string& out, uint64_t t, const char* fmt)
{
    tm local;
    getLocalTime(t, local);
    char buffer[64];
    // strftime returns 0 when the text does not fit and leaves the buffer unspecified, so the
    // returned length decides what is copied.
    const size_t len = ::strftime(buffer, sizeof(buffer), fmt, &local);
    out.assign(buffer, len);
}

uint64_t nowInWholeSeconds()
{
    // Widened before multiplying, to keep the product in 64 bits.
    return static_cast<uint64_t>(::time(nullptr)) * MICROSECONDS_PER_SECOND;
}

} // namespace

void getTimeStr(std::string& out, uint64_t t, const char* fmt)
{
    format(out, t, fmt ? fmt : "%X");
}

std::string getTimeStr(uint64_t t, const char* fmt)
{
    std::string out;
    getTimeStr(out, t, fmt);
    return out;
}

void getCurrentTimeStr(std::string& out, const char* fmt)
{
    getTimeStr(out, nowInWholeSeconds(), fmt);
}

std::string getCurrentTimeStr(const char* fmt)
{
    std::string out;
    getCurrentTimeStr(out, fmt);
    return out;
}

void getDateStr(std::string& out, uint64_t t, const char* fmt)
{
    format(out, t, fmt ? fmt : "%x");
}

std::string getDateStr(uint64_t t, const char* fmt)
{
    std::string out;
    getDateStr(out, t, fmt);
    return out;
}

void getCurrentDateStr(std::string& out, const char* fmt)
{
    getDateStr(out, nowInWholeSeconds(), fmt);
}

std::string getCurrentDateStr(const char* fmt)
{
    std::string out;
    getCurrentDateStr(out, fmt);
    return out;
}

int getMsFromTime(uint64_t t)
{
    // The division truncates: 12345678 leaves 345678 microseconds, which gives 345.
    return static_cast<int>((t % MICROSECONDS_PER_SECOND) / 1000);
}

} // namespace CoTime
} // namespace Velorin
