#include "VelorinToolText.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace VelorinTools {

int toInt(const char* text)
{
    if (!text)
        return 0;
    errno = 0;
    const long long value = std::strtoll(text, nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

void splitGateway(const char* text, std::string& host, int& port)
{
    host.clear();
    port = 0;
    if (!text)
        return;
    const char* colon = std::strrchr(text, ':');
    if (!colon) {
        host = text;
        return;
    }
    host.assign(text, static_cast<size_t>(colon - text));
    port = toInt(colon + 1);
}

std::string printable(const char* text)
{
    std::string out = text ? text : "";
    for (char& c : out) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
            c = '?';
    }
    return out;
}

} // namespace VelorinTools
